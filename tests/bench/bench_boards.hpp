#pragma once
// Boards the benchmarks measure on, each built the same way on every run.

#include <string_view>

#include "game/rules/game.hpp"

namespace gridlark::bench {

// The first catalogue shape of a group ("sq3", "dot", ...).
const Shape& shapeOf(std::string_view group);

// A started classic run on its empty board.
Game emptyGame();

// A classic run played by the bot from a fixed seed until about 30 cells are
// filled, with pieces left in the tray.
Game midGame();

// 44 filled cells around a free patch in the middle, no full line, and a
// tray dealt on it.
Game crowdedGame();

// Every cell filled except the 3x3 block at the bottom-right corner, where
// `open` of its cells (0..9, from the corner backwards) stay free.
Game cornerGame(int open);

}  // namespace gridlark::bench
