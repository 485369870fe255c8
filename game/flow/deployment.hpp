#pragma once
// Deployment settings, compiled in from the build's cache variables.

#include <string_view>

#ifndef GRIDLARK_SERVER_URL
#define GRIDLARK_SERVER_URL "https://api.orlune.example"
#endif
#ifndef GRIDLARK_WEBSITE_URL
#define GRIDLARK_WEBSITE_URL "https://orlune.example"
#endif

namespace gridlark {

inline constexpr std::string_view kServerUrl = GRIDLARK_SERVER_URL;
inline constexpr std::string_view kWebsiteUrl = GRIDLARK_WEBSITE_URL;
inline constexpr std::string_view kGameId = "gridlark";
inline constexpr std::string_view kVersion = "0.2.4";

}  // namespace gridlark
