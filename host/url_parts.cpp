/*
 * Checks an address before cutting it up: the whole text for spaces and control characters, then
 * the scheme up to the first colon, and only then are the parts filled in. The character helpers
 * go through unsigned char because the cctype functions are undefined for negative values. Bytes
 * from 0x80 up count as visible.
 */
#include "host/url_parts.hpp"

#include <algorithm>
#include <cctype>

namespace gridlark::host {
namespace {

bool schemeChar(char c, bool first) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) return true;
    return !first && (std::isdigit(u) || c == '+' || c == '-' || c == '.');
}

bool visible(char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7f;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::optional<UrlParts> parseUrl(std::string_view url) {
    if (url.empty() || !std::all_of(url.begin(), url.end(), visible)) return std::nullopt;
    std::size_t colon = url.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!schemeChar(url[i], i == 0)) return std::nullopt;
    }
    UrlParts parts;
    parts.scheme = lower(url.substr(0, colon));
    // A view into the caller's text, valid only as long as that text is.
    parts.rest = url.substr(colon + 1);
    if (parts.rest.starts_with("//")) {
        parts.hasAuthority = true;
        std::string_view authority = parts.rest.substr(2);
        authority = authority.substr(0, authority.find_first_of("/?#"));
        // The last "@" ends the user information: "//a@b@c/x" gives the host "c".
        std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) authority = authority.substr(at + 1);
        parts.host = lower(authority);
    }
    return parts;
}

}  // namespace gridlark::host
