#pragma once
// Boards written as pictures for rules tests: eight rows of eight characters,
// '.' empty, a digit 1..8 a filled cell of that colour, '*' a filled cell
// (colour 1) carrying a gem.

#include <array>
#include <cstdint>
#include <string>

#include "game/rules/game.hpp"

namespace gridlark::test {

inline void drawBoard(Game& game, const std::array<const char*, 8>& rows) {
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const char ch = rows[y][x];
            Cell& cell = game.at(x, y);
            cell = {};
            if (ch == '*') cell = {1, true};
            else if (ch >= '1' && ch <= '8') cell.c = ch - '0';
        }
    }
}

inline std::string boardText(const Game& game) {
    std::string out;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const Cell& cell = game.at(x, y);
            out += cell.gem ? '*' : cell.c == 0 ? '.' : static_cast<char>('0' + cell.c);
        }
        out += '\n';
    }
    return out;
}

inline void setTray(Game& game, int a, int b, int c) {
    const int ids[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        if (ids[i] < 0) game.tray[i].reset();
        else game.tray[i] = TrayPiece{&SHAPES[ids[i]], i + 1};
    }
}

// How many draws took a generator from `before` to `after` (-1: over 64).
inline int drawsBetween(Rng before, const Rng& after) {
    for (int n = 0; n <= 64; ++n) {
        if (before.state() == after.state()) return n;
        before.next();
    }
    return -1;
}

}  // namespace gridlark::test
