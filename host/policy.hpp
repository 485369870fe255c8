#pragma once
// The content security policy the host sends with every built-in file.

#include <string>
#include <string_view>

namespace gridlark::host {

// The scheme, host and port of an http(s) address ("https://a.example:8443/x" gives
// "https://a.example:8443"); empty when the address is not http(s) with a host.
std::string originOf(std::string_view url);

// The policy for a platform server and website address, directives in a fixed order. The page
// may load only its own files (images also from data: and blob:), compile WebAssembly, and
// send requests only to itself and the two platform origins. An address that is not http(s)
// is left out.
std::string contentSecurityPolicy(std::string_view serverUrl, std::string_view websiteUrl);

}  // namespace gridlark::host
