#pragma once
// A start that fails: "gridlark could not start" and the reason on the error output, a failure
// status, and, since nobody sees a GUI program's error output, a message box saying the same.
// Without the WebView2 Runtime the box says the program needs it and offers its download page.

#include <string>

namespace gridlark::host {

inline constexpr const char* kWebView2DownloadPage =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

struct StartFailureBox {
    std::string title = "gridlark";
    std::string text;
    bool offerDownload = false;  // Yes opens kWebView2DownloadPage, No closes
};

// "gridlark could not start: <reason>." (no period added after one the reason ends with, or
// after "!" or "?"), and the runtime's offer when the reason is kNoWebView2Runtime...
StartFailureBox startFailureBox(const std::string& reason);

// Prints the failure, shows the box (test builds with GRIDLARK_TEST_MESSAGE_BOX set write it
// to that file as JSON {title, text, offerDownload} instead) and returns the failure status.
int reportStartFailure(const std::string& reason);

}  // namespace gridlark::host
