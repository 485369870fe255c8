#pragma once
// The accounts in one SQLite file (WAL mode), the default back end: nothing to run beside the
// server. Every transaction is an immediate one, so it holds the whole file from its first
// read: two syncs, in one process or in two over the same file, run one after the other.
// The syncs of one process take turns at one connection, whose statements are prepared once.

#include <filesystem>
#include <memory>
#include <string>

#include "tools/platform-server/account_store.hpp"

namespace gridlark::server {

// The schema version this server writes; a file of a later one is refused.
inline constexpr int kSqliteSchemaVersion = 3;

// Opens (creating when missing) the file and brings its tables to the current version; null
// with `error` set when that fails.
std::unique_ptr<AccountStore> openSqliteStore(const std::filesystem::path& file,
                                              std::string& error);

}  // namespace gridlark::server
