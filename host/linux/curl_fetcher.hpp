#pragma once
// The Linux back end's HTTPS client.

#include <string>

#include "host/http_fetch.hpp"
#include "host/updater.hpp"

namespace gridlark::host {

// libcurl: https only, also for redirects (followed up to 5 times), TLS peers verified.
// `caFile`, when not empty, replaces the system's certificate authorities (test builds).
// A body longer than the request's maxBytes fails the request: at once when the answer states
// its length, else as soon as more has arrived.
class CurlFetcher : public StreamingFetcher {
public:
    explicit CurlFetcher(std::string caFile = {});
    FetchResponse fetch(const FetchRequest& request) override;
    // The body goes to `write` as it arrives (a download is never held in memory).
    FetchResponse fetchTo(const FetchRequest& request, const Write& write) override;

private:
    FetchResponse perform(const FetchRequest& request, const Write& write);

    std::string caFile_;
};

}  // namespace gridlark::host
