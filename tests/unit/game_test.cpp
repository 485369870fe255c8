/*
 * Checks the rules of a run on an 8 by 8 board: placing pieces, clearing and scoring lines, ending
 * or winning, and saving and restoring. Most tests draw a position as eight text rows, where a dot
 * is an empty cell, a digit a filled one and a star a filled one with a gem, then put chosen
 * shapes in the three tray slots and call place with slot, column and row. The returned result and
 * the game's public fields are then compared with hand-worked numbers. Snapshot tests copy a run's
 * state into another game and require both to agree afterwards, or require a refused restore to
 * leave the target as it was.
 */
#include "game/rules/game.hpp"

#include <gtest/gtest.h>

#include "game/rules/bot.hpp"
#include "tests/unit/board_fixture.hpp"

namespace gridlark {
namespace {

using test::boardText;
using test::drawBoard;
using test::setTray;

// Positions in SHAPES, so reordering that table changes what these tests place. The expected
// scores and fits below rely on the sizes: one cell, two, a column of three, a row of five, and
// squares of 2x2 and 3x3.
constexpr int kDot = 0, kTwo = 1, kThreeV = 4, kFive = 7, kSq2 = 9, kSq3 = 10;

// The fixed seed makes any pieces dealt during a test the same on each run.
Game classic() { return Game(Mode::Classic, 1u); }

TEST(Place, SingleRowBoardClearScoresBonus) {
    Game g = classic();
    drawBoard(g, {"1111111.", "........", "........", "........", "........", "........",
                  "........", "........"});
    setTray(g, kDot, kTwo, kTwo);
    const auto r = g.place(0, 7, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rows, std::vector<int>{0});
    EXPECT_TRUE(r->cols.empty());
    // One point for the placed cell, 10 for one line at streak 1, and 300 because the clear leaves
    // the board empty.
    EXPECT_EQ(r->points, 1 + 10 + 300);
    EXPECT_TRUE(r->cleared);
    EXPECT_EQ(g.streak, 1);
    EXPECT_EQ(g.score, 311);
    EXPECT_EQ(g.filled(), 0);
    EXPECT_EQ(g.lines, 1);
}

TEST(Place, RowAndColumnAtOnceClearTheCrossingOnce) {
    Game g = classic();
    // The 4 in the bottom left corner lies on neither line, so the board is not emptied and the
    // 300 bonus stays out of the score.
    drawBoard(g, {"2222222.", ".......3", ".......3", ".......3", ".......3", ".......3",
                  ".......3", "4......3"});
    setTray(g, kDot, kTwo, kTwo);
    const int before = g.filled();
    const auto r = g.place(0, 7, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rows, std::vector<int>{0});
    EXPECT_EQ(r->cols, std::vector<int>{7});
    // Row 0 and column 7 hold 8 + 8 - 1 = 15 different cells. The placed dot was not in the count
    // taken before, hence the + 1.
    EXPECT_EQ(before + 1 - g.filled(), 15);
    EXPECT_EQ(r->points, 1 + 30);
    EXPECT_FALSE(r->cleared);  // cell (0, 7) is left
}

TEST(Place, StreakMultipliesLineScoreAndResets) {
    Game g = classic();
    // Each of the first three rows lacks only its last cell, so three dots clear one line each in
    // a row. The 5 in row 6 stays behind, so the third clear does not empty the board and earn the
    // bonus.
    drawBoard(g, {"1111111.", "1111111.", "1111111.", "........", "........", "........",
                  "5.......", "........"});
    struct Step {
        int slot, x, y;
        std::int64_t points, streak;
    };
    setTray(g, kDot, kDot, kDot);
    for (const Step& s : {Step{0, 7, 0, 1 + 10, 1}, Step{1, 7, 1, 1 + 20, 2},
                          Step{2, 7, 2, 1 + 30, 3}}) {
        const auto r = g.place(s.slot, s.x, s.y);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->points, s.points);
        EXPECT_EQ(g.streak, s.streak);
    }
    // Placing the third dot used up the set, so the tray is set again; -1 leaves a slot empty.
    setTray(g, kTwo, -1, -1);
    const auto r = g.place(0, 3, 5);
    ASSERT_TRUE(r);
    // Two cells and no line: only the cell points count, and the streak falls back to 0.
    EXPECT_EQ(r->points, 2);
    EXPECT_EQ(g.streak, 0);
}

TEST(Place, SixLinesAtOnce) {
    // The 3x3 square completes rows 0..2 and columns 5..7 together.
    Game g = classic();
    // The diagonal gaps keep rows 3..7 and columns 0..4 incomplete, so only the six intended lines
    // clear.
    drawBoard(g, {"11111...", "11111...", "11111...", ".1111111", "1.111111", "11.11111",
                  "111.1111", "1111.111"});
    setTray(g, kSq3, -1, -1);
    const auto r = g.place(0, 5, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rows, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(r->cols, (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(r->points, 9 + 210);
    // 50 drawn cells plus 9 placed make 59. The lines take 24 cells in rows 0..2 and another 15 in
    // columns 5..7, leaving 20.
    EXPECT_EQ(g.filled(), 20);
    // The line score is 10 * (1 + 2 + ... + lines) * streak: six lines give 10 * 21 * 1, four at
    // streak 3 give 10 * 10 * 3.
    EXPECT_EQ(lineScore(6, 1), 210);
    EXPECT_EQ(lineScore(4, 3), 300);
    EXPECT_EQ(lineScore(0, 5), 0);
}

TEST(Place, RefusedPlacementsChangeNothing) {
    struct Case {
        const char* name;
        int slot, x, y;
    };
    // With the tray set below, each case breaks one condition. The row of five at x 4 would reach
    // column 8, and the 2x2 square at y 7 would reach row 8, both one past the last index.
    for (const Case& c : {Case{"empty slot", 2, 0, 4}, Case{"overlap", 0, 0, 0},
                          Case{"past the right edge", 1, 4, 4}, Case{"past the bottom", 0, 6, 7},
                          Case{"negative x", 0, -1, 4}, Case{"negative y", 0, 4, -1},
                          Case{"slot too high", 3, 4, 4}, Case{"negative slot", -1, 4, 4}}) {
        Game g = classic();
        drawBoard(g, {"1.......", "........", "........", "........", "........", "........",
                      "........", "........"});
        setTray(g, kSq2, kFive, -1);
        const std::string board = boardText(g);
        const auto tray = g.tray;
        EXPECT_FALSE(g.place(c.slot, c.x, c.y)) << c.name;
        EXPECT_EQ(boardText(g), board) << c.name;
        EXPECT_EQ(g.tray, tray) << c.name;
        EXPECT_EQ(g.score, 0) << c.name;
        EXPECT_EQ(g.moves, 0) << c.name;
    }
}

// Using the last piece must refill the tray before the end of the run is judged; an empty tray has
// no piece that fits and would look like a lost run.
TEST(Place, LastPieceOfASetDealsBeforeJudgingOver) {
    Game g = classic();
    g.start();
    // Leave only one piece in the tray and make the board such that it fits.
    g.tray[1].reset();
    g.tray[2].reset();
    g.tray[0] = TrayPiece{&SHAPES[kDot], 4};
    ASSERT_TRUE(g.place(0, 0, 0));
    EXPECT_TRUE(g.tray[0] && g.tray[1] && g.tray[2]);
    EXPECT_FALSE(g.over);
}

TEST(Place, OverWhenNoRemainingPieceFits) {
    Game g = classic();
    // A checkerboard except for the free corner at (7, 7). The dot fills that corner, completes no
    // line and leaves no two free cells side by side, so the remaining two-cell piece cannot go
    // anywhere.
    drawBoard(g, {"1.1.1.1.", ".1.1.1.1", "1.1.1.1.", ".1.1.1.1", "1.1.1.1.", ".1.1.1.1",
                  "1.1.1.1.", ".1.1.1.."});
    setTray(g, kDot, kTwo, -1);
    ASSERT_TRUE(g.place(0, 7, 7));
    EXPECT_TRUE(g.over);
    EXPECT_FALSE(g.won());
    EXPECT_TRUE(g.isOver());
}

TEST(Place, AdventureWinBeatsOver) {
    Game g(Mode::Adventure, 1u, 0);
    drawBoard(g, {"*111111.", "1.1.1.1.", ".1.1.1.1", "1.1.1.1.", ".1.1.1.1", "1.1.1.1.",
                  ".1.1.1.1", "1.1.1.1."});
    // Set by hand to match the single gem drawn in row 0, so clearing that row collects the last
    // one.
    g.gemsLeft = g.gemsTotal = 1;
    setTray(g, kDot, kSq2, -1);
    const auto r = g.place(0, 7, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->gems, 1);
    EXPECT_EQ(g.gemsLeft, 0);
    EXPECT_TRUE(g.won());
    EXPECT_FALSE(g.over);  // the square fits nowhere, but the level is won
    EXPECT_FALSE(g.isOver());
}

// These modes have no gems to collect, so gemsLeft is 0 throughout; that alone must not count as a
// win.
TEST(Place, ClassicAndDailyNeverWin) {
    for (Mode mode : {Mode::Classic, Mode::Daily}) {
        Game g(mode, 99u);
        g.start();
        botPlay(g, 60);
        EXPECT_EQ(g.gemsLeft, 0);
        EXPECT_FALSE(g.won());
    }
}

TEST(Board, WouldClearCountsTheShapeAndTestsNoFit) {
    Game g = classic();
    drawBoard(g, {"1111.111", "........", "........", "........", "2.......", "2.......",
                  "2.......", "2......."});
    const LineSet lines = g.wouldClear(SHAPES[kThreeV], 4, 0);
    EXPECT_EQ(lines.rows, std::vector<int>{0});
    EXPECT_TRUE(lines.cols.empty());
    // Over filled cells and off the board it still answers, without a fit test.
    EXPECT_EQ(g.wouldClear(SHAPES[kThreeV], 0, 1).cols, std::vector<int>{0});
    EXPECT_EQ(g.wouldClear(SHAPES[kFive], 6, 0).rows, std::vector<int>{});
    EXPECT_TRUE(g.fullLines().rows.empty());
    // Writing a cell directly completes row 0 without clearing it, so all 7 + 1 + 4 = 12 cells are
    // still there.
    g.at(4, 0).c = 3;
    EXPECT_EQ(g.fullLines().rows, std::vector<int>{0});
    EXPECT_EQ(g.filled(), 12);
}

TEST(Board, FitsAndCanPlace) {
    Game g = classic();
    // The only free cells are a 2x2 hole at (3, 3) and the corner (7, 7), so the square fits in
    // exactly one position and the larger shapes in none.
    drawBoard(g, {"11111111", "11111111", "11111111", "111..111", "111..111", "11111111",
                  "11111111", "1111111."});
    EXPECT_TRUE(g.fits(SHAPES[kSq2], 3, 3));
    EXPECT_FALSE(g.fits(SHAPES[kSq2], 3, 2));
    EXPECT_TRUE(g.canPlace(SHAPES[kSq2]));
    EXPECT_TRUE(g.canPlace(SHAPES[kDot]));
    EXPECT_FALSE(g.canPlace(SHAPES[kSq3]));
    EXPECT_FALSE(g.canPlace(SHAPES[kFive]));
    EXPECT_FALSE(g.fits(SHAPES[kDot], 8, 0));
    EXPECT_TRUE(g.fits(SHAPES[kDot], 7, 7));
}

TEST(Snapshot, RoundTripContinuesTheSameRun) {
    Game a(Mode::Daily, 424242u, -1, "2025-03-09");
    a.start();
    botPlay(a, 17);
    const RunSnapshot snap = a.snapshot();
    EXPECT_EQ(snap.mode, "daily");
    EXPECT_EQ(snap.day, "2025-03-09");
    EXPECT_EQ(snap.moves, 17);

    // A different seed, so the two runs can only agree later if restore also takes over the random
    // state.
    Game b(Mode::Daily, 1u, -1, "2025-03-09");
    b.start();
    ASSERT_TRUE(b.restore(snap));
    EXPECT_EQ(b.snapshot(), snap);
    EXPECT_EQ(b.lines, 0);
    for (const auto& piece : b.tray)
        if (piece) {
            // The snapshot names shapes by id; after a restore the tray must point into the SHAPES
            // table itself.
            EXPECT_EQ(piece->shape, &SHAPES[piece->shape->id]);
        }

    // Equal boards are not enough: the further moves also need the same deals, which shows that
    // the generator continues from the same point.
    botPlay(a, 400);
    botPlay(b, 400);
    EXPECT_EQ(a.snapshot(), b.snapshot());
}

TEST(Snapshot, RngAbove32BitsStandsForItsRemainder) {
    Game a = classic();
    a.start();
    RunSnapshot snap = a.snapshot();
    // Adding 2^40 leaves the low 32 bits alone, so the restored state equals the original one.
    snap.rng += std::uint64_t{1} << 40;
    Game b = classic();
    ASSERT_TRUE(b.restore(snap));
    EXPECT_EQ(b.rng.state(), a.rng.state());
    // The largest accepted value; 2^53 is refused in the next test.
    snap.rng = (std::uint64_t{1} << 53) - 1;
    EXPECT_TRUE(b.restore(snap));
}

TEST(Snapshot, DamagedSnapshotsAreRefusedWithoutChange) {
    Game base = classic();
    base.start();
    const RunSnapshot good = base.snapshot();
    struct Case {
        const char* name;
        void (*spoil)(RunSnapshot&);
    };
    // Each case spoils a single field of a good snapshot. Colour 0 means an empty cell on the
    // board, where it cannot carry a gem, but is refused for a tray piece.
    const Case cases[] = {
        {"colour 9", [](RunSnapshot& s) { s.cells[5].c = 9; }},
        {"negative colour", [](RunSnapshot& s) { s.cells[5].c = -1; }},
        {"gem on an empty cell", [](RunSnapshot& s) { s.cells[5] = {0, true}; }},
        {"shape id 37", [](RunSnapshot& s) { s.tray[0] = SnapshotPiece{37, 1}; }},
        {"shape id -1", [](RunSnapshot& s) { s.tray[1] = SnapshotPiece{-1, 1}; }},
        {"tray colour 0", [](RunSnapshot& s) { s.tray[2] = SnapshotPiece{3, 0}; }},
        {"tray colour 9", [](RunSnapshot& s) { s.tray[2] = SnapshotPiece{3, 9}; }},
        {"negative score", [](RunSnapshot& s) { s.score = -1; }},
        {"negative streak", [](RunSnapshot& s) { s.streak = -1; }},
        {"negative moves", [](RunSnapshot& s) { s.moves = -1; }},
        {"negative gems", [](RunSnapshot& s) { s.gems = -1; }},
        {"rng 2^53", [](RunSnapshot& s) { s.rng = std::uint64_t{1} << 53; }},
        {"score 2^53", [](RunSnapshot& s) { s.score = kMaxRunCounter + 1; }},
        {"streak 2^53", [](RunSnapshot& s) { s.streak = kMaxRunCounter + 1; }},
        {"moves 2^53", [](RunSnapshot& s) { s.moves = kMaxRunCounter + 1; }},
        {"gems 2^53", [](RunSnapshot& s) { s.gems = kMaxRunCounter + 1; }},
    };
    for (const Case& c : cases) {
        RunSnapshot bad = good;
        c.spoil(bad);
        EXPECT_FALSE(isRestorable(bad)) << c.name;
        // Started from another seed than the snapshot, so a restore that copied some fields before
        // refusing would show up in the comparison.
        Game g(Mode::Classic, 77u);
        g.start();
        const RunSnapshot before = g.snapshot();
        EXPECT_FALSE(g.restore(bad)) << c.name;
        EXPECT_EQ(g.snapshot(), before) << c.name;
    }
    // The unspoiled snapshot passes, so each refusal above comes from the one changed field.
    EXPECT_TRUE(isRestorable(good));
}

// A run restored at the counters' limit goes on playing, and what it stores
// afterwards can still be restored: the counters stop at the limit.
TEST(Snapshot, CountersStopWhereSnapshotsStopBeingRestorable) {
    Game g = classic();
    g.start();
    drawBoard(g, {"1111111.", "........", "........", "........", "........", "........",
                  "........", "...*...."});
    setTray(g, kDot, kDot, -1);
    RunSnapshot snap = g.snapshot();
    snap.score = kMaxRunCounter;
    snap.moves = kMaxRunCounter;
    snap.streak = kMaxRunCounter;
    snap.gems = 0;  // a gem on the board that the counter does not know of
    ASSERT_TRUE(g.restore(snap));

    ASSERT_TRUE(g.place(0, 7, 0));  // clears row 0
    ASSERT_TRUE(g.place(1, 0, 7));  // fills row 7's first cell
    EXPECT_EQ(g.score, kMaxRunCounter);
    EXPECT_EQ(g.moves, kMaxRunCounter);
    EXPECT_EQ(g.streak, 0);
    EXPECT_TRUE(isRestorable(g.snapshot()));

    drawBoard(g, {"********", "........", "........", "........", "........", "........",
                  "........", "........"});
    // The placement in row 7 reset the streak, so it is put back at the limit to test another
    // clear from there.
    g.streak = kMaxRunCounter;
    setTray(g, kDot, kDot, kDot);
    // Opens one cell of the full row for the dot, which leaves seven gems to clear while gemsLeft
    // is already 0. The counter must stay at 0, since a negative one would make the snapshot
    // unrestorable.
    g.at(7, 0) = {};
    ASSERT_TRUE(g.place(0, 7, 0));  // clears seven gems the counter never had
    EXPECT_EQ(g.streak, kMaxRunCounter);
    EXPECT_EQ(g.gemsLeft, 0);
    EXPECT_TRUE(isRestorable(g.snapshot()));
}

TEST(Snapshot, RestoreRecomputesOver) {
    Game a = classic();
    // A full checkerboard has no room for either piece. Nothing is placed here, so restore has to
    // work out over from the board and tray.
    drawBoard(a, {"1.1.1.1.", ".1.1.1.1", "1.1.1.1.", ".1.1.1.1", "1.1.1.1.", ".1.1.1.1",
                  "1.1.1.1.", ".1.1.1.1"});
    setTray(a, kTwo, kSq2, -1);
    const RunSnapshot snap = a.snapshot();
    Game b = classic();
    b.start();
    ASSERT_TRUE(b.restore(snap));
    EXPECT_TRUE(b.over);
    // A slot saved empty stays empty, replacing the piece that start had dealt there.
    EXPECT_FALSE(b.tray[2]);
}

TEST(Modes, NamesRoundTrip) {
    for (Mode m : {Mode::Classic, Mode::Adventure, Mode::Daily})
        EXPECT_EQ(parseMode(modeName(m)), m);
    // Names match by exact case; the stored form is lower case, like "daily" in the snapshot test.
    EXPECT_FALSE(parseMode("Classic"));
    EXPECT_FALSE(parseMode(""));
}

}  // namespace
}  // namespace gridlark
