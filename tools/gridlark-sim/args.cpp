/*
 * Turns the words of a command line into a SimArgs, or into a message saying why it cannot.
 * parseArgs looks the first word up in kCommands, collect sorts the rest into a RawArgs by that
 * command's syntax, and readOptions picks the reader that checks the values and writes them into
 * the SimArgs. The steps run in that order and stop at the first non-empty Error, so the readers
 * can rely on options being accepted and unique. An option left out keeps its SimArgs default
 * unless the reader demands it.
 */
#include "tools/gridlark-sim/args.hpp"

#include <array>
#include <initializer_list>
#include <utility>
#include <vector>

#include "game/rules/level.hpp"
#include "game/rules/rng.hpp"
#include "tools/gridlark-sim/integer_text.hpp"

namespace gridlark::sim {

namespace {

struct CommandSyntax {
    std::string_view name;
    Command command;
    std::array<std::string_view, 4> options;  // the "--" options it accepts
    bool takesDate = false;                   // one positional word

    // Commands with fewer than four options leave empty views in the array; those places match
    // nothing.
    bool accepts(std::string_view option) const {
        for (std::string_view o : options) {
            if (!o.empty() && o == option) return true;
        }
        return false;
    }
};

constexpr std::array<CommandSyntax, 6> kCommands{{
    {"play", Command::Play, {"--mode", "--seed", "--level", "--limit"}},
    {"deal", Command::Deal, {"--mode", "--seed", "--level"}},
    {"daily-seed", Command::DailySeed, {}, true},
    {"adventure-seed", Command::AdventureSeed, {"--level", "--start"}},
    {"bench", Command::Bench, {"--games"}},
    {"demo", Command::Demo, {"--seed"}},
}};

// An empty text means no error.
using Error = std::string;

Error message(std::initializer_list<std::string_view> parts) {
    Error out;
    for (std::string_view p : parts) out += p;
    return out;
}

// The words after the command, sorted into options and positionals.
struct RawArgs {
    std::vector<std::pair<std::string_view, std::string_view>> options;
    std::vector<std::string_view> positionals;

    std::optional<std::string_view> get(std::string_view name) const {
        for (const auto& [key, value] : options) {
            if (key == name) return value;
        }
        return std::nullopt;
    }
};

const CommandSyntax* findCommand(std::string_view name) {
    for (const CommandSyntax& syntax : kCommands) {
        if (syntax.name == name) return &syntax;
    }
    return nullptr;
}

Error collect(const CommandSyntax& syntax, std::span<const std::string_view> words, RawArgs& raw) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (word.starts_with("--")) {
            if (!syntax.accepts(word))
                return message({"unknown option ", word, " for ", syntax.name});
            if (raw.get(word)) return message({"option ", word, " given twice"});
            if (i + 1 == words.size()) return message({"option ", word, " needs a value"});
            // The word after an option is its value whatever it looks like: in "--seed -5" the -5
            // is taken here, and the increment keeps the loop from seeing it again as a
            // positional.
            raw.options.emplace_back(word, words[++i]);
        } else if (syntax.takesDate && raw.positionals.empty()) {
            raw.positionals.push_back(word);
        } else {
            return message({"unexpected argument '", word, "'"});
        }
    }
    return {};
}

// A whole number of any length, reduced modulo 2^32 as the engine reduces seeds.
Error readSeed(const RawArgs& raw, std::string_view name, bool required, std::uint32_t& out) {
    const auto text = raw.get(name);
    // An absent optional seed leaves `out` untouched, so demo runs with the SimArgs default of 1.
    if (!text) return required ? message({"missing ", name}) : Error{};
    if (!reduceSeedText(*text, out)) return message({name, " needs an integer, not '", *text, "'"});
    return {};
}

// A count of at least `min`; values beyond 64 bits are clamped.
Error readCount(const RawArgs& raw, std::string_view name, std::int64_t min, std::int64_t& out) {
    const auto text = raw.get(name);
    if (!text) return {};
    const auto integer = splitInteger(*text);
    // Text that is no integer becomes min - 1, so the one range check below refuses it too: with
    // min 1, "abc" gives 0 and fails like a typed 0.
    const std::int64_t value = integer ? toInt64Clamped(*integer) : min - 1;
    if (value < min) {
        return message({name, " needs ", min == 0 ? "a non-negative" : "a positive",
                        " integer, not '", *text, "'"});
    }
    out = value;
    return {};
}

// A level index; `allowNone` also lets -1 through (classic and daily ignore it).
Error readLevel(const RawArgs& raw, bool allowNone, int& out) {
    const auto text = raw.get("--level");
    if (!text) return allowNone ? Error{} : Error{"missing --level (0..59)"};
    const auto integer = splitInteger(*text);
    // -2 lies below both possible lower bounds, so text that is no integer is refused even where
    // -1 is let through.
    const std::int64_t value = integer ? toInt64Clamped(*integer) : -2;
    const std::int64_t lowest = allowNone ? -1 : 0;
    if (value < lowest || value >= kLevelCount) {
        return message({"--level must be 0..59, not '", *text, "'"});
    }
    // The range check has to come before the narrowing: 4294967296 is refused above, whereas cast
    // first to a 32-bit int it would become 0 and pass.
    out = static_cast<int>(value);
    return {};
}

Error readRun(const RawArgs& raw, SimArgs& args) {
    const auto modeText = raw.get("--mode");
    if (!modeText) return "missing --mode";
    const auto mode = parseMode(*modeText);
    if (!mode) return message({"unknown mode '", *modeText, "' (classic, daily or adventure)"});
    args.mode = *mode;
    if (Error e = readSeed(raw, "--seed", true, args.seed); !e.empty()) return e;
    const bool adventure = args.mode == Mode::Adventure;
    if (Error e = readLevel(raw, !adventure, args.level); !e.empty()) return e;
    // Classic and daily have a given level checked and then dropped: "--level 12" ends as -1,
    // while "--level -7" is still an error.
    if (!adventure) args.level = -1;
    return readCount(raw, "--limit", 0, args.limit);
}

Error readDailySeed(const RawArgs& raw, SimArgs& args) {
    if (raw.positionals.empty()) return "missing date (YYYY-MM-DD)";
    const std::string_view date = raw.positionals.front();
    if (!isDateKey(date)) return message({"bad date '", date, "' (YYYY-MM-DD)"});
    args.date = date;
    return {};
}

Error readAdventureSeed(const RawArgs& raw, SimArgs& args) {
    if (Error e = readLevel(raw, false, args.level); !e.empty()) return e;
    const auto text = raw.get("--start");
    if (!text) return "missing --start";
    const auto integer = splitInteger(*text);
    // Sign and zero are judged on the text, before any reduction, so a count of any length can be
    // examined; "-0" is refused for its sign and "000" as zero.
    if (!integer || integer->negative || integer->isZero()) {
        return message({"--start needs an integer of at least 1, not '", *text, "'"});
    }
    // Only the digits are passed on, since the sign is plus or absent by now. The stored start is
    // the remainder modulo 2^32, so it can be 0 although the typed count cannot: 4294967296 gives
    // 0.
    std::uint32_t wrapped = 0;
    if (!reduceSeedText(integer->digits, wrapped))
        return message({"--start cannot use '", *text, "'"});
    args.start = wrapped;
    return {};
}

Error readOptions(const RawArgs& raw, SimArgs& args) {
    switch (args.command) {
        case Command::Play:
        case Command::Deal:
            return readRun(raw, args);
        case Command::DailySeed:
            return readDailySeed(raw, args);
        case Command::AdventureSeed:
            return readAdventureSeed(raw, args);
        case Command::Bench:
            return readCount(raw, "--games", 1, args.games);
        case Command::Demo:
            return readSeed(raw, "--seed", false, args.seed);
    }
    return "unknown command";
}

// Both characters must already be known to be digits: '1' and '2' give 1 * 10 + 2 = 12, which lies
// in 1..12.
bool twoDigitsIn(std::string_view text, int lo, int hi) {
    const int value = (text[0] - '0') * 10 + (text[1] - '0');
    return value >= lo && value <= hi;
}

}  // namespace

bool isDateKey(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    // Month and day are range-checked separately, so the day's upper bound is 31 in every month.
    return twoDigitsIn(text.substr(5, 2), 1, 12) && twoDigitsIn(text.substr(8, 2), 1, 31);
}

ParseOutcome parseArgs(std::span<const std::string_view> words) {
    if (words.empty()) return {std::nullopt, "missing command"};
    const CommandSyntax* syntax = findCommand(words.front());
    if (syntax == nullptr)
        return {std::nullopt, message({"unknown command '", words.front(), "'"})};
    RawArgs raw;
    SimArgs args;
    args.command = syntax->command;
    Error error = collect(*syntax, words.subspan(1), raw);
    if (error.empty()) error = readOptions(raw, args);
    // On failure the half-filled args is dropped, so the outcome holds either arguments or a
    // message, never both.
    if (!error.empty()) return {std::nullopt, std::move(error)};
    return {std::move(args), {}};
}

std::string_view usageText() {
    // The 400 repeats the default of SimArgs::limit, and 0..59 the range readLevel takes from
    // kLevelCount; they are plain text here and must be changed together with them.
    return "usage:\n"
           "  gridlark-sim play --mode classic|daily|adventure --seed S [--level L] [--limit N]\n"
           "  gridlark-sim deal --mode classic|daily|adventure --seed S [--level L]\n"
           "  gridlark-sim daily-seed YYYY-MM-DD\n"
           "  gridlark-sim adventure-seed --level L --start K\n"
           "  gridlark-sim bench [--games N]\n"
           "  gridlark-sim demo [--seed S]\n"
           "S is any integer (taken modulo 2^32); adventure needs --level 0..59;\n"
           "N is a non-negative move limit (default 400) or a positive game count;\n"
           "K counts adventure starts from 1.\n";
}

}  // namespace gridlark::sim
