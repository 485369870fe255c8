#pragma once
// A strict split of an absolute address into the pieces the host decides on: its scheme and,
// for addresses with an authority ("scheme://..."), the host with its port.

#include <optional>
#include <string>
#include <string_view>

namespace gridlark::host {

struct UrlParts {
    std::string scheme;         // lower case; schemes are case-insensitive
    bool hasAuthority = false;  // "//" follows the scheme
    std::string host;           // lower case host[:port], user information dropped
    std::string_view rest;      // everything after "scheme:"
};

// Nothing for text that is not an absolute address: no valid scheme, or spaces and control
// characters anywhere in it.
std::optional<UrlParts> parseUrl(std::string_view url);

}  // namespace gridlark::host
