#pragma once
// Where the sync accounts are kept: a small storage interface under the rules of
// sync_accounts.cpp. A back end reads one account whole, holds it against every other
// transaction until the transaction ends, and writes back the changes the rules made. The
// rules never see SQL; the back ends never decide anything about gems, looks or seasons.
//
// Back ends: SQLite (sqlite_store.hpp, one file, the default) and PostgreSQL
// (postgres_store.hpp, shared by several server processes).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/platform-server/sync_request.hpp"

namespace gridlark::server {

struct StoredSeason {
    std::string key;
    std::int64_t pts = 0;
};

struct StoredClaim {
    std::string season;
    bool gold = false;  // the premium column
    std::int64_t tier = 0;
    bool operator==(const StoredClaim&) const = default;
};

// The last request taken from one (device, game) of an account.
struct StoredDevice {
    std::int64_t seq = 0;
    std::int64_t delta = 0;
    // The attempt of `seq` taken (0: one from a page that does not number its attempts).
    std::int64_t attempt = 0;
    // The sum of every change taken from this (device, game) since the record began counting;
    // none for a record an older server made, until its next seq.
    std::optional<std::int64_t> given;
    bool operator==(const StoredDevice&) const = default;
};

// One account as stored. The lists are in the order their rows were stored; a back end keeps
// that order (new rows after old ones).
struct StoredAccount {
    std::int64_t id = 0;
    std::int64_t gems = 0;
    SyncDaily daily;
    std::vector<std::string> looks;
    // Seasons with a points row. Claims may name a season without one (accounts stored by an
    // older server); such a season counts as 0 points.
    std::vector<StoredSeason> seasons;
    std::vector<StoredClaim> claims;
    // The record of the request's (device, game); none when the account has not seen it.
    std::optional<StoredDevice> device;
};

// What one sync changes in an account, in the order a back end applies it: removals first,
// then updates, then new rows (appended after every stored row, in the order listed).
struct AccountChanges {
    std::vector<std::string> removedSeasons;  // with their claims
    std::vector<std::string> removedLooks;
    std::optional<std::int64_t> gems;
    std::optional<SyncDaily> daily;
    std::vector<StoredSeason> seasonPoints;  // seasons whose points row changed or is new
    std::vector<std::string> addedLooks;
    std::vector<StoredClaim> addedClaims;
    std::optional<StoredDevice> device;  // the new record of the request's (device, game)
};

// One open transaction. Every call returns false when the database failed; the caller then
// rolls the transaction back.
class AccountTransaction {
public:
    virtual ~AccountTransaction() = default;

    // The account stored under `playerKey` with its record of (device, game), held until the
    // transaction ends: no other transaction reads or writes it meanwhile. `account` is left
    // empty when there is none. `device` is the device's stored key (storedDeviceKey), never
    // the id itself.
    virtual bool load(const std::string& playerKey, const std::string& device,
                      const std::string& game, std::optional<StoredAccount>& account) = 0;
    // Stores an empty account under `playerKey` unless one is there already (made meanwhile
    // by another transaction); `load` reads it afterwards.
    virtual bool create(const std::string& playerKey) = 0;
    // Writes `changes` to the account `account` (its id), for (device, game), `device` again
    // the device's stored key.
    virtual bool apply(std::int64_t account, const std::string& device, const std::string& game,
                       const AccountChanges& changes) = 0;
};

// What a transaction's body decides.
enum class TransactionEnd { commit, rollback, failed };

// How a back end's database connections are used at one moment, for the operator.
struct ConnectionUse {
    int open = 0;     // connections open, in use or idle
    int inUse = 0;    // lent to a request
    int waiting = 0;  // requests waiting for one to come free
    int most = 0;     // the most that may be open at once
};

class AccountStore {
public:
    virtual ~AccountStore() = default;

    // Runs `body` in one transaction and commits or rolls back as it says. False when the
    // database failed (at the start, in the body, or at the commit): nothing was stored.
    virtual bool run(const std::function<TransactionEnd(AccountTransaction&)>& body) = 0;

    // A cheap check that the database answers.
    virtual bool reachable() = 0;

    // How many accounts are stored; nothing when the database cannot say.
    virtual std::optional<std::int64_t> accountCount() = 0;

    // The last error the database reported (no request values and no password in it).
    virtual std::string lastError() const = 0;

    // The connections of a back end that keeps a bounded set of them; nothing otherwise.
    virtual std::optional<ConnectionUse> connectionUse() const { return std::nullopt; }

    // Asks the database to cancel every statement it is running for this process, so that a
    // stop need not wait behind a lock; those transactions fail and store nothing.
    virtual void cancelRunning() {}
};

}  // namespace gridlark::server
