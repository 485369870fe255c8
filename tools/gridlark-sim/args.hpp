#pragma once
// The command line of gridlark-sim: one command word followed by options
// ("--name value", any order) and, for daily-seed, the date.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "game/rules/game.hpp"

namespace gridlark::sim {

enum class Command { Play, Deal, DailySeed, AdventureSeed, Bench, Demo };

struct SimArgs {
    Command command = Command::Play;
    Mode mode = Mode::Classic;
    std::uint32_t seed = 1;     // already reduced to 32 bits
    int level = -1;             // 0..59 in adventure, -1 otherwise
    std::int64_t limit = 400;   // play: the bot's move limit
    std::int64_t games = 1000;  // bench: games to play
    std::int64_t start = 1;     // adventure-seed: the start count modulo 2^32
    std::string date;           // daily-seed: YYYY-MM-DD
};

// Either the parsed arguments or a message saying what is wrong with them.
struct ParseOutcome {
    std::optional<SimArgs> args;
    std::string error;
};

// `words` are the arguments after the program name.
ParseOutcome parseArgs(std::span<const std::string_view> words);

// A YYYY-MM-DD day key: digits, month 01..12, day 01..31.
bool isDateKey(std::string_view text);

// The usage summary printed with every argument error.
std::string_view usageText();

}  // namespace gridlark::sim
