#include "tools/platform-server/postgres_store.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "tools/platform-server/sync_accounts.hpp"

namespace gridlark::server {

namespace {

// Version 1: lists keep their order by a serial `pos` column.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE accounts (
  id BIGSERIAL PRIMARY KEY,
  player TEXT NOT NULL UNIQUE,  -- a hash of the player id (storedPlayerKey)
  gems BIGINT NOT NULL DEFAULT 0,
  daily_last TEXT NOT NULL DEFAULT '',
  daily_step BIGINT NOT NULL DEFAULT 0,
  daily_total BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE looks (
  pos BIGSERIAL PRIMARY KEY,
  account BIGINT NOT NULL REFERENCES accounts(id),
  look TEXT NOT NULL,
  UNIQUE (account, look)
);
CREATE TABLE seasons (
  pos BIGSERIAL PRIMARY KEY,
  account BIGINT NOT NULL REFERENCES accounts(id),
  season TEXT NOT NULL,
  pts BIGINT NOT NULL,
  UNIQUE (account, season)
);
CREATE TABLE claims (
  pos BIGSERIAL PRIMARY KEY,
  account BIGINT NOT NULL REFERENCES accounts(id),
  season TEXT NOT NULL,
  gold INTEGER NOT NULL,
  tier BIGINT NOT NULL,
  UNIQUE (account, season, gold, tier)
);
CREATE TABLE devices (
  account BIGINT NOT NULL REFERENCES accounts(id),
  device TEXT NOT NULL,  -- from version 2 a hash of the device id (storedDeviceKey)
  game TEXT NOT NULL,
  seq BIGINT NOT NULL,
  delta BIGINT NOT NULL,
  PRIMARY KEY (account, device, game)
);
)sql";

// The key of the advisory lock that lets one server at a time create or upgrade the tables.
constexpr std::int64_t kMigrationLock = 0x67726964'6c61726b;  // "gridlark"

// The password written in `address`, as libpq reads it; empty when there is none.
std::string passwordIn(const std::string& address) {
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(address.c_str(), &parseError);
    PQfreemem(parseError);
    std::string password;
    if (options == nullptr) return password;
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (std::string_view(option->keyword) == "password" && option->val != nullptr)
            password = option->val;
    }
    PQconninfoFree(options);
    return password;
}

// `text` with every copy of `secret` replaced.
std::string without(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3)) {
        text.replace(at, secret.size(), "***");
    }
    return text;
}

std::string trimmedMessage(const char* message) {
    std::string text = message == nullptr ? "" : message;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// One statement's result; cleared when it goes out of scope.
class Result {
public:
    explicit Result(PGresult* result) : result_(result) {}
    ~Result() { PQclear(result_); }
    Result(Result&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
    Result& operator=(Result&& other) noexcept {
        std::swap(result_, other.result_);
        return *this;
    }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    bool ok() const {
        ExecStatusType status = PQresultStatus(result_);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }
    ExecStatusType status() const { return PQresultStatus(result_); }
    int rows() const { return PQntuples(result_); }
    std::string command() const { return PQcmdStatus(result_); }
    std::string text(int row, int column) const {
        return std::string(PQgetvalue(result_, row, column),
                           static_cast<std::size_t>(PQgetlength(result_, row, column)));
    }
    std::int64_t integer(int row, int column) const {
        const char* value = PQgetvalue(result_, row, column);
        std::int64_t number = 0;
        std::from_chars(value, value + PQgetlength(result_, row, column), number);
        return number;
    }
    // The server's primary message and its SQLSTATE: never the DETAIL line, which may quote
    // the values of a row.
    std::string error() const {
        const char* state = PQresultErrorField(result_, PG_DIAG_SQLSTATE);
        const char* primary = PQresultErrorField(result_, PG_DIAG_MESSAGE_PRIMARY);
        if (primary == nullptr) return trimmedMessage(PQresultErrorMessage(result_));
        return std::string(primary) + (state != nullptr ? " (" + std::string(state) + ")" : "");
    }

private:
    PGresult* result_;
};

// Runs `sql` with its values bound as parameters ($1, $2, ...), never written into the text.
Result query(PGconn* conn, const char* sql, std::initializer_list<std::string> values = {}) {
    std::vector<const char*> params;
    params.reserve(values.size());
    for (const std::string& value : values) params.push_back(value.c_str());
    return Result(PQexecParams(conn, sql, static_cast<int>(params.size()), nullptr, params.data(),
                               nullptr, nullptr, 0));
}

std::string number(std::int64_t value) { return std::to_string(value); }

// `values` as a PostgreSQL array value (text form), each element quoted, for one parameter.
std::string textArray(const std::vector<std::string>& values) {
    std::string out = "{";
    for (const std::string& value : values) {
        if (out.size() > 1) out += ',';
        out += '"';
        for (char c : value) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// Version 2: device ids are stored as their hash (storedDeviceKey), as player ids always were.
// Rewrites every device record an earlier server kept in the clear; the records keep their seq
// and change. The ids and their keys go as array parameters, a batch per statement: each
// statement scans the table once, so batches are large, while bounding what one holds.
bool hashDeviceIds(PGconn* conn, std::string& error) {
    Result read = query(conn, "SELECT DISTINCT device FROM devices");
    if (!read.ok()) {
        error = read.error();
        return false;
    }
    constexpr int kBatch = 50'000;
    for (int first = 0; first < read.rows(); first += kBatch) {
        std::vector<std::string> ids;
        std::vector<std::string> keys;
        for (int row = first; row < std::min(read.rows(), first + kBatch); ++row) {
            ids.push_back(read.text(row, 0));
            keys.push_back(storedDeviceKey(ids.back()));
        }
        Result update = query(conn,
                              "UPDATE devices SET device = m.key "
                              "FROM unnest($1::text[], $2::text[]) AS m(id, key) "
                              "WHERE devices.device = m.id",
                              {textArray(ids), textArray(keys)});
        if (!update.ok()) {
            error = update.error();
            return false;
        }
    }
    return true;
}

// Version 3: a device's record also keeps which attempt of its seq was taken, and the sum of
// the changes taken from it (NULL: not counted yet, a record of an earlier server).
constexpr const char* kSchemaV3 = R"sql(
ALTER TABLE devices ADD COLUMN attempt BIGINT NOT NULL DEFAULT 0;
ALTER TABLE devices ADD COLUMN given BIGINT;
)sql";

// One step from a version to the next: SQL, or code where rows must be rewritten.
struct Migration {
    const char* sql = nullptr;
    bool (*code)(PGconn* conn, std::string& error) = nullptr;
};

// kMigrations[v] takes a database of version v (0: no tables yet) to v + 1.
constexpr Migration kMigrations[] = {
    {.sql = kSchemaV1}, {.code = hashDeviceIds}, {.sql = kSchemaV3}};
static_assert(std::size(kMigrations) == kPostgresSchemaVersion);

bool runMigration(PGconn* conn, const Migration& migration, std::string& error) {
    if (migration.code != nullptr) return migration.code(conn, error);
    Result result(PQexec(conn, migration.sql));
    if (!result.ok()) error = result.error();
    return result.ok();
}

// The statements of a sync, prepared once on every connection (as "s0", "s1", ...): the
// database parses and plans each once per connection rather than at every use.
enum Statement {
    kBegin,
    kCommit,
    kRollback,
    kLock,
    kRead,
    kCreate,
    kUpdateAccount,
    kRemoveSeasons,
    kRemoveLooks,
    kUpsertSeasons,
    kAddLooks,
    kAddClaims,
    kUpsertDevice,
    kStatementCount,
};

constexpr std::array<const char*, kStatementCount> kStatementSql = {
    "BEGIN",
    "COMMIT",
    "ROLLBACK",
    // The account's row, locked until the transaction ends.
    "SELECT id, gems, daily_last, daily_step, daily_total FROM accounts "
    "WHERE player = $1 FOR UPDATE",
    // Everything else of the account. A statement of its own after the lock, so that it reads
    // what the last holder of the lock committed.
    "WITH a AS (SELECT id FROM accounts WHERE player = $1) "
    "SELECT 0, pos, look, 0, 0 FROM looks WHERE account = (SELECT id FROM a) "
    "UNION ALL SELECT 1, pos, season, pts, 0 FROM seasons WHERE account = (SELECT id FROM a) "
    "UNION ALL SELECT 2, pos, season, gold, tier FROM claims "
    "WHERE account = (SELECT id FROM a) "
    "UNION ALL SELECT 3, attempt, coalesce(given::text, ''), seq, delta FROM devices "
    "WHERE account = (SELECT id FROM a) AND device = $2 AND game = $3 "
    "ORDER BY 1, 2",
    "INSERT INTO accounts (player) VALUES ($1) ON CONFLICT (player) DO NOTHING",
    // A value left NULL keeps the stored one.
    "UPDATE accounts SET gems = coalesce($2::bigint, gems), "
    "daily_last = coalesce($3, daily_last), daily_step = coalesce($4::bigint, daily_step), "
    "daily_total = coalesce($5::bigint, daily_total) WHERE id = $1",
    "WITH gone AS (DELETE FROM seasons WHERE account = $1 AND season = ANY($2::text[])) "
    "DELETE FROM claims WHERE account = $1 AND season = ANY($2::text[])",
    "DELETE FROM looks WHERE account = $1 AND look = ANY($2::text[])",
    // New rows in the order listed: their serial `pos` keeps it.
    "INSERT INTO seasons (account, season, pts) "
    "SELECT $1, s, p FROM unnest($2::text[], $3::bigint[]) WITH ORDINALITY AS t(s, p, n) "
    "ORDER BY n ON CONFLICT (account, season) DO UPDATE SET pts = excluded.pts",
    "INSERT INTO looks (account, look) "
    "SELECT $1, l FROM unnest($2::text[]) WITH ORDINALITY AS t(l, n) ORDER BY n",
    "INSERT INTO claims (account, season, gold, tier) "
    "SELECT $1, s, g, r FROM unnest($2::text[], $3::integer[], $4::bigint[]) "
    "WITH ORDINALITY AS t(s, g, r, n) ORDER BY n",
    "INSERT INTO devices (account, device, game, seq, delta, attempt, given) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7::bigint) ON CONFLICT (account, device, game) "
    "DO UPDATE SET seq = excluded.seq, delta = excluded.delta, attempt = excluded.attempt, "
    "given = excluded.given",
};

std::string statementName(Statement statement) { return "s" + std::to_string(statement); }

// `values` as a PostgreSQL array value of numbers (text form).
std::string numberArray(const std::vector<std::int64_t>& values) {
    std::string out = "{";
    for (std::int64_t value : values) {
        if (out.size() > 1) out += ',';
        out += std::to_string(value);
    }
    return out + "}";
}

// Runs `work` with `conn` in pipeline mode: statements sent one after the other without
// waiting, and their results read after one synchronisation, a single wait for the database
// however many statements there are. A statement that fails makes the database skip the ones
// after it (their results say so). False, with `error` set, when the connection failed.
bool inPipeline(PGconn* conn, std::size_t statements, const std::function<bool(PGconn*)>& send,
                std::vector<Result>& results, std::string& error) {
    if (PQenterPipelineMode(conn) != 1) {
        error = trimmedMessage(PQerrorMessage(conn));
        return false;
    }
    bool sent = send(conn) && PQpipelineSync(conn) == 1;
    if (!sent) {
        error = trimmedMessage(PQerrorMessage(conn));
        return false;  // the connection is left in pipeline mode: the pool closes it
    }
    for (std::size_t i = 0; i < statements; ++i) {
        PGresult* result = PQgetResult(conn);
        if (result == nullptr) {
            error = trimmedMessage(PQerrorMessage(conn));
            return false;
        }
        results.emplace_back(result);
        while (PGresult* extra = PQgetResult(conn)) PQclear(extra);  // to the statement's end
    }
    Result sync(PQgetResult(conn));
    if (sync.status() != PGRES_PIPELINE_SYNC || PQexitPipelineMode(conn) != 1) {
        error = trimmedMessage(PQerrorMessage(conn));
        return false;
    }
    return true;
}

// Prepares every statement of a sync on a new connection, in one wait.
bool prepareStatements(PGconn* conn, std::string& error) {
    std::vector<Result> results;
    auto send = [](PGconn* c) {
        for (std::size_t i = 0; i < kStatementCount; ++i) {
            const std::string name = statementName(static_cast<Statement>(i));
            if (PQsendPrepare(c, name.c_str(), kStatementSql[i], 0, nullptr) != 1) return false;
        }
        return true;
    };
    if (!inPipeline(conn, kStatementCount, send, results, error)) return false;
    for (const Result& result : results) {
        if (!result.ok()) {
            error = result.error();
            return false;
        }
    }
    return true;
}

// Prepared statements to send together; a value left empty is NULL.
class Batch {
public:
    using Value = std::optional<std::string>;

    void add(Statement statement, std::vector<Value> values) {
        items_.push_back({statement, std::move(values)});
    }
    void append(Batch&& other) {
        for (Item& item : other.items_) items_.push_back(std::move(item));
    }

    // Sends the batch on `conn` and reads each statement's result into `results`, in order;
    // false with `error` set when the connection failed.
    bool run(PGconn* conn, std::vector<Result>& results, std::string& error) const {
        auto send = [this](PGconn* c) {
            for (const Item& item : items_) {
                std::vector<const char*> values;
                for (const Value& value : item.values) {
                    values.push_back(value ? value->c_str() : nullptr);
                }
                const std::string name = statementName(item.statement);
                if (PQsendQueryPrepared(c, name.c_str(), static_cast<int>(values.size()),
                                        values.data(), nullptr, nullptr, 0) != 1) {
                    return false;
                }
            }
            return true;
        };
        return inPipeline(conn, items_.size(), send, results, error);
    }

private:
    struct Item {
        Statement statement;
        std::vector<Value> values;
    };
    std::vector<Item> items_;
};

// One sync's transaction over prepared statements, in as few waits for the database as its
// order allows: the first reading of the account goes with BEGIN, a new account's INSERT with
// the reading after it, and every write with COMMIT. A sync of an account is two waits.
class PostgresTransaction final : public AccountTransaction {
public:
    // `reconnect` replaces a connection the database closed while it was kept (only before
    // anything of the transaction reached the database); false when it cannot.
    PostgresTransaction(PGconn*& conn, std::function<bool(PGconn*&, std::string&)> reconnect)
        : conn_(conn), reconnect_(std::move(reconnect)) {}

    const std::string& error() const { return error_; }

    bool load(const std::string& playerKey, const std::string& device, const std::string& game,
              std::optional<StoredAccount>& account) override {
        account.reset();
        const bool first = !begun_;
        Batch batch;
        if (first) batch.add(kBegin, {});
        batch.append(std::move(pending_));  // a new account's INSERT, which this reading follows
        pending_ = Batch();
        batch.add(kLock, {playerKey});
        batch.add(kRead, {playerKey, device, game});
        std::vector<Result> results;
        if (!send(batch, results, first)) return false;
        begun_ = true;
        for (const Result& result : results) {
            if (!check(result)) return false;
        }
        const Result& find = results[results.size() - 2];
        const Result& rows = results.back();
        if (find.rows() == 0) return true;
        StoredAccount stored;
        stored.id = find.integer(0, 0);
        stored.gems = find.integer(0, 1);
        stored.daily = {find.text(0, 2), find.integer(0, 3), find.integer(0, 4)};
        for (int row = 0; row < rows.rows(); ++row) {
            switch (rows.integer(row, 0)) {
                case 0:
                    stored.looks.push_back(rows.text(row, 2));
                    break;
                case 1:
                    stored.seasons.push_back({rows.text(row, 2), rows.integer(row, 3)});
                    break;
                case 2:
                    stored.claims.push_back(
                        {rows.text(row, 2), rows.integer(row, 3) != 0, rows.integer(row, 4)});
                    break;
                default:
                    stored.device = StoredDevice{rows.integer(row, 3), rows.integer(row, 4),
                                                 rows.integer(row, 1), std::nullopt};
                    if (!rows.text(row, 2).empty()) stored.device->given = rows.integer(row, 2);
                    break;
            }
        }
        account = std::move(stored);
        return true;
    }

    // Sent with the next reading of the account, which follows it.
    bool create(const std::string& playerKey) override {
        pending_.add(kCreate, {playerKey});
        return true;
    }

    // Sent with the COMMIT (see commit).
    bool apply(std::int64_t account, const std::string& device, const std::string& game,
               const AccountChanges& changes) override {
        const std::string id = number(account);
        if (!changes.removedSeasons.empty()) {
            pending_.add(kRemoveSeasons, {id, textArray(changes.removedSeasons)});
        }
        if (!changes.removedLooks.empty()) {
            pending_.add(kRemoveLooks, {id, textArray(changes.removedLooks)});
        }
        if (changes.gems || changes.daily) {
            Batch::Value gems;
            if (changes.gems) gems = number(*changes.gems);
            Batch::Value last, step, total;
            if (changes.daily) {
                last = changes.daily->last;
                step = number(changes.daily->step);
                total = number(changes.daily->total);
            }
            pending_.add(kUpdateAccount, {id, gems, last, step, total});
        }
        if (!changes.seasonPoints.empty()) {
            std::vector<std::string> keys;
            std::vector<std::int64_t> points;
            for (const StoredSeason& season : changes.seasonPoints) {
                keys.push_back(season.key);
                points.push_back(season.pts);
            }
            pending_.add(kUpsertSeasons, {id, textArray(keys), numberArray(points)});
        }
        if (!changes.addedLooks.empty()) {
            pending_.add(kAddLooks, {id, textArray(changes.addedLooks)});
        }
        if (!changes.addedClaims.empty()) {
            std::vector<std::string> seasons;
            std::vector<std::int64_t> gold;
            std::vector<std::int64_t> tiers;
            for (const StoredClaim& claim : changes.addedClaims) {
                seasons.push_back(claim.season);
                gold.push_back(claim.gold ? 1 : 0);
                tiers.push_back(claim.tier);
            }
            pending_.add(kAddClaims,
                         {id, textArray(seasons), numberArray(gold), numberArray(tiers)});
        }
        if (changes.device) {
            Batch::Value given;
            if (changes.device->given) given = number(*changes.device->given);
            pending_.add(kUpsertDevice,
                         {id, device, game, number(changes.device->seq),
                          number(changes.device->delta), number(changes.device->attempt), given});
        }
        return true;
    }

    // Sends the writes with COMMIT; true when the database committed all of them.
    bool commit() {
        Batch batch = std::move(pending_);
        pending_ = Batch();
        batch.add(kCommit, {});
        std::vector<Result> results;
        if (!send(batch, results, false)) return false;
        for (const Result& result : results) {
            if (!check(result)) return false;
        }
        // A COMMIT of a transaction that failed reports ROLLBACK, not an error.
        if (results.back().command() != "COMMIT") {
            error_ = "the transaction was rolled back";
            return false;
        }
        return true;
    }

    void rollback() {
        pending_ = Batch();
        Batch batch;
        batch.add(kRollback, {});
        std::vector<Result> results;
        std::string ignored;
        batch.run(conn_, results, ignored);
    }

private:
    // Runs `batch`; on the transaction's first, a connection the database had closed is
    // replaced and the batch sent again.
    bool send(const Batch& batch, std::vector<Result>& results, bool first) {
        if (batch.run(conn_, results, error_)) return true;
        if (!first || PQstatus(conn_) != CONNECTION_BAD) return false;
        results.clear();
        if (!reconnect_(conn_, error_)) return false;
        return batch.run(conn_, results, error_);
    }

    bool check(const Result& result) {
        if (result.ok()) return true;
        // Statements skipped after a failure say only that: the failure itself is kept.
        if (result.status() != PGRES_PIPELINE_ABORTED || error_.empty()) error_ = result.error();
        return false;
    }

    PGconn*& conn_;
    std::function<bool(PGconn*&, std::string&)> reconnect_;
    Batch pending_;
    bool begun_ = false;
    std::string error_;
};

using PoolClock = std::chrono::steady_clock;

PoolClock::duration toSpan(double seconds) {
    return std::chrono::duration_cast<PoolClock::duration>(std::chrono::duration<double>(seconds));
}

// A number of seconds as the messages show it: "2 s", "0.5 s".
std::string secondsText(double seconds) {
    std::ostringstream out;
    out << seconds << " s";
    return out.str();
}

std::string milliseconds(double seconds) { return std::to_string(std::llround(seconds * 1000)); }

// The connections of one process, at most `connections` open at once. A request borrows one
// for a transaction and gives it back; with all of them lent, it waits for one up to the
// set time and then gets none. The most recently returned connection is lent first, so under
// a light load the others stay unused and are closed once idle for the set time.
class ConnectionPool {
public:
    // Opens a new connection, or returns null with `error` set.
    using Connect = std::function<PGconn*(std::string& error)>;

    ConnectionPool(const PostgresPool& settings, Connect connect)
        : most_(settings.connections),
          wait_(toSpan(settings.waitSeconds)),
          idleSpan_(toSpan(settings.idleSeconds)),
          tick_(std::clamp<PoolClock::duration>(idleSpan_ / 4, std::chrono::milliseconds(10),
                                                std::chrono::seconds(1))),
          busyMessage_("no database connection came free within " +
                       secondsText(settings.waitSeconds) + " (all " +
                       std::to_string(settings.connections) + " in use)"),
          connect_(std::move(connect)),
          reaper_([this] { reap(); }) {}

    ~ConnectionPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        stop_.notify_all();
        reaper_.join();
        for (const Idle& idle : idle_) forget(idle.conn);
        for (const Idle& idle : idle_) PQfinish(idle.conn);
    }
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // A connection for one transaction, or null with `error` set when none came free in time
    // or a new one could not be opened.
    PGconn* borrow(std::string& error) {
        std::unique_lock<std::mutex> lock(mutex_);
        const PoolClock::time_point deadline = PoolClock::now() + wait_;
        while (idle_.empty() && open_ >= most_) {
            ++waiting_;
            bool freed = freed_.wait_until(lock, deadline,
                                           [this] { return !idle_.empty() || open_ < most_; });
            --waiting_;
            if (!freed) {
                error = busyMessage_;
                return nullptr;
            }
        }
        if (!idle_.empty()) {
            PGconn* conn = idle_.back().conn;
            idle_.pop_back();
            return conn;
        }
        ++open_;  // the place is taken while the connection is being made
        lock.unlock();
        PGconn* conn = connect_(error);
        lock.lock();
        if (conn == nullptr) {
            --open_;
            freed_.notify_one();
            return nullptr;
        }
        cancels_[conn] = PQgetCancel(conn);
        return conn;
    }

    // Takes back a borrowed connection. One the database dropped, or one left inside a
    // transaction, is closed rather than kept.
    void giveBack(PGconn* conn) {
        if (PQstatus(conn) != CONNECTION_OK || PQtransactionStatus(conn) != PQTRANS_IDLE ||
            PQpipelineStatus(conn) != PQ_PIPELINE_OFF) {
            close(conn);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            idle_.push_back({conn, PoolClock::now()});
        }
        freed_.notify_one();
    }

    // Keeps a connection opened outside the pool (the one that prepared the tables).
    void adopt(PGconn* conn) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++open_;
            cancels_[conn] = PQgetCancel(conn);
        }
        giveBack(conn);
    }

    // Replaces a borrowed connection the database has closed by a new one in its place;
    // false, with `error` set and the place given up, when no new one could be made.
    bool replace(PGconn*& conn, std::string& error) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            forget(conn);
        }
        PQfinish(conn);
        conn = connect_(error);
        std::lock_guard<std::mutex> lock(mutex_);
        if (conn == nullptr) {
            --open_;
            freed_.notify_one();
            return false;
        }
        cancels_[conn] = PQgetCancel(conn);
        return true;
    }

    ConnectionUse use() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return {open_, open_ - static_cast<int>(idle_.size()), waiting_, most_};
    }

    // Cancels the statement running on every lent connection.
    void cancelRunning() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [conn, cancel] : cancels_) {
            bool idle = std::any_of(idle_.begin(), idle_.end(),
                                    [conn](const Idle& i) { return i.conn == conn; });
            std::array<char, 256> ignored{};
            if (!idle && cancel != nullptr) PQcancel(cancel, ignored.data(), ignored.size());
        }
    }

private:
    struct Idle {
        PGconn* conn;
        PoolClock::time_point since;
    };

    void forget(PGconn* conn) {
        auto it = cancels_.find(conn);
        if (it == cancels_.end()) return;
        PQfreeCancel(it->second);
        cancels_.erase(it);
    }

    void close(PGconn* conn) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            forget(conn);
            --open_;
        }
        freed_.notify_one();
        PQfinish(conn);
    }

    // Closes the connections idle for longer than the set time, oldest first.
    void reap() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            stop_.wait_for(lock, tick_);
            const PoolClock::time_point now = PoolClock::now();
            std::vector<PGconn*> expired;
            while (!idle_.empty() && now - idle_.front().since >= idleSpan_) {
                expired.push_back(idle_.front().conn);
                forget(idle_.front().conn);
                idle_.pop_front();
                --open_;
            }
            if (expired.empty()) continue;
            freed_.notify_all();
            lock.unlock();
            for (PGconn* conn : expired) PQfinish(conn);
            lock.lock();
        }
    }

    const int most_;
    const PoolClock::duration wait_;
    const PoolClock::duration idleSpan_;
    const PoolClock::duration tick_;
    const std::string busyMessage_;
    const Connect connect_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;  // a connection came back, or a place came free
    std::condition_variable stop_;
    std::deque<Idle> idle_;                 // oldest first
    std::map<PGconn*, PGcancel*> cancels_;  // every open connection's cancel handle
    int open_ = 0;
    int waiting_ = 0;
    bool stopping_ = false;
    std::thread reaper_;
};

class PostgresStore final : public AccountStore {
public:
    PostgresStore(std::string address, std::string password, const PostgresPool& settings)
        : address_(std::move(address)),
          password_(std::move(password)),
          settings_(settings),
          pool_(settings, [this](std::string& error) { return connect(error); }) {}
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

    // A new connection with no time limits, or null with `error` set (without the password).
    PGconn* connectUnlimited(std::string& error) const {
        PGconn* conn = PQconnectdb(address_.c_str());
        if (conn == nullptr) {
            error = "out of memory";
            return nullptr;
        }
        if (PQstatus(conn) != CONNECTION_OK) {
            error = without(trimmedMessage(PQerrorMessage(conn)), password_);
            PQfinish(conn);
            return nullptr;
        }
        return conn;
    }

    // Sets the time limits of every statement on `conn`: a statement that runs too long, or
    // waits too long for an account's row, fails (and its sync is answered 503) instead of
    // holding its connection.
    bool limit(PGconn* conn, std::string& error) const {
        Result set =
            query(conn,
                  "SELECT set_config('statement_timeout', $1, false), "
                  "set_config('lock_timeout', $2, false)",
                  {milliseconds(settings_.statementSeconds), milliseconds(settings_.lockSeconds)});
        if (!set.ok()) error = without(set.error(), password_);
        return set.ok();
    }

    // Makes a connection ready for syncs: the time limits set, the statements prepared.
    bool ready(PGconn* conn, std::string& error) const {
        if (!limit(conn, error)) return false;
        if (prepareStatements(conn, error)) return true;
        error = without(std::move(error), password_);
        return false;
    }

    // A new connection ready for syncs, or null with `error` set.
    PGconn* connect(std::string& error) const {
        PGconn* conn = connectUnlimited(error);
        if (conn != nullptr && !ready(conn, error)) {
            PQfinish(conn);
            return nullptr;
        }
        return conn;
    }

    void keep(PGconn* conn) { pool_.adopt(conn); }

    bool run(const std::function<TransactionEnd(AccountTransaction&)>& body) override {
        std::string error;
        PGconn* conn = pool_.borrow(error);
        if (conn == nullptr) {
            remember(error);
            return false;
        }
        bool stored = false;
        {
            PostgresTransaction transaction(
                conn, [this](PGconn*& c, std::string& e) { return pool_.replace(c, e); });
            switch (body(transaction)) {
                case TransactionEnd::commit:
                    stored = transaction.commit();
                    break;
                case TransactionEnd::rollback:
                    stored = true;
                    break;
                case TransactionEnd::failed:
                    break;
            }
            if (!stored) error = transaction.error();
            if (conn != nullptr && PQstatus(conn) == CONNECTION_OK &&
                PQtransactionStatus(conn) != PQTRANS_IDLE) {
                transaction.rollback();
            }
        }
        if (!stored) {
            remember(error.empty() && conn != nullptr ? trimmedMessage(PQerrorMessage(conn))
                                                      : error);
        }
        // A connection that could not be replaced has given up its place already.
        if (conn != nullptr) pool_.giveBack(conn);
        return stored;
    }

    // True when a connection can be had (within the wait) and answers: what a sync needs.
    bool reachable() override {
        std::string error;
        PGconn* conn = pool_.borrow(error);
        if (conn == nullptr) {
            remember(error);
            return false;
        }
        std::optional<Result> check = first(conn, "SELECT 1", error);
        if (!check) {
            remember(error);
            return false;
        }
        bool ok = check->ok();
        if (!ok) remember(check->error());
        pool_.giveBack(conn);
        return ok;
    }

    std::optional<std::int64_t> accountCount() override {
        std::string error;
        PGconn* conn = pool_.borrow(error);
        if (conn == nullptr) {
            remember(error);
            return std::nullopt;
        }
        std::optional<Result> counting = first(conn, "SELECT COUNT(*) FROM accounts", error);
        if (!counting) {
            remember(error);
            return std::nullopt;
        }
        std::optional<std::int64_t> count;
        if (counting->ok() && counting->rows() == 1) {
            count = counting->integer(0, 0);
        } else {
            remember(counting->error());
        }
        pool_.giveBack(conn);
        return count;
    }

    std::string lastError() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastError_;
    }

    std::optional<ConnectionUse> connectionUse() const override { return pool_.use(); }

    void cancelRunning() override { pool_.cancelRunning(); }

private:
    // Sends the first statement on a borrowed connection. A kept connection the database has
    // closed meanwhile (a restart, an operator ending idle sessions) fails before anything was
    // sent, so a new connection takes its place and the statement goes again. Empty, with
    // `error` set and the connection's place given up, when no new connection could be made.
    std::optional<Result> first(PGconn*& conn, const char* sql, std::string& error) {
        Result result = query(conn, sql);
        if (result.ok() || PQstatus(conn) != CONNECTION_BAD) return result;
        if (!pool_.replace(conn, error)) return std::nullopt;
        return query(conn, sql);
    }

    void remember(std::string error) {
        std::lock_guard<std::mutex> lock(mutex_);
        lastError_ = without(std::move(error), password_);
    }

    const std::string address_;
    const std::string password_;
    const PostgresPool settings_;
    mutable std::mutex mutex_;
    std::string lastError_;
    ConnectionPool pool_;  // last: its reaper thread stops before the rest goes
};

// Creates or upgrades the tables in one transaction, under an advisory lock so that servers
// starting at once over one database take turns.
bool migrate(PGconn* conn, std::string& error) {
    auto fail = [&](std::string message) {
        error = std::move(message);
        query(conn, "ROLLBACK");
        return false;
    };
    Result begin = query(conn, "BEGIN");
    if (!begin.ok()) return fail(begin.error());
    Result lock = query(conn, "SELECT pg_advisory_xact_lock($1)", {number(kMigrationLock)});
    if (!lock.ok()) return fail(lock.error());
    Result table =
        query(conn, "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    if (!table.ok()) return fail(table.error());
    Result read = query(conn, "SELECT coalesce(max(version), 0) FROM schema_version");
    if (!read.ok()) return fail(read.error());
    const std::int64_t version = read.integer(0, 0);
    if (version > kPostgresSchemaVersion) {
        return fail("the accounts database has schema version " + std::to_string(version) +
                    ", newer than this server's " + std::to_string(kPostgresSchemaVersion));
    }
    for (std::int64_t step = version; step < kPostgresSchemaVersion; ++step) {
        std::string stepError;
        if (!runMigration(conn, kMigrations[step], stepError)) return fail(stepError);
    }
    if (version < kPostgresSchemaVersion) {
        Result clear = query(conn, "DELETE FROM schema_version");
        Result write = query(conn, "INSERT INTO schema_version (version) VALUES ($1)",
                             {number(kPostgresSchemaVersion)});
        if (!clear.ok() || !write.ok()) return fail(write.error());
    }
    Result commit = query(conn, "COMMIT");
    if (!commit.ok()) return fail(commit.error());
    return true;
}

}  // namespace

std::unique_ptr<AccountStore> openPostgresStore(const std::string& address, std::string& error,
                                                const PostgresPool& pool) {
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(address.c_str(), &parseError);
    const std::string password = passwordIn(address);
    if (options == nullptr) {
        error =
            "not a PostgreSQL connection address: " + without(trimmedMessage(parseError), password);
        PQfreemem(parseError);
        return nullptr;
    }
    PQconninfoFree(options);
    auto store = std::make_unique<PostgresStore>(address, password, pool);
    // The tables are prepared without the time limits of a sync: an upgrade may rewrite many
    // rows, and servers starting together wait for one another's.
    PGconn* conn = store->connectUnlimited(error);
    if (conn == nullptr) return nullptr;
    if (!migrate(conn, error) || !store->ready(conn, error)) {
        error = without(std::move(error), password);
        PQfinish(conn);
        return nullptr;
    }
    store->keep(conn);
    return store;
}

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// postgresql://user:PASSWORD@host/db?password=PASSWORD&...
std::string redactedUri(std::string text, std::size_t start) {
    std::size_t end = text.find_first_of("/?", start);
    if (end == std::string::npos) end = text.size();
    const std::size_t at = text.rfind('@', end);
    if (at != std::string::npos && at >= start) {
        const std::size_t colon = text.find(':', start);
        if (colon < at) text.replace(colon + 1, at - colon - 1, "***");
    }
    const std::size_t query = text.find('?');
    for (std::size_t field = query; field != std::string::npos; field = text.find('&', field + 1)) {
        constexpr std::string_view kKey = "password=";
        if (startsWithNoCase(std::string_view(text).substr(field + 1), kKey)) {
            const std::size_t value = field + 1 + kKey.size();
            std::size_t valueEnd = text.find('&', value);
            if (valueEnd == std::string::npos) valueEnd = text.size();
            text.replace(value, valueEnd - value, "***");
        }
    }
    return text;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// host=... password = 'PASS WORD' dbname=...
std::string redactedKeywords(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (isSpace(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t keyEnd = i;
        while (keyEnd < text.size() && text[keyEnd] != '=' && !isSpace(text[keyEnd])) ++keyEnd;
        const std::string key = text.substr(i, keyEnd - i);
        std::size_t value = keyEnd;
        while (value < text.size() && isSpace(text[value])) ++value;
        if (value < text.size() && text[value] == '=') ++value;
        while (value < text.size() && isSpace(text[value])) ++value;
        std::size_t valueEnd = value;
        if (valueEnd < text.size() && text[valueEnd] == '\'') {
            for (++valueEnd; valueEnd < text.size() && text[valueEnd] != '\''; ++valueEnd) {
                if (text[valueEnd] == '\\') ++valueEnd;
            }
            valueEnd = std::min(valueEnd + 1, text.size());
        } else {
            while (valueEnd < text.size() && !isSpace(text[valueEnd])) ++valueEnd;
        }
        if (key == "password") {
            out += "password=***";
        } else {
            out += text.substr(i, valueEnd - i);
        }
        i = valueEnd;
    }
    return out;
}

}  // namespace

std::string redactedAddress(std::string_view address) {
    std::string text(address);
    const std::string password = passwordIn(text);
    for (std::string_view scheme : {"postgresql://", "postgres://"}) {
        if (startsWithNoCase(text, scheme))
            return without(redactedUri(text, scheme.size()), password);
    }
    return without(redactedKeywords(text), password);
}

}  // namespace gridlark::server
