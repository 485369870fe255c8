#include "tools/platform-server/sync_accounts.hpp"

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <optional>
#include <utility>

#include "common/sync_limits.hpp"

namespace gridlark::server {

namespace {

using Json = nlohmann::ordered_json;

// How long a request waits for another one's transaction on the same file.
constexpr int kBusyMilliseconds = 10'000;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY,
  player TEXT NOT NULL UNIQUE,  -- a hash of the player id (storedPlayerKey)
  gems INTEGER NOT NULL DEFAULT 0,
  daily_last TEXT NOT NULL DEFAULT '',
  daily_step INTEGER NOT NULL DEFAULT 0,
  daily_total INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS looks (
  account INTEGER NOT NULL REFERENCES accounts(id),
  look TEXT NOT NULL,
  UNIQUE (account, look)
);
CREATE TABLE IF NOT EXISTS seasons (
  account INTEGER NOT NULL REFERENCES accounts(id),
  season TEXT NOT NULL,
  pts INTEGER NOT NULL,
  UNIQUE (account, season)
);
CREATE TABLE IF NOT EXISTS claims (
  account INTEGER NOT NULL REFERENCES accounts(id),
  season TEXT NOT NULL,
  gold INTEGER NOT NULL,
  tier INTEGER NOT NULL,
  UNIQUE (account, season, gold, tier)
);
CREATE TABLE IF NOT EXISTS devices (
  account INTEGER NOT NULL REFERENCES accounts(id),
  device TEXT NOT NULL,
  game TEXT NOT NULL,
  seq INTEGER NOT NULL,
  delta INTEGER NOT NULL,
  PRIMARY KEY (account, device, game)
);
)sql";

// A prepared statement with bound parameters; finalized when it goes out of scope.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(std::int64_t value) {
        if (ok_) ok_ = sqlite3_bind_int64(stmt_, ++index_, value) == SQLITE_OK;
        return *this;
    }
    Statement& bind(std::string_view text) {
        if (ok_) {
            ok_ = sqlite3_bind_text(stmt_, ++index_, text.data(), static_cast<int>(text.size()),
                                    SQLITE_TRANSIENT) == SQLITE_OK;
        }
        return *this;
    }

    // Steps once: true when a row is there; a failure sets `failed()`.
    bool row() {
        if (!ok_) return false;
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) ok_ = false;
        return false;
    }
    // Runs a statement that gives no rows; false on failure.
    bool run() {
        row();
        return ok_;
    }
    bool failed() const { return !ok_; }

    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string text(int column) const {
        const unsigned char* chars = sqlite3_column_text(stmt_, column);
        int size = sqlite3_column_bytes(stmt_, column);
        return chars == nullptr ? std::string()
                                : std::string(reinterpret_cast<const char*>(chars),
                                              static_cast<std::size_t>(size));
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int index_ = 0;
    bool ok_ = false;
};

bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3* openConnection(const std::filesystem::path& file, std::string& error) {
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(file.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyMilliseconds);
    // WAL lets readers go on while one writer commits; NORMAL syncing is durable across a
    // crash of the server, which is what a test server needs.
    if (!exec(db, "PRAGMA journal_mode=WAL") || !exec(db, "PRAGMA synchronous=NORMAL") ||
        !exec(db, "PRAGMA foreign_keys=ON")) {
        error = sqlite3_errmsg(db);
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// The key an account is stored under: a hash of the player id. The id is the player's whole
// credential and the server never has to give it back, so the database holds no id in the
// clear; ids are random enough (100 bits and more) that an unsalted hash reveals nothing.
std::string storedPlayerKey(std::string_view player) {
    std::array<unsigned char, crypto_generichash_BYTES> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(player.data()), player.size(),
                       nullptr, 0);
    std::array<char, hash.size() * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
    return std::string(hex.data(), hash.size() * 2);
}

// Saturating, so that no sequence of changes can overflow the balance.
std::int64_t addClamped(std::int64_t gems, std::int64_t change) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (change > 0 && gems > kMax - change) return kMax;
    return std::max<std::int64_t>(0, gems + change);
}

// One sync inside an open transaction. Returns the result; on `merged` fills `answer`.
class Merge {
public:
    Merge(sqlite3* db, const SyncRequest& request, std::string today)
        : db_(db),
          request_(request),
          playerKey_(storedPlayerKey(request.player)),
          today_(std::move(today)) {}

    // stale: the device's last seq.
    std::int64_t lastSeq() const { return lastSeq_; }
    // What trimming the account took away, for the log; empty when nothing.
    const std::string& trimmed() const { return trimmed_; }
    // Whether this request created the account.
    bool created() const { return created_; }

    SyncResult run(Json& answer) {
        std::optional<std::int64_t> account = findAccount();
        if (failed_) return SyncResult::failed;
        if (!account) {
            if (request_.join) return SyncResult::unknown;
            account = createAccount();
            if (!account) return SyncResult::failed;
            created_ = true;
        }
        account_ = *account;
        std::optional<std::int64_t> change = gemChange();
        if (failed_) return SyncResult::failed;
        if (!change) return SyncResult::stale;
        if (!applyGems(*change) || !addLooks() || !mergeSeasons() || !mergeDaily() ||
            !keepWithinLimits())
            return SyncResult::failed;
        if (!readAnswer(answer)) return SyncResult::failed;
        return SyncResult::merged;
    }

private:
    std::optional<std::int64_t> findAccount() {
        Statement find(db_, "SELECT id FROM accounts WHERE player = ?");
        find.bind(playerKey_);
        if (find.row()) return find.integer(0);
        failed_ = find.failed();
        return std::nullopt;
    }

    std::optional<std::int64_t> createAccount() {
        Statement insert(db_, "INSERT INTO accounts (player) VALUES (?)");
        if (!insert.bind(playerKey_).run()) return std::nullopt;
        return sqlite3_last_insert_rowid(db_);
    }

    // The gem change to take for this request, recording its seq; none when it is stale.
    std::optional<std::int64_t> gemChange() {
        Statement last(db_,
                       "SELECT seq, delta FROM devices WHERE account = ? AND device = ? AND "
                       "game = ?");
        last.bind(account_).bind(request_.device).bind(request_.game);
        std::int64_t change = request_.delta;
        if (last.row()) {
            std::int64_t seq = last.integer(0);
            std::int64_t taken = last.integer(1);
            if (request_.seq == seq) {
                change = request_.delta - taken;
            } else if (request_.seq < seq) {
                lastSeq_ = seq;
                return std::nullopt;
            }
        } else if (last.failed()) {
            failed_ = true;
            return std::nullopt;
        }
        Statement record(db_,
                         "INSERT INTO devices (account, device, game, seq, delta) "
                         "VALUES (?, ?, ?, ?, ?) ON CONFLICT (account, device, game) "
                         "DO UPDATE SET seq = excluded.seq, delta = excluded.delta");
        record.bind(account_).bind(request_.device).bind(request_.game).bind(request_.seq);
        if (!record.bind(request_.delta).run()) {
            failed_ = true;
            return std::nullopt;
        }
        return change;
    }

    bool applyGems(std::int64_t change) {
        Statement read(db_, "SELECT gems FROM accounts WHERE id = ?");
        if (!read.bind(account_).row()) return false;
        std::int64_t gems = addClamped(read.integer(0), change);
        Statement write(db_, "UPDATE accounts SET gems = ? WHERE id = ?");
        return write.bind(gems).bind(account_).run();
    }

    bool addLooks() {
        for (const std::string& look : request_.inv) {
            Statement insert(db_, "INSERT OR IGNORE INTO looks (account, look) VALUES (?, ?)");
            if (!insert.bind(account_).bind(look).run()) return false;
        }
        return true;
    }

    bool mergeSeasons() {
        for (const SyncSeason& season : request_.seasons) {
            Statement points(db_,
                             "INSERT INTO seasons (account, season, pts) VALUES (?, ?, ?) "
                             "ON CONFLICT (account, season) DO UPDATE SET pts = "
                             "max(pts, excluded.pts)");
            if (!points.bind(account_).bind(season.key).bind(season.pts).run()) return false;
            for (int gold = 0; gold < 2; ++gold) {
                for (std::int64_t tier : gold != 0 ? season.prem : season.free) {
                    Statement claim(db_,
                                    "INSERT OR IGNORE INTO claims (account, season, gold, tier) "
                                    "VALUES (?, ?, ?, ?)");
                    claim.bind(account_).bind(season.key).bind(gold).bind(tier);
                    if (!claim.run()) return false;
                }
            }
        }
        return true;
    }

    // Day keys compare as text; only a later one replaces the account's progress. A day
    // after the latest today anywhere comes from a clock set ahead and counts as that today:
    // kept as sent, it would leave every other device's gift ready again day after day.
    bool mergeDaily() {
        const SyncDaily& daily = request_.daily;
        if (daily.last.empty()) return true;
        const std::string last = std::min(daily.last, today_);
        Statement update(db_,
                         "UPDATE accounts SET daily_last = ?, daily_step = ?, daily_total = ? "
                         "WHERE id = ? AND daily_last < ?");
        update.bind(last).bind(daily.step).bind(daily.total).bind(account_);
        return update.bind(last).run();
    }

    // Brings the account within the limits a request must keep to, so that its answer is one
    // the page takes whole and its next request one this server accepts.
    bool keepWithinLimits() {
        return trimSeasons() && trimLooks() && holdRanges();
    }

    // Over the season limit: the seasons of the latest years stay (season keys end with the
    // year they start in), and among one year those stored last.
    bool trimSeasons() {
        struct Kept {
            std::string key;
            int year;
            std::int64_t row;
        };
        std::vector<Kept> seasons;
        Statement all(db_, "SELECT season, rowid FROM seasons WHERE account = ?");
        all.bind(account_);
        while (all.row()) {
            std::string key = all.text(0);
            const int year = sync_limits::seasonKeyYear(key);
            seasons.push_back({std::move(key), year, all.integer(1)});
        }
        if (all.failed()) return false;
        // Claims of a season without a points row count as a season too.
        Statement orphans(db_,
                          "SELECT DISTINCT season FROM claims WHERE account = ? AND season NOT IN "
                          "(SELECT season FROM seasons WHERE account = ?)");
        orphans.bind(account_).bind(account_);
        while (orphans.row()) {
            std::string key = orphans.text(0);
            const int year = sync_limits::seasonKeyYear(key);
            seasons.push_back({std::move(key), year, 0});
        }
        if (orphans.failed()) return false;
        if (seasons.size() <= sync_limits::kMaxSeasons) return true;
        std::sort(seasons.begin(), seasons.end(), [](const Kept& a, const Kept& b) {
            return a.year != b.year ? a.year > b.year : a.row > b.row;
        });
        for (std::size_t i = sync_limits::kMaxSeasons; i < seasons.size(); ++i) {
            Statement points(db_, "DELETE FROM seasons WHERE account = ? AND season = ?");
            Statement claims(db_, "DELETE FROM claims WHERE account = ? AND season = ?");
            if (!points.bind(account_).bind(seasons[i].key).run() ||
                !claims.bind(account_).bind(seasons[i].key).run())
                return false;
        }
        note("seasons " + std::to_string(seasons.size()) + "->" +
             std::to_string(sync_limits::kMaxSeasons));
        return true;
    }

    // Over the look limit: the looks gained last stay.
    bool trimLooks() {
        Statement count(db_, "SELECT count(*) FROM looks WHERE account = ?");
        if (!count.bind(account_).row()) return false;
        const std::int64_t looks = count.integer(0);
        if (looks <= static_cast<std::int64_t>(sync_limits::kMaxLooks)) return true;
        Statement trim(db_,
                       "DELETE FROM looks WHERE account = ? AND rowid NOT IN (SELECT rowid FROM "
                       "looks WHERE account = ? ORDER BY rowid DESC LIMIT ?)");
        trim.bind(account_).bind(account_).bind(static_cast<std::int64_t>(sync_limits::kMaxLooks));
        if (!trim.run()) return false;
        note("looks " + std::to_string(looks) + "->" + std::to_string(sync_limits::kMaxLooks));
        return true;
    }

    // Points and gift totals stored before the limits are held to their ranges, and a gift
    // day after the latest today (or no day at all) moves back to it.
    bool holdRanges() {
        Statement points(db_, "UPDATE seasons SET pts = ? WHERE account = ? AND pts > ?");
        points.bind(sync_limits::kMaxSeasonPoints).bind(account_);
        if (!points.bind(sync_limits::kMaxSeasonPoints).run()) return false;
        if (sqlite3_changes(db_) > 0) note("season points held");
        Statement read(db_, "SELECT daily_last, daily_step, daily_total FROM accounts WHERE id = ?");
        if (!read.bind(account_).row()) return false;
        std::string last = read.text(0);
        std::int64_t step = read.integer(1), total = read.integer(2);
        const std::string before = last + "|" + std::to_string(step) + "|" + std::to_string(total);
        if (!last.empty() && !sync_limits::isDayKey(last)) last.clear();
        if (last > today_) last = today_;
        step = std::clamp<std::int64_t>(step, 0, sync_limits::kMaxDailyStep);
        total = std::clamp<std::int64_t>(total, 0, sync_limits::kMaxDailyTotal);
        if (before == last + "|" + std::to_string(step) + "|" + std::to_string(total)) return true;
        Statement write(db_,
                        "UPDATE accounts SET daily_last = ?, daily_step = ?, daily_total = ? "
                        "WHERE id = ?");
        if (!write.bind(last).bind(step).bind(total).bind(account_).run()) return false;
        note("daily held");
        return true;
    }

    void note(const std::string& what) {
        if (!trimmed_.empty()) trimmed_ += ", ";
        trimmed_ += what;
    }

    bool readAnswer(Json& answer) {
        Statement account(db_,
                          "SELECT gems, daily_last, daily_step, daily_total FROM accounts "
                          "WHERE id = ?");
        if (!account.bind(account_).row()) return false;
        answer = Json::object();
        answer["gems"] = account.integer(0);
        answer["inv"] = Json::array();
        Statement looks(db_, "SELECT look FROM looks WHERE account = ? ORDER BY rowid");
        looks.bind(account_);
        while (looks.row()) answer["inv"].push_back(looks.text(0));
        answer["seasons"] = Json::object();
        Statement seasons(db_, "SELECT season, pts FROM seasons WHERE account = ? ORDER BY rowid");
        seasons.bind(account_);
        while (seasons.row()) {
            answer["seasons"][seasons.text(0)] = {
                {"pts", seasons.integer(1)}, {"free", Json::array()}, {"prem", Json::array()}};
        }
        Statement claims(db_,
                         "SELECT season, gold, tier FROM claims WHERE account = ? ORDER BY rowid");
        claims.bind(account_);
        while (claims.row()) {
            Json& season = answer["seasons"][claims.text(0)];
            if (!season.contains("pts")) {
                season = {{"pts", 0}, {"free", Json::array()}, {"prem", Json::array()}};
            }
            season[claims.integer(1) != 0 ? "prem" : "free"].push_back(claims.integer(2));
        }
        answer["daily"] = {
            {"last", account.text(1)}, {"step", account.integer(2)}, {"total", account.integer(3)}};
        return !looks.failed() && !seasons.failed() && !claims.failed();
    }

    sqlite3* db_;
    const SyncRequest& request_;
    std::string playerKey_;
    std::string today_;
    std::int64_t account_ = 0;
    std::int64_t lastSeq_ = 0;
    std::string trimmed_;
    bool created_ = false;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<SyncAccounts> SyncAccounts::open(const std::filesystem::path& file,
                                                 std::string& error) {
    if (sodium_init() < 0) {
        error = "libsodium could not start";
        return nullptr;
    }
    std::unique_ptr<SyncAccounts> accounts(new SyncAccounts(file));
    sqlite3* db = openConnection(file, error);
    if (db == nullptr) return nullptr;
    if (!exec(db, kSchema)) {
        error = sqlite3_errmsg(db);
        sqlite3_close(db);
        return nullptr;
    }
    accounts->idle_.push_back(db);
    return accounts;
}

SyncAccounts::~SyncAccounts() {
    for (sqlite3* db : idle_) sqlite3_close(db);
}

sqlite3* SyncAccounts::borrow(std::string& error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            sqlite3* db = idle_.back();
            idle_.pop_back();
            return db;
        }
    }
    return openConnection(file_, error);
}

void SyncAccounts::giveBack(sqlite3* db) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(db);
}

std::string SyncAccounts::lastError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastError_;
}

std::optional<std::int64_t> SyncAccounts::accountCount() {
    std::string error;
    sqlite3* db = borrow(error);
    if (db == nullptr) return std::nullopt;
    std::optional<std::int64_t> count;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM accounts", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    giveBack(db);
    return count;
}

bool SyncAccounts::reachable() {
    std::string error;
    sqlite3* db = borrow(error);
    if (db == nullptr) return false;
    bool answered = exec(db, "SELECT 1");
    giveBack(db);
    return answered;
}

SyncOutcome SyncAccounts::sync(const SyncRequest& request) {
    SyncOutcome outcome;
    std::string error;
    sqlite3* db = borrow(error);
    if (db == nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        lastError_ = error;
        return outcome;
    }
    // IMMEDIATE takes the write lock at once: a second sync of the same account waits here
    // (up to the busy timeout) instead of failing at its first write.
    const std::string today = today_ ? today_() : latestDayAt(std::time(nullptr));
    if (exec(db, "BEGIN IMMEDIATE")) {
        Merge merge(db, request, today);
        outcome.result = merge.run(outcome.answer);
        outcome.lastSeq = merge.lastSeq();
        if (outcome.result == SyncResult::merged) {
            outcome.trimmed = merge.trimmed();
            outcome.created = merge.created();
        }
        if (outcome.result == SyncResult::merged && !exec(db, "COMMIT")) {
            outcome.result = SyncResult::failed;
        }
        if (outcome.result != SyncResult::merged) {
            if (outcome.result == SyncResult::failed) error = sqlite3_errmsg(db);
            exec(db, "ROLLBACK");
        }
    } else {
        error = sqlite3_errmsg(db);
    }
    if (outcome.result != SyncResult::merged) outcome.answer = nullptr;
    if (!error.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        lastError_ = error;
    }
    giveBack(db);
    return outcome;
}

namespace {

// A short keyed hash for the log: one random key per server run, made on first use.
std::string logTag(std::string_view text) {
    static const std::array<unsigned char, crypto_generichash_KEYBYTES> key = [] {
        std::array<unsigned char, crypto_generichash_KEYBYTES> bytes{};
        if (sodium_init() < 0) return bytes;
        randombytes_buf(bytes.data(), bytes.size());
        return bytes;
    }();
    std::array<unsigned char, crypto_generichash_BYTES_MIN> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       key.data(), key.size());
    // Six bytes tell accounts apart in a log well enough.
    constexpr std::size_t kTagBytes = 6;
    std::array<char, kTagBytes * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), kTagBytes);
    return std::string(hex.data(), kTagBytes * 2);
}

}  // namespace

// Accounts and devices are tagged apart, so a device id that happens to equal some text
// never shares a tag with an account.
std::string accountTag(std::string_view player) { return logTag("account:" + std::string(player)); }

std::string deviceTag(std::string_view device) { return logTag("device:" + std::string(device)); }

std::string latestDayAt(std::int64_t unixSeconds) {
    // UTC+14 (the Line Islands) is the first to reach each day.
    const std::time_t ahead = static_cast<std::time_t>(unixSeconds + 14 * 3600);
    std::tm parts{};
    gmtime_r(&ahead, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

}  // namespace gridlark::server
