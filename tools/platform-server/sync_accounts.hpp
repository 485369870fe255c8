#pragma once
// The player accounts behind POST /api/sync: the rules of merging a request into an account,
// over a storage back end (account_store.hpp): one SQLite file by default, or a PostgreSQL
// database that several server processes share. Every sync is one transaction that holds its
// account from the first read to the commit, so two syncs of one account at the same moment,
// in one process or in several, run one after the other and both land.
//
// An account belongs to a player id (stored only as a hash: the id is the player's
// credential, and nothing here needs it back) and holds what every game and device of that player
// shares: a gem balance, the looks owned (in the order gained), per season key the season
// points (a maximum) and the claimed tiers of both columns (unions), and the daily gift
// progress (the later `last` date wins; an equal one keeps the account's).
//
// Gems arrive as changes. Per (account, device, game) the account remembers the last `seq`,
// the change and the attempt taken with it, and the sum of every change taken from there
// (`given`), so a change is taken exactly once:
//   - a higher seq (or the first one seen) takes the whole change;
//   - the same seq again is a retry after a lost answer: the account moves by the difference
//     between this change and the one taken for that seq, so a plain retry changes nothing,
//     and a retry whose change grew or shrank meanwhile (gems earned or spent on the device
//     while it could not reach the server) ends exactly where one request would have. Of two
//     attempts of one seq the later sent counts, not the later to arrive: an attempt whose
//     number is below the one taken (a first attempt held up in the network until after its
//     retry was answered) is refused with nothing applied. Requests without attempt numbers
//     (older pages) count in the order they arrive;
//   - a seq more than one past the record's is one the account cannot have answered: the
//     account lost what it took since (it was restored from a backup). The request carries
//     the sum the device was last told it had given; what that sum exceeds the record's by
//     (at most sync_limits::kMaxGemChange) is put back with the request's own change. Every
//     answer to a page that numbers its attempts tells it its new sum. The first request of a
//     device the account does not know counts as after seq 0 the same way.
//   - a lower seq is refused with nothing applied, and the refusal names the device's last
//     seq. That holds for seq 1 as well: the page sends seq 1 when it starts over (joining
//     a key, or a store that never synced), which begins a count only where the account has
//     no record of the device; where it has one, a seq 1 may be a late copy of an old request,
//     so the page starts over with the seq after the named one instead.
// A request changes only the account of its own player id: device ids are not secrets, so
// nothing one account's request does touches the records kept under another.
// The balance never goes below 0: spending that would overdraw the account leaves it at 0.
//
// What this service cannot check: gems are earned on the device, and the device alone says
// how many (its `delta`). No server can tell an honest delta from an invented one, so anyone
// with a player id can give that account gems. What it can do is bound the damage of one
// request: a delta beyond sync_limits::kMaxGemChange, far more than a player can earn in a
// day, is refused.
//
// An account never holds more than common/sync_limits.hpp lets a request carry: after every
// merge one over a limit (a union of requests, or an account stored before the limits) is
// trimmed, keeping the seasons of the latest years and the looks gained last, with season
// points and gift totals held to their ranges and a gift day after the server's latest
// today moved back to it. The trimming is reported for the operator's log.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/platform-server/account_store.hpp"
#include "tools/platform-server/sync_request.hpp"

namespace gridlark::server {

enum class SyncResult {
    merged,      // the request was taken; `answer` is the account after it
    unknown,     // a join for a player id the server does not know; nothing stored
    stale,       // a seq lower than the device's last; nothing stored
    superseded,  // an attempt of the device's last seq sent before the one taken; nothing stored
    failed,      // the database could not be used; nothing stored
};

struct SyncOutcome {
    SyncResult result = SyncResult::failed;
    // stale, superseded: the last seq of the device under this account, and its attempt.
    std::int64_t lastSeq = 0;
    std::int64_t lastAttempt = 0;
    // merged: what was trimmed to bring the account within the limits, for the log
    // (e.g. "seasons 400->200"); empty when nothing was.
    std::string trimmed;
    // merged: the request created the account (a first sync of a new player id).
    bool created = false;
    // {"gems", "inv", "seasons": {key: {"pts", "free", "prem"}}, "daily": {"last", "step",
    // "total"}} when merged, and "given" after them for a request that numbers its attempt:
    // the sum of the changes taken from the request's device (and game), which the device
    // sends back with its next seq.
    nlohmann::ordered_json answer;
};

class SyncAccounts {
public:
    // Accounts in the SQLite file `file` (created with its tables when missing, upgraded when
    // an older server made it); null with `error` set when that fails.
    static std::unique_ptr<SyncAccounts> open(const std::filesystem::path& file,
                                              std::string& error);
    // Accounts in the PostgreSQL database at `address` (a postgresql:// address or a libpq
    // "key=value" string), tables created or upgraded as needed; null with `error` set (the
    // password left out) when that fails.
    static std::unique_ptr<SyncAccounts> openDatabase(const std::string& address,
                                                      std::string& error);
    explicit SyncAccounts(std::unique_ptr<AccountStore> store);
    SyncAccounts(const SyncAccounts&) = delete;
    SyncAccounts& operator=(const SyncAccounts&) = delete;

    // Applies one checked request in one transaction. Safe from several threads at once.
    SyncOutcome sync(const SyncRequest& request);

    // A cheap check that the database answers.
    bool reachable();
    // How many accounts are stored; nothing when the database cannot say.
    std::optional<std::int64_t> accountCount();

    // The last error the database reported (no request values in it).
    std::string lastError() const;

    // The latest calendar day anywhere on Earth now, as YYYY-MM-DD: a gift day after it is
    // a clock set ahead. Replaceable for tests; by default from the system clock.
    void setToday(std::function<std::string()> today) { today_ = std::move(today); }

private:
    std::unique_ptr<AccountStore> store_;
    std::function<std::string()> today_;
};

// The key an account is stored under: a hash of the player id (hex).
std::string storedPlayerKey(std::string_view player);
// The key a device's record is stored under: a hash of the device id (hex), made the same
// way, so that every server process finds the same record.
std::string storedDeviceKey(std::string_view device);

// A short keyed hash of a player id for the server's log: the same id gives the same tag
// for as long as the server runs, and the id cannot be read back from it.
std::string accountTag(std::string_view player);
// The same for a device id: device ids travel with every request and are not secrets, but
// the log has no need of them either.
std::string deviceTag(std::string_view device);
// The latest calendar day anywhere on Earth at `unixSeconds` (UTC+14), as YYYY-MM-DD.
std::string latestDayAt(std::int64_t unixSeconds);

}  // namespace gridlark::server
