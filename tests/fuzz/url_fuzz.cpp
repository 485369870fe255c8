// Addresses the page asks to open or navigate to: the strict split, the opener's allowed
// schemes and the navigation lock agree with each other.

#include <cstdint>
#include <string>
#include <string_view>

#include "host/navigation.hpp"
#include "host/opener.hpp"
#include "host/url_parts.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using namespace gridlark::host;

// Treats arbitrary bytes as one address, passes it to parseUrl, openable and decideNavigation, and
// checks that their answers agree. A split must give a lower-case scheme and a rest that ends the
// input; an openable address must have split; and a navigation verdict must match the test it
// depends on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const std::optional<UrlParts> parts = parseUrl(url);
    if (parts) {
        FUZZ_CHECK(!parts->scheme.empty());
        for (char c : parts->scheme) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
        FUZZ_CHECK(url.ends_with(parts->rest));
        for (char c : parts->host) FUZZ_CHECK(c != '/' && c != '@' && !(c >= 'A' && c <= 'Z'));
    }
    if (openable(url)) {
        FUZZ_CHECK(parts.has_value());
        const std::string& s = parts->scheme;
        FUZZ_CHECK(s == "http" || s == "https" || s == "mailto" || s == "tel");
        if (s == "http" || s == "https") FUZZ_CHECK(parts->hasAuthority && !parts->host.empty());
    }
    for (const bool newWindow : {false, true}) {
        const Navigation verdict = decideNavigation(url, newWindow);
        // Both checks run one way: an Allow needs a local address, but a local address may get
        // another verdict.
        if (verdict == Navigation::Allow) FUZZ_CHECK(isLocalAddress(url) && !newWindow);
        if (verdict == Navigation::OpenExternally) FUZZ_CHECK(openable(url));
    }
    return 0;
}
