#pragma once
// What one client may ask of the platform server: a token bucket per client address for the
// requests that write (syncs, usage reports), and who the client of a request is when it came
// through a reverse proxy.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gridlark::server {

// Per client, a bucket of `burst` tokens refilled at `rate` per second. A request takes its
// cost when the bucket holds it; otherwise it is refused and told how long to wait.
class TokenBuckets {
public:
    using Clock = std::chrono::steady_clock;

    // `rate` 0: no limit at all.
    TokenBuckets(double rate, double burst);

    // 0 when `client` may go on (its bucket paid `cost`), otherwise the whole seconds to wait
    // before it may (at least 1).
    int take(const std::string& client, double cost, Clock::time_point now = Clock::now());

    // Takes `cost` more after the fact, for work found out only while answering. The bucket
    // may go below empty, down to minus `burst`: the client then waits that much longer.
    void charge(const std::string& client, double cost, Clock::time_point now = Clock::now());

    bool limited() const { return rate_ > 0; }

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point at;
    };

    Bucket& refilled(const std::string& client, Clock::time_point now);
    void forgetFullBuckets(Clock::time_point now);

    double rate_;
    double burst_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
    std::size_t sweepAt_;
};

// One address or a range of them (CIDR: "10.0.0.0/8", "2001:db8::/32"). IPv4 is held as its
// IPv4-mapped IPv6 form, so that the peer of a dual-stack socket ("::ffff:10.0.0.5")
// matches "10.0.0.5" and the other way round.
class AddressRange {
public:
    // The range `text` writes, or nothing for anything else: host names are not looked up.
    static std::optional<AddressRange> parse(std::string_view text);
    // Whether `address` (IPv4 or IPv6, as written) lies in the range.
    bool contains(std::string_view address) const;

private:
    std::array<std::uint8_t, 16> bytes_{};
    int prefix_ = 128;  // leading bits that must match
};

// The reverse proxies whose X-Forwarded-For is believed, as a list of address ranges.
class TrustedProxies {
public:
    TrustedProxies() = default;
    // Entries that are no address or range are left out (the settings refuse them).
    explicit TrustedProxies(std::span<const std::string> ranges);
    bool contains(std::string_view address) const;

private:
    std::vector<AddressRange> ranges_;
};

// The client address of a request that arrived from `peer` with the X-Forwarded-For header
// `forwardedFor` (empty when absent). The header is believed only from a peer in `trusted`:
// anyone else could write any address there. From a trusted proxy, the client is the nearest
// address in the header that is not itself a trusted proxy.
std::string clientAddress(std::string_view peer, std::string_view forwardedFor,
                          const TrustedProxies& trusted);
// The same with the ranges as written in the settings.
std::string clientAddress(std::string_view peer, std::string_view forwardedFor,
                          std::span<const std::string> trusted);

bool isTrusted(std::string_view peer, std::span<const std::string> trusted);

}  // namespace gridlark::server
