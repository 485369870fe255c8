#include "tools/platform-server/metrics.hpp"

#include <sstream>

namespace gridlark::server {

namespace {

constexpr std::array<std::string_view, 6> kRefusalNames{
    "rate", "connections", "deadline", "body_size", "invalid_request", "busy"};

// A label value with the characters the format reserves escaped.
std::string labelValue(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace

void Metrics::countRequest(std::string_view route, int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++requests_[{std::string(route), status}];
}

void Metrics::countRefusal(Refusal reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++refusals_[static_cast<std::size_t>(reason)];
}

void Metrics::observeSync(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < kSyncBuckets.size(); ++i) {
        if (seconds <= kSyncBuckets[i]) ++syncBuckets_[i];
    }
    ++syncCount_;
    syncSum_ += seconds;
}

std::string Metrics::render(std::optional<std::int64_t> accounts) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::ostringstream out;
    out << "# HELP gridlark_requests_total Requests answered, by route and status.\n"
           "# TYPE gridlark_requests_total counter\n";
    for (const auto& [key, count] : requests_) {
        out << "gridlark_requests_total{route=\"" << labelValue(key.first) << "\",status=\""
            << key.second << "\"} " << count << '\n';
    }
    out << "# HELP gridlark_sync_seconds Time taken to answer a sync.\n"
           "# TYPE gridlark_sync_seconds histogram\n";
    for (std::size_t i = 0; i < kSyncBuckets.size(); ++i) {
        out << "gridlark_sync_seconds_bucket{le=\"" << kSyncBuckets[i] << "\"} " << syncBuckets_[i]
            << '\n';
    }
    out << "gridlark_sync_seconds_bucket{le=\"+Inf\"} " << syncCount_ << '\n'
        << "gridlark_sync_seconds_sum " << syncSum_ << '\n'
        << "gridlark_sync_seconds_count " << syncCount_ << '\n';
    out << "# HELP gridlark_refusals_total Requests and connections refused, by reason.\n"
           "# TYPE gridlark_refusals_total counter\n";
    for (std::size_t i = 0; i < kRefusalNames.size(); ++i) {
        out << "gridlark_refusals_total{reason=\"" << kRefusalNames[i] << "\"} " << refusals_[i]
            << '\n';
    }
    if (accounts) {
        out << "# HELP gridlark_accounts Player accounts stored.\n"
               "# TYPE gridlark_accounts gauge\n"
               "gridlark_accounts "
            << *accounts << '\n';
    }
    return out.str();
}

}  // namespace gridlark::server
