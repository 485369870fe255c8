// The start failure's message box: one sentence for the reason, however the reason ends, and
// the runtime's download offered only when the runtime is missing.
#include "host/windows/start_failure.hpp"

#include <gtest/gtest.h>

#include <string>

#include "host/windows/webview2_shell.hpp"

namespace gridlark::host {
namespace {

TEST(StartFailureBox, OneFullStopHoweverTheReasonEnds) {
    struct Case {
        std::string reason;
        const char* text;
    };
    const Case cases[] = {
        {"the window could not be made", "gridlark could not start: the window could not be made."},
        // The system's messages end with a period of their own.
        {"the view could not be created: Access is denied.",
         "gridlark could not start: the view could not be created: Access is denied."},
        {"out of memory!", "gridlark could not start: out of memory!"},
        {"is another copy open?", "gridlark could not start: is another copy open?"},
        {"version 1.2.3", "gridlark could not start: version 1.2.3."},
        {"", "gridlark could not start."},
    };
    for (const Case& c : cases) {
        const StartFailureBox box = startFailureBox(c.reason);
        EXPECT_EQ(box.text, c.text) << c.reason;
        EXPECT_EQ(box.title, "gridlark");
        EXPECT_FALSE(box.offerDownload) << c.reason;
    }
}

TEST(StartFailureBox, OffersTheRuntimeWhenItIsMissing) {
    for (const std::string& reason :
         {std::string(kNoWebView2Runtime),
          std::string(kNoWebView2Runtime) + " (WebView2Loader.dll is missing)"}) {
        const StartFailureBox box = startFailureBox(reason);
        EXPECT_TRUE(box.offerDownload) << reason;
        EXPECT_EQ(box.text.rfind("gridlark could not start: " + reason + ".\n\n", 0), 0u)
            << box.text;
        EXPECT_NE(box.text.find("Open its download page now?"), std::string::npos);
    }
}

}  // namespace
}  // namespace gridlark::host
