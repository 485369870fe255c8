#pragma once
// What the screens hand to the game controller, and what it hands back.

#include <cstdint>
#include <functional>
#include <string>

#include "game/rules/game.hpp"

namespace gridlark {

// The controller's callbacks for the screens' actions.
struct ScreenActions {
    std::function<void()> classic;
    std::function<void(int level)> adventure;
    std::function<void()> daily;
    std::function<void()> resume;
    std::function<void()> persist;
    std::function<void()> menu;
    std::function<void()> next;
    std::function<void()> retry;
    std::function<void()> setTheme;
};

// A finished run, for the results screen.
struct RunResult {
    Mode mode = Mode::Classic;
    bool won = false;        // a won adventure level
    std::int64_t score = 0;
    bool best = false;       // a new best under the first-best rule
    int level = -1;
    int stars = 0;
    std::int64_t moves = 0;
    std::string newTheme;    // name of a theme this run opened, or empty
    std::int64_t lines = 0;  // lines cleared in this run
};

}  // namespace gridlark
