/*
 * Starts each board from a classic Game with a fixed seed, then shapes it by playing the bot's
 * moves, by drawing rows of text or by writing the cells directly.
 */
#include "tests/bench/bench_boards.hpp"

#include <array>
#include <cstdint>

#include "game/rules/bot.hpp"

namespace gridlark::bench {

namespace {

void draw(Game& game, const std::array<std::string_view, 8>& rows) {
    for (int y = 0; y < kBoardSize; ++y) {
        for (int x = 0; x < kBoardSize; ++x) game.at(x, y) = {rows[y][x] == '.' ? 0 : 1, false};
    }
}

// Plays the bot's moves one by one until the board holds 28..32 cells.
bool playToMidGame(Game& game) {
    while (!game.over) {
        const int filled = game.filled();
        // One move can add several cells or clear a line, so the count may jump past this range;
        // play then goes on until it lands inside or the game ends.
        if (filled >= 28 && filled <= 32) return true;
        const auto move = bestMove(game);
        if (!move) return false;
        game.place(move->slot, move->x, move->y);
    }
    return false;
}

}  // namespace

const Shape& shapeOf(std::string_view group) {
    for (const Shape& shape : SHAPES) {
        if (shape.group == group) return shape;
    }
    // An unknown group yields the first shape instead of an error.
    return SHAPES.front();
}

Game emptyGame() {
    Game game(Mode::Classic, 1);
    game.start();
    return game;
}

Game midGame() {
    // A seed whose game ends without meeting the range is passed over for the next.
    for (std::uint32_t seed = 1; seed <= 1000; ++seed) {
        Game game(Mode::Classic, seed);
        game.start();
        if (playToMidGame(game)) return game;
    }
    return crowdedGame();  // not reached with the current bot
}

Game crowdedGame() {
    Game game(Mode::Classic, 7);
    // clang-format off
    draw(game, {"1111.111",
                "111..111",
                "11....11",
                "1......1",
                "11...111",
                "111.1111",
                "1111.111",
                ".111111."});
    // clang-format on
    game.deal();
    return game;
}

Game cornerGame(int open) {
    Game game(Mode::Classic, 1);
    for (Cell& cell : game.cells) cell = {1, false};
    // k runs leftwards, then up: 0 is (7,7), 2 is (5,7), 3 is (7,6), 8 is (5,5). With open = 8
    // only (5,5) stays filled.
    for (int k = 0; k < 9 && k < open; ++k) game.at(7 - k % 3, 7 - k / 3) = {};
    return game;
}

}  // namespace gridlark::bench
