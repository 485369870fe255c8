#pragma once
// What the server writes down about the requests it received.

#include <nlohmann/json.hpp>

#include "tools/platform-server/exchange.hpp"

namespace gridlark::server {

// A usage report: {"method", "path", "content_type", "body"}, the body as text.
nlohmann::ordered_json reportRecord(const Request& request);

// Any exchange, without bodies: {"method", "path", "status"}.
nlohmann::ordered_json exchangeRecord(const Request& request, const Response& response);

}  // namespace gridlark::server
