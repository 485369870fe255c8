#pragma once
// Move evaluator and auto-player: a developer facility that rates every legal
// placement with a fixed formula and plays a run to its end.

#include <cstdint>
#include <optional>

#include "game/rules/game.hpp"

namespace gridlark {

struct MoveChoice {
    int slot = 0;
    int x = 0;
    int y = 0;
    double v = 0;
};

struct BotResult {
    bool won = false;
    std::int64_t score = 0;
    std::int64_t moves = 0;
    bool over = false;
};

// The best placement of any tray piece; ties go to the lower slot, then the
// lower y, then the lower x. None when no piece fits anywhere.
std::optional<MoveChoice> bestMove(const Game& game);

// Plays bestMove until the run is over or won or has `limit` moves in all.
BotResult botPlay(Game& game, std::int64_t limit = 400);

}  // namespace gridlark
