/*
 * Writes JSON records one per line, to a file or, when the path is empty, to standard error, and
 * logs events through the same path. A throttled event first passes the table of repeats, then
 * gets its time and level, and is appended last. The table and the output have separate mutexes,
 * and the table's is released before the output's is taken, so slow output does not hold up the
 * table.
 */
#include "tools/platform-server/json_line_file.hpp"

#include <unistd.h>

#include <array>
#include <ctime>
#include <fstream>
#include <string>

namespace gridlark::server {

bool JsonLineFile::append(const nlohmann::ordered_json& record) {
    // Invalid UTF-8 is replaced instead of throwing, and line breaks inside strings are escaped,
    // so a record stays on one line.
    std::string line =
        record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_.empty()) {
        // One write per line, so that lines of several processes on one stream never mix.
        for (std::size_t written = 0; written < line.size();) {
            ssize_t wrote = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
            if (wrote <= 0) return false;
            written += static_cast<std::size_t>(wrote);
        }
        return true;
    }
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    out << line;
    // Flushed before the check, so that a failed write of buffered bytes shows in the result.
    out.flush();
    return static_cast<bool>(out);
}

namespace {

// "2026-12-18T04:50:12.345Z"
std::string timeNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    std::array<char, 32> text{};
    std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &parts);
    std::array<char, 8> fraction{};
    // Zero-padded to keep the width fixed: 7 ms gives ".007Z".
    std::snprintf(fraction.data(), fraction.size(), ".%03dZ", static_cast<int>(millis));
    return std::string(text.data(), length) + fraction.data();
}

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::info:
            return "info";
        case LogLevel::warning:
            return "warning";
        case LogLevel::error:
            break;
    }
    return "error";
}

}  // namespace

void EventLog::write(LogLevel level, std::string_view event,
                     const nlohmann::ordered_json& details) {
    nlohmann::ordered_json line = {
        {"time", timeNow()}, {"level", levelName(level)}, {"event", std::string(event)}};
    if (details.is_object()) {
        // Details come last, so a key such as "level" in them replaces the value set above.
        for (const auto& [key, value] : details.items()) line[key] = value;
    }
    out_.append(line);
}

void EventLog::writeSome(LogLevel level, std::string_view event, const std::string& reason,
                         nlohmann::ordered_json details) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto [it, first] = repeats_.try_emplace({std::string(event), reason}, Repeats{now, 0});
        if (!first) {
            // The span runs from the last written event, since left-out ones do not move `last`; a
            // steady stream still gets through now and then.
            if (now - it->second.last < kRepeatSpan) {
                ++it->second.leftOut;
                return;
            }
            // One event written and four left out give "repeated": 4 on the next one written.
            if (it->second.leftOut > 0) details["repeated"] = it->second.leftOut;
            it->second = Repeats{now, 0};
        }
        // A table of every reason ever seen would grow without end: old ones are forgotten.
        if (repeats_.size() > kMostReasons) {
            std::erase_if(repeats_, [&](const auto& entry) {
                // Entries with an unreported count stay, however old.
                return now - entry.second.last >= kRepeatSpan && entry.second.leftOut == 0;
            });
        }
    }
    details["reason"] = reason;
    write(level, event, details);
}

}  // namespace gridlark::server
