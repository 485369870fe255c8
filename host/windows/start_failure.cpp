/*
 * Turns the reason a start failed into the text of a message box, then shows it. Building the box
 * is separate from showing it, which lets a test build record the same content without opening a
 * window. The reason goes to stderr before the box is built, and the caller gets status 1
 * whichever way the box is handled.
 */
#include "host/windows/start_failure.hpp"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host/windows/wide.hpp"
#include "host/windows/webview2_shell.hpp"

namespace gridlark::host {

namespace {

// Ends a sentence: a period added unless the text ends in one already (the system's messages
// do), or in "!" or "?".
std::string withFullStop(const std::string& text) {
    if (!text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?')) {
        return text;
    }
    return text + ".";
}

}  // namespace

StartFailureBox startFailureBox(const std::string& reason) {
    StartFailureBox box;
    box.text = withFullStop(reason.empty() ? "gridlark could not start"
                                           : "gridlark could not start: " + reason);
    // Matched as a prefix, since webView2RuntimeVersion can append " (WebView2Loader.dll is
    // missing)" to the constant.
    if (reason.starts_with(kNoWebView2Runtime)) {
        box.offerDownload = true;
        box.text +=
            "\n\ngridlark needs the Microsoft Edge WebView2 Runtime, which Windows 11 has and "
            "Windows 10 can get from Microsoft for free.\n\nOpen its download page now?";
    }
    return box;
}

int reportStartFailure(const std::string& reason) {
    std::fprintf(stderr, "gridlark could not start: %s\n", reason.c_str());
    std::fflush(stderr);
    const StartFailureBox box = startFailureBox(reason);
#ifdef GRIDLARK_TEST_HOOKS
    // An unset or empty variable falls through to the real box.
    if (const char* file = std::getenv("GRIDLARK_TEST_MESSAGE_BOX"); file != nullptr && *file) {
        const nlohmann::json record = {
            {"title", box.title}, {"text", box.text}, {"offerDownload", box.offerDownload}};
        std::ofstream(file, std::ios::trunc) << record.dump() << '\n';
        return 1;
    }
#endif
    const UINT buttons = box.offerDownload ? MB_YESNO | MB_ICONERROR : MB_OK | MB_ICONERROR;
    // The box has no owner window, and the call blocks until it is answered, so the download page
    // opens only after a Yes.
    const int answer = ::MessageBoxW(nullptr, toWide(box.text).c_str(), toWide(box.title).c_str(),
                                     buttons | MB_SETFOREGROUND);
    if (box.offerDownload && answer == IDYES) {
        ::ShellExecuteW(nullptr, L"open", toWide(kWebView2DownloadPage).c_str(), nullptr, nullptr,
                        SW_SHOWNORMAL);
    }
    return 1;
}

}  // namespace gridlark::host
