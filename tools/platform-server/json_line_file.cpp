#include "tools/platform-server/json_line_file.hpp"

#include <fstream>
#include <string>

namespace gridlark::server {

bool JsonLineFile::append(const nlohmann::ordered_json& record) {
    std::string line =
        record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    out << line;
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace gridlark::server
