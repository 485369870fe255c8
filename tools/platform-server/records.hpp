#pragma once
// What the server writes down about the requests it received.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "tools/platform-server/exchange.hpp"

namespace gridlark::server {

// A usage report: {"method", "path", "content_type", "body"}, the body as text.
nlohmann::ordered_json reportRecord(const Request& request);

// Any exchange, without bodies: {"method", "path", "status"}, "delivery" when the answer
// does not go out whole, then the answer's notes. Written before the answer goes out.
nlohmann::ordered_json exchangeRecord(const Request& request, const Response& response);

// The end of a trickled or endless answer (the client went away, or the server stopped):
// {"method", "path", "streamed": bytes of the body sent}.
nlohmann::ordered_json streamEndRecord(const Request& request, std::size_t bytes);

// "whole", "hang", "trickle" or "endless".
std::string_view deliveryName(Delivery delivery);

}  // namespace gridlark::server
