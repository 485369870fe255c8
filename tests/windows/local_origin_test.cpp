// The WebView2 shell's translation between the view's origin and the core's addresses: the
// core's navigation lock and bridge origin check see the same addresses as on Linux.
#include "host/windows/local_origin.hpp"

#include <gtest/gtest.h>

#include "host/navigation.hpp"

namespace gridlark::host {
namespace {

TEST(WindowsLocalOrigin, TranslatesOnlyTheProgramsOwnOrigin) {
    struct Case {
        const char* view;
        const char* core;
    };
    const Case same[] = {
        {"https://app.gridlark.localhost/index.html", "gridlark://app/index.html"},
        {"https://app.gridlark.localhost/assets/a.js?x=1#y", "gridlark://app/assets/a.js?x=1#y"},
        {"https://app.gridlark.localhost/", "gridlark://app/"},
    };
    for (const Case& c : same) {
        EXPECT_EQ(toCoreAddress(c.view), c.core);
        EXPECT_EQ(toViewAddress(c.core), c.view);
    }
    // Look-alikes stay what they are, so the core refuses or hands them on as web addresses.
    for (const char* other : {"https://app.gridlark.localhost.example/index.html",
                              "https://app.gridlark.localhostx/", "http://app.gridlark.localhost/",
                              "https://orlune.example/", "about:blank"}) {
        EXPECT_EQ(toCoreAddress(other), other);
        EXPECT_FALSE(isLocalAddress(toCoreAddress(other))) << other;
    }
    EXPECT_TRUE(isLocalAddress(toCoreAddress("https://app.gridlark.localhost/index.html")));
    EXPECT_EQ(decideNavigation(toCoreAddress("https://app.gridlark.localhost/index.html"), false),
              Navigation::Allow);
    EXPECT_EQ(decideNavigation(toCoreAddress("https://app.gridlark.localhost/index.html"), true),
              Navigation::Refuse);
}

TEST(WindowsLocalOrigin, TheBridgeScriptSaysWindows) {
    EXPECT_NE(kWindowsBridgeScript.find("platform: 'windows'"), std::string_view::npos);
    EXPECT_NE(kWindowsBridgeScript.find("chrome.webview"), std::string_view::npos);
}

}  // namespace
}  // namespace gridlark::host
