// The navigation lock, the URL opener's address check and the window's policy text.

#include <gtest/gtest.h>

#include "host/navigation.hpp"
#include "host/opener.hpp"
#include "host/policy.hpp"

namespace gridlark::host {
namespace {

TEST(Opener, OpensOnlyWebMailAndPhoneAddresses) {
    struct Case {
        const char* url;
        bool openable;
    };
    // Web addresses need "//" and a host: a port or a user name alone is not enough. mailto: and
    // tel: need something after the colon, but not "//". Spaces and line breaks are refused, not
    // trimmed, even at the start.
    const Case cases[] = {
        {"https://x.example/a", true},
        {"http://x", true},
        {"https://x.example:8443/a?b#c", true},
        {"HTTPS://X", true},  // schemes are case-insensitive
        {"mailto:a@b", true},
        {"tel:+123", true},
        {"MailTo:a@b", true},
        {"javascript:", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"gridlark://app/", false},
        {"https:foo", false},  // no "//": not a web address
        {"https://", false},
        {"https:///path", false},
        {"https://:80/", false},
        {"https://user@/", false},
        {"mailto:", false},
        {"tel:", false},
        {"mailto://a@b", false},
        {"", false},
        {"data:text/html,<p>x</p>", false},
        {"about:blank", false},
        {"ftp://x.example/", false},
        {"https://x.example/a b", false},
        {"https://x.example/\n", false},
        {" https://x.example/", false},
        {"//x.example/", false},
        {"x.example", false},
        {"1https://x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(openable(c.url), c.openable) << c.url;
}

TEST(Opener, RefusesWithAReasonBeforeLaunchingAnything) {
    // Use only refused addresses here: the test calls the real opener, and an allowed one would go
    // on to launch a program.
    for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", ""}) {
        EXPECT_NE(openExternally(url).find("not allowed"), std::string::npos) << url;
    }
}

TEST(Navigation, ShowsOnlyTheProgramsOwnFiles) {
    struct Case {
        const char* uri;
        Navigation inView;     // a navigation of the view
        Navigation newWindow;  // a request for a new window
    };
    using N = Navigation;
    const Case cases[] = {
        {"gridlark://app/index.html", N::Allow, N::Refuse},
        {"gridlark://app/index.html?debug", N::Allow, N::Refuse},
        {"gridlark://app/", N::Allow, N::Refuse},
        {"https://orlune.example/games", N::OpenExternally, N::OpenExternally},
        {"http://x.example/", N::OpenExternally, N::OpenExternally},
        {"mailto:a@b", N::OpenExternally, N::OpenExternally},
        {"tel:+123", N::OpenExternally, N::OpenExternally},
        {"gridlark://other/index.html", N::Refuse, N::Refuse},
        {"gridlark://app", N::Refuse, N::Refuse},
        {"GRIDLARK://APP/index.html", N::Refuse, N::Refuse},
        {"about:blank", N::Refuse, N::Refuse},
        {"file:///etc/passwd", N::Refuse, N::Refuse},
        {"javascript:alert(1)", N::Refuse, N::Refuse},
        {"data:text/html,x", N::Refuse, N::Refuse},
        {"blob:gridlark://app/1234", N::Refuse, N::Refuse},
        {"https:foo", N::Refuse, N::Refuse},
        {"", N::Refuse, N::Refuse},
    };
    for (const auto& c : cases) {
        // The second argument says whether a new window was asked for; each address is tried both
        // ways.
        EXPECT_EQ(decideNavigation(c.uri, false), c.inView) << c.uri;
        EXPECT_EQ(decideNavigation(c.uri, true), c.newWindow) << c.uri << " (new window)";
    }
}

TEST(Policy, ListsDirectivesInOrderWithThePlatformOrigins) {
    // Compares the complete text, so directive order, spacing and the missing semicolon at the end
    // all count. The two origins follow 'self' in argument order.
    EXPECT_EQ(contentSecurityPolicy("https://api.orlune.example", "https://orlune.example"),
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; "
              "img-src 'self' data: blob:; font-src 'self'; "
              "connect-src 'self' https://api.orlune.example https://orlune.example");
}

TEST(Policy, ReducesAddressesToOriginsAndLeavesOutUnusableOnes) {
    // An origin keeps the port but loses the path, the query and even a lone final slash. Scheme
    // and host come back in lower case, and an address that is not a web address gives an empty
    // text.
    EXPECT_EQ(originOf("https://127.0.0.1:47810/"), "https://127.0.0.1:47810");
    EXPECT_EQ(originOf("HTTPS://API.Example/v1?x"), "https://api.example");
    EXPECT_EQ(originOf("ftp://x.example"), "");
    EXPECT_EQ(originOf("not an address"), "");
    // The "/api" path is cut off, and the empty second address adds nothing, not even a space,
    // which the check on the ending would catch.
    std::string policy = contentSecurityPolicy("https://127.0.0.1:47810/api", "");
    EXPECT_TRUE(policy.ends_with("connect-src 'self' https://127.0.0.1:47810")) << policy;
}

}  // namespace
}  // namespace gridlark::host
