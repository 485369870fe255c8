/*
 * Recognises a usage report in a request body and builds the JSON records the server keeps of its
 * exchanges. A report passes from readUsageReport to reportRecord as checked fields, so the body
 * in the record is written afresh rather than copied from the bytes received. The builders use
 * ordered_json, which keeps keys in the order they are added here.
 */
#include "tools/platform-server/records.hpp"

#include <algorithm>

#include "common/json_depth.hpp"

namespace gridlark::server {

namespace {

constexpr std::size_t kMaxReportIdLength = 40;

bool isReportId(const nlohmann::json& value) {
    // The type check has to come first: get_ref to a string throws on any other JSON type.
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return !text.empty() && text.size() <= kMaxReportIdLength &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                      c == '.';
           });
}

}  // namespace

std::optional<UsageReport> readUsageReport(std::string_view body) {
    // An oversized body is turned away before any parsing is spent on it.
    if (body.size() > kMaxReportBytes) return std::nullopt;
    // The report is flat: one level.
    const auto doc = parseJsonLimited<nlohmann::json>(body, 1);
    // Three members here and the three lookups below leave no room for an unknown key.
    if (!doc.is_object() || doc.size() != 3) return std::nullopt;
    const auto game = doc.find("g");
    const auto platform = doc.find("p");
    const auto first = doc.find("n");
    if (game == doc.end() || !isReportId(*game) || platform == doc.end() ||
        !isReportId(*platform) || first == doc.end() || !first->is_number_integer())
        return std::nullopt;
    // Read at 64 bits before the range check: 4294967297 narrowed straight to a 32-bit int would
    // pass as 1.
    const auto n = first->get<std::int64_t>();
    if (n != 0 && n != 1) return std::nullopt;
    return UsageReport{game->get<std::string>(), platform->get<std::string>(),
                       static_cast<int>(n)};
}

nlohmann::ordered_json reportRecord(const Request& request, const UsageReport& report) {
    const nlohmann::ordered_json body = {
        {"g", report.game}, {"p", report.platform}, {"n", report.first}};
    // The body is stored as a string holding JSON text, so its quotes appear escaped in the
    // record.
    return {
        {"method", request.method},
        {"path", request.path},
        {"content_type", request.contentType},
        {"body", body.dump()},
    };
}

std::string_view deliveryName(Delivery delivery) {
    switch (delivery) {
        case Delivery::hang: return "hang";
        case Delivery::trickle: return "trickle";
        case Delivery::endless: return "endless";
        case Delivery::whole: break;
    }
    return "whole";
}

nlohmann::ordered_json exchangeRecord(const Request& request, const Response& response) {
    nlohmann::ordered_json record = {
        {"method", request.method}, {"path", request.path}, {"status", response.status}};
    if (response.delivery != Delivery::whole) record["delivery"] = deliveryName(response.delivery);
    // Notes go in last by key, so a note named like an earlier field replaces that field's value.
    for (const auto& [name, value] : response.notes) record[name] = value;
    return record;
}

nlohmann::ordered_json streamEndRecord(const Request& request, std::size_t bytes) {
    return {{"method", request.method}, {"path", request.path}, {"streamed", bytes}};
}

}  // namespace gridlark::server
