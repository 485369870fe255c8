#pragma once
// The platform server's counters, shown at GET /metrics in the Prometheus text format:
// requests by route and status, the time syncs take, the accounts stored, the requests and
// connections refused, by reason, and what is under way at the moment of the scrape
// (connections open, syncs in flight, database connections in use and waited for), with the
// process's start time.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tools/platform-server/account_store.hpp"
#include "tools/platform-server/router.hpp"

namespace gridlark::server {

enum class Refusal {
    rate,            // the client's bucket was spent (429)
    connections,     // the client already had its most connections open
    deadline,        // the request did not arrive in time
    bodySize,        // the body was over the limit (413)
    invalidRequest,  // the request could not be read or was not valid (400)
    busy,            // every connection thread was taken and the queue behind them full
};

class Metrics {
public:
    Metrics();

    // `route` is a route's name from the router, never a raw path, so the series stay few.
    void countRequest(std::string_view route, int status);
    void countRefusal(Refusal reason);
    // A sync the accounts answered (not one refused before it reached them).
    void observeSync(double seconds);

    // What is under way, for the gauges.
    void connectionOpened() { ++connectionsOpen_; }
    void connectionClosed() { --connectionsOpen_; }
    void syncStarted() { ++syncsInFlight_; }
    void syncEnded() { --syncsInFlight_; }

    // Where the account count comes from: `count` (a count over the whole table) is asked at
    // most once every kAccountRecount; in between, each account made adds one.
    void countAccountsWith(std::function<std::optional<std::int64_t>()> count);
    void accountMade();
    // The database's connections, asked at each scrape (no query: the pool's own numbers).
    void watchDatabase(std::function<std::optional<ConnectionUse>()> use);

    // The exposition text, with the account count kept as above.
    std::string render();
    // The same with `accounts` as the account count (left out when there is none).
    std::string render(std::optional<std::int64_t> accounts) const;

    // Upper bounds of the sync latency buckets, in seconds.
    static constexpr std::array<double, 10> kSyncBuckets{0.001, 0.0025, 0.005, 0.01, 0.025,
                                                         0.05,  0.1,    0.25,  0.5,  1};
    static constexpr auto kAccountRecount = std::chrono::minutes(1);

private:
    std::optional<std::int64_t> accounts();

    const double startSeconds_;  // the process's start, in seconds since 1970
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, std::uint64_t> requests_;
    std::array<std::uint64_t, 6> refusals_{};
    std::array<std::uint64_t, kSyncBuckets.size()> syncBuckets_{};
    std::uint64_t syncCount_ = 0;
    double syncSum_ = 0;
    std::atomic<std::int64_t> connectionsOpen_{0};
    std::atomic<std::int64_t> syncsInFlight_{0};
    std::function<std::optional<ConnectionUse>()> databaseUse_;

    std::mutex accountMutex_;  // one count at a time
    std::function<std::optional<std::int64_t>()> countAccounts_;
    std::optional<std::int64_t> accounts_;
    std::optional<std::chrono::steady_clock::time_point> countedAt_;
};

// The operator's pages, for a router of their own served apart from the public one:
//   GET /healthz  200 "ok" while `canServeSyncs` says so, else 503 "cannot serve syncs"
//   GET /metrics  the exposition text
// `metrics` must outlive the router.
void addOperatorPages(Router& router, Metrics& metrics, std::function<bool()> canServeSyncs);

}  // namespace gridlark::server
