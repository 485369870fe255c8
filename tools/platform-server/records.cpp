#include "tools/platform-server/records.hpp"

namespace gridlark::server {

nlohmann::ordered_json reportRecord(const Request& request) {
    return {
        {"method", request.method},
        {"path", request.path},
        {"content_type", request.contentType},
        {"body", request.body},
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
    for (const auto& [name, value] : response.notes) record[name] = value;
    return record;
}

nlohmann::ordered_json streamEndRecord(const Request& request, std::size_t bytes) {
    return {{"method", request.method}, {"path", request.path}, {"streamed", bytes}};
}

}  // namespace gridlark::server
