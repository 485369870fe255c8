#pragma once
// A file that records are appended to, one compact JSON object per line, so
// tests can read back what the server received and in what order.

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

namespace gridlark::server {

class JsonLineFile {
public:
    explicit JsonLineFile(std::filesystem::path file) : file_(std::move(file)) {}

    // Appends `record` and a newline (text that is not UTF-8 becomes U+FFFD);
    // false when the file cannot be written. Safe to call from several
    // request threads at once.
    bool append(const nlohmann::ordered_json& record);

private:
    std::filesystem::path file_;
    std::mutex mutex_;
};

}  // namespace gridlark::server
