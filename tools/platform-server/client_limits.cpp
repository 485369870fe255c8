#include "tools/platform-server/client_limits.hpp"

#include <algorithm>
#include <cmath>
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

TokenBuckets::Bucket& TokenBuckets::refilled(const std::string& client, Clock::time_point now) {
    auto [it, added] = buckets_.try_emplace(client, Bucket{burst_, now});
    Bucket& bucket = it->second;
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
    sweepAt_ = std::max(kSweepSize, buckets_.size() * 2);
}

int TokenBuckets::take(const std::string& client, double cost, Clock::time_point now) {
    if (!limited()) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    forgetFullBuckets(now);
    Bucket& bucket = refilled(client, now);
    if (bucket.tokens >= cost) {
        bucket.tokens -= cost;
        return 0;
    }
    double wait = (std::min(cost, burst_) - bucket.tokens) / rate_;
    return std::max(1, static_cast<int>(std::ceil(wait)));
}

void TokenBuckets::charge(const std::string& client, double cost, Clock::time_point now) {
    if (!limited() || cost <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Bucket& bucket = refilled(client, now);
    bucket.tokens = std::max(-burst_, bucket.tokens - cost);
}

bool isTrusted(std::string_view peer, std::span<const std::string> trusted) {
    return std::find(trusted.begin(), trusted.end(), peer) != trusted.end();
}

std::string clientAddress(std::string_view peer, std::string_view forwardedFor,
                          std::span<const std::string> trusted) {
    if (!isTrusted(peer, trusted)) return std::string(peer);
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
        if (!isTrusted(*hop, trusted)) return std::string(*hop);
    }
    return std::string(peer);
}

}  // namespace gridlark::server
