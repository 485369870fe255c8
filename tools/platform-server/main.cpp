// platform-server: the platform server, and the local stand-in the tests run. HTTPS on the
// configured address (127.0.0.1 by default); see platform_routes.hpp for what it serves and
// server_args.hpp for its settings.

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/platform-server/https_server.hpp"
#include "tools/platform-server/platform_routes.hpp"
#include "tools/platform-server/postgres_store.hpp"
#include "tools/platform-server/server_args.hpp"

namespace {

using gridlark::server::AccountStore;
using gridlark::server::addOperatorPages;
using gridlark::server::addPlatformRoutes;
using gridlark::server::CrossOrigin;
using gridlark::server::EventLog;
using gridlark::server::FolderFiles;
using gridlark::server::JsonLineFile;
using gridlark::server::LogLevel;
using gridlark::server::Metrics;
using gridlark::server::parseServerArgs;
using gridlark::server::PlatformState;
using gridlark::server::PostgresPool;
using gridlark::server::redactedAddress;
using gridlark::server::Router;
using gridlark::server::ServerArgs;
using gridlark::server::ServerArgsOutcome;
using gridlark::server::serverUsage;
using gridlark::server::SyncAccounts;

void print(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

int usageError(std::string_view message) {
    print(stderr, "platform-server: ");
    print(stderr, message);
    print(stderr, "\n");
    print(stderr, serverUsage());
    return 2;
}

bool canAppendTo(const std::string& file) {
    return static_cast<bool>(std::ofstream(file, std::ios::binary | std::ios::app));
}

// A message saying why the folder or a log file cannot be used, or empty.
std::string_view checkPaths(const ServerArgs& args) {
    std::error_code error;
    if (!std::filesystem::is_directory(args.root, error)) return "--root is not a folder";
    if (!canAppendTo(args.helloLog)) return "--hello-log cannot be written";
    if (!args.requestLog.empty() && !canAppendTo(args.requestLog)) {
        return "--request-log cannot be written";
    }
    if (!args.logFile.empty() && !canAppendTo(args.logFile)) return "--log cannot be written";
    return {};
}

// The accounts in the PostgreSQL database of --database, or else in a SQLite file in a folder
// of their own under the root, where no download route reaches them. `database` is set to
// the PostgreSQL store, whose connections the operator's pages show.
std::unique_ptr<SyncAccounts> openAccounts(const ServerArgs& args, AccountStore*& database,
                                           std::string& error) {
    if (!args.database.empty()) {
        if (sodium_init() < 0) {
            error = "libsodium could not start";
            return nullptr;
        }
        // A sync that cannot get a connection is answered within the request's own time.
        PostgresPool pool{args.dbConnections, std::min(args.dbWaitSeconds, args.requestSeconds),
                          args.dbIdleSeconds, args.dbStatementSeconds, args.dbLockSeconds};
        std::unique_ptr<AccountStore> store = openPostgresStore(args.database, error, pool);
        if (!store) {
            error = "(" + redactedAddress(args.database) + ") " + error;
            return nullptr;
        }
        database = store.get();
        return std::make_unique<SyncAccounts>(std::move(store));
    }
    std::filesystem::path accountsDir = std::filesystem::path(args.root) / "accounts";
    std::filesystem::path file = accountsDir / "sync.sqlite";
    // The accounts are the server's alone: a new folder and file are made readable by their
    // owner only (SQLite gives its -wal and -shm files the mode of the database file).
    std::error_code ignored;
    if (std::filesystem::create_directories(accountsDir, ignored)) {
        std::filesystem::permissions(accountsDir, std::filesystem::perms::owner_all, ignored);
    }
    if (int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) {
        ::close(fd);
    }
    return SyncAccounts::open(file, error);
}

}  // namespace

int main(int argc, char** argv) {
    // Before the database's threads start, so that a stop signal reaches only the server's
    // watcher, which drains the requests under way.
    gridlark::server::holdStopSignals();
    std::vector<std::string_view> words(argv + 1, argv + argc);
    ServerArgsOutcome parsed = parseServerArgs(words);
    if (!parsed.args) {
        return usageError(parsed.detail.empty() ? parsed.error
                                                : parsed.error + " (" + parsed.detail + ")");
    }
    const ServerArgs& args = *parsed.args;
    if (args.help) {
        print(stdout, serverUsage());
        return 0;
    }
    if (std::string_view problem = checkPaths(args); !problem.empty()) return usageError(problem);

    JsonLineFile logFile =
        args.logFile.empty() ? JsonLineFile::standardError() : JsonLineFile(args.logFile);
    EventLog log(logFile);

    std::string openError;
    AccountStore* database = nullptr;
    std::unique_ptr<SyncAccounts> accounts = openAccounts(args, database, openError);
    if (!accounts) {
        log.write(LogLevel::error, "cannot start",
                  {{"reason", "cannot open the accounts database: " + openError}});
        return 1;
    }
    PlatformState state{FolderFiles(args.root, args.testHooks), JsonLineFile(args.helloLog),
                        accounts.get()};
    Router router;
    addPlatformRoutes(router, state);

    Metrics metrics;
    SyncAccounts* syncAccounts = accounts.get();
    metrics.countAccountsWith([syncAccounts] { return syncAccounts->accountCount(); });
    if (database != nullptr)
        metrics.watchDatabase([database] { return database->connectionUse(); });
    Router operatorPages(CrossOrigin::none);
    addOperatorPages(operatorPages, metrics, [syncAccounts] { return syncAccounts->reachable(); });

    std::unique_ptr<JsonLineFile> requestLog;
    if (!args.requestLog.empty()) requestLog = std::make_unique<JsonLineFile>(args.requestLog);
    // A stop's grace over: the syncs still waiting on the database are cancelled.
    auto cutShort = [database] {
        if (database != nullptr) database->cancelRunning();
    };
    return serveHttps(args, {router, operatorPages, requestLog.get(), log, metrics, cutShort});
}
