#include "tools/platform-server/server_args.hpp"

#include <array>
#include <charconv>
#include <utility>

namespace gridlark::server {

namespace {

struct Option {
    std::string_view name;
    std::string ServerArgs::*field;  // null for --port
    bool required = true;
};

constexpr std::array<Option, 7> kOptions{{
    {"--port", nullptr, false},
    {"--cert", &ServerArgs::certFile},
    {"--key", &ServerArgs::keyFile},
    {"--root", &ServerArgs::root},
    {"--hello-log", &ServerArgs::helloLog},
    {"--request-log", &ServerArgs::requestLog, false},
    {"--database", &ServerArgs::database, false},
}};

const Option* findOption(std::string_view name) {
    for (const Option& option : kOptions) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

std::optional<int> parsePort(std::string_view text) {
    int port = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (port < 0 || port > 65535) return std::nullopt;
    return port;
}

ServerArgsOutcome failure(std::string message) { return {std::nullopt, std::move(message)}; }

// The first required option left empty, or an empty view when all are set.
std::string_view missingOption(const ServerArgs& args) {
    for (const Option& option : kOptions) {
        if (option.required && (args.*option.field).empty()) return option.name;
    }
    return {};
}

}  // namespace

ServerArgsOutcome parseServerArgs(std::span<const std::string_view> words) {
    ServerArgs args;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--help") {
            args.help = true;
            return {args, ""};
        }
        const Option* option = findOption(words[i]);
        if (option == nullptr) return failure("unknown argument " + std::string(words[i]));
        if (i + 1 == words.size()) return failure(std::string(words[i]) + " needs a value");
        std::string_view value = words[++i];
        if (option->field != nullptr) {
            args.*option->field = std::string(value);
        } else if (std::optional<int> port = parsePort(value)) {
            args.port = *port;
        } else {
            return failure("--port must be a number from 0 to 65535, not " + std::string(value));
        }
    }
    if (std::string_view missing = missingOption(args); !missing.empty()) {
        return failure(std::string(missing) + " is required");
    }
    return {args, ""};
}

std::string_view serverUsage() {
    return "usage: platform-server --cert FILE --key FILE --root DIR --hello-log FILE "
           "[--port N] [--request-log FILE] [--database ADDRESS]\n"
           "  HTTPS on 127.0.0.1:N (default 47810; 0 picks a free port).\n"
           "  --cert/--key  PEM certificate and unencrypted private key\n"
           "  --root        folder of the season file, release documents and downloads\n"
           "  --hello-log   file the usage reports are appended to, one JSON line each\n"
           "  --request-log file every request's method, path and status is appended to\n"
           "  --database    PostgreSQL address of the accounts (postgresql://user@host/db or\n"
           "                libpq key=value words); default: accounts/sync.sqlite under --root\n";
}

}  // namespace gridlark::server
