#pragma once
// The developer's handle on the running game: `window.gridlark`, put there
// only in debug mode. Its members read the game at the moment they are
// accessed and drive it the way the player would (start, placed), so browser
// tests can inspect runs and compute real pointer drags.
//
// Arguments come from the console or a test script: each is checked, and a
// call with unusable arguments does nothing (or answers null or false).

#include <emscripten/val.h>

#include <string>

#include "game/flow/game_controller.hpp"

namespace gridlark {

class DebugHandle {
public:
    explicit DebugHandle(GameController& controller);
    DebugHandle(const DebugHandle&) = delete;
    DebugHandle& operator=(const DebugHandle&) = delete;

    // Defines window.gridlark over this handle.
    void install();

    emscripten::val game();  // null while no run is current
    emscripten::val cellAt(emscripten::val x, emscripten::val y);
    emscripten::val view();
    emscripten::val ui();
    emscripten::val save();
    bool ended();
    void start(emscripten::val mode, emscripten::val level, emscripten::val resume);
    bool placed(emscripten::val slot, emscripten::val x, emscripten::val y);
    emscripten::val bestMove();
    emscripten::val botPlay(emscripten::val limit);
    emscripten::val levelDef(emscripten::val level);
    std::string dayKey();
    void storeRun();
    void finish();
    // The pointer positions of a drag that drops the slot's piece at (x, y):
    // {from: the slot's centre, to: where the pointer must be released}.
    emscripten::val dragPoints(emscripten::val slot, emscripten::val x, emscripten::val y);

private:
    GameController& controller_;
};

}  // namespace gridlark
