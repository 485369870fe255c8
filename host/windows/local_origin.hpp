#pragma once
// WebView2 serves the program's own files from a virtual https origin; the host's core speaks
// of them as gridlark://app/ addresses. The shell translates at its edge, so navigation
// decisions, the served-file table and the bridge's origin check are the core's, unchanged.

#include <string>
#include <string_view>

namespace gridlark::host {

// The origin the web view shows the built-in files under.
inline constexpr std::string_view kWindowsLocalOrigin = "https://app.gridlark.localhost/";
// The core's form of the same addresses.
inline constexpr std::string_view kCoreLocalOrigin = "gridlark://app/";

// "https://app.gridlark.localhost/x" to "gridlark://app/x"; any other address as it is (so
// that "https://app.gridlark.localhost.example/" stays a web address).
std::string toCoreAddress(std::string_view uri);
// "gridlark://app/x" to "https://app.gridlark.localhost/x"; any other address as it is.
std::string toViewAddress(std::string_view uri);

// The script bridge of the WebView2 page: window.__gridlarkHost = {platform: "windows",
// invoke(command, args)} over chrome.webview.postMessage; answers come back as messages
// {id, ok, json | error}.
extern const std::string_view kWindowsBridgeScript;

}  // namespace gridlark::host
