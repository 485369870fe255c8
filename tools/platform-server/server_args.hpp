#pragma once
// The settings of the platform server: "--name value" options in any order, and optionally a
// settings file (--config FILE) holding one JSON object whose keys are the same names without
// the dashes, e.g. {"cert": "server.crt", "port": 8443, "rate": 2}. Options on the command line
// override the file's.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gridlark::server {

struct ServerArgs {
    int port = 47810;        // 0: any free port
    std::string certFile;    // PEM server certificate (chain)
    std::string keyFile;     // PEM private key, unencrypted
    std::string root;        // folder of the season file, release documents, downloads
    std::string helloLog;    // file the usage reports are appended to
    std::string requestLog;  // optional: file every exchange is appended to
    std::string logFile;     // optional: file the server's events go to (none: standard error)
    std::string database;    // optional: PostgreSQL address of the accounts (none: SQLite)
    bool help = false;       // --help: print the usage and stop
    // --test-hooks: status and delivery files in the root make answers fail or misbehave, for
    // the tests of clients. Off unless given.
    bool testHooks = false;

    std::string config;                 // the settings file read, if any
    std::string address = "127.0.0.1";  // the address to listen on (IPv4 or IPv6 literal)
    // Where /healthz and /metrics are served, in plain HTTP: the machine itself by default.
    // The port defaults to kMetricsPort, or to any free one when `port` is 0.
    std::string metricsAddress = "127.0.0.1";
    int metricsPort = -1;

    // What one client may do. A client is the peer address of its connection, or, for a
    // connection from one of `trustedProxies`, the address that proxy names in
    // X-Forwarded-For.
    double requestSeconds = 5;   // a request's TLS handshake, head and body, in total
    double idleSeconds = 5;      // a kept-alive connection with no request in sight
    int maxConnections = 16;     // open connections per client address (proxies exempt)
    double rate = 2;             // sync and usage requests per second per client (0: no limit)
    double burst = 20;           // how many of them may come at once
    double newAccountCost = 10;  // requests' worth a sync that creates an account costs
    std::vector<std::string> trustedProxies;
    // At SIGTERM, how long the requests under way may take to finish before they are cut.
    double stopGraceSeconds = 10;
    // Connections the kernel completes and queues before the server takes them.
    int backlog = 1024;
    // Requests one kept-alive connection may carry; the answer to the last closes it.
    int keepAliveRequests = 1000;
    // Connections served at once, each on a thread; as many more may wait for a thread, and
    // one beyond those is refused.
    int connectionThreads = 1024;

    // The PostgreSQL connections of this process (see PostgresPool): at most `dbConnections`
    // open; a request waits at most `dbWaitSeconds` (no longer than `requestSeconds`) for one;
    // one unused for `dbIdleSeconds` is closed; every statement is limited to
    // `dbStatementSeconds`, and its wait for an account's row to `dbLockSeconds`.
    int dbConnections = 10;
    double dbWaitSeconds = 2;
    double dbIdleSeconds = 60;
    double dbStatementSeconds = 5;
    double dbLockSeconds = 3;
};

inline constexpr int kMetricsPort = 47811;

// Either the parsed arguments or a message saying what is wrong with them.
struct ServerArgsOutcome {
    std::optional<ServerArgs> args;
    std::string error;
    std::string detail;  // where in the settings file the error is, when that is known
};

// The text of a file, or nothing when it cannot be read.
using ReadFile = std::function<std::optional<std::string>(const std::string& path)>;
std::optional<std::string> readWholeFile(const std::string& path);

// `words` are the arguments after the program name; `readFile` reads the --config file.
ServerArgsOutcome parseServerArgs(std::span<const std::string_view> words,
                                  const ReadFile& readFile = readWholeFile);

std::string_view serverUsage();

}  // namespace gridlark::server
