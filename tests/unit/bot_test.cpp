/*
 * Checks the bot's choice of move and its play loop. A plain cell-by-cell rating and a search over
 * slots, rows and columns serve as the reference, and bestMove must agree with them on slot,
 * position and exact rating throughout forty seeded games. Fixed trays pin down known ratings, the
 * tie order and the case without a move. The botPlay tests cover the move limit, finished games
 * and repeatability.
 */
#include "game/rules/bot.hpp"

#include <gtest/gtest.h>

#include "tests/unit/board_fixture.hpp"

namespace gridlark {
namespace {

using test::setTray;

// The rating written out cell by cell, as a check on the bit-set version.
double naiveValue(const Game& g, const Shape& s, int px, int py) {
    bool placed[64] = {}, occupied[64] = {}, clear[64] = {};
    for (const Point& p : s.points()) placed[(py + p.y) * 8 + px + p.x] = true;
    // Line detection comes from the game itself, so this reference checks the rating but not
    // wouldClear.
    const LineSet lines = g.wouldClear(s, px, py);
    for (int r : lines.rows)
        for (int x = 0; x < 8; ++x) clear[r * 8 + x] = true;
    for (int c : lines.cols)
        for (int y = 0; y < 8; ++y) clear[y * 8 + c] = true;
    int gems = 0;
    for (int i = 0; i < 64; ++i) {
        // Cells of a completed line count as empty, so holes and contacts are measured on the
        // board after the clear.
        occupied[i] = !clear[i] && (g.cells[i].c != 0 || placed[i]);
        gems += clear[i] && g.cells[i].gem;
    }
    int holes = 0, contacts = 0, free = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            if (occupied[y * 8 + x]) continue;
            ++free;
            int blocked = 0;
            const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
            for (int d = 0; d < 4; ++d) {
                const int nx = x + dx[d], ny = y + dy[d];
                // The board edge blocks a cell but is no contact: a free corner cell becomes a
                // hole with just two filled neighbours.
                if (nx < 0 || ny < 0 || nx > 7 || ny > 7) {
                    ++blocked;
                } else if (occupied[ny * 8 + nx]) {
                    ++blocked;
                    ++contacts;
                }
            }
            holes += blocked == 4;
        }
    }
    return lines.count() * 12.0 + gems * 40.0 - holes * 9.0 - contacts * 0.6 + free * 0.3 +
           s.count * 0.5;
}

std::optional<MoveChoice> naiveBest(const Game& g) {
    std::optional<MoveChoice> best;
    for (int slot = 0; slot < 3; ++slot) {
        if (!g.tray[slot]) continue;
        const Shape& s = *g.tray[slot]->shape;
        // Slot, then row, then column: this order decides ties, and the bounds keep the cell
        // indices in naiveValue below 64.
        for (int y = 0; y + s.h <= 8; ++y)
            for (int x = 0; x + s.w <= 8; ++x)
                if (g.fits(s, x, y)) {
                    const double v = naiveValue(g, s, x, y);
                    // Strictly greater, so the first of several equal moves stays.
                    if (!best || v > best->v) best = MoveChoice{slot, x, y, v};
                }
    }
    return best;
}

TEST(BestMove, EmptyBoardExample) {
    Game g(Mode::Classic, 1u);
    setTray(g, 12, 0, 9);
    const auto m = bestMove(g);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->slot, 1);
    EXPECT_EQ(m->x, 0);
    EXPECT_EQ(m->y, 0);
    // The dot in the corner leaves 63 free cells (18.9), adds 0.5 for its one cell and loses 1.2
    // for two contacts: 18.2.
    EXPECT_DOUBLE_EQ(m->v, 18.2);

    struct Case {
        int id;
        double v;
    };
    for (const Case& c : {Case{9, 17.6}, Case{12, 17.4}}) {
        setTray(g, c.id, -1, -1);
        const auto only = bestMove(g);
        ASSERT_TRUE(only);
        EXPECT_EQ(only->x, 0);
        EXPECT_EQ(only->y, 0);
        EXPECT_DOUBLE_EQ(only->v, c.v);
    }
}

TEST(BestMove, TiesGoToTheFirstMoveFound) {
    Game g(Mode::Classic, 1u);
    setTray(g, -1, 9, 9);
    const auto m = bestMove(g);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->slot, 1);
}

TEST(BestMove, MatchesCellByCellRatingOnPlayedBoards) {
    int compared = 0;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        Game g(seed % 2 ? Mode::Classic : Mode::Adventure, seed, static_cast<int>(seed % 60));
        g.start(g.mode() == Mode::Adventure ? std::optional(levelDef(g.level())) : std::nullopt);
        while (!g.over && !g.won() && g.moves < 200) {
            const auto fast = bestMove(g);
            const auto slow = naiveBest(g);
            ASSERT_EQ(fast.has_value(), slow.has_value());
            if (!fast) break;
            ASSERT_EQ(fast->slot, slow->slot) << seed << " move " << g.moves;
            ASSERT_EQ(fast->x, slow->x);
            ASSERT_EQ(fast->y, slow->y);
            // Exact equality of doubles: even a different order of adding the terms on one side
            // could break this.
            ASSERT_EQ(fast->v, slow->v);
            ++compared;
            g.place(fast->slot, fast->x, fast->y);
        }
    }
    // Guards against games that end early and leave the loop with little to compare.
    EXPECT_GT(compared, 1000);
}

TEST(BestMove, NoneWhenNothingFitsAndNothingChanges) {
    Game g(Mode::Classic, 1u);
    for (auto& c : g.cells) c.c = 2;
    // One free cell is left, too small for either shape in the tray.
    g.at(3, 3).c = 0;
    setTray(g, 9, 7, -1);
    const RunSnapshot before = g.snapshot();
    EXPECT_FALSE(bestMove(g));
    EXPECT_EQ(g.snapshot(), before);
}

TEST(BotPlay, StopsAtTheEndOrTheLimit) {
    Game g(Mode::Classic, 3u);
    g.start();
    auto r = botPlay(g, 10);
    EXPECT_EQ(r.moves, 10);
    r = botPlay(g, 10);  // the limit counts all moves of the game
    EXPECT_EQ(r.moves, 10);
    r = botPlay(g);
    EXPECT_TRUE(r.over || r.moves == 400);
    EXPECT_EQ(r.score, g.score);
    const RunSnapshot end = g.snapshot();
    // The game is over or has used the default 400 moves, so another call must leave it untouched.
    botPlay(g);
    EXPECT_EQ(g.snapshot(), end);

    Game won(Mode::Adventure, 1u, 0);  // no gems: won from the start
    EXPECT_TRUE(won.won());
    // A playable piece is in the tray, so zero moves shows that the win stops the bot, not a lack
    // of moves.
    setTray(won, 0, -1, -1);
    const auto w = botPlay(won);
    EXPECT_TRUE(w.won);
    EXPECT_EQ(w.moves, 0);

    Game many(Mode::Classic, 1u);
    many.start();
    many.moves = 400;
    EXPECT_EQ(botPlay(many).moves, 400);
    EXPECT_EQ(many.score, 0);
}

TEST(BotPlay, SameSeedSameGame) {
    Game a(Mode::Classic, 2024u), b(Mode::Classic, 2024u);
    a.start();
    b.start();
    botPlay(a);
    botPlay(b);
    EXPECT_EQ(a.snapshot(), b.snapshot());
    EXPECT_EQ(a.lines, b.lines);
}

}  // namespace
}  // namespace gridlark
