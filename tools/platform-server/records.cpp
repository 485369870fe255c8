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

nlohmann::ordered_json exchangeRecord(const Request& request, const Response& response) {
    return {{"method", request.method}, {"path", request.path}, {"status", response.status}};
}

}  // namespace gridlark::server
