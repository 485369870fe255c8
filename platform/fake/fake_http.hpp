#pragma once
// An Http for tests: it records every request and answers from a script.
// Scripted bodies go through the request's read limit as in the page: a body
// longer than maxBodyBytes answers as a network error, and with a limit of 0
// the body is left unread (empty).
// Answers come either at once, inside `send`, or later, when the test
// releases them. A test scripts answers for one address (used for every
// request to it), or a queue of answers taken in order, or relies on the
// default answer.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.hpp"

namespace gridlark {

class FakeHttp : public Http {
public:
    void send(HttpRequest request, std::function<void(HttpResponse)> done) override;

    // Every request sent, in order.
    std::vector<HttpRequest> requests;

    // Answers every request to `url` (exact match) from now on.
    void replyTo(std::string url, HttpResponse response, bool deferred = false);
    // Queues one answer for the next request that has no address answer.
    void reply(HttpResponse response, bool deferred = false);
    // What answers when nothing else is scripted: status 200, empty body, at once.
    HttpResponse defaultResponse{false, 200, ""};
    bool deferByDefault = false;

    // Hands out the oldest held-back answer; false when none is waiting.
    bool releaseNext();
    // Hands out every held-back answer, the ones released meanwhile included.
    int releaseAll();
    std::size_t waiting() const { return held_.size(); }

    static HttpResponse ok(std::string body, int status = 200) {
        return HttpResponse{false, status, std::move(body)};
    }
    static HttpResponse offline() { return HttpResponse{true, 0, ""}; }

private:
    struct Scripted {
        HttpResponse response;
        bool deferred = false;
    };
    Scripted pick(const std::string& url);

    std::map<std::string, Scripted> byUrl_;
    std::deque<Scripted> queue_;
    std::deque<std::pair<std::function<void(HttpResponse)>, HttpResponse>> held_;
};

}  // namespace gridlark
