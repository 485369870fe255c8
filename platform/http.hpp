#pragma once
// One HTTP request at a time per call; the answer (or a network error)
// arrives later on the event thread.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace gridlark {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool keepAlive = false;  // may outlive the page
    bool noStore = false;    // bypass caches
};

struct HttpResponse {
    bool networkError = false;  // no answer at all (offline, refused, blocked)
    int status = 0;
    std::string body;
};

class Http {
public:
    virtual ~Http() = default;
    virtual void send(HttpRequest request, std::function<void(HttpResponse)> done) = 0;
};

}  // namespace gridlark
