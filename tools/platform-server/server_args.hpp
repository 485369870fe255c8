#pragma once
// The command line of the platform test server: "--name value" options in
// any order.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gridlark::server {

struct ServerArgs {
    int port = 47810;        // 0: any free port
    std::string certFile;    // PEM server certificate (chain)
    std::string keyFile;     // PEM private key, unencrypted
    std::string root;        // folder of the season file, release documents, downloads
    std::string helloLog;    // file the usage reports are appended to
    std::string requestLog;  // optional: file every exchange is appended to
    std::string database;    // optional: PostgreSQL address of the accounts (none: SQLite)
    bool help = false;       // --help: print the usage and stop
};

// Either the parsed arguments or a message saying what is wrong with them.
struct ServerArgsOutcome {
    std::optional<ServerArgs> args;
    std::string error;
};

// `words` are the arguments after the program name.
ServerArgsOutcome parseServerArgs(std::span<const std::string_view> words);

std::string_view serverUsage();

}  // namespace gridlark::server
