#pragma once
// Blocking HTTPS requests for the updater's worker thread, behind a small interface: each back
// end supplies one over its system's HTTP library, and tests answer with canned responses.

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace gridlark::host {

struct FetchRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t maxBytes = 1024 * 1024;  // a longer body fails the request
    long timeoutSeconds = 30;            // for the whole transfer
    // A stalled transfer fails: one that moves fewer than stallBytesPerSecond for
    // stallSeconds on end (a server that hangs, or trickles a few bytes now and then).
    long stallBytesPerSecond = 1024;
    long stallSeconds = 10;
    // When set, the transfer stops as soon as this turns true (the program is closing).
    const std::atomic<bool>* cancel = nullptr;
};

struct FetchResponse {
    bool failed = false;  // no (whole) HTTP answer; `error` says why
    std::string error;
    long status = 0;
    std::string body;
};

class Fetcher {
public:
    virtual ~Fetcher() = default;
    // Called on a worker thread; may block. Never throws.
    virtual FetchResponse fetch(const FetchRequest& request) = 0;
};

}  // namespace gridlark::host
