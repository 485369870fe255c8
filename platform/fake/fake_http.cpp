/*
 * Picks a scripted answer for each request, applies the request's body limit, then delivers it at
 * once or holds it for release. An address script wins over the queue, and the queue over the
 * default.
 */
#include "platform/fake/fake_http.hpp"

namespace gridlark {

namespace {

// What the page makes of an answer under the request's read limit.
HttpResponse limited(HttpResponse response, std::size_t maxBodyBytes) {
    if (response.networkError) return response;
    if (maxBodyBytes == 0) {
        // The status survives here, while an overlong body loses it: with a limit of 4, 4 bytes
        // pass and 5 become a network error.
        response.body.clear();
    } else if (response.body.size() > maxBodyBytes) {
        return HttpResponse{true, 0, ""};
    }
    return response;
}

}  // namespace

void FakeHttp::send(HttpRequest request, std::function<void(HttpResponse)> done) {
    Scripted answer = pick(request.url);
    // The limit must be read before the request is moved into the record.
    answer.response = limited(std::move(answer.response), request.maxBodyBytes);
    requests.push_back(std::move(request));
    if (answer.deferred) {
        held_.emplace_back(std::move(done), std::move(answer.response));
    } else if (done) {
        done(std::move(answer.response));
    }
}

void FakeHttp::replyTo(std::string url, HttpResponse response, bool deferred) {
    byUrl_[std::move(url)] = Scripted{std::move(response), deferred};
}

void FakeHttp::reply(HttpResponse response, bool deferred) {
    queue_.push_back(Scripted{std::move(response), deferred});
}

FakeHttp::Scripted FakeHttp::pick(const std::string& url) {
    // An address answer is copied and stays; a queued one is used up.
    if (auto it = byUrl_.find(url); it != byUrl_.end()) return it->second;
    if (!queue_.empty()) {
        Scripted next = std::move(queue_.front());
        queue_.pop_front();
        return next;
    }
    return Scripted{defaultResponse, deferByDefault};
}

bool FakeHttp::releaseNext() {
    if (held_.empty()) return false;
    // Taken off the queue first, so the callback may send again.
    auto [done, response] = std::move(held_.front());
    held_.pop_front();
    if (done) done(std::move(response));
    return true;
}

int FakeHttp::releaseAll() {
    int count = 0;
    while (releaseNext()) ++count;
    return count;
}

}  // namespace gridlark
