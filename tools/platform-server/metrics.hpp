#pragma once
// The platform server's counters, shown at GET /metrics in the Prometheus text format:
// requests by route and status, the time syncs take, the accounts stored, and the requests
// and connections refused, by reason.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
    // `route` is a route's name from the router, never a raw path, so the series stay few.
    void countRequest(std::string_view route, int status);
    void countRefusal(Refusal reason);
    void observeSync(double seconds);

    // The exposition text; `accounts` is left out when the database could not count them.
    std::string render(std::optional<std::int64_t> accounts) const;

    // Upper bounds of the sync latency buckets, in seconds.
    static constexpr std::array<double, 10> kSyncBuckets{0.001, 0.0025, 0.005, 0.01, 0.025,
                                                         0.05,  0.1,    0.25,  0.5,  1};

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, std::uint64_t> requests_;
    std::array<std::uint64_t, 6> refusals_{};
    std::array<std::uint64_t, kSyncBuckets.size()> syncBuckets_{};
    std::uint64_t syncCount_ = 0;
    double syncSum_ = 0;
};

}  // namespace gridlark::server
