#pragma once
// One HTTP exchange as the platform server's routes see it: the parts of a
// request they read and the answer they give. Kept free of the HTTP library
// so the routes can be driven directly in tests.

#include <string>
#include <utility>
#include <vector>

namespace gridlark::server {

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string path;    // already percent-decoded, without the query
    std::string contentType;
    std::string body;
};

// How an answer goes out: whole, or the way a broken or hostile server would send it, so
// that clients can be tested against one.
enum class Delivery {
    whole,
    hang,     // nothing at all, not even the status line, until the client gives up
    trickle,  // the status line and headers, then the body and more, one byte every 500 ms
    endless,  // the status line and headers, then the body and more without end, at full speed
};

struct Response {
    int status = 200;
    std::string contentType;  // empty: no body
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    Delivery delivery = Delivery::whole;
    // Extra fields for the request log's record of this exchange (never secrets).
    std::vector<std::pair<std::string, std::string>> notes;

    static Response text(int status, std::string body) {
        return {status, "text/plain; charset=utf-8", std::move(body), {}, Delivery::whole, {}};
    }
    static Response empty(int status) { return {status, "", "", {}, Delivery::whole, {}}; }
};

}  // namespace gridlark::server
