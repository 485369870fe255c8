#include "tools/platform-server/metrics.hpp"

#include <charconv>
#include <sstream>

namespace gridlark::server {

namespace {

constexpr std::array<std::string_view, 6> kRefusalNames{"rate",      "connections",     "deadline",
                                                        "body_size", "invalid_request", "busy"};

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

// `value` in the fewest digits that read back as exactly it (a stream's default keeps six,
// which turns a growing sum into a staircase).
std::string exact(double value) {
    std::array<char, 32> text{};
    auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} ? std::string(text.data(), end) : "NaN";
}

double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void gauge(std::ostringstream& out, std::string_view name, std::string_view help) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " gauge\n";
}

}  // namespace

Metrics::Metrics() : startSeconds_(secondsSince1970()) {}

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

void Metrics::countAccountsWith(std::function<std::optional<std::int64_t>()> count) {
    std::lock_guard<std::mutex> lock(accountMutex_);
    countAccounts_ = std::move(count);
}

void Metrics::accountMade() {
    std::lock_guard<std::mutex> lock(accountMutex_);
    if (accounts_) ++*accounts_;
}

void Metrics::watchDatabase(std::function<std::optional<ConnectionUse>()> use) {
    std::lock_guard<std::mutex> lock(mutex_);
    databaseUse_ = std::move(use);
}

std::optional<std::int64_t> Metrics::accounts() {
    std::lock_guard<std::mutex> lock(accountMutex_);
    if (!countAccounts_) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (!countedAt_ || now - *countedAt_ >= kAccountRecount) {
        // Also after a failure: a database too slow to count is not asked at every scrape.
        countedAt_ = now;
        if (std::optional<std::int64_t> counted = countAccounts_()) accounts_ = counted;
    }
    return accounts_;
}

std::string Metrics::render() { return render(accounts()); }

std::string Metrics::render(std::optional<std::int64_t> accounts) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::ostringstream out;
    out << "# HELP gridlark_requests_total Requests answered, by route and status.\n"
           "# TYPE gridlark_requests_total counter\n";
    for (const auto& [key, count] : requests_) {
        out << "gridlark_requests_total{route=\"" << labelValue(key.first) << "\",status=\""
            << key.second << "\"} " << count << '\n';
    }
    out << "# HELP gridlark_sync_seconds Time taken to answer a sync the accounts handled "
           "(refusals are counted in gridlark_requests_total only).\n"
           "# TYPE gridlark_sync_seconds histogram\n";
    for (std::size_t i = 0; i < kSyncBuckets.size(); ++i) {
        out << "gridlark_sync_seconds_bucket{le=\"" << kSyncBuckets[i] << "\"} " << syncBuckets_[i]
            << '\n';
    }
    out << "gridlark_sync_seconds_bucket{le=\"+Inf\"} " << syncCount_ << '\n'
        << "gridlark_sync_seconds_sum " << exact(syncSum_) << '\n'
        << "gridlark_sync_seconds_count " << syncCount_ << '\n';
    out << "# HELP gridlark_refusals_total Requests and connections refused, by reason.\n"
           "# TYPE gridlark_refusals_total counter\n";
    for (std::size_t i = 0; i < kRefusalNames.size(); ++i) {
        out << "gridlark_refusals_total{reason=\"" << kRefusalNames[i] << "\"} " << refusals_[i]
            << '\n';
    }
    gauge(out, "gridlark_connections_open", "Client connections open.");
    out << "gridlark_connections_open " << connectionsOpen_.load() << '\n';
    gauge(out, "gridlark_syncs_in_flight", "Syncs being answered.");
    out << "gridlark_syncs_in_flight " << syncsInFlight_.load() << '\n';
    if (std::optional<ConnectionUse> use = databaseUse_ ? databaseUse_() : std::nullopt) {
        gauge(out, "gridlark_db_connections", "Database connections open, by state.");
        out << "gridlark_db_connections{state=\"in_use\"} " << use->inUse << '\n'
            << "gridlark_db_connections{state=\"idle\"} " << use->open - use->inUse << '\n';
        gauge(out, "gridlark_db_connections_max", "The most database connections kept open.");
        out << "gridlark_db_connections_max " << use->most << '\n';
        gauge(out, "gridlark_db_waiting", "Requests waiting for a database connection.");
        out << "gridlark_db_waiting " << use->waiting << '\n';
    }
    if (accounts) {
        out << "# HELP gridlark_accounts Player accounts stored.\n"
               "# TYPE gridlark_accounts gauge\n"
               "gridlark_accounts "
            << *accounts << '\n';
    }
    gauge(out, "process_start_time_seconds", "Start time of the process since 1970, in seconds.");
    out << "process_start_time_seconds " << exact(startSeconds_) << '\n';
    return out.str();
}

void addOperatorPages(Router& router, Metrics& metrics, std::function<bool()> canServeSyncs) {
    router.exact("GET", "/healthz",
                 [canServe = std::move(canServeSyncs)](const Request&, std::string_view) {
                     if (!canServe()) return Response::text(503, "cannot serve syncs\n");
                     return Response::text(200, "ok");
                 });
    router.exact("GET", "/metrics", [&metrics](const Request&, std::string_view) {
        Response response = Response::text(200, metrics.render());
        response.contentType = "text/plain; version=0.0.4; charset=utf-8";
        return response;
    });
}

}  // namespace gridlark::server
