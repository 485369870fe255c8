#pragma once
// One HTTP request at a time per call; the answer (or a network error)
// arrives later on the event thread.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace gridlark {

// The most of an answer's body any request reads (the size of the largest
// document the platform serves, with room to spare).
inline constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool keepAlive = false;  // may outlive the page
    bool noStore = false;    // bypass caches
    // The answer's body is read up to this many bytes; a longer one fails the
    // request (a network error) and is not read further. 0: the body is not
    // read at all (the answer's status still arrives).
    std::size_t maxBodyBytes = kMaxAnswerBytes;
};

struct HttpResponse {
    bool networkError = false;  // no (usable) answer: offline, refused, blocked, too long
    int status = 0;
    std::string body;
};

class Http {
public:
    virtual ~Http() = default;
    virtual void send(HttpRequest request, std::function<void(HttpResponse)> done) = 0;
};

}  // namespace gridlark
