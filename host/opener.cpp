#include "host/opener.hpp"

#include "host/url_parts.hpp"

#ifdef GRIDLARK_TEST_HOOKS
#include <cstdlib>
#include <fstream>
#endif

namespace gridlark::host {
namespace {

// A web host: not empty and more than a bare port.
bool hasHost(const UrlParts& parts) { return !parts.host.empty() && parts.host[0] != ':'; }

#ifdef GRIDLARK_TEST_HOOKS
// Test builds record the address in the file GRIDLARK_TEST_OPENED names instead of starting a
// browser.
bool recordForTests(std::string_view url) {
    const char* file = std::getenv("GRIDLARK_TEST_OPENED");
    if (file == nullptr || *file == '\0') return false;
    std::ofstream out(file, std::ios::app);
    out << url << '\n';
    return true;
}
#endif

}  // namespace

bool openable(std::string_view url) {
    auto parts = parseUrl(url);
    if (!parts) return false;
    if (parts->scheme == "mailto" || parts->scheme == "tel") {
        return !parts->hasAuthority && !parts->rest.empty();
    }
    if (parts->scheme == "http" || parts->scheme == "https") {
        return parts->hasAuthority && hasHost(*parts);
    }
    return false;
}

std::string openWith(std::string_view url, const UriLauncher& launch) {
    if (!openable(url)) {
        return "not allowed to open this address: only mailto:, tel:, http:// and https:// "
               "addresses are opened";
    }
#ifdef GRIDLARK_TEST_HOOKS
    if (recordForTests(url)) return {};
#endif
    return launch(std::string(url));
}

}  // namespace gridlark::host
