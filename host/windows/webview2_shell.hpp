#pragma once
// The Windows shell: one Win32 window holding one WebView2. Everything it decides is the
// core's (navigation, served files, bridge); this file only connects WebView2's events to the
// handlers. The WebView2 loader is loaded at run time, so a machine without the Edge WebView2
// Runtime gets a clear start failure instead of a loader error.

#include <string>

namespace gridlark::host {

// The reason starts with this when the Microsoft Edge WebView2 Runtime is not installed.
inline constexpr const char* kNoWebView2Runtime =
    "the Microsoft Edge WebView2 Runtime is not installed";

// The installed runtime's version, or the reason there is none (kNoWebView2Runtime...).
bool webView2RuntimeVersion(std::string& versionOrReason);

}  // namespace gridlark::host
