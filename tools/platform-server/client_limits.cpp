/*
 * Limits how fast each client may spend, and works out which address a request came from.
 * TokenBuckets keeps one bucket per client string behind a mutex; take spends or refuses, charge
 * spends without refusing, and both first bring the bucket up to date through refilled.
 * AddressRange compares addresses bit by bit in a 16-byte form, TrustedProxies holds several
 * ranges, and clientAddress uses them to decide how far back to read the forwarded header. The two
 * halves share no state.
 */
#include "tools/platform-server/client_limits.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace gridlark::server {

namespace {

// Buckets refilled to full are the same as no bucket: they are dropped once the table holds
// this many, so that a stream of new addresses cannot grow it without end.
constexpr std::size_t kSweepSize = 4096;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

TokenBuckets::TokenBuckets(double rate, double burst)
    : rate_(rate), burst_(std::max(burst, 1.0)), sweepAt_(kSweepSize) {}

// Callers must hold mutex_. A new client starts with a full bucket; a known one gains rate_ tokens
// a second up to burst_: at rate 2 and burst 10, 3 tokens become 6 after 1.5 seconds.
TokenBuckets::Bucket& TokenBuckets::refilled(const std::string& client, Clock::time_point now) {
    auto [it, added] = buckets_.try_emplace(client, Bucket{burst_, now});
    Bucket& bucket = it->second;
    // A `now` that is not later than bucket.at, as when another thread got the lock first with a
    // later time, adds nothing and does not move the time back.
    if (!added && now > bucket.at) {
        double seconds = std::chrono::duration<double>(now - bucket.at).count();
        bucket.tokens = std::min(burst_, bucket.tokens + seconds * rate_);
        bucket.at = now;
    }
    return bucket;
}

void TokenBuckets::forgetFullBuckets(Clock::time_point now) {
    if (buckets_.size() < sweepAt_) return;
    std::erase_if(buckets_, [&](const auto& entry) {
        double seconds = std::chrono::duration<double>(now - entry.second.at).count();
        return entry.second.tokens + seconds * rate_ >= burst_;
    });
    // Doubling spaces the sweeps out while many buckets are still in use: 3000 left set the next
    // at 6000, 1000 left at 4096.
    sweepAt_ = std::max(kSweepSize, buckets_.size() * 2);
}

int TokenBuckets::take(const std::string& client, double cost, Clock::time_point now) {
    if (!limited()) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    // The sweep must come before refilled: it erases full buckets, and could take a new client's
    // bucket from under the reference.
    forgetFullBuckets(now);
    Bucket& bucket = refilled(client, now);
    if (bucket.tokens >= cost) {
        bucket.tokens -= cost;
        return 0;
    }
    // A refusal spends nothing. With cost 8, burst 10, 3 tokens and rate 2 the wait is 2.5
    // seconds, returned as 3; the result is at least 1, as 0 means granted.
    double wait = (std::min(cost, burst_) - bucket.tokens) / rate_;
    return std::max(1, static_cast<int>(std::ceil(wait)));
}

void TokenBuckets::charge(const std::string& client, double cost, Clock::time_point now) {
    if (!limited() || cost <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Bucket& bucket = refilled(client, now);
    // The balance may go below zero, so later takes wait for the debt too, but it stops at
    // -burst_, which bounds that wait.
    bucket.tokens = std::max(-burst_, bucket.tokens - cost);
}

namespace {

// `text` as a 16-byte IPv6 address, IPv4 as IPv4-mapped; nothing when it is neither.
std::optional<std::array<std::uint8_t, 16>> addressBytes(std::string_view text) {
    std::array<char, INET6_ADDRSTRLEN + 1> buffer{};
    if (text.empty() || text.size() >= buffer.size()) return std::nullopt;
    std::copy(text.begin(), text.end(), buffer.begin());
    std::array<std::uint8_t, 16> bytes{};
    in_addr v4{};
    if (inet_pton(AF_INET, buffer.data(), &v4) == 1) {
        bytes[10] = 0xff;
        bytes[11] = 0xff;
        std::memcpy(bytes.data() + 12, &v4, 4);
        return bytes;
    }
    if (inet_pton(AF_INET6, buffer.data(), bytes.data()) == 1) return bytes;
    return std::nullopt;
}

}  // namespace

std::optional<AddressRange> AddressRange::parse(std::string_view text) {
    std::size_t slash = text.find('/');
    std::optional<std::array<std::uint8_t, 16>> bytes = addressBytes(text.substr(0, slash));
    if (!bytes) return std::nullopt;
    const bool v4 = text.substr(0, slash).find(':') == std::string_view::npos;
    AddressRange range;
    range.bytes_ = *bytes;
    if (slash != std::string_view::npos) {
        std::string_view digits = text.substr(slash + 1);
        int bits = -1;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
            bits < 0 || bits > (v4 ? 32 : 128)) {
            return std::nullopt;
        }
        // IPv4 sits in the last 32 of the 128 bits, so its prefix shifts by 96: /8 becomes 104.
        range.prefix_ = v4 ? 96 + bits : bits;
    }
    return range;
}

bool AddressRange::contains(std::string_view address) const {
    std::optional<std::array<std::uint8_t, 16>> bytes = addressBytes(address);
    if (!bytes) return false;
    // A prefix of 0 matches every address that parses. Bit 10, for example, is in byte 1 under the
    // mask 0x80 >> 2 = 0x20.
    for (int bit = 0; bit < prefix_; ++bit) {
        const int mask = 0x80 >> (bit % 8);
        if (((*bytes)[bit / 8] & mask) != (bytes_[bit / 8] & mask)) return false;
    }
    return true;
}

TrustedProxies::TrustedProxies(std::span<const std::string> ranges) {
    for (const std::string& text : ranges) {
        if (std::optional<AddressRange> range = AddressRange::parse(text))
            ranges_.push_back(*range);
    }
}

bool TrustedProxies::contains(std::string_view address) const {
    return std::any_of(ranges_.begin(), ranges_.end(),
                       [address](const AddressRange& range) { return range.contains(address); });
}

bool isTrusted(std::string_view peer, std::span<const std::string> trusted) {
    return TrustedProxies(trusted).contains(peer);
}

std::string clientAddress(std::string_view peer, std::string_view forwardedFor,
                          std::span<const std::string> trusted) {
    return clientAddress(peer, forwardedFor, TrustedProxies(trusted));
}

std::string clientAddress(std::string_view peer, std::string_view forwardedFor,
                          const TrustedProxies& trusted) {
    // The header counts only when the peer lies in a listed range; any other sender could have
    // written anything there.
    if (!trusted.contains(peer)) return std::string(peer);
    // Each proxy appends the address it received from; read from the nearest one back.
    std::vector<std::string_view> hops;
    while (true) {
        std::size_t comma = forwardedFor.find(',');
        hops.push_back(trimmed(forwardedFor.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        forwardedFor.remove_prefix(comma + 1);
    }
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        if (hop->empty()) break;  // a malformed header: trust nothing further back
        // The first hop outside the ranges is the client. For "A, B, C" with only C listed the
        // answer is B, and A is not looked at.
        if (!trusted.contains(*hop)) return std::string(*hop);
    }
    // Reached when every hop is in the ranges or an empty one ended the walk, as an absent header
    // does.
    return std::string(peer);
}

}  // namespace gridlark::server
