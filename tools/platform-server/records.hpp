#pragma once
// What the server writes down about the requests it received.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tools/platform-server/exchange.hpp"

namespace gridlark::server {

// The largest usage report body taken. The game's report is about 40 bytes.
inline constexpr std::size_t kMaxReportBytes = 256;

// A usage report is what the game sends (game/flow/usage_ping.cpp) and nothing more: a JSON
// object of exactly {"g": game id, "p": platform tag, "n": 0 or 1}, ids of 1 to 40 of a-z,
// 0-9, '-', '_' and '.'.
struct UsageReport {
    std::string game;
    std::string platform;
    int first = 0;
};

// The report in `body`, or nothing when it is not one (a body over kMaxReportBytes is never
// one).
std::optional<UsageReport> readUsageReport(std::string_view body);

// The record of a usage report: {"method", "path", "content_type", "body"}, the body written
// again from the report's fields, {"g","p","n"} in that order.
nlohmann::ordered_json reportRecord(const Request& request, const UsageReport& report);

// Any exchange, without bodies: {"method", "path", "status"}, "delivery" when the answer
// does not go out whole, then the answer's notes. Written before the answer goes out.
nlohmann::ordered_json exchangeRecord(const Request& request, const Response& response);

// The end of a trickled or endless answer (the client went away, or the server stopped):
// {"method", "path", "streamed": bytes of the body sent}.
nlohmann::ordered_json streamEndRecord(const Request& request, std::size_t bytes);

// "whole", "hang", "trickle" or "endless".
std::string_view deliveryName(Delivery delivery);

}  // namespace gridlark::server
