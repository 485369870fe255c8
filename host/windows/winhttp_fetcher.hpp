#pragma once
// The Windows back end's HTTPS client, over WinHTTP.

#include <string>
#include <vector>

#include "host/http_fetch.hpp"

namespace gridlark::host {

// The proxy settings a WinHTTP session is opened with, in the order they are tried: the
// system's automatic proxy settings (a configuration script or discovery, as the system's
// browsers use them; Windows 8.1 and later), then WinHTTP's default where the system refuses
// the first.
std::vector<unsigned long> proxyAccessTypes();

// A WinHTTP session (an HINTERNET) opened with the first of proxyAccessTypes() the system
// accepts, which goes to `accessType`; nullptr when none is (GetLastError says why).
void* openSession(const std::wstring& agent, unsigned long& accessType);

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
