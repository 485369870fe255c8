/*
 * Checks how a level number becomes a starting board and how a run is graded. levelDef turns the
 * number into a fill, gem count, symmetry flag, par and help value; a Game takes that definition
 * through prefill or start, and the tests then read its cells, gem counters and bit masks. Grading
 * is tested apart from this, on a game whose move count is set by hand.
 */
#include "game/rules/level.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "game/rules/game.hpp"
#include "tests/unit/board_fixture.hpp"

namespace gridlark {
namespace {

TEST(LevelDef, TellingRows) {
    struct Case {
        int level, target, gems;
        bool sym;
        int par;
        double help;
    };
    for (const Case& c : {Case{0, 4, 2, true, 14, 0.6}, Case{2, 4, 2, false, 14, 0.586},
                          Case{45, 18, 8, true, 26, 0.295}, Case{59, 23, 11, false, 30, 0.2}}) {
        const LevelDef d = levelDef(c.level);
        EXPECT_EQ(d.seed, 1000 + c.level * 7919);
        // The fill is a share of the 64 cells, rounded half up to a cell count: a target of 4
        // accepts fills from 3.5/64 to just under 4.5/64.
        EXPECT_EQ(static_cast<int>(std::floor(d.fill * 64 + 0.5)), c.target) << c.level;
        EXPECT_EQ(d.gems, c.gems) << c.level;
        EXPECT_EQ(d.sym, c.sym) << c.level;
        EXPECT_EQ(d.par, c.par) << c.level;
        EXPECT_NEAR(d.help, c.help, 0.001) << c.level;
    }
    EXPECT_EQ(CHAPTER_NAMES[1], "Crystal Caves");
}

TEST(Prefill, LevelZeroBoard) {
    Game g(Mode::Adventure, 123u, 0);
    g.prefill(levelDef(0));
    for (int i = 0; i < kCells; ++i) {
        // Indexes run row by row: 0 and 7 are the ends of row 0, while 49 and 54 are columns 1 and
        // 6 of row 6, so both pairs mirror.
        const int c = i == 0 || i == 7 ? 4 : i == 49 || i == 54 ? 6 : 0;
        EXPECT_EQ(g.cells[i].c, c) << i;
        EXPECT_EQ(g.cells[i].gem, i == 0 || i == 7) << i;
    }
    EXPECT_EQ(g.gemsLeft, 2);
    EXPECT_EQ(g.gemsTotal, 2);
}

TEST(Prefill, EveryLevelIsPlayableAndFixed) {
    for (int level = 0; level < kLevelCount; ++level) {
        SCOPED_TRACE(level);
        const LevelDef def = levelDef(level);
        Game a(Mode::Adventure, 1u, level), b(Mode::Adventure, 987654u, level);
        a.start(def);
        b.start(def);
        EXPECT_EQ(a.cells, b.cells);  // the board comes from the level, not the run
        EXPECT_EQ(a.help, def.help);
        EXPECT_EQ(a.gemsLeft, def.gems);
        EXPECT_EQ(std::popcount(a.gemBits()), def.gems);
        EXPECT_EQ(a.gemBits() & ~a.occupancy(), 0u);
        EXPECT_EQ(a.fullLines().count(), 0);
        const int target = static_cast<int>(std::floor(def.fill * 8 * 8 + 0.5));
        EXPECT_GE(a.filled(), target);
        EXPECT_LE(a.filled(), target + 1);
        // The symmetry flag sits in the loop condition, so an asymmetric level skips the
        // comparison.
        for (int y = 0; y < 8 && def.sym; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(a.at(x, y).c, a.at(7 - x, y).c);
        EXPECT_FALSE(a.over);
        EXPECT_FALSE(a.won());
    }
    Game three(Mode::Adventure, 1u, 3);
    three.prefill(levelDef(3));
    EXPECT_EQ(three.filled(), 6);  // target 5, filled in mirrored pairs
}

TEST(Prefill, GivingUpLeavesTheLastAttemptAndNoGems) {
    // A board that always completes a line, and one with too few cells for its gems.
    for (LevelDef def : {LevelDef{77, 1.0, 2, true, 14, 0}, LevelDef{77, 0.0, 3, false, 14, 0}}) {
        Game g(Mode::Adventure, 1u, 0);
        g.prefill(def);
        EXPECT_EQ(g.gemsLeft, 0);
        EXPECT_EQ(g.gemsTotal, 0);
        EXPECT_EQ(g.gemBits(), 0u);
        EXPECT_TRUE(g.won());
        EXPECT_EQ(g.filled(), def.fill > 0 ? 64 : 0);
    }
}

TEST(Stars, ByMovesAgainstPar) {
    struct Case {
        int par, moves, stars;
    };
    for (const Case& c : {Case{14, 0, 3}, Case{14, 14, 3}, Case{14, 15, 2}, Case{14, 22, 2},
                          Case{14, 23, 1}, Case{15, 24, 2}, Case{15, 25, 1}, Case{30, 48, 2},
                          Case{30, 49, 1}}) {
        Game g(Mode::Adventure, 1u, 0);
        g.moves = c.moves;
        // The rows fit inclusive limits of par for three stars and 1.6 times par for two: par 14
        // gives 22.4, so 22 moves earn two stars and 23 earn one.
        EXPECT_EQ(g.stars(c.par), c.stars) << c.par << " " << c.moves;
    }
}

}  // namespace
}  // namespace gridlark
