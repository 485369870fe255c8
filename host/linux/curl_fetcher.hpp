#pragma once
// The Linux back end's HTTPS client.

#include <string>

#include "host/http_fetch.hpp"

namespace gridlark::host {

// libcurl: https only, also for redirects (followed up to 5 times), TLS peers verified.
// `caFile`, when not empty, replaces the system's certificate authorities (test builds).
class CurlFetcher : public Fetcher {
public:
    explicit CurlFetcher(std::string caFile = {});
    FetchResponse fetch(const FetchRequest& request) override;

private:
    std::string caFile_;
};

}  // namespace gridlark::host
