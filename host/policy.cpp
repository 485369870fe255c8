/*
 * Builds the content security policy text from two addresses. Each is reduced to its origin and
 * appended to connect-src, the only directive that varies.
 */
#include "host/policy.hpp"

#include "host/url_parts.hpp"

namespace gridlark::host {

std::string originOf(std::string_view url) {
    auto parsed = parseUrl(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") ||
        parsed->host.empty()) {
        return {};
    }
    return parsed->scheme + "://" + std::string(parsed->host);
}

std::string contentSecurityPolicy(std::string_view serverUrl, std::string_view websiteUrl) {
    std::string connect = "connect-src 'self'";
    for (std::string_view url : {serverUrl, websiteUrl}) {
        // An empty origin must add nothing: with both addresses rejected, the directive stays at
        // 'self' alone.
        std::string origin = originOf(url);
        if (!origin.empty()) connect += " " + origin;
    }
    return "default-src 'self'; "
           "script-src 'self' 'wasm-unsafe-eval'; "
           "style-src 'self'; "
           "img-src 'self' data: blob:; "
           "font-src 'self'; " +
           connect;
}

}  // namespace gridlark::host
