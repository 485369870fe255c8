#pragma once
// The Windows back end's HTTPS client, over WinHTTP.

#include <string>

#include "host/http_fetch.hpp"

namespace gridlark::host {

// https only, also for redirects (followed up to 5 times), TLS peers verified by the system.
// `pinnedCertificatePem` (test builds): the server must present exactly this certificate;
// the system's authorities are then not asked about it, every other check stays.
class WinHttpFetcher : public Fetcher {
public:
    explicit WinHttpFetcher(std::string pinnedCertificatePem = {});
    FetchResponse fetch(const FetchRequest& request) override;

private:
    std::string pinnedDer_;  // the pinned certificate, DER bytes
    std::string pinProblem_;  // the PEM text could not be read
};

}  // namespace gridlark::host
