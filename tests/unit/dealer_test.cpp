#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "game/rules/bot.hpp"
#include "game/rules/game.hpp"
#include "tests/unit/board_fixture.hpp"

namespace gridlark {
namespace {

using test::drawBoard;
using test::drawsBetween;

std::vector<const Shape*> wholeCatalogue() {
    std::vector<const Shape*> list;
    for (const Shape& s : SHAPES) list.push_back(&s);
    return list;
}

std::vector<int> trayIds(const Game& g) {
    std::vector<int> ids;
    for (const auto& p : g.tray) ids.push_back(p ? p->shape->id : -1);
    return ids;
}

TEST(Pick, DrawsWalkTheWeights) {
    const auto all = wholeCatalogue();
    struct Case {
        double draw;
        int id;
    };
    const double largest = 4294967295.0 / 4294967296.0;
    for (const Case& c : {Case{0, 0}, Case{0.5, 9}, Case{largest, 36}, Case{2.99 / 49.9, 0},
                          Case{3.01 / 49.9, 1}}) {
        EXPECT_EQ(pickByWeight(all, c.draw).id, c.id) << c.draw;
    }
    const std::vector<const Shape*> two{&SHAPES[5], &SHAPES[20]};
    EXPECT_EQ(pickByWeight(two, largest).id, 20);
}

TEST(Deal, FirstSetForSeedOne) {
    for (Mode mode : {Mode::Classic, Mode::Daily}) {
        Game g(mode, 1u);
        g.start();
        ASSERT_TRUE(g.tray[0] && g.tray[1] && g.tray[2]);
        EXPECT_EQ(trayIds(g), (std::vector<int>{12, 0, 9}));
        EXPECT_EQ(g.tray[0]->color, 8);
        EXPECT_EQ(g.tray[1]->color, 8);
        EXPECT_EQ(g.tray[2]->color, 3);
        EXPECT_EQ(drawsBetween(Rng(1), g.rng), 6);
    }
}

// A board whose free cells are a 5x5 square (every shape fits there) plus three
// single cells: 36 filled cells, no full line.
Game roomyButCrowded(std::uint32_t seed, bool freeOneMore) {
    Game g(Mode::Classic, seed);
    drawBoard(g, {".....111", ".....111", ".....111", ".....111", ".....111", "11111.11",
                  "111111.1", "1111111."});
    if (freeOneMore) g.at(7, 0).c = 0;
    return g;
}

TEST(Deal, LargeShapesStayOutOfCrowdedBoards) {
    int largeAt35 = 0, largeAt36 = 0;
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        for (bool more : {true, false}) {
            Game g = roomyButCrowded(seed, more);
            ASSERT_EQ(g.filled(), more ? 35 : 36);
            g.deal();
            const auto ids = trayIds(g);
            const bool large = std::any_of(ids.begin(), ids.end(), [](int id) {
                return id >= 10 && id <= 12;
            });
            (more ? largeAt35 : largeAt36) += large;
            // Every shape fits here, so no rescue: exactly six draws.
            ASSERT_EQ(drawsBetween(Rng(seed), g.rng), 6);
        }
    }
    EXPECT_GT(largeAt35, 0);
    EXPECT_EQ(largeAt36, 0);
}

// Free cells that touch no other free cell: only the dot fits anywhere.
Game isolatedHoles(std::uint32_t seed, int filled) {
    Game g(Mode::Classic, seed);
    drawBoard(g, {"1.1.1.1.", ".1.1.1.1", "1.1.1.1.", ".1.1.1.1", "1.1.1.1.", ".1.1.1.1",
                  "1.1.1.1.", ".1.1.1.1"});
    if (filled == 33) g.at(6, 7).c = 2;
    return g;
}

TEST(Deal, RescueOnHalfFullBoards) {
    int checkedOneDot = 0, checkedNoDot = 0, checkedTwoBlocked = 0;
    for (std::uint32_t seed = 1; seed <= 2000; ++seed) {
        Game at32 = isolatedHoles(seed, 32);
        Game at33 = isolatedHoles(seed, 33);
        ASSERT_EQ(at32.filled(), 32);
        ASSERT_EQ(at33.filled(), 33);
        at32.deal();
        at33.deal();
        const auto a = trayIds(at32), b = trayIds(at33);
        const int dotsA = static_cast<int>(std::count(a.begin(), a.end(), 0));
        const int dotsB = static_cast<int>(std::count(b.begin(), b.end(), 0));
        const int firstBlocked = static_cast<int>(std::find_if(a.begin(), a.end(), [](int id) {
                                                      return id != 0;
                                                  }) - a.begin());
        const int drawsA = drawsBetween(Rng(seed), at32.rng);
        if (drawsA == 6 && dotsA >= 2) {
            // Two fitting pieces: no rescue at either fill.
            EXPECT_EQ(a, b);
            EXPECT_EQ(drawsBetween(Rng(seed), at33.rng), 6);
        } else if (drawsA == 6) {
            // 32 filled: a set with one fitting piece stays; 33 filled: it is rescued.
            ASSERT_EQ(dotsA, 1) << seed;
            ++checkedOneDot;
            EXPECT_EQ(drawsBetween(Rng(seed), at33.rng), 7);
            EXPECT_EQ(dotsB, 2) << seed;
            for (int i = 0; i < 3; ++i) {
                // Only the first blocked slot changes.
                EXPECT_EQ(b[i], i == firstBlocked ? 0 : a[i]) << seed;
            }
            if (firstBlocked == 0 && a[1] != 0) ++checkedTwoBlocked;
        } else {
            // No fitting pick at all: rescued at any fill, into the first slot.
            ASSERT_EQ(drawsA, 7) << seed;
            ++checkedNoDot;
            EXPECT_EQ(a, b);
            EXPECT_EQ(a[0], 0);
            EXPECT_EQ(dotsA, 1);
        }
    }
    EXPECT_GT(checkedOneDot, 5);
    EXPECT_GT(checkedNoDot, 5);
    EXPECT_GT(checkedTwoBlocked, 5);
}

TEST(Deal, NoRescueCandidateMeansNoDraw) {
    // A completely full board cannot happen in play, but the dealer must not
    // draw or crash when nothing fits at all.
    Game g(Mode::Classic, 5u);
    for (auto& c : g.cells) c.c = 1;
    g.deal();
    EXPECT_EQ(drawsBetween(Rng(5), g.rng), 6);
}

TEST(Deal, AdventureHelpDraws) {
    // Gem at (0, 0); nothing can complete a line through it.
    Game g(Mode::Adventure, 9u, 0);
    drawBoard(g, {"*.......", "........", "........", "........", "........", "........",
                  "........", "........"});
    g.gemsLeft = 1;
    g.help = 0.6;
    for (const Shape& s : SHAPES) EXPECT_FALSE(g.gemMove(s)) << s.id;
    g.deal();
    EXPECT_EQ(drawsBetween(Rng(9), g.rng), 7);

    // No gem left, or not adventure: no help draw.
    for (Mode mode : {Mode::Adventure, Mode::Classic}) {
        Game h(mode, 9u, 0);
        h.gemsLeft = mode == Mode::Adventure ? 0 : 1;
        h.help = 1;
        h.deal();
        EXPECT_EQ(drawsBetween(Rng(9), h.rng), 6);
    }
}

TEST(Deal, AdventureHelpPutsAGemClearingPiece) {
    int helped = 0;
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
        Game g(Mode::Adventure, seed, 0);
        drawBoard(g, {"*111111.", "........", "........", "........", "........",
                      "........", "........", "........"});
        g.gemsLeft = 1;
        g.help = 1;  // always help
        g.deal();
        ASSERT_EQ(drawsBetween(Rng(seed), g.rng), 9);
        EXPECT_TRUE(std::any_of(g.tray.begin(), g.tray.end(), [&](const auto& p) {
            return g.gemMove(*p->shape);
        }));
        ++helped;
    }
    EXPECT_EQ(helped, 50);
}

TEST(Deal, GemMove) {
    Game g(Mode::Adventure, 1u, 0);
    drawBoard(g, {"*111111.", "1.......", "1.......", "1.......", "1.......", "1.......",
                  "1.......", "........"});
    EXPECT_TRUE(g.gemMove(SHAPES[0]));    // dot at (7, 0) completes row 0
    EXPECT_TRUE(g.gemMove(SHAPES[7]));    // a five at (0, 7) completes column 0
    EXPECT_FALSE(g.gemMove(SHAPES[10]));  // the 3x3 square fits nowhere that finishes either
    g.at(0, 0).gem = false;
    EXPECT_FALSE(g.gemMove(SHAPES[0]));   // no gem on the board
}

TEST(Deal, EveryNewSetHasAFittingPiece) {
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
        for (Mode mode : {Mode::Classic, Mode::Adventure}) {
            Game g(mode, seed, mode == Mode::Adventure ? static_cast<int>(seed % 60) : -1);
            g.start(mode == Mode::Adventure ? std::optional(levelDef(g.level())) : std::nullopt);
            ASSERT_FALSE(g.over);
            while (!g.over && !g.won() && g.moves < 400) {
                const auto move = bestMove(g);
                ASSERT_TRUE(move);
                g.place(move->slot, move->x, move->y);
                if (g.tray[0] && g.tray[1] && g.tray[2]) {
                    ASSERT_FALSE(g.over) << "seed " << seed << " move " << g.moves;
                }
            }
        }
    }
}

}  // namespace
}  // namespace gridlark
