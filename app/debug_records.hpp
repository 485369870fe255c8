#pragma once
// Plain JavaScript records of the game's state for the page's debug handle:
// copies made at the moment they are asked for.

#include <emscripten/val.h>

#include "game/board/board_view.hpp"
#include "game/flow/screen_ui.hpp"
#include "game/rules/bot.hpp"
#include "game/rules/game.hpp"
#include "game/rules/level.hpp"

namespace gridlark {

// {c, gem}
emscripten::val cellRecord(const Cell& cell);
// mode, level, day, score, streak, moves, gemsLeft, gemsTotal, lines, over,
// won, help, cells ([{c, gem}] by index) and tray ([null or {id, color, w, h}]).
emscripten::val gameRecord(const Game& game);
// The layout fields, trayIn and busy.
emscripten::val viewRecord(const BoardView& view);
// chapter, resetArmed, lastHud.
emscripten::val uiRecord(const ScreenUi& ui);
// seed, fill, gems, sym, par, help.
emscripten::val levelRecord(const LevelDef& def);
// {slot, x, y, v}
emscripten::val moveRecord(const MoveChoice& move);
// {won, score, moves, over}
emscripten::val botRecord(const BotResult& result);
// [{id, cells: [[x, y], ...], w, h, weight, group}] for the whole catalogue.
emscripten::val shapesRecord();
// {x, y}
emscripten::val pointRecord(double x, double y);

}  // namespace gridlark
