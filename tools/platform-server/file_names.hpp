#pragma once
// Which names taken from a request path may be looked up in a served folder.

#include <optional>
#include <string_view>

#include "tools/platform-server/exchange.hpp"

namespace gridlark::server {

// A plain name of a file directly in the folder: letters, digits, '.', '_',
// '-' and '+' only (so no slash, backslash or control character), not
// starting with '.', never containing "..", at most 200 characters.
bool isPlainFileName(std::string_view name);

// The status code held in a status file: decimal digits (surrounding white
// space allowed) naming a code from 100 to 599; nothing for anything else.
std::optional<int> parseStatusText(std::string_view text);

// The delivery a delivery file asks for: one of the words "hang", "trickle" or "endless"
// (surrounding white space allowed); nothing for anything else.
std::optional<Delivery> parseDeliveryText(std::string_view text);

}  // namespace gridlark::server
