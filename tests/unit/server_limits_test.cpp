// The platform server's settings (command line and settings file), its per-client request
// bucket, the client address behind a proxy, the metrics text and the operator routes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/platform-server/client_limits.hpp"
#include "tools/platform-server/metrics.hpp"
#include "tools/platform-server/platform_routes.hpp"
#include "tools/platform-server/router.hpp"
#include "tools/platform-server/server_args.hpp"
#include "tools/platform-server/sync_accounts.hpp"

namespace gridlark::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- settings ----

// Parses `words` with settings files served from `files` (path -> text).
ServerArgsOutcome parseWith(std::vector<std::string_view> words,
                            const std::map<std::string, std::string>& files = {}) {
    // Returning nullopt plays the part of a file that cannot be read. Capturing files by reference
    // is enough, because even the defaulted empty map lives until the call to parseWith has
    // finished.
    return parseServerArgs(words, [&files](const std::string& path) -> std::optional<std::string> {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    });
}

// The four settings without defaults. Tests add them so that a missing one cannot be the error
// reported in place of the one under test.
const std::vector<std::string_view> kRequired = {"--cert", "c", "--key",       "k",
                                                 "--root", "r", "--hello-log", "h"};

TEST(ServerSettingsTest, LimitsHaveDefaultsAndFlagsSetThem) {
    ServerArgsOutcome defaults = parseWith(kRequired);
    ASSERT_TRUE(defaults.args) << defaults.error;
    EXPECT_EQ(defaults.args->address, "127.0.0.1");
    EXPECT_EQ(defaults.args->database, "");
    EXPECT_EQ(defaults.args->requestSeconds, 5);
    EXPECT_EQ(defaults.args->idleSeconds, 5);
    EXPECT_EQ(defaults.args->maxConnections, 16);
    EXPECT_EQ(defaults.args->rate, 2);
    EXPECT_EQ(defaults.args->burst, 20);
    EXPECT_EQ(defaults.args->newAccountCost, 10);
    EXPECT_TRUE(defaults.args->trustedProxies.empty());

    std::vector<std::string_view> words = kRequired;
    // The values are chosen to differ from the defaults, so a flag that was ignored would show.
    // The proxy list also has a space after a comma and two trailing commas: entries are trimmed
    // and empty ones dropped, which leaves two addresses.
    words.insert(words.end(),
                 {"--address", "::1", "--database", "/var/lib/g/sync.sqlite", "--request-timeout",
                  "2.5", "--idle-timeout", "1", "--max-connections", "4", "--rate", "0", "--burst",
                  "3", "--new-account-cost", "7", "--trusted-proxy", "10.0.0.1, 10.0.0.2,,"});
    ServerArgsOutcome set = parseWith(words);
    ASSERT_TRUE(set.args) << set.error;
    EXPECT_EQ(set.args->address, "::1");
    EXPECT_EQ(set.args->database, "/var/lib/g/sync.sqlite");
    // Timeouts accept fractions of a second, unlike --max-connections, which must be whole.
    EXPECT_EQ(set.args->requestSeconds, 2.5);
    EXPECT_EQ(set.args->idleSeconds, 1);
    EXPECT_EQ(set.args->maxConnections, 4);
    EXPECT_EQ(set.args->rate, 0);
    EXPECT_EQ(set.args->burst, 3);
    EXPECT_EQ(set.args->newAccountCost, 7);
    EXPECT_EQ(set.args->trustedProxies, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
}

TEST(ServerSettingsTest, TheFileGivesSettingsAndTheCommandLineOverridesThem) {
    const std::map<std::string, std::string> files = {
        {"server.json", R"({"cert": "fc", "key": "fk", "root": "fr", "hello-log": "fh",
                           "port": 8443, "address": "0.0.0.0", "rate": 1.5, "burst": 4,
                           "max-connections": 8, "trusted-proxy": ["10.1.1.1"],
                           "database": "accounts.sqlite"})"},
    };
    // The flag comes first, the file after it: the flag still wins.
    ServerArgsOutcome outcome =
        parseWith({"--burst", "9", "--config", "server.json", "--key", "k2"}, files);
    // None of the four required flags but --key is on the command line, so success here also shows
    // that required settings are checked after the file has been merged in.
    ASSERT_TRUE(outcome.args) << outcome.error;
    const ServerArgs& args = *outcome.args;
    EXPECT_EQ(args.config, "server.json");
    EXPECT_EQ(args.certFile, "fc");
    // Key and burst are the two settings given in both places, with --burst before --config and
    // --key after it. Both flags win, so precedence does not depend on word order.
    EXPECT_EQ(args.keyFile, "k2");
    EXPECT_EQ(args.root, "fr");
    EXPECT_EQ(args.helloLog, "fh");
    EXPECT_EQ(args.port, 8443);
    EXPECT_EQ(args.address, "0.0.0.0");
    EXPECT_EQ(args.rate, 1.5);
    EXPECT_EQ(args.burst, 9);
    EXPECT_EQ(args.maxConnections, 8);
    EXPECT_EQ(args.trustedProxies, std::vector<std::string>{"10.1.1.1"});
    EXPECT_EQ(args.database, "accounts.sqlite");
}

TEST(ServerSettingsTest, BadSettingsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string_view> extra;
        std::string file;  // the text of "s.json", when the case has one
        std::string message;
    };
    // Messages name where the value came from: the file name and a bare setting for the file, the
    // dashed flag for the command line. The limits are part of the expected text, so changing a
    // range means changing these strings too. The nan case matters because NaN fails every ordered
    // comparison: a check of the form "below the minimum or above the maximum" would let it
    // through.
    const std::vector<Case> cases = {
        {{"--config", "s.json"}, R"({"verbose": true})", "s.json: unknown setting \"verbose\""},
        {{"--config", "s.json"},
         R"({"config": "other.json"})",
         "s.json: unknown setting \"config\""},
        {{"--config", "s.json"}, R"({"rate": "2"})", "s.json: rate must be a number, not \"2\""},
        {{"--config", "s.json"},
         R"({"port": 70000})",
         "s.json: port must be a number from 0 to 65535, not 70000"},
        {{"--config", "s.json"},
         R"({"port": 80.5})",
         "s.json: port must be a number from 0 to 65535, not 80.5"},
        {{"--config", "s.json"}, R"({"cert": 3})", "s.json: cert must be a string"},
        {{"--config", "s.json"},
         R"({"trusted-proxy": "10.0.0.1"})",
         "s.json: trusted-proxy must be a list of addresses"},
        {{"--config", "s.json"},
         R"({"trusted-proxy": [""]})",
         "s.json: trusted-proxy must be a list of addresses"},
        {{"--config", "s.json"}, R"(["rate", 2])", "s.json: not a JSON object of settings"},
        {{"--config", "s.json"}, R"({"rate": )", "s.json: not a JSON object of settings"},
        {{"--config", "missing.json"}, "", "--config missing.json cannot be read"},
        {{"--rate", "-1"}, "", "--rate must be a number from 0 to 1e+06, not -1"},
        {{"--rate", "nan"}, "", "--rate must be a number from 0 to 1e+06, not nan"},
        {{"--burst", "0"}, "", "--burst must be a number from 1 to 1e+06, not 0"},
        {{"--request-timeout", "0"},
         "",
         "--request-timeout must be a number from 0.1 to 3600, not 0"},
        {{"--max-connections", "0"},
         "",
         "--max-connections must be a whole number from 1 to 100000, not 0"},
        {{"--max-connections", "2.5"},
         "",
         "--max-connections must be a whole number from 1 to 100000, not 2.5"},
        {{"--new-account-cost", "0.5"},
         "",
         "--new-account-cost must be a number from 1 to 1e+06, not 0.5"},
        {{"-rate", "2"}, "", "unknown argument -rate"},
        {{"--config"}, "", "--config needs a value"},
    };
    for (const Case& c : cases) {
        std::vector<std::string_view> words = kRequired;
        words.insert(words.end(), c.extra.begin(), c.extra.end());
        std::map<std::string, std::string> files;
        // An empty text means no such file exists, which is what the missing.json case relies on.
        if (!c.file.empty()) files["s.json"] = c.file;
        ServerArgsOutcome outcome = parseWith(words, files);
        // A failure leaves args empty and fills error; the two are checked apart so that a message
        // alongside usable settings would not pass.
        EXPECT_FALSE(outcome.args) << c.message;
        EXPECT_EQ(outcome.error, c.message);
    }
    // A setting the file leaves out and the command line too is still required.
    EXPECT_EQ(parseWith({"--config", "s.json"}, {{"s.json", R"({"cert": "c", "key": "k"})"}}).error,
              "--root is required");
}

// ---- the request bucket ----

TEST(TokenBucketsTest, ABurstThenTheRateWithTheWaitToldOnRefusal) {
    TokenBuckets buckets(2, 4);  // 2 a second, 4 at once
    // Times are passed in by hand, so refills are exact and nothing has to sleep.
    auto t0 = TokenBuckets::Clock::time_point{} + 100s;
    // A new client starts with a full bucket, and take returns 0 when the request may proceed.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(buckets.take("a", 1, t0), 0) << i;
    // The bucket is at 0 and needs 1 token at 2 a second, so the wait is 0.5 s, rounded up to
    // whole seconds. A refusal spends nothing, or the take 500 ms later would fail.
    EXPECT_EQ(buckets.take("a", 1, t0), 1);  // half a second to wait: told as 1
    EXPECT_EQ(buckets.take("b", 1, t0), 0) << "each client has a bucket of its own";
    // 500 ms at 2 a second gives back exactly one token, which this take spends; the next one at
    // the same instant is refused.
    EXPECT_EQ(buckets.take("a", 1, t0 + 500ms), 0);
    EXPECT_EQ(buckets.take("a", 1, t0 + 500ms), 1);
    // Refilled, but never beyond the burst.
    auto later = t0 + 1h;
    // An hour would bring 7200 tokens, but the bucket holds 4, so the fifth take is refused.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(buckets.take("a", 1, later), 0);
    EXPECT_NE(buckets.take("a", 1, later), 0);
}

TEST(TokenBucketsTest, ACostFoundOutLaterIsOwedAndWaitedFor) {
    TokenBuckets buckets(1, 10);
    auto t0 = TokenBuckets::Clock::time_point{} + 100s;
    EXPECT_EQ(buckets.take("a", 1, t0), 0);
    // Unlike take, charge cannot refuse: it records a cost after the request was let in and may
    // push the balance below zero. Here 10 - 1 - 9 leaves 0.
    buckets.charge("a", 9, t0);  // now empty
    EXPECT_EQ(buckets.take("a", 1, t0), 1);
    buckets.charge("a", 5, t0);  // five short
    // The balance is -5, so 6 tokens must come in at 1 a second before a take of 1 succeeds.
    EXPECT_EQ(buckets.take("a", 1, t0), 6);
    // A debt is bounded by the burst, so one client cannot be shut out for ever.
    buckets.charge("a", 1000, t0);
    // The charge of 1000 stops at minus the burst, -10, so the wait is 11 s and not over a
    // thousand.
    EXPECT_EQ(buckets.take("a", 1, t0), 11);
    // After exactly the told wait the balance is -10 + 11 = 1, just enough, so a client that obeys
    // the answer is served.
    EXPECT_EQ(buckets.take("a", 1, t0 + 11s), 0);
}

TEST(TokenBucketsTest, RateZeroLimitsNothing) {
    TokenBuckets buckets(0, 1);
    // The cost of 5 is above the burst of 1, so even the burst does not apply when the rate is 0.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(buckets.take("a", 5), 0);
}

TEST(TokenBucketsTest, ManyClientsAreRememberedOnlyWhileTheyOweSomething) {
    TokenBuckets buckets(1, 2);
    auto t0 = TokenBuckets::Clock::time_point{} + 100s;
    // Clients arrive 1 ms apart and each spends its whole burst of 2, which takes 2 s to refill.
    // Over these 20 s the early clients are full again and can be forgotten without changing any
    // answer, while roughly the last 2000 still owe.
    for (int i = 0; i < 20000; ++i) buckets.take("c" + std::to_string(i), 2, t0 + i * 1ms);
    // The most recent clients are still held to their spent buckets.
    EXPECT_NE(buckets.take("c19999", 1, t0 + 20s), 0);
}

// ---- the client address ----

TEST(ClientAddressTest, ForwardedForIsBelievedOnlyFromTrustedProxies) {
    const std::vector<std::string> trusted = {"10.0.0.1", "10.0.0.2"};
    struct Case {
        std::string_view peer;
        std::string_view forwardedFor;
        std::string client;
    };
    const std::vector<Case> cases = {
        {"203.0.113.5", "", "203.0.113.5"},
        {"203.0.113.5", "198.51.100.1", "203.0.113.5"},  // anyone may write the header
        {"10.0.0.1", "", "10.0.0.1"},
        {"10.0.0.1", "198.51.100.1", "198.51.100.1"},
        // What the client itself wrote comes first: only the proxy's own entry counts.
        {"10.0.0.1", "1.2.3.4, 198.51.100.1", "198.51.100.1"},
        // Through two trusted proxies.
        {"10.0.0.1", "1.2.3.4, 198.51.100.1, 10.0.0.2", "198.51.100.1"},
        {"10.0.0.1", "2001:db8::7", "2001:db8::7"},
        {"10.0.0.1", " 198.51.100.1 ", "198.51.100.1"},
        // A malformed entry: nothing further back is believed.
        {"10.0.0.1", "198.51.100.1, , 10.0.0.2", "10.0.0.1"},
        {"10.0.0.1", "10.0.0.2", "10.0.0.1"},
        {"::1", "198.51.100.1", "::1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clientAddress(c.peer, c.forwardedFor, trusted), c.client)
            << c.peer << " / " << c.forwardedFor;
    }
}

// ---- metrics ----

TEST(MetricsTest, TheTextFormatHasEverySeries) {
    Metrics metrics;
    metrics.countRequest("/api/sync", 200);
    metrics.countRequest("/api/sync", 200);
    metrics.countRequest("/api/sync", 429);
    // A quote and a backslash in a label value must be escaped, or the line would break the text
    // format.
    metrics.countRequest("odd\"route\\", 404);
    metrics.countRefusal(Refusal::rate);
    metrics.countRefusal(Refusal::deadline);
    metrics.countRefusal(Refusal::deadline);
    // Histogram buckets are cumulative: 0.003 counts from le="0.005" upward, 0.2 joins at 0.25,
    // and 5 falls only into +Inf. The sum is 0.003 + 0.2 + 5 = 5.203.
    metrics.observeSync(0.003);
    metrics.observeSync(0.2);
    metrics.observeSync(5);
    std::string text = metrics.render(42);
    // The closing newline in each text keeps a value of 2 from matching 20. Refusal reasons that
    // never occurred must still appear with 0.
    for (std::string_view line : {
             "# TYPE gridlark_requests_total counter\n",
             "gridlark_requests_total{route=\"/api/sync\",status=\"200\"} 2\n",
             "gridlark_requests_total{route=\"/api/sync\",status=\"429\"} 1\n",
             "gridlark_requests_total{route=\"odd\\\"route\\\\\",status=\"404\"} 1\n",
             "# TYPE gridlark_sync_seconds histogram\n",
             "gridlark_sync_seconds_bucket{le=\"0.001\"} 0\n",
             "gridlark_sync_seconds_bucket{le=\"0.005\"} 1\n",
             "gridlark_sync_seconds_bucket{le=\"0.25\"} 2\n",
             "gridlark_sync_seconds_bucket{le=\"1\"} 2\n",
             "gridlark_sync_seconds_bucket{le=\"+Inf\"} 3\n",
             "gridlark_sync_seconds_sum 5.203\n",
             "gridlark_sync_seconds_count 3\n",
             "gridlark_refusals_total{reason=\"rate\"} 1\n",
             "gridlark_refusals_total{reason=\"connections\"} 0\n",
             "gridlark_refusals_total{reason=\"deadline\"} 2\n",
             "gridlark_refusals_total{reason=\"body_size\"} 0\n",
             "gridlark_refusals_total{reason=\"invalid_request\"} 0\n",
             "# TYPE gridlark_accounts gauge\ngridlark_accounts 42\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    }
    // With no account count the whole series is left out, its TYPE line included, rather than
    // shown as 0.
    EXPECT_EQ(metrics.render(std::nullopt).find("gridlark_accounts"), std::string::npos);
}

// ---- the operator routes ----

class OperatorRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string, and it holds the real directory name afterwards.
        std::string pattern = (fs::temp_directory_path() / "operator-routes-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    // Runs after the test body's locals are destroyed, so the SyncAccounts object is gone before
    // its directory is removed.
    void TearDown() override { fs::remove_all(dir); }

    // Requests differ only in player and join. Sending the same player twice therefore repeats an
    // identical first sync.
    static SyncRequest firstSync(std::string player, bool join = false) {
        SyncRequest request;
        request.game = "gridlark";
        request.seq = 1;
        request.player = std::move(player);
        request.device = "devicea00001";
        request.join = join;
        return request;
    }

    fs::path dir;
    Metrics metrics;
};

TEST_F(OperatorRoutesTest, HealthAndMetricsFollowTheAccounts) {
    std::string error;
    std::unique_ptr<SyncAccounts> accounts = SyncAccounts::open(dir / "sync.sqlite", error);
    ASSERT_NE(accounts, nullptr) << error;
    Router router;
    // The routes get a plain pointer while the test keeps ownership. accounts is declared before
    // router, so it outlives the routes that use it.
    addOperatorRoutes(router, metrics, accounts.get());
    Response health = router.dispatch({"GET", "/healthz", "", ""});
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok");

    EXPECT_EQ(accounts->accountCount(), 0);
    SyncOutcome first = accounts->sync(firstSync("ok_00000000000000000001"));
    EXPECT_TRUE(first.created);
    // Repeating the first sync must merge into the existing account and not report a new one.
    SyncOutcome again = accounts->sync(firstSync("ok_00000000000000000001"));
    EXPECT_EQ(again.result, SyncResult::merged);
    EXPECT_FALSE(again.created);
    // A join for a player nobody has synced is answered with unknown and must not create an
    // account.
    SyncOutcome join = accounts->sync(firstSync("ok_00000000000000000002", true));
    EXPECT_EQ(join.result, SyncResult::unknown);
    EXPECT_FALSE(join.created);
    // The second account. Four syncs were sent, but the repeat and the failed join add nothing, so
    // the gauge below must read 2.
    accounts->sync(firstSync("ok_00000000000000000003"));

    Response page = router.dispatch({"GET", "/metrics", "", ""});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/plain; version=0.0.4; charset=utf-8");
    // The leading newline ties the match to the start of a sample line, so the TYPE line cannot
    // satisfy it.
    EXPECT_NE(page.body.find("\ngridlark_accounts 2\n"), std::string::npos) << page.body;
    EXPECT_EQ(router.routeOf("/metrics"), "/metrics");
    // A route matches the whole path, not a prefix; a path without a route is reported under the
    // shared name "other".
    EXPECT_EQ(router.routeOf("/metrics/x"), "other");
}

TEST_F(OperatorRoutesTest, WithoutAccountsTheServerIsUnhealthy) {
    Router router;
    // A null accounts pointer is a supported state: health turns to 503, while metrics still
    // answers 200 and only omits the account gauge.
    addOperatorRoutes(router, metrics, nullptr);
    EXPECT_EQ(router.dispatch({"GET", "/healthz", "", ""}).status, 503);
    Response page = router.dispatch({"GET", "/metrics", "", ""});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find("gridlark_accounts"), std::string::npos);
}

}  // namespace
}  // namespace gridlark::server
