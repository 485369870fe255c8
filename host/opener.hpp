#pragma once
// The URL opener: hands an address to the system's default handler (the browser for web
// addresses), but only a mailto:, tel:, http:// or https:// one.

#include <functional>
#include <string>
#include <string_view>

namespace gridlark::host {

// Whether the address may go to the system's handler: scheme mailto: or tel: with something
// after it, or http:// or https:// with a host. Schemes match in any letter case.
bool openable(std::string_view url);

// Hands an openable address to `launch` (the system's default handler, given by the back end);
// refuses any other. Test builds record it in the file GRIDLARK_TEST_OPENED names instead,
// when set. Empty on success, else the reason.
using UriLauncher = std::function<std::string(const std::string& url)>;
std::string openWith(std::string_view url, const UriLauncher& launch);

// openWith the system's default handler; each back end defines it.
std::string openExternally(std::string_view url);

}  // namespace gridlark::host
