/*
 * Builds one ServerArgs from the command line and an optional JSON settings file, or gives a
 * message about the first thing wrong. The table kOptions drives both sources: a row ties an
 * option's name to the member it sets and the range it allows, and values from either source end
 * in the same checks. parseServerArgs first walks the words, then loads the file, then applies the
 * command line's values over it. Required settings and the default metrics port come last, because
 * they depend on the merged result.
 */
#include "tools/platform-server/server_args.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <utility>

#include "tools/platform-server/client_limits.hpp"

namespace gridlark::server {

namespace {

enum class Kind {
    text,    // any string
    port,    // a whole number from 0 to 65535
    count,   // a whole number from `low` to `high`
    number,  // a number from `low` to `high`, fractions allowed
    list,    // comma-separated on the command line, a JSON array of strings in the file
};

// One row of the option table. The kind decides which of the three member pointers is followed:
// text for Kind::text, count for port and count, number for Kind::number. A list follows none,
// since setProxies writes its member directly. A row whose kind and pointer disagree would go
// through a null member pointer.
struct Option {
    std::string_view name;  // without the dashes: also its key in the settings file
    Kind kind = Kind::text;
    std::string ServerArgs::*text = nullptr;
    double ServerArgs::*number = nullptr;
    int ServerArgs::*count = nullptr;
    // The limits are inclusive and are read for count and number alone; a port has its range fixed
    // in apply.
    double low = 0;
    double high = 0;
    // Works for text rows only, because missingOption looks for an empty string through the text
    // pointer.
    bool required = false;
};

constexpr double kMaxSeconds = 3600;
constexpr double kMaxAmount = 1e6;
constexpr double kMinRate = 0.001;  // a request a quarter of an hour

// The size must equal the number of rows. One row too many does not compile; one too few leaves a
// row with an empty name, which the bare word "--" would match. Fields are given by position, so a
// new field in Option belongs at the end, with a default.
const std::array<Option, 28> kOptions{{
    {"port", Kind::port, nullptr, nullptr, &ServerArgs::port},
    {"cert", Kind::text, &ServerArgs::certFile, nullptr, nullptr, 0, 0, true},
    {"key", Kind::text, &ServerArgs::keyFile, nullptr, nullptr, 0, 0, true},
    {"root", Kind::text, &ServerArgs::root, nullptr, nullptr, 0, 0, true},
    {"hello-log", Kind::text, &ServerArgs::helloLog, nullptr, nullptr, 0, 0, true},
    {"request-log", Kind::text, &ServerArgs::requestLog},
    {"log", Kind::text, &ServerArgs::logFile},
    {"address", Kind::text, &ServerArgs::address},
    {"metrics-address", Kind::text, &ServerArgs::metricsAddress},
    {"metrics-port", Kind::port, nullptr, nullptr, &ServerArgs::metricsPort},
    {"database", Kind::text, &ServerArgs::database},
    {"request-timeout", Kind::number, nullptr, &ServerArgs::requestSeconds, nullptr, 0.1,
     kMaxSeconds},
    {"idle-timeout", Kind::number, nullptr, &ServerArgs::idleSeconds, nullptr, 0.1, kMaxSeconds},
    {"max-connections", Kind::count, nullptr, nullptr, &ServerArgs::maxConnections, 1, 100000},
    {"rate", Kind::number, nullptr, &ServerArgs::rate, nullptr, 0, kMaxAmount},
    {"burst", Kind::number, nullptr, &ServerArgs::burst, nullptr, 1, kMaxAmount},
    {"new-account-cost", Kind::number, nullptr, &ServerArgs::newAccountCost, nullptr, 1,
     kMaxAmount},
    {"trusted-proxy", Kind::list},
    {"stop-grace", Kind::number, nullptr, &ServerArgs::stopGraceSeconds, nullptr, 0, kMaxSeconds},
    {"backlog", Kind::count, nullptr, nullptr, &ServerArgs::backlog, 1, 65535},
    {"keep-alive-requests", Kind::count, nullptr, nullptr, &ServerArgs::keepAliveRequests, 1,
     1000000},
    {"connection-threads", Kind::count, nullptr, nullptr, &ServerArgs::connectionThreads, 1,
     100000},
    {"db-connections", Kind::count, nullptr, nullptr, &ServerArgs::dbConnections, 1, 1000},
    {"db-wait", Kind::number, nullptr, &ServerArgs::dbWaitSeconds, nullptr, 0.01, kMaxSeconds},
    {"db-idle", Kind::number, nullptr, &ServerArgs::dbIdleSeconds, nullptr, 0.1, kMaxSeconds},
    {"db-statement-timeout", Kind::number, nullptr, &ServerArgs::dbStatementSeconds, nullptr, 0.01,
     kMaxSeconds},
    {"db-lock-timeout", Kind::number, nullptr, &ServerArgs::dbLockSeconds, nullptr, 0.01,
     kMaxSeconds},
    {"config", Kind::text, &ServerArgs::config},
}};

// Names are compared exactly, case included. The pointer returned stays good for the whole run
// because the table is static, which lets parseServerArgs hold on to it between its two passes.
const Option* findOption(std::string_view name) {
    for (const Option& option : kOptions) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

// Succeeds only when the whole text is one number within the limits. "80x" fails because parsing
// stops at the x, "+80" and " 80" fail because from_chars takes neither a plus sign nor leading
// space, and a value too large for Number comes back as an error rather than wrapped.
template <typename Number>
std::optional<Number> parseWhole(std::string_view text, Number low, Number high) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::optional<double> parseNumber(std::string_view text, double low, double high) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan". NaN is neither below low nor above high, so without
    // the isfinite test it would pass as being in range. Exponents are accepted: "1e3" is 1000.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        !std::isfinite(value) || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// Stream output drops trailing zeros, so 0.1 reads "0.1" where std::to_string would give
// "0.100000". It keeps six significant digits, so 1000000 comes out as "1e+06".
std::string formatNumber(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::vector<std::string> splitList(std::string_view text) {
    std::vector<std::string> items;
    // Each round takes the text up to the next comma, trims spaces and drops the item if nothing
    // is left: "a, ,b," gives "a" and "b".
    while (!text.empty()) {
        std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (!item.empty()) items.emplace_back(item);
        // Without a comma, substr has already taken all the remaining text, and comma + 1 would
        // wrap to 0 and loop forever.
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

// Sets the trusted proxies; a message naming `label` when one is no address or range.
std::string setProxies(const std::string& label, std::vector<std::string> items, ServerArgs& args) {
    // Every item is checked before the assignment below, so one bad item leaves the earlier list
    // as it was.
    for (const std::string& item : items) {
        if (!AddressRange::parse(item)) {
            return label + ": " + item +
                   " is not an IP address or range such as 10.0.0.0/8 (host names are not "
                   "looked up)";
        }
    }
    // The list is replaced, not extended: proxies given on the command line displace those from
    // the settings file.
    args.trustedProxies = std::move(items);
    return {};
}

// Sets `option` from its textual value; a message naming `label` when the value is unfit.
std::string apply(const Option& option, const std::string& label, std::string_view value,
                  ServerArgs& args) {
    // In every branch an empty string means success, and the member is written only after its
    // value has passed.
    switch (option.kind) {
        case Kind::text:
            // Any string is taken, an empty one too; for a required option missingOption catches
            // that afterwards.
            args.*option.text = std::string(value);
            return {};
        case Kind::list:
            return setProxies(label, splitList(value), args);
        case Kind::port:
            if (auto port = parseWhole<int>(value, 0, 65535)) {
                args.*option.count = *port;
                return {};
            }
            return label + " must be a number from 0 to 65535, not " + std::string(value);
        case Kind::count:
            // The table holds its limits as doubles; those of the count rows are whole numbers
            // that fit an int, so the casts lose nothing.
            if (auto count = parseWhole<int>(value, static_cast<int>(option.low),
                                             static_cast<int>(option.high))) {
                args.*option.count = *count;
                return {};
            }
            return label + " must be a whole number from " + formatNumber(option.low) + " to " +
                   formatNumber(option.high) + ", not " + std::string(value);
        case Kind::number:
            if (auto number = parseNumber(value, option.low, option.high)) {
                // A rate so low that a spent bucket would take ages to refill is a mistake.
                if (option.number == &ServerArgs::rate && *number > 0 && *number < kMinRate) {
                    // 0.0005 lies within the row's own range of 0 to 1e6 and is refused here,
                    // while 0 passes because it means no limit.
                    return label + " must be 0 (no limit) or from " + formatNumber(kMinRate) +
                           " to " + formatNumber(option.high) + ", not " + std::string(value);
                }
                args.*option.number = *number;
                return {};
            }
            return label + " must be a number from " + formatNumber(option.low) + " to " +
                   formatNumber(option.high) + ", not " + std::string(value);
    }
    return {};
}

// Sets `option` from a settings file's value, whose JSON type must fit the option.
std::string applyJson(const Option& option, const std::string& label, const nlohmann::json& value,
                      ServerArgs& args) {
    // Checks the JSON type here and leaves the range to apply, so a file and a command line share
    // the same limits. The type test precedes each get, which would throw on a mismatch.
    switch (option.kind) {
        case Kind::text:
            if (!value.is_string()) return label + " must be a string";
            return apply(option, label, value.get<std::string>(), args);
        case Kind::list: {
            if (!value.is_array()) return label + " must be a list of addresses";
            std::vector<std::string> items;
            for (const nlohmann::json& item : value) {
                // An empty string in the array is an error, unlike an empty item between commas on
                // the command line, which splitList drops.
                if (!item.is_string() || item.get<std::string>().empty()) {
                    return label + " must be a list of addresses";
                }
                items.push_back(item.get<std::string>());
            }
            return setProxies(label, std::move(items), args);
        }
        case Kind::port:
        case Kind::count:
        case Kind::number:
            if (!value.is_number()) return label + " must be a number, not " + value.dump();
            // The number goes back to text and through the same parsers. For a port or count this
            // means it must be written as a whole number: 8080 passes, while 8080.0 and 1e3 are
            // held as floating point, print with a decimal point and are refused.
            return apply(option, label, value.dump(), args);
    }
    return {};
}

ServerArgsOutcome failure(std::string message) { return {std::nullopt, std::move(message), ""}; }

// Reads a settings file's structure before its values: where a syntax error is, and a key
// given twice in one object (a JSON reader would keep one of the two without a word).
class SettingsShape final : public nlohmann::json_sax<nlohmann::json> {
public:
    // Keeps a view, so the text must outlive this object.
    explicit SettingsShape(std::string_view text) : text_(text) {}

    // Where and what the syntax error is ("line 3, column 9: ..."), or empty.
    const std::string& syntaxError() const { return syntaxError_; }
    // A key given twice, or empty.
    const std::string& repeatedKey() const { return repeatedKey_; }

    // Values do not matter to this pass; returning true tells the parser to go on.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        // Each object gets its own set, so the same key in two different objects is no repeat.
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& key) override {
        // insert reports false for a key already in the innermost object. Only the first repeat is
        // kept, and parsing goes on so that a later syntax error is still found.
        if (!keys_.back().insert(key).second && repeatedKey_.empty()) repeatedKey_ = key;
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception&) override {
        // `position` counts the characters read, the offending token included (and the end
        // of the text, when that is what came too soon): the error is placed at the token's
        // first character.
        const bool atEnd = position > text_.size();
        // At least one character is stepped back, even for an empty token.
        const std::size_t length = std::max<std::size_t>(token.size(), 1);
        // The positions are unsigned, so a token longer than the characters read gives 0 instead
        // of wrapping round.
        const std::size_t at = atEnd ? text_.size() : position >= length ? position - length : 0;
        const std::string_view before = text_.substr(0, at);
        const std::size_t line = 1 + std::count(before.begin(), before.end(), '\n');
        const std::size_t lineStart = before.rfind('\n');
        // Lines and columns count from 1, columns in bytes. With position 12 and a token of 3, at
        // is 9; if the only newline before it is at index 4, the line is 2 and the column is 9 - 5
        // + 1 = 5.
        const std::size_t column =
            at - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
        syntaxError_ = "line " + std::to_string(line) + ", column " + std::to_string(column) +
                       ": " +
                       (atEnd ? std::string("the text ends too soon")
                              : "unexpected " + nlohmann::json(token).dump());
        // Returning false ends the parse; the message is already stored.
        return false;
    }

private:
    std::string_view text_;
    // One set of keys for each object now open, the innermost last.
    std::vector<std::set<std::string>> keys_;
    std::string syntaxError_;
    std::string repeatedKey_;
};

// The settings file's values into `args`; a message when the file cannot be used, with
// `detail` saying where in it when that is known.
std::string readConfig(const std::string& file, const ReadFile& readFile, ServerArgs& args,
                       std::string& detail) {
    std::optional<std::string> text = readFile(file);
    if (!text) return "--config " + file + " cannot be read";
    SettingsShape shape(*text);
    // The result is not needed: the shape holds what went wrong. A syntax error is looked at
    // first, so it is the one reported when the file also repeats a key.
    nlohmann::json::sax_parse(*text, &shape);
    if (!shape.syntaxError().empty()) {
        detail = shape.syntaxError();
        return file + ": not a JSON object of settings";
    }
    if (!shape.repeatedKey().empty()) {
        return file + ": \"" + shape.repeatedKey() + "\" is given twice";
    }
    // The second pass builds the values. The false turns exceptions off, so a failure shows as a
    // discarded value. Text that is good JSON but no object, such as [1], gets through the first
    // pass and is refused here.
    nlohmann::json settings = nlohmann::json::parse(*text, nullptr, false);
    if (settings.is_discarded() || !settings.is_object()) {
        return file + ": not a JSON object of settings";
    }
    // nlohmann::json keeps its keys sorted, so with several bad settings the message names the
    // first by key, not by place in the file.
    for (const auto& [key, value] : settings.items()) {
        const Option* option = findOption(key);
        // A settings file cannot name another one, so there is no chain or cycle of files to
        // follow.
        if (option == nullptr || option->name == "config") {
            return file + ": unknown setting \"" + key + "\"";
        }
        // Settings before a bad one have already reached args by now; parseServerArgs hands out no
        // args after an error, so a half-filled result does not escape.
        if (std::string error = applyJson(*option, file + ": " + key, value, args);
            !error.empty()) {
            return error;
        }
    }
    return {};
}

// The first required setting left empty, or an empty view when all are set.
std::string_view missingOption(const ServerArgs& args) {
    // Table order decides which name is reported when several are missing: "cert" comes before
    // "key".
    for (const Option& option : kOptions) {
        if (option.required && (args.*option.text).empty()) return option.name;
    }
    return {};
}

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path) {
    // Binary mode keeps line ends as they are in the file on every platform.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The extra parentheses around the first iterator matter: without them this line would declare
    // a function. An empty file gives an empty string, not nullopt.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

ServerArgsOutcome parseServerArgs(std::span<const std::string_view> words,
                                  const ReadFile& readFile) {
    ServerArgs args;
    // The command line is read twice: first for its shape and the settings file, whose values
    // go in first, then for its values, which override the file's.
    std::vector<std::pair<const Option*, std::string_view>> given;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Returns at once, before the settings file is read or required options are checked, so
        // --help works alone. An unknown argument ahead of it is still reported first.
        if (words[i] == "--help") {
            args.help = true;
            return {args, "", ""};
        }
        // Only on the command line: a settings file is for running the server for real.
        if (words[i] == "--test-hooks") {
            args.testHooks = true;
            continue;
        }
        // A word without leading dashes gets a null option and is refused as unknown, just like a
        // misspelled name.
        const Option* option =
            words[i].starts_with("--") ? findOption(words[i].substr(2)) : nullptr;
        if (option == nullptr) return failure("unknown argument " + std::string(words[i]));
        if (i + 1 == words.size()) return failure(std::string(words[i]) + " needs a value");
        // The next word is the value whatever it looks like: "--root --help" sets root to
        // "--help". The increment skips it in the loop. The views kept here point into the
        // caller's words.
        given.emplace_back(option, words[++i]);
        // Taken now because the file must be loaded before any other value is applied; if --config
        // is repeated, the last one counts.
        if (option->name == "config") args.config = std::string(words[i]);
    }
    if (!args.config.empty()) {
        std::string detail;
        if (std::string error = readConfig(args.config, readFile, args, detail); !error.empty()) {
            return {std::nullopt, error, detail};
        }
    }
    // Applied in the order given, so the last value of a repeated option stays. Each one is still
    // checked, and a bad earlier value fails even if a good one follows.
    for (const auto& [option, value] : given) {
        std::string label = "--" + std::string(option->name);
        if (std::string error = apply(*option, label, value, args); !error.empty()) {
            return failure(error);
        }
    }
    // Checked after both sources are merged, so a required option may come from the settings file
    // alone.
    if (std::string_view missing = missingOption(args); !missing.empty()) {
        return failure("--" + std::string(missing) + " is required");
    }
    // A negative port means it was not set, since apply accepts only 0 to 65535. This has to wait
    // for the final port: with port 0 the metrics port becomes 0 as well, otherwise kMetricsPort.
    // An explicit 0 is kept.
    if (args.metricsPort < 0) args.metricsPort = args.port == 0 ? 0 : kMetricsPort;
    return {args, "", ""};
}

// The defaults and option names in this text are written by hand, not drawn from kOptions or
// ServerArgs, so a change there needs the same change here.
std::string_view serverUsage() {
    return "usage: platform-server --cert FILE --key FILE --root DIR --hello-log FILE "
           "[--port N] [--request-log FILE] [--config FILE] [OPTION VALUE]...\n"
           "  HTTPS on ADDRESS:N (default 127.0.0.1:47810; port 0 picks a free port).\n"
           "  --cert/--key  PEM certificate and unencrypted private key\n"
           "  --root        folder of the season file, release documents and downloads\n"
           "  --hello-log   file the usage reports are appended to, one JSON line each\n"
           "  --request-log file every request's method, path and status is appended to\n"
           "  --log         file the server's events go to, one JSON line each (default:\n"
           "                standard error)\n"
           "  --config      JSON file of settings named as these options without the dashes;\n"
           "                options given here override it\n"
           "  --address     address to listen on, IPv4 or IPv6 (default 127.0.0.1)\n"
           "  --metrics-address A  where /healthz and /metrics are served over HTTP\n"
           "                       (default 127.0.0.1)\n"
           "  --metrics-port N     their port (47811; with --port 0, a free one)\n"
           "  --database    PostgreSQL address of the accounts (postgresql://user@host/db or\n"
           "                libpq key=value words); default: accounts/sync.sqlite under --root\n"
           "  --request-timeout S  seconds for a request's handshake, head and body (5)\n"
           "  --idle-timeout S     seconds a kept-alive connection may wait idle (5)\n"
           "  --max-connections N  open connections per client address (16)\n"
           "  --rate R             sync and usage requests per second per client (2; 0: no "
           "limit)\n"
           "  --burst B            how many of those may come at once (20)\n"
           "  --new-account-cost C requests' worth a sync creating an account costs (10)\n"
           "  --trusted-proxy A,B  reverse proxies whose X-Forwarded-For names the client\n"
           "  --stop-grace S       at SIGTERM, how long requests under way may take to\n"
           "                       finish before they are cut (10)\n"
           "  --backlog N          connections queued before the server takes them (1024)\n"
           "  --keep-alive-requests N  requests one kept-alive connection may carry (1000)\n"
           "  --connection-threads N   connections served at once (1024); as many more may\n"
           "                       wait, and one beyond those is refused\n"
           "  --test-hooks         for tests only: status and delivery files in --root\n"
           "                       change the answers (see platform_routes.hpp)\n"
           "  PostgreSQL (with --database), per process:\n"
           "  --db-connections N   most connections open at once (10)\n"
           "  --db-wait S          longest wait for a free connection, then 503 (2; at\n"
           "                       most --request-timeout)\n"
           "  --db-idle S          a connection unused this long is closed (60)\n"
           "  --db-statement-timeout S  longest a statement may run (5)\n"
           "  --db-lock-timeout S  longest a sync waits for its account's row (3)\n";
}

}  // namespace gridlark::server
