#include "tools/platform-server/sqlite_store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

// One use of a prepared statement: values bound in order, steps, columns read. When the use
// ends, however it ends (rows left unread, a failure), the statement is reset and its values
// cleared: it holds no reading of the file open, and is ready for its next use. Text is bound
// without a copy, so the values bound must outlive the use.
class Use {
public:
    // A statement that could not be prepared (null) makes a use that fails at once.
    explicit Use(sqlite3_stmt* stmt) : stmt_(stmt), ok_(stmt != nullptr) {}
    ~Use() {
        if (stmt_ == nullptr) return;
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    Use& bind(std::int64_t value) {
        if (ok_) ok_ = sqlite3_bind_int64(stmt_, ++index_, value) == SQLITE_OK;
        return *this;
    }
    // NULL for none.
    Use& bind(const std::optional<std::int64_t>& value) {
        if (ok_) {
            ok_ = (value ? sqlite3_bind_int64(stmt_, ++index_, *value)
                         : sqlite3_bind_null(stmt_, ++index_)) == SQLITE_OK;
        }
        return *this;
    }
    Use& bind(std::string_view text) {
        if (ok_) {
            ok_ = sqlite3_bind_text(stmt_, ++index_, text.data(), static_cast<int>(text.size()),
                                    SQLITE_STATIC) == SQLITE_OK;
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
    sqlite3_stmt* stmt_;
    int index_ = 0;
    bool ok_;
};

// A statement prepared for a while (the schema's steps), finalized when it goes out of scope.
class Prepared {
public:
    Prepared(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Prepared() { sqlite3_finalize(stmt_); }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    Use use() { return Use(stmt_); }

private:
    sqlite3_stmt* stmt_ = nullptr;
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
        Prepared read(db, "SELECT rowid, device FROM devices");
        Use reading = read.use();
        while (reading.row()) rows.push_back({reading.integer(0), reading.text(1)});
        if (reading.failed()) return false;
    }
    Prepared update(db, "UPDATE devices SET device = ? WHERE rowid = ?");
    for (const Row& row : rows) {
        const std::string key = storedDeviceKey(row.device);
        if (!update.use().bind(key).bind(row.rowid).run()) return false;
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

// The statements of the store, each prepared on a connection at its first use and kept for the
// connection's life: SQLite parses and plans each once per connection, not at every sync.
enum Statement {
    kBegin,
    kCommit,
    kRollback,
    kRead,
    kCreate,
    kUpdateAccount,
    kRemoveSeasonPoints,
    kRemoveSeasonClaims,
    kRemoveLook,
    kUpsertSeason,
    kAddLook,
    kAddClaim,
    kUpsertDevice,
    kCheck,
    kCount,
    kStatementCount,
};

constexpr std::array<const char*, kStatementCount> kStatementSql = {
    // IMMEDIATE takes the write lock at once: a sync of another process over the same file
    // waits here (up to the busy timeout) instead of failing at its first write.
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    // The whole account in one reading: its row (kind 0), then its looks (1), seasons (2) and
    // claims (3), each in the order stored, and the record of the request's device (4).
    "SELECT 0, id, daily_last, gems, daily_step, daily_total FROM accounts WHERE player = ?1 "
    "UNION ALL SELECT 1, rowid, look, 0, 0, 0 FROM looks "
    "WHERE account = (SELECT id FROM accounts WHERE player = ?1) "
    "UNION ALL SELECT 2, rowid, season, pts, 0, 0 FROM seasons "
    "WHERE account = (SELECT id FROM accounts WHERE player = ?1) "
    "UNION ALL SELECT 3, rowid, season, gold, tier, 0 FROM claims "
    "WHERE account = (SELECT id FROM accounts WHERE player = ?1) "
    "UNION ALL SELECT 4, attempt, '', seq, delta, given FROM devices "
    "WHERE account = (SELECT id FROM accounts WHERE player = ?1) AND device = ?2 AND game = ?3 "
    "ORDER BY 1, 2",
    "INSERT OR IGNORE INTO accounts (player) VALUES (?)",
    // A value left NULL keeps the stored one.
    "UPDATE accounts SET gems = coalesce(?2, gems), daily_last = coalesce(?3, daily_last), "
    "daily_step = coalesce(?4, daily_step), daily_total = coalesce(?5, daily_total) "
    "WHERE id = ?1",
    "DELETE FROM seasons WHERE account = ? AND season = ?",
    "DELETE FROM claims WHERE account = ? AND season = ?",
    "DELETE FROM looks WHERE account = ? AND look = ?",
    "INSERT INTO seasons (account, season, pts) VALUES (?, ?, ?) "
    "ON CONFLICT (account, season) DO UPDATE SET pts = excluded.pts",
    "INSERT INTO looks (account, look) VALUES (?, ?)",
    "INSERT INTO claims (account, season, gold, tier) VALUES (?, ?, ?, ?)",
    "INSERT INTO devices (account, device, game, seq, delta, attempt, given) "
    "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (account, device, game) DO UPDATE SET "
    "seq = excluded.seq, delta = excluded.delta, attempt = excluded.attempt, "
    "given = excluded.given",
    "SELECT version FROM schema_version",
    "SELECT COUNT(*) FROM accounts",
};

// One open connection to the file and its prepared statements, finalized when it closes.
class Connection {
public:
    // Null with `error` set when the file cannot be opened.
    static std::unique_ptr<Connection> open(const std::filesystem::path& file, std::string& error) {
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(file.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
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
        return std::unique_ptr<Connection>(new Connection(db));
    }

    ~Connection() {
        for (sqlite3_stmt* stmt : statements_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* db() const { return db_; }

    // A use of `statement`, prepared on its first use; one that cannot be prepared fails (and
    // is tried again at the next use).
    Use use(Statement statement) {
        sqlite3_stmt*& stmt = statements_[statement];
        if (stmt == nullptr) {
            sqlite3_prepare_v3(db_, kStatementSql[statement], -1, SQLITE_PREPARE_PERSISTENT, &stmt,
                               nullptr);
        }
        return Use(stmt);
    }

    // The last error on this connection.
    std::string error() const { return sqlite3_errmsg(db_); }

private:
    explicit Connection(sqlite3* db) : db_(db) {}

    sqlite3* db_;
    std::array<sqlite3_stmt*, kStatementCount> statements_{};
};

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
        Prepared read(db, "SELECT max(version) FROM schema_version");
        Use reading = read.use();
        if (!reading.row()) return fail(sqlite3_errmsg(db));
        version = reading.integer(0);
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
    {
        Prepared write(db, "INSERT INTO schema_version (version) VALUES (?)");
        if (!write.use().bind(std::int64_t{kSqliteSchemaVersion}).run()) {
            return fail(sqlite3_errmsg(db));
        }
    }
    if (!exec(db, "COMMIT")) return fail(sqlite3_errmsg(db));
    return true;
}

class SqliteTransaction final : public AccountTransaction {
public:
    explicit SqliteTransaction(Connection& connection) : connection_(connection) {}

    bool load(const std::string& playerKey, const std::string& device, const std::string& game,
              std::optional<StoredAccount>& account) override {
        account.reset();
        Use read = connection_.use(kRead);
        read.bind(playerKey).bind(device).bind(game);
        StoredAccount stored;
        bool found = false;
        while (read.row()) {
            switch (read.integer(0)) {
                case 0:
                    found = true;
                    stored.id = read.integer(1);
                    stored.gems = read.integer(3);
                    stored.daily = {read.text(2), read.integer(4), read.integer(5)};
                    break;
                case 1:
                    stored.looks.push_back(read.text(2));
                    break;
                case 2:
                    stored.seasons.push_back({read.text(2), read.integer(3)});
                    break;
                case 3:
                    stored.claims.push_back({read.text(2), read.integer(3) != 0, read.integer(4)});
                    break;
                default:
                    stored.device = StoredDevice{read.integer(3), read.integer(4), read.integer(1),
                                                 read.maybeInteger(5)};
                    break;
            }
        }
        if (read.failed()) return false;
        if (found) account = std::move(stored);
        return true;
    }

    bool create(const std::string& playerKey) override {
        return connection_.use(kCreate).bind(playerKey).run();
    }

    bool apply(std::int64_t account, const std::string& device, const std::string& game,
               const AccountChanges& changes) override {
        for (const std::string& season : changes.removedSeasons) {
            if (!connection_.use(kRemoveSeasonPoints).bind(account).bind(season).run() ||
                !connection_.use(kRemoveSeasonClaims).bind(account).bind(season).run())
                return false;
        }
        for (const std::string& look : changes.removedLooks) {
            if (!connection_.use(kRemoveLook).bind(account).bind(look).run()) return false;
        }
        if (changes.gems || changes.daily) {
            Use write = connection_.use(kUpdateAccount);
            write.bind(account).bind(changes.gems);
            if (changes.daily) {
                write.bind(changes.daily->last).bind(changes.daily->step);
                write.bind(changes.daily->total);
            } else {
                write.bind(std::nullopt).bind(std::nullopt).bind(std::nullopt);
            }
            if (!write.run()) return false;
        }
        for (const StoredSeason& season : changes.seasonPoints) {
            Use points = connection_.use(kUpsertSeason);
            if (!points.bind(account).bind(season.key).bind(season.pts).run()) return false;
        }
        for (const std::string& added : changes.addedLooks) {
            if (!connection_.use(kAddLook).bind(account).bind(added).run()) return false;
        }
        for (const StoredClaim& added : changes.addedClaims) {
            Use claim = connection_.use(kAddClaim);
            claim.bind(account).bind(added.season).bind(std::int64_t{added.gold ? 1 : 0});
            if (!claim.bind(added.tier).run()) return false;
        }
        if (changes.device) {
            Use record = connection_.use(kUpsertDevice);
            record.bind(account).bind(device).bind(game).bind(changes.device->seq);
            record.bind(changes.device->delta).bind(changes.device->attempt);
            if (!record.bind(changes.device->given).run()) return false;
        }
        return true;
    }

private:
    Connection& connection_;
};

class SqliteStore final : public AccountStore {
public:
    SqliteStore(std::filesystem::path file, std::unique_ptr<Connection> first)
        : file_(std::move(file)), writer_(std::move(first)) {}
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    // The syncs of this process take turns at one connection: SQLite lets one transaction
    // write the file at a time anyway, and a sync waiting here sleeps until its turn comes
    // instead of polling the file's lock, while the one connection keeps the pages it read
    // and the statements it prepared. Another process over the same file is waited for by the
    // busy timeout, within the same bound.
    bool run(const std::function<TransactionEnd(AccountTransaction&)>& body) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kBusyMilliseconds);
        std::unique_lock<std::timed_mutex> turn(turn_, deadline);
        if (!turn.owns_lock()) {
            remember("database is locked (another sync held it too long)");
            return false;
        }
        std::string error;
        if (!writer_) writer_ = Connection::open(file_, error);
        if (!writer_) {
            remember(error);
            return false;
        }
        Connection& connection = *writer_;
        sqlite3* db = connection.db();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        sqlite3_busy_timeout(db, static_cast<int>(std::max<std::int64_t>(1, left.count())));
        bool stored = false;
        if (connection.use(kBegin).run()) {
            SqliteTransaction transaction(connection);
            switch (body(transaction)) {
                case TransactionEnd::commit:
                    stored = connection.use(kCommit).run();
                    break;
                case TransactionEnd::rollback:
                    stored = true;
                    break;
                case TransactionEnd::failed:
                    break;
            }
            if (!stored) error = connection.error();
            if (sqlite3_get_autocommit(db) == 0) connection.use(kRollback).run();
        } else {
            error = connection.error();
        }
        if (!stored) remember(error);
        return stored;
    }

    bool reachable() override {
        std::string error;
        std::unique_ptr<Connection> connection = borrow(error);
        if (!connection) {
            remember(error);
            return false;
        }
        bool ok = connection->use(kCheck).row();
        if (!ok) remember(connection->error());
        giveBack(std::move(connection));
        return ok;
    }

    std::optional<std::int64_t> accountCount() override {
        std::string error;
        std::unique_ptr<Connection> connection = borrow(error);
        if (!connection) {
            remember(error);
            return std::nullopt;
        }
        std::optional<std::int64_t> count;
        {
            Use counting = connection->use(kCount);
            if (counting.row()) {
                count = counting.integer(0);
            } else {
                remember(connection->error());
            }
        }
        giveBack(std::move(connection));
        return count;
    }

    std::string lastError() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastError_;
    }

private:
    using Clock = std::chrono::steady_clock;

    // A connection for the operator's checks, which need not wait for the syncs' turn.
    std::unique_ptr<Connection> borrow(std::string& error) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                std::unique_ptr<Connection> connection = std::move(idle_.back());
                idle_.pop_back();
                return connection;
            }
        }
        return Connection::open(file_, error);
    }

    void giveBack(std::unique_ptr<Connection> connection) {
        std::lock_guard<std::mutex> lock(mutex_);
        idle_.push_back(std::move(connection));
    }

    void remember(std::string error) {
        std::lock_guard<std::mutex> lock(mutex_);
        lastError_ = std::move(error);
    }

    std::filesystem::path file_;
    std::timed_mutex turn_;               // held by the sync whose transaction runs
    std::unique_ptr<Connection> writer_;  // the syncs' connection, used under `turn_`
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;  // the checks' connections not in use
    std::string lastError_;
};

}  // namespace

std::unique_ptr<AccountStore> openSqliteStore(const std::filesystem::path& file,
                                              std::string& error) {
    std::unique_ptr<Connection> connection = Connection::open(file, error);
    if (!connection) return nullptr;
    if (!migrate(connection->db(), error)) return nullptr;
    return std::make_unique<SqliteStore>(file, std::move(connection));
}

}  // namespace gridlark::server
