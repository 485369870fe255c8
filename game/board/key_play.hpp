#pragma once
// Keyboard play of the board, its pure part: where the chosen block's ghost may stand and where
// it starts, which tray slot Tab goes to, and the words a screen reader hears for a block and a
// cell.

#include <string>

#include "game/rules/game.hpp"

namespace gridlark {

struct BoardCell;

// Where a piece with its top-left cell at `at` stays wholly on the board.
BoardCell keepOnBoard(const Shape& shape, BoardCell at);

// Where the ghost of a piece chosen by keyboard starts: `near` when it fits there, else the
// fitting place nearest to `near` (ties in reading order). `fits` is false when the piece fits
// nowhere; it then stands at `near`, kept on the board.
struct GhostStart {
    int x = 0;
    int y = 0;
    bool fits = false;
};
GhostStart ghostStart(const Game& run, const Shape& shape, BoardCell near);

// The tray slot holding a piece after `from` (step +1) or before it (step -1); -1 when there is
// none. From -1, step +1 finds the first piece and step -1 the last.
int nextSlot(const Game& run, int from, int step);

// "an L of 4 cells, 2 wide and 3 high"
std::string describeShape(const Shape& shape);
// "column 3, row 5" (counted from 1, left to right and top to bottom)
std::string describeCell(int x, int y);

}  // namespace gridlark
