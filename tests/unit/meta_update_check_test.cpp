/*
 * Runs an update check against a fake clock, page and host bridge, with no real host or waiting.
 * Starting a check sets a timer; when it fires, the bridge is asked for an update, and the answer
 * ends in "current", an error, or a notice followed by the install command. Status changes, toasts
 * and notices are recorded in lists, so the tests can compare what the player sees with what is
 * published. Answers marked as deferred are held back until releaseAll(), which makes the states
 * in between visible.
 */
#include "meta/update_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/markup.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_document.hpp"
#include "platform/fake/fake_host_bridge.hpp"

namespace gridlark {
namespace {

// The fake bridge finds its prepared answers by these exact texts, so they must match what the
// check sends.
constexpr char kCheck[] = "plugin:updater|check";
constexpr char kInstall[] = "plugin:updater|download_and_install";
// Of these fields the tests rely on two: rid goes back to the host in the install call, and
// version appears in the notice.
constexpr char kOffer[] =
    R"({"rid":7,"version":"0.3.0","currentVersion":"0.2.4","date":null,"body":"","rawJson":{}})";

class UpdateCheckTest : public ::testing::Test {
protected:
    FakeClock clock;
    // Built from the clock, so it has to be declared after it: members are initialised in the
    // order of their declaration.
    FakeTimers timers{clock};
    FakeDocument document;
    FakeHostBridge bridge;
    std::vector<std::string> toasts;
    std::vector<std::string> published;
    std::vector<std::string> notices;

    // The callbacks refer to this fixture, so a check made from them must not outlive it.
    // withBridge may be null, which stands for a program running without a desktop host.
    UpdateDeps deps(HostBridge* withBridge, bool debug = false) {
        return UpdateDeps{timers,
                          document,
                          withBridge,
                          debug,
                          "gridlark",
                          [this](std::string_view t) { toasts.emplace_back(t); },
                          [this](std::string_view t) {
                              // The meta layer's notice, as far as the check relies on it.
                              notices.emplace_back(t);
                              document.appendHtml(
                                  "body", "<div id=\"om-notice\" class=\"om-notice\">"
                                          "<div class=\"om-spin\"></div><b>" +
                                              escapeMarkup(t) + "</b></div>");
                          },
                          [this](const std::string& s) { published.push_back(s); }};
    }
    // Starts a check with the bridge and lets its delay pass.
    std::string run(UpdateCheck& check) {
        // Answers that are not deferred arrive while the time advances, so the returned status is
        // already the final one. With a deferred answer it is still empty.
        check.start();
        timers.advance(UpdateCheck::kDelayMs);
        return check.updateStatus();
    }
    // Counts any element in the body, not just the notice, so a leftover part of it would be found
    // as well.
    bool noticeShown() const { return !document.elements("body").empty(); }
    std::string noticeText() const {
        for (const auto& el : document.elements("body"))
            if (el.tag == "b") return el.text;
        return {};
    }
};

// Two ways to have no host: no bridge at all, and a bridge that reports it is not present. Both
// must lead to no call and no published status.
TEST_F(UpdateCheckTest, OutsideTheDesktopHostNothingHappens) {
    bridge.isPresent = false;
    for (HostBridge* b : {static_cast<HostBridge*>(nullptr), static_cast<HostBridge*>(&bridge)}) {
        UpdateCheck check(deps(b));
        EXPECT_EQ(run(check), "");
        EXPECT_EQ(timers.pendingCount(), 0u);
    }
    EXPECT_TRUE(bridge.calls.empty());
    EXPECT_TRUE(published.empty());
}

TEST_F(UpdateCheckTest, DebugModeMakesNoRequest) {
    UpdateCheck check(deps(&bridge, /*debug=*/true));
    EXPECT_EQ(run(check), "");
    EXPECT_TRUE(bridge.calls.empty());
    EXPECT_TRUE(published.empty());
}

// The second start() must not set a second timer. The call comes at the end of the delay and not a
// millisecond earlier, and the minute that follows shows that it is not repeated.
TEST_F(UpdateCheckTest, AsksTheUpdaterOnce2500msAfterStart) {
    bridge.answer(kCheck, FakeHostBridge::ok("null"));
    UpdateCheck check(deps(&bridge));
    check.start();
    check.start();
    timers.advance(UpdateCheck::kDelayMs - 1);
    EXPECT_TRUE(bridge.calls.empty());
    timers.advance(1);
    ASSERT_EQ(bridge.calls.size(), 1u);
    EXPECT_EQ(bridge.calls[0].command, kCheck);
    EXPECT_EQ(bridge.calls[0].args, "{}");
    timers.advance(60000);
    EXPECT_EQ(bridge.calls.size(), 1u);
}

// The answer "null" means there is no update. The status goes straight from empty to "current" and
// is published once.
TEST_F(UpdateCheckTest, NoOfferMeansCurrentAndNothingShown) {
    bridge.answer(kCheck, FakeHostBridge::ok("null"), /*deferred=*/true);
    UpdateCheck check(deps(&bridge));
    EXPECT_EQ(run(check), "");  // unknown until the updater answers
    bridge.releaseAll();
    EXPECT_EQ(check.updateStatus(), "current");
    EXPECT_EQ(published, std::vector<std::string>{"current"});
    EXPECT_FALSE(noticeShown());
    EXPECT_TRUE(toasts.empty());
}

TEST_F(UpdateCheckTest, AnOfferShowsTheNoticeThenInstallsThatUpdate) {
    bridge.answer(kCheck, FakeHostBridge::ok(kOffer));
    bridge.answer(kInstall, FakeHostBridge::ok("null"), /*deferred=*/true);
    UpdateCheck check(deps(&bridge));
    run(check);

    const auto notice = document.findClass("body", "om-notice");
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->id, "om-notice");
    EXPECT_EQ(noticeText(), "Updating gridlark to version 0.3.0\u2026");
    EXPECT_TRUE(document.findClass("body", "om-spin").has_value());
    ASSERT_EQ(bridge.callsOf(kInstall).size(), 1u);
    EXPECT_EQ(bridge.callsOf(kInstall)[0].args, R"({"rid":7})");
    // While the install runs the status is still empty; "installing" is set only once the host has
    // accepted the command.
    EXPECT_EQ(check.updateStatus(), "");

    bridge.releaseAll();
    EXPECT_EQ(check.updateStatus(), "installing");
    EXPECT_EQ(published, std::vector<std::string>{"installing"});
    EXPECT_TRUE(document.exists("om-notice"));  // the host restarts the program
    EXPECT_TRUE(toasts.empty());
}

// The handle is a text here and a number in the other offer. It is sent back in the type it came
// in, so the check must not read it as a number.
TEST_F(UpdateCheckTest, TheNoticeGetsTheOfferedVersionAsItCame) {
    bridge.answer(kCheck, FakeHostBridge::ok(R"({"rid":"r1","version":"1.0.0<b>"})"));
    bridge.answer(kInstall, FakeHostBridge::ok("null"), /*deferred=*/true);
    UpdateCheck check(deps(&bridge));
    run(check);
    // The notice escapes it (the meta layer's tests show that).
    EXPECT_EQ(notices, std::vector<std::string>{"Updating gridlark to version 1.0.0<b>\u2026"});
    ASSERT_EQ(bridge.callsOf(kInstall).size(), 1u);
    EXPECT_EQ(bridge.callsOf(kInstall)[0].args, R"({"rid":"r1"})");
}

// One way for a check to fail before an install begins. The name becomes part of the test's name,
// so it may hold only letters, digits and underscores.
struct EarlyFailure {
    const char* name;
    BridgeAnswer answer;
    const char* status;
};

class UpdateCheckFailureTest : public UpdateCheckTest,
                               public ::testing::WithParamInterface<EarlyFailure> {};

// The player did not ask for the check, so a failure is published as a status but brings no toast
// and no notice, and nothing is installed.
TEST_P(UpdateCheckFailureTest, EndsAsAnErrorWithNothingShown) {
    bridge.answer(kCheck, GetParam().answer);
    UpdateCheck check(deps(&bridge));
    EXPECT_EQ(run(check), GetParam().status);
    EXPECT_EQ(published, std::vector<std::string>{GetParam().status});
    EXPECT_FALSE(noticeShown());
    EXPECT_TRUE(toasts.empty());
    EXPECT_TRUE(bridge.callsOf(kInstall).empty());
}

// An empty error message is replaced by "unknown error". The other answers are broken JSON, an
// array, or an offer without its version or rid; they share one message, since an update cannot be
// installed without both fields.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateCheckFailureTest,
    ::testing::Values(
        EarlyFailure{"HostError", FakeHostBridge::fail("Could not fetch a valid release JSON"),
                     "error: Could not fetch a valid release JSON"},
        EarlyFailure{"ErrorWithoutMessage", FakeHostBridge::fail(""), "error: unknown error"},
        EarlyFailure{"NotJson", FakeHostBridge::ok("{oops"),
                     "error: the updater's answer is not understood"},
        EarlyFailure{"NoVersion", FakeHostBridge::ok(R"({"rid":3})"),
                     "error: the updater's answer is not understood"},
        EarlyFailure{"NoHandle", FakeHostBridge::ok(R"({"version":"0.3.0"})"),
                     "error: the updater's answer is not understood"},
        EarlyFailure{"NotAnObject", FakeHostBridge::ok("[1]"),
                     "error: the updater's answer is not understood"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the earlier failures, this one happens while the notice is on screen, so the notice has
// to go and the player is told that the program carries on.
TEST_F(UpdateCheckTest, AFailedInstallTakesTheNoticeAwayAndTellsThePlayer) {
    bridge.answer(kCheck, FakeHostBridge::ok(kOffer));
    bridge.answer(kInstall, FakeHostBridge::fail("signature does not match"), /*deferred=*/true);
    UpdateCheck check(deps(&bridge));
    run(check);
    // Makes sure the notice was there, so its absence below means it was removed.
    ASSERT_TRUE(document.exists("om-notice"));

    bridge.releaseAll();
    EXPECT_FALSE(document.exists("om-notice"));
    EXPECT_FALSE(noticeShown());
    EXPECT_EQ(toasts, std::vector<std::string>{
                          "The update could not be installed. gridlark goes on as it is."});
    EXPECT_EQ(check.updateStatus(), "error: signature does not match");
    EXPECT_EQ(published, std::vector<std::string>{"error: signature does not match"});
}

TEST_F(UpdateCheckTest, AnAnswerAfterTheCheckIsGoneIsIgnored) {
    bridge.answer(kCheck, FakeHostBridge::ok(kOffer), /*deferred=*/true);
    {
        // Destroyed at the end of this block while its request is still open. The answer released
        // afterwards must not reach the destroyed object.
        UpdateCheck check(deps(&bridge));
        run(check);
    }
    bridge.releaseAll();
    EXPECT_FALSE(noticeShown());
    EXPECT_TRUE(published.empty());
}

TEST_F(UpdateCheckTest, ACheckGoneBeforeItsDelayCancelsIt) {
    {
        UpdateCheck check(deps(&bridge));
        check.start();
    }
    // Looked at before the time advances, so the timer was cancelled by the destructor and did not
    // simply run out.
    EXPECT_EQ(timers.pendingCount(), 0u);
    timers.advance(UpdateCheck::kDelayMs);
    EXPECT_TRUE(bridge.calls.empty());
}

}  // namespace
}  // namespace gridlark
