#pragma once
// The accounts in a PostgreSQL database (libpq), for several server processes side by side.
//
// How two syncs of one account are kept apart: every transaction runs at READ COMMITTED and
// begins by locking the account's row (SELECT ... FOR UPDATE) before it reads anything else of
// the account; every later read and write of that account happens under the lock, and the
// lock is held to the commit. A second sync of the same account, from this process or
// another, waits at that first statement and then reads what the first one committed. Row
// locks rather than SERIALIZABLE: a sync touches exactly one account, so waiting on its row is
// exact and never needs a retry, where serializable transactions of one busy account would
// abort one another and be run again. Each transaction locks one account only, so two of them
// can never wait on each other in a cycle. Two first syncs of one new player id meet at the
// unique index of `accounts.player`: the second insert waits for the first to commit and then
// inserts nothing, and the lock that follows finds the row the first made.

#include <memory>
#include <string>
#include <string_view>

#include "tools/platform-server/account_store.hpp"

namespace gridlark::server {

// The schema version this server writes; a database of a later one is refused.
inline constexpr int kPostgresSchemaVersion = 3;

// How many connections one process keeps to the database, and how long anything may wait.
// A request borrows a connection for one transaction; when all `connections` are in use it
// waits at most `waitSeconds` for one to come back and then fails, so a locked account or a
// full database costs a bounded number of connections and a bounded wait, never more. Every
// process opens at most `connections`: PostgreSQL's max_connections must cover the processes
// times this, plus the operator's own sessions.
struct PostgresPool {
    int connections = 10;         // open at once, in use or idle
    double waitSeconds = 2;       // the longest wait for a free connection
    double idleSeconds = 60;      // a connection unused this long is closed
    double statementSeconds = 5;  // statement_timeout of every statement
    double lockSeconds = 3;       // lock_timeout: the longest wait for an account's row
};

// Connects to `address` (a postgresql:// address or a libpq "key=value" string) and brings
// the tables to the current version; null with `error` set (without the password) when that
// fails.
std::unique_ptr<AccountStore> openPostgresStore(const std::string& address, std::string& error,
                                                const PostgresPool& pool = {});

// `address` with its password (if any) replaced by "***", for logs and messages.
std::string redactedAddress(std::string_view address);

}  // namespace gridlark::server
