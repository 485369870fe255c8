#pragma once
// The URL opener: hands an address to the system's default handler (the browser for web
// addresses), but only a mailto:, tel:, http:// or https:// one.

#include <string>
#include <string_view>

namespace gridlark::host {

// Whether the address may go to the system's handler: scheme mailto: or tel: with something
// after it, or http:// or https:// with a host. Schemes match in any letter case.
bool openable(std::string_view url);

// Opens the address with the system's default handler. Empty on success, else the reason.
std::string openExternally(std::string_view url);

}  // namespace gridlark::host
