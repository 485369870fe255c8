#pragma once
// Answers a request for a gridlark://app/ address from the built-in files.

#include <span>
#include <string_view>

#include "host/asset_table.hpp"
#include "host/shell.hpp"

namespace gridlark::host {

// The file with its content type and the window's policy, or 404 for an address that names no
// built-in file (500 should a stored file be damaged).
SchemeResponse serveBuiltInFile(std::span<const Asset> table, std::string_view uri,
                                std::string_view policy);

// The reason phrase of an HTTP status the built-in files answer with ("OK", "Not Found", ...);
// "Unknown" for one they never use.
std::string_view statusText(int status);

}  // namespace gridlark::host
