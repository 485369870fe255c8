#pragma once
// What gridlark-sim prints about a game: one line of compact JSON per
// command (keys in a fixed order, no spaces) and the demo's board picture.

#include <string>

#include "game/rules/game.hpp"

namespace gridlark::sim {

// {"score":…,"moves":…,"lines":…,"won":…,"over":…,"gemsLeft":…}
std::string playLine(const Game& game);

// {"tray":[[id,colour],…],"cells":"<64 colour digits>","gems":[…],"rng":…}
// An empty tray slot is written as null.
std::string dealLine(const Game& game);

// Eight rows of eight characters ('.' empty, else the colour digit), each
// ending in a newline.
std::string boardPicture(const Game& game);

}  // namespace gridlark::sim
