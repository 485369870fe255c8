#include "tools/platform-server/sqlite_store.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/platform-server/sync_accounts.hpp"

namespace gridlark::server {

namespace {

// How long a request waits for another one's transaction on the same file.
constexpr int kBusyMilliseconds = 10'000;

// Version 1: the tables as the first servers made them (before there was a version table).
// Lists keep their order by rowid.
constexpr const char* kSchemaV1 = R"sql(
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
  device TEXT NOT NULL,  -- from version 2 a hash of the device id (storedDeviceKey)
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
    // NULL for none.
    Statement& bind(const std::optional<std::int64_t>& value) {
        if (ok_) {
            ok_ = (value ? sqlite3_bind_int64(stmt_, ++index_, *value)
                         : sqlite3_bind_null(stmt_, ++index_)) == SQLITE_OK;
        }
        return *this;
    }
    Statement& bind(std::string_view text) {
        if (ok_) {
            ok_ = sqlite3_bind_text(stmt_, ++index_, text.data(), static_cast<int>(text.size()),
                                    SQLITE_TRANSIENT) == SQLITE_OK;
        }
        return *this;
    }
    // Makes the statement ready to run again with new values.
    Statement& reset() {
        if (ok_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
            index_ = 0;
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
    std::optional<std::int64_t> maybeInteger(int column) const {
        if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
        return integer(column);
    }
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

// Version 2: device ids are stored as their hash (storedDeviceKey), as player ids always were.
// Rewrites every device record an earlier server kept in the clear, row by row (by rowid, so
// each update is a lookup, not a scan); the records keep their seq and change.
bool hashDeviceIds(sqlite3* db) {
    struct Row {
        std::int64_t rowid;
        std::string device;
    };
    std::vector<Row> rows;
    {
        Statement read(db, "SELECT rowid, device FROM devices");
        while (read.row()) rows.push_back({read.integer(0), read.text(1)});
        if (read.failed()) return false;
    }
    Statement update(db, "UPDATE devices SET device = ? WHERE rowid = ?");
    for (const Row& row : rows) {
        if (!update.reset().bind(storedDeviceKey(row.device)).bind(row.rowid).run()) return false;
    }
    return true;
}

// Version 3: a device's record also keeps which attempt of its seq was taken, and the sum of
// the changes taken from it (NULL: not counted yet, a record of an earlier server).
constexpr const char* kSchemaV3 = R"sql(
ALTER TABLE devices ADD COLUMN attempt INTEGER NOT NULL DEFAULT 0;
ALTER TABLE devices ADD COLUMN given INTEGER;
)sql";

// One step from a version to the next: SQL, or code where rows must be rewritten one by one.
struct Migration {
    const char* sql = nullptr;
    bool (*code)(sqlite3* db) = nullptr;
};

// The steps from each version to the next: kMigrations[v] takes a file of version v to v + 1.
// Version 0 is an empty file, or one made before the version table (the same tables as
// version 1, which the IF NOT EXISTS statements leave as they are).
constexpr Migration kMigrations[] = {
    {.sql = kSchemaV1}, {.code = hashDeviceIds}, {.sql = kSchemaV3}};
static_assert(std::size(kMigrations) == kSqliteSchemaVersion);

bool runMigration(sqlite3* db, const Migration& migration) {
    return migration.code != nullptr ? migration.code(db) : exec(db, migration.sql);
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

// Brings the file to kSqliteSchemaVersion in one immediate transaction, so that two servers
// starting at once over one file do not both upgrade it.
bool migrate(sqlite3* db, std::string& error) {
    if (!exec(db, "BEGIN IMMEDIATE")) {
        error = sqlite3_errmsg(db);
        return false;
    }
    auto fail = [&](std::string message) {
        error = std::move(message);
        exec(db, "ROLLBACK");
        return false;
    };
    if (!exec(db, "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")) {
        return fail(sqlite3_errmsg(db));
    }
    std::int64_t version = 0;
    {
        Statement read(db, "SELECT max(version) FROM schema_version");
        if (!read.row()) return fail(sqlite3_errmsg(db));
        version = read.integer(0);
    }
    if (version > kSqliteSchemaVersion) {
        return fail("the accounts file has schema version " + std::to_string(version) +
                    ", newer than this server's " + std::to_string(kSqliteSchemaVersion));
    }
    if (version == kSqliteSchemaVersion) return exec(db, "COMMIT") || fail(sqlite3_errmsg(db));
    for (std::int64_t step = version; step < kSqliteSchemaVersion; ++step) {
        if (!runMigration(db, kMigrations[step])) return fail(sqlite3_errmsg(db));
    }
    if (!exec(db, "DELETE FROM schema_version")) return fail(sqlite3_errmsg(db));
    Statement write(db, "INSERT INTO schema_version (version) VALUES (?)");
    if (!write.bind(kSqliteSchemaVersion).run()) return fail(sqlite3_errmsg(db));
    if (!exec(db, "COMMIT")) return fail(sqlite3_errmsg(db));
    return true;
}

class SqliteTransaction final : public AccountTransaction {
public:
    explicit SqliteTransaction(sqlite3* db) : db_(db) {}

    bool load(const std::string& playerKey, const std::string& device, const std::string& game,
              std::optional<StoredAccount>& account) override {
        account.reset();
        Statement find(db_,
                       "SELECT id, gems, daily_last, daily_step, daily_total FROM accounts "
                       "WHERE player = ?");
        if (!find.bind(playerKey).row()) return !find.failed();
        StoredAccount stored;
        stored.id = find.integer(0);
        stored.gems = find.integer(1);
        stored.daily = {find.text(2), find.integer(3), find.integer(4)};

        Statement looks(db_, "SELECT look FROM looks WHERE account = ? ORDER BY rowid");
        looks.bind(stored.id);
        while (looks.row()) stored.looks.push_back(looks.text(0));
        Statement seasons(db_, "SELECT season, pts FROM seasons WHERE account = ? ORDER BY rowid");
        seasons.bind(stored.id);
        while (seasons.row()) stored.seasons.push_back({seasons.text(0), seasons.integer(1)});
        Statement claims(db_,
                         "SELECT season, gold, tier FROM claims WHERE account = ? ORDER BY rowid");
        claims.bind(stored.id);
        while (claims.row()) {
            stored.claims.push_back({claims.text(0), claims.integer(1) != 0, claims.integer(2)});
        }
        Statement last(db_,
                       "SELECT seq, delta, attempt, given FROM devices WHERE account = ? AND "
                       "device = ? AND game = ?");
        last.bind(stored.id).bind(device).bind(game);
        if (last.row()) {
            stored.device = StoredDevice{last.integer(0), last.integer(1), last.integer(2),
                                         last.maybeInteger(3)};
        }
        if (looks.failed() || seasons.failed() || claims.failed() || last.failed()) return false;
        account = std::move(stored);
        return true;
    }

    bool create(const std::string& playerKey) override {
        Statement insert(db_, "INSERT OR IGNORE INTO accounts (player) VALUES (?)");
        return insert.bind(playerKey).run();
    }

    bool apply(std::int64_t account, const std::string& device, const std::string& game,
               const AccountChanges& changes) override {
        Statement dropPoints(db_, "DELETE FROM seasons WHERE account = ? AND season = ?");
        Statement dropClaims(db_, "DELETE FROM claims WHERE account = ? AND season = ?");
        for (const std::string& season : changes.removedSeasons) {
            if (!dropPoints.reset().bind(account).bind(season).run() ||
                !dropClaims.reset().bind(account).bind(season).run())
                return false;
        }
        Statement dropLook(db_, "DELETE FROM looks WHERE account = ? AND look = ?");
        for (const std::string& look : changes.removedLooks) {
            if (!dropLook.reset().bind(account).bind(look).run()) return false;
        }
        if (changes.gems) {
            Statement write(db_, "UPDATE accounts SET gems = ? WHERE id = ?");
            if (!write.bind(*changes.gems).bind(account).run()) return false;
        }
        if (changes.daily) {
            Statement write(db_,
                            "UPDATE accounts SET daily_last = ?, daily_step = ?, daily_total = ? "
                            "WHERE id = ?");
            write.bind(changes.daily->last).bind(changes.daily->step).bind(changes.daily->total);
            if (!write.bind(account).run()) return false;
        }
        Statement points(db_,
                         "INSERT INTO seasons (account, season, pts) VALUES (?, ?, ?) "
                         "ON CONFLICT (account, season) DO UPDATE SET pts = excluded.pts");
        for (const StoredSeason& season : changes.seasonPoints) {
            if (!points.reset().bind(account).bind(season.key).bind(season.pts).run()) return false;
        }
        Statement look(db_, "INSERT INTO looks (account, look) VALUES (?, ?)");
        for (const std::string& added : changes.addedLooks) {
            if (!look.reset().bind(account).bind(added).run()) return false;
        }
        Statement claim(db_,
                        "INSERT INTO claims (account, season, gold, tier) VALUES (?, ?, ?, ?)");
        for (const StoredClaim& added : changes.addedClaims) {
            claim.reset().bind(account).bind(added.season).bind(added.gold ? 1 : 0);
            if (!claim.bind(added.tier).run()) return false;
        }
        if (changes.device) {
            Statement record(db_,
                             "INSERT INTO devices (account, device, game, seq, delta, attempt, "
                             "given) VALUES (?, ?, ?, ?, ?, ?, ?) "
                             "ON CONFLICT (account, device, game) DO UPDATE SET "
                             "seq = excluded.seq, delta = excluded.delta, "
                             "attempt = excluded.attempt, given = excluded.given");
            record.bind(account).bind(device).bind(game).bind(changes.device->seq);
            record.bind(changes.device->delta).bind(changes.device->attempt);
            if (!record.bind(changes.device->given).run()) return false;
        }
        return true;
    }

private:
    sqlite3* db_;
};

class SqliteStore final : public AccountStore {
public:
    explicit SqliteStore(std::filesystem::path file) : file_(std::move(file)) {}
    ~SqliteStore() override {
        for (sqlite3* db : idle_) sqlite3_close(db);
    }
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    void keep(sqlite3* db) { giveBack(db); }

    bool run(const std::function<TransactionEnd(AccountTransaction&)>& body) override {
        std::string error;
        sqlite3* db = borrow(error);
        if (db == nullptr) {
            remember(error);
            return false;
        }
        bool stored = false;
        // IMMEDIATE takes the write lock at once: a second sync of the same account waits
        // here (up to the busy timeout) instead of failing at its first write.
        if (exec(db, "BEGIN IMMEDIATE")) {
            SqliteTransaction transaction(db);
            switch (body(transaction)) {
                case TransactionEnd::commit:
                    stored = exec(db, "COMMIT");
                    break;
                case TransactionEnd::rollback:
                    stored = true;
                    break;
                case TransactionEnd::failed:
                    break;
            }
            if (!stored) error = sqlite3_errmsg(db);
            if (sqlite3_get_autocommit(db) == 0) exec(db, "ROLLBACK");
        } else {
            error = sqlite3_errmsg(db);
        }
        if (!stored) remember(error);
        giveBack(db);
        return stored;
    }

    bool reachable() override {
        std::string error;
        sqlite3* db = borrow(error);
        if (db == nullptr) {
            remember(error);
            return false;
        }
        Statement check(db, "SELECT version FROM schema_version");
        bool ok = check.row();
        if (!ok) remember(sqlite3_errmsg(db));
        giveBack(db);
        return ok;
    }

    std::optional<std::int64_t> accountCount() override {
        std::string error;
        sqlite3* db = borrow(error);
        if (db == nullptr) {
            remember(error);
            return std::nullopt;
        }
        std::optional<std::int64_t> count;
        Statement counting(db, "SELECT COUNT(*) FROM accounts");
        if (counting.row()) {
            count = counting.integer(0);
        } else {
            remember(sqlite3_errmsg(db));
        }
        giveBack(db);
        return count;
    }

    std::string lastError() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastError_;
    }

private:
    sqlite3* borrow(std::string& error) {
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

    void giveBack(sqlite3* db) {
        std::lock_guard<std::mutex> lock(mutex_);
        idle_.push_back(db);
    }

    void remember(std::string error) {
        std::lock_guard<std::mutex> lock(mutex_);
        lastError_ = std::move(error);
    }

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::vector<sqlite3*> idle_;  // open connections no request is using
    std::string lastError_;
};

}  // namespace

std::unique_ptr<AccountStore> openSqliteStore(const std::filesystem::path& file,
                                              std::string& error) {
    sqlite3* db = openConnection(file, error);
    if (db == nullptr) return nullptr;
    if (!migrate(db, error)) {
        sqlite3_close(db);
        return nullptr;
    }
    auto store = std::make_unique<SqliteStore>(file);
    store->keep(db);
    return store;
}

}  // namespace gridlark::server
