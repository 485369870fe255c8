/*
 * Runs usagePing against fakes for clock, storage, environment, HTTP and host bridge, and checks
 * what it leaves behind: the recorded request and the date stored under kKey. Tests set up the
 * fakes first and then call ping(), because the outcome depends on the state found at that moment.
 * The stored date links one call to the next: the current UTC date suppresses a report, while an
 * earlier one lets it through with n at 0. The parameterised cases take the same path and expect
 * neither a write nor a request.
 */
#include "game/flow/usage_ping.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_env.hpp"
#include "platform/fake/fake_host_bridge.hpp"
#include "platform/fake/fake_http.hpp"
#include "platform/fake/fake_storage.hpp"

namespace gridlark {
namespace {

constexpr char kKey[] = "orlune.hello.gridlark";
constexpr char kHelloUrl[] = "https://api.test/api/hello";

class UsagePingTest : public ::testing::Test {
protected:
    // 2025-03-09 12:00 UTC unless a test moves it.
    FakeClock clock{FakeClock::utcMs(2025, 3, 9) + 12 * 3600000.0};
    FakeStorage storage;
    FakeEnv env;
    FakeHttp http;
    FakeHostBridge bridge;

    // A null bridge gives the platform "web". The base address passed here plus /api/hello must
    // equal kHelloUrl, so change the two together.
    void ping(HostBridge* withBridge = nullptr) {
        usagePing("gridlark", PingDeps{storage, clock, env, &http, withBridge, "https://api.test"});
    }
    void nextDay() { clock.advance(24 * 3600000.0); }
};

TEST_F(UsagePingTest, SendsTheReportAsAPlainTextPostWhoseAnswerIsNeverRead) {
    ping();
    ASSERT_EQ(http.requests.size(), 1u);
    const HttpRequest& r = http.requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, kHelloUrl);
    EXPECT_EQ(r.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/plain"}}));
    EXPECT_EQ(r.body, R"({"g":"gridlark","p":"web","n":1})");
    // Never read, and not kept alive past the page, which would read an endless one for ever.
    EXPECT_FALSE(r.keepAlive);
    EXPECT_EQ(r.maxBodyBytes, 0u);
    EXPECT_EQ(storage.peek(kKey), "2025-03-09");
}

TEST_F(UsagePingTest, ReportsOncePerUtcDayAndOnlyTheFirstEverAsFirst) {
    ping();
    // Finds 2025-03-09 already stored and sends nothing, so the count stays at 1 until the clock
    // moves.
    ping();
    ASSERT_EQ(http.requests.size(), 1u);
    nextDay();
    ping();
    ASSERT_EQ(http.requests.size(), 2u);
    EXPECT_EQ(http.requests[1].body, R"({"g":"gridlark","p":"web","n":0})");
    EXPECT_EQ(storage.peek(kKey), "2025-03-10");
}

TEST_F(UsagePingTest, AnEmptyStoredDateCountsAsNoEarlierReport) {
    storage.put(kKey, "");
    ping();
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.requests[0].body, R"({"g":"gridlark","p":"web","n":1})");
}

TEST_F(UsagePingTest, DayFollowsUtcNotTheLocalZone) {
    // 23:30 local, five hours behind UTC: already 04:30 on the 10th in UTC.
    clock.set(FakeClock::utcMs(2025, 3, 10) + 4.5 * 3600000.0);
    clock.setUtcOffset(-300);
    // Tells the two zones apart: the local date is still the 9th and would match this value,
    // suppressing the report. Only the UTC date, the 10th, lets it through.
    storage.put(kKey, "2025-03-09");
    ping();
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(storage.peek(kKey), "2025-03-10");
}

TEST_F(UsagePingTest, TheDesktopHostNamesThePlatform) {
    ping(&bridge);
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.requests[0].body, R"({"g":"gridlark","p":"linux","n":1})");
}

TEST_F(UsagePingTest, AnAbsentHostMeansTheWebEdition) {
    // The pointer stays non-null here, so the flag alone has to turn "linux" into "web".
    bridge.isPresent = false;
    ping(&bridge);
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.requests[0].body, R"({"g":"gridlark","p":"web","n":1})");
}

struct SkipCase {
    // Becomes the test name suffix, so it must be unique and hold only characters GoogleTest
    // accepts.
    const char* name;
    const char* query;
    const char* storedKey;  // nullptr: none
    bool automated;
};

class UsagePingSkipTest : public UsagePingTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(UsagePingSkipTest, StoresAndSendsNothing) {
    const SkipCase& c = GetParam();
    env.queryText = c.query;
    env.automation = c.automated;
    // This seeding must not count as a write attempt, or the zero expected below would fail for
    // the stored-key cases.
    if (c.storedKey != nullptr) storage.put(c.storedKey, "1");
    ping(&bridge);
    EXPECT_TRUE(http.requests.empty());
    EXPECT_EQ(storage.writeAttempts(), 0);
    EXPECT_FALSE(storage.peek(kKey).has_value());
}

// "metadebug=1" shows that the word counts even inside a longer query part. Both stored keys end
// in ".debug", whatever comes before it.
INSTANTIATE_TEST_SUITE_P(Cases, UsagePingSkipTest,
                         ::testing::Values(SkipCase{"DebugQuery", "debug", nullptr, false},
                                           SkipCase{"DebugAmongOtherQueryParts",
                                                    "seed=4&metadebug=1", nullptr, false},
                                           SkipCase{"GameDebugKey", "", "gridlark.debug", false},
                                           SkipCase{"OtherDebugKey", "", "orlune.om.debug", false},
                                           SkipCase{"Automation", "", nullptr, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsagePingTest, AKeyMerelyContainingDebugDoesNotStopIt) {
    storage.put("gridlark.debugger", "1");
    ping();
    EXPECT_EQ(http.requests.size(), 1u);
}

TEST_F(UsagePingTest, WithoutNetworkTheDayIsStillCountedAndNotRetried) {
    http.defaultResponse = FakeHttp::offline();
    ping();
    EXPECT_EQ(storage.peek(kKey), "2025-03-09");
    ping();
    EXPECT_EQ(http.requests.size(), 1u);
}

TEST_F(UsagePingTest, AStoreThatRefusesWritesSendsNothing) {
    storage.failWrites(true);
    ping();
    // The one failed attempt shows that the write comes before the request and decides whether it
    // is sent. Otherwise a store that cannot remember the day would allow a report on every call.
    EXPECT_EQ(storage.writeAttempts(), 1);
    EXPECT_TRUE(http.requests.empty());
}

TEST_F(UsagePingTest, WithoutHttpNothingIsStored) {
    // Built by hand because ping() always passes the fake HTTP client.
    usagePing("gridlark", PingDeps{storage, clock, env, nullptr, nullptr, "https://api.test"});
    EXPECT_EQ(storage.writeAttempts(), 0);
}

TEST_F(UsagePingTest, TheReportIsNotAwaited) {
    http.deferByDefault = true;
    ping();
    ASSERT_EQ(http.waiting(), 1u);
    // The date is already stored while the answer is still held back.
    EXPECT_EQ(storage.peek(kKey), "2025-03-09");
    EXPECT_EQ(http.releaseAll(), 1);  // an answer arriving later changes nothing
    EXPECT_EQ(storage.writes(), 1);
}

}  // namespace
}  // namespace gridlark
