#pragma once
// The bookkeeping of a finished run: a game played, the stars of a won level and the theme they
// open, the mode's best, the daily streak, and the season points the run earns.

#include <cstdint>
#include <string_view>

#include "game/flow/save_data.hpp"
#include "game/flow/screen_actions.hpp"
#include "game/rules/game.hpp"

namespace gridlark {

struct Booking {
    RunResult result;              // what the results screen shows
    std::int64_t seasonPoints = 0; // what the run adds to the season track
};

// Writes `run`'s outcome into `save` (the stored runs are left alone) and returns it.
// `yesterday` is the local day before today (YYYY-MM-DD): a Daily run the day after the last
// one continues the streak.
Booking bookRun(SaveData& save, const Game& run, std::string_view yesterday);

}  // namespace gridlark
