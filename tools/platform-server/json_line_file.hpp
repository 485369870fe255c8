#pragma once
// A file that records are appended to, one compact JSON object per line, so that tests and
// operators can read back what the server received and did, and in what order; and the
// server's event log written through one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace gridlark::server {

class JsonLineFile {
public:
    // Lines appended to `file`, opened anew for each (so a rotated file is followed).
    explicit JsonLineFile(std::filesystem::path file) : file_(std::move(file)) {}
    // Lines written to standard error, where a service manager keeps them.
    static JsonLineFile standardError() { return JsonLineFile(std::filesystem::path()); }

    JsonLineFile(JsonLineFile&& other) noexcept : file_(std::move(other.file_)) {}

    // Appends `record` and a newline (text that is not UTF-8 becomes U+FFFD);
    // false when the file cannot be written. Safe to call from several
    // request threads at once.
    bool append(const nlohmann::ordered_json& record);

private:
    std::filesystem::path file_;  // empty: standard error
    std::mutex mutex_;
};

enum class LogLevel { info, warning, error };

// The server's own events, one line each: {"time" (UTC, ISO 8601, milliseconds), "level",
// "event", then the event's details}. What an operator acts on: starting and stopping, the
// certificate, failures and their reasons, database errors included. Never a player id, a
// device id, a key or a tag of one: the request log, when there is one, is where requests are
// told apart.
class EventLog {
public:
    explicit EventLog(JsonLineFile& out) : out_(out) {}

    void write(LogLevel level, std::string_view event,
               const nlohmann::ordered_json& details = nlohmann::ordered_json::object());

    // The same for an event that may come in floods (every request failing while the
    // database is down): one line per `kRepeatSpan` for each (event, reason), the next one
    // saying in "repeated" how many were left out meanwhile.
    void writeSome(LogLevel level, std::string_view event, const std::string& reason,
                   nlohmann::ordered_json details = nlohmann::ordered_json::object());

    static constexpr auto kRepeatSpan = std::chrono::seconds(10);
    static constexpr std::size_t kMostReasons = 1000;

private:
    struct Repeats {
        std::chrono::steady_clock::time_point last;
        std::uint64_t leftOut = 0;
    };

    JsonLineFile& out_;
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Repeats> repeats_;
};

}  // namespace gridlark::server
