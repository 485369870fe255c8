#pragma once
// A run snapshot as stored inside the save document, and back.
//
// Writing keeps the stored key order (v, mode, level, day, cells, tray, score,
// streak, moves, gems, rng). Reading is strict: anything that restore could
// not take, or that names no real mode or level, is refused as a whole, so a
// damaged stored run is dropped rather than half-resumed.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "game/rules/game.hpp"

namespace gridlark {

// The largest counter or generator value a stored run may hold (2^53 - 1):
// where the run itself stops counting.
inline constexpr std::int64_t kMaxStoredCounter = kMaxRunCounter;

nlohmann::ordered_json runToJson(const RunSnapshot& snap);

// nullopt unless `value` is an object with a known mode, an integer level
// (0..59 for adventure), a text day, 64 cells {c 0..8, gem boolean, gem only
// on a filled cell}, a tray of 3 entries (null or [id 0..36, colour 1..8])
// and counters score, streak, moves, gems, rng in 0..2^53-1. `v` is copied
// when it is an integer and never checked.
std::optional<RunSnapshot> runFromJson(const nlohmann::ordered_json& value);

}  // namespace gridlark
