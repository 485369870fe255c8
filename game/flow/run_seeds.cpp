/*
 * Turns a date, an adventure start or a clock reading with a random number into the 32-bit seed of
 * a new run.
 */
#include "game/flow/run_seeds.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "game/rules/level.hpp"
#include "game/rules/rng.hpp"

namespace gridlark {

std::uint32_t dailySeed(std::string_view date) {
    std::string text = "gridlark-daily-";
    text += date;
    return hashText(std::string_view{text});
}

std::uint32_t adventureSeed(int level, std::int64_t start) {
    // Unsigned 32-bit arithmetic wraps exactly as the rule asks.
    const auto base = static_cast<std::uint32_t>(levelDef(level).seed);
    const auto count = static_cast<std::uint32_t>(start);
    return base * 31u + 7u + count * 104729u;
}

std::uint32_t classicSeed(double nowMs, double uniform) {
    // A clock below zero counts as 0. The step through 64 bits keeps the low half, because
    // converting a double above 2^32 straight to 32 bits is undefined.
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::max(0.0, nowMs)));
    const auto noise = static_cast<std::uint32_t>(std::floor(uniform * 1e9));
    return low ^ noise;
}

}  // namespace gridlark
