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

struct Response {
    int status = 200;
    std::string contentType;  // empty: no body
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    static Response text(int status, std::string body) {
        return {status, "text/plain; charset=utf-8", std::move(body), {}};
    }
    static Response empty(int status) { return {status, "", "", {}}; }
};

}  // namespace gridlark::server
