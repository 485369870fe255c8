// Keyboard play of the board: where a chosen block's ghost starts and may go, which block Tab
// chooses, what a screen reader hears, and that Enter places through the same hook a drag's
// drop calls.

#include <gtest/gtest.h>

#include <stdexcept>

#include "game/board/board_view.hpp"
#include "game/board/key_play.hpp"
#include "platform/fake/fake_canvas.hpp"
#include "platform/fake/fake_env.hpp"
#include "tests/unit/board_fixture.hpp"

namespace gridlark {
namespace {

const Shape& findShape(std::string_view group, int w, int h) {
    for (const Shape& s : SHAPES)
        if (s.group == group && s.w == w && s.h == h) return s;
    throw std::logic_error("no such shape");
}

// These are set before main runs, so a shape missing from SHAPES ends the program with an uncaught
// exception. The ids are also used as indexes into SHAPES, so id and position must match.
const int kBar3 = findShape("three", 3, 1).id;  // 3 wide, 1 high
const int kDot = findShape("dot", 1, 1).id;
const int kSquare = findShape("sq2", 2, 2).id;
const int kBig = findShape("sq3", 3, 3).id;

TEST(KeyPlayTest, GhostStartsWhereThePieceFitsNearestTheAnchor) {
    Game game(Mode::Classic, 1);
    // From (0, 0) the square's nearest free place is (2, 2), squared distance 8 against 16 for (0,
    // 4). At (6, 6) it would cover filled cells of the last row, so it moves up one.
    test::drawBoard(game, {"11111111", "11111111", "11......", "11......", "........",
                           "........", "........", "....1111", });
    const Shape& square = SHAPES[kSquare];
    struct Case {
        const char* why;
        BoardCell near;
        GhostStart want;
    } cases[] = {
        {"the anchor itself fits", {4, 4}, {4, 4, true}},
        {"over filled cells: the nearest fitting place", {0, 0}, {2, 2, true}},
        {"off the board: kept on it first", {9, -3}, {6, 2, true}},
        {"the bottom-right corner is filled", {6, 6}, {6, 5, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const GhostStart got = ghostStart(game, square, c.near);
        EXPECT_EQ(got.x, c.want.x);
        EXPECT_EQ(got.y, c.want.y);
        EXPECT_EQ(got.fits, c.want.fits);
    }
}

TEST(KeyPlayTest, APieceThatFitsNowhereStandsOnTheBoardUnfit) {
    Game game(Mode::Classic, 1);
    // No two free cells touch along a side, so the 3x3 has no place. The anchor is then only kept
    // on the board: 8 - 3 = 5 on both axes.
    test::drawBoard(game, {"1.1.1.1.", ".1.1.1.1", "1.1.1.1.", ".1.1.1.1", "1.1.1.1.",
                           ".1.1.1.1", "1.1.1.1.", ".1.1.1.1"});
    const GhostStart got = ghostStart(game, SHAPES[kBig], {7, 7});
    EXPECT_FALSE(got.fits);
    EXPECT_EQ(got.x, 5);
    EXPECT_EQ(got.y, 5);
}

TEST(KeyPlayTest, KeepOnBoardAndNextSlot) {
    const Shape& bar = SHAPES[kBar3];
    // A 3x1 bar may start at column 8 - 3 = 5 at most but at row 7, since each axis is limited by
    // its own side.
    EXPECT_EQ(keepOnBoard(bar, {7, 7}).x, 5);
    EXPECT_EQ(keepOnBoard(bar, {7, 7}).y, 7);
    EXPECT_EQ(keepOnBoard(bar, {-1, -1}).x, 0);
    EXPECT_EQ(keepOnBoard(bar, {-1, -1}).y, 0);

    Game game(Mode::Classic, 1);
    test::setTray(game, kDot, -1, kSquare);
    // Slot -1 means outside the tray on the side the step comes from, so it leads to slot 0 going
    // forward and slot 2 going back. The walk does not wrap: running out gives -1.
    EXPECT_EQ(nextSlot(game, -1, 1), 0);
    EXPECT_EQ(nextSlot(game, 0, 1), 2);  // the empty slot is passed over
    EXPECT_EQ(nextSlot(game, 2, 1), -1);
    EXPECT_EQ(nextSlot(game, -1, -1), 2);
    EXPECT_EQ(nextSlot(game, 0, -1), -1);
}

class BoardKeysTest : public ::testing::Test {
protected:
    BoardKeysTest() : game(Mode::Classic, 1) {
        view.layout(1100, 800, 1);
        test::setTray(game, kBar3, kDot, kSquare);
        view.setGame(&game);
        view.focusChanged(true, true);
    }

    BoardHooks hooks() {
        BoardHooks h;
        // Accepts the drop but changes neither board nor tray, so after a placement tests still
        // see the state they set up.
        h.placed = [this](int slot, int x, int y) {
            placedCalls.push_back({slot, x, y});
            return true;
        };
        h.runEnded = [this] { return ended; };
        h.play = [this](std::string_view s) { sounds.emplace_back(s); };
        h.announce = [this](std::string text) { said.push_back(std::move(text)); };
        return h;
    }

    bool press(std::string_view key, bool shift = false) { return view.key(key, shift); }

    FakeGraphics gfx;
    FakeRandom rnd;
    BlockColors colors;
    std::vector<std::array<int, 3>> placedCalls;
    bool ended = false;
    std::vector<std::string> sounds;
    std::vector<std::string> said;
    Game game;
    // Declared after all that its initialiser takes: gfx, rnd and colors must exist by then. The
    // hooks capture this and read ended at the time of the call.
    BoardView view{gfx, rnd, colors, hooks()};
};

TEST_F(BoardKeysTest, ChooseMovePlaceGoesThroughTheDropHook) {
    EXPECT_TRUE(press("1"));
    ASSERT_TRUE(view.pick);
    EXPECT_EQ(view.pick->slot, 0);
    EXPECT_EQ(said.back(), "Block 1, a line of 3 cells, 3 wide and 1 high, at column 1, row 1.");
    ASSERT_TRUE(view.ghost);  // the same landing preview a drag shows

    EXPECT_TRUE(press("ArrowRight"));
    EXPECT_TRUE(press("ArrowDown"));
    EXPECT_TRUE(press("ArrowDown"));
    EXPECT_EQ(said.back(), "column 2, row 3.");
    EXPECT_TRUE(press("Enter"));
    ASSERT_EQ(placedCalls.size(), 1u);
    // The hook gets slot and cell counted from 0: one step right and two down from (0, 0) is (1,
    // 2), spoken as column 2, row 3.
    EXPECT_EQ(placedCalls[0], (std::array<int, 3>{0, 1, 2}));
    EXPECT_FALSE(view.pick);
}

TEST_F(BoardKeysTest, TheGhostNeverLeavesTheBoard) {
    press("3");  // the 2x2 square
    // Twelve steps are more than the board is wide, so the last ones push against the edge; the
    // 2x2 stops at 8 - 2 = 6.
    for (int i = 0; i < 12; ++i) press("ArrowRight");
    for (int i = 0; i < 12; ++i) press("ArrowDown");
    EXPECT_EQ(view.pick->x, 6);
    EXPECT_EQ(view.pick->y, 6);
    EXPECT_EQ(said.back(), "Edge of the board, column 7, row 7.");
    for (int i = 0; i < 12; ++i) press("ArrowLeft");
    for (int i = 0; i < 12; ++i) press("ArrowUp");
    EXPECT_EQ(view.pick->x, 0);
    EXPECT_EQ(view.pick->y, 0);
}

TEST_F(BoardKeysTest, LinesToClearAndCellsThatDoNotFitAreSaid) {
    test::drawBoard(game, {"11111.11", "........", "........", "........", "........",
                           "........", "........", "....1..."});
    press("2");  // the dot, starting at the free cell nearest the top-left corner
    EXPECT_EQ(view.pick->x, 0);
    EXPECT_EQ(view.pick->y, 1);
    // The block may move onto a filled cell: the pick stays, and only the landing preview goes.
    // Enter there is still used up, but the placing hook is not called.
    EXPECT_TRUE(press("ArrowUp"));
    EXPECT_EQ(said.back(), "column 1, row 1, does not fit.");
    EXPECT_FALSE(view.ghost);
    EXPECT_TRUE(press("Enter"));
    EXPECT_TRUE(placedCalls.empty());
    EXPECT_EQ(said.back(), "Block 2 does not fit at column 1, row 1.");
    for (int i = 0; i < 5; ++i) press("ArrowRight");
    EXPECT_EQ(said.back(), "column 6, row 1, clears 1 line.");
    ASSERT_TRUE(view.ghost);
    EXPECT_EQ(view.ghost->rows, std::vector<int>{0});
    EXPECT_TRUE(view.busy()) << "the lines about to clear pulse";
    press(" ");
    ASSERT_EQ(placedCalls.size(), 1u);
    EXPECT_EQ(placedCalls[0], (std::array<int, 3>{1, 5, 0}));
}

TEST_F(BoardKeysTest, EscapePutsBackOnlyAChosenBlock) {
    EXPECT_FALSE(press("Escape")) << "nothing chosen: the page pauses the run";
    press("2");
    EXPECT_TRUE(press("Escape"));
    EXPECT_FALSE(view.pick);
    EXPECT_EQ(said.back(), "Block 2 put back.");
    EXPECT_EQ(sounds.back(), "back");
    EXPECT_FALSE(press("Escape"));
}

TEST_F(BoardKeysTest, TabWalksTheTrayThenLetsFocusGo) {
    game.tray[1].reset();
    EXPECT_TRUE(press("Tab"));
    EXPECT_EQ(view.pick->slot, 0);
    EXPECT_TRUE(press("Tab"));
    EXPECT_EQ(view.pick->slot, 2) << "the empty slot is passed over";
    // A false answer leaves the key to the page, and the pick is dropped with it; Shift+Tab then
    // comes in from the other end.
    EXPECT_FALSE(press("Tab")) << "past the last block focus moves on";
    EXPECT_FALSE(view.pick);
    EXPECT_TRUE(press("Tab", true));
    EXPECT_EQ(view.pick->slot, 2);
    EXPECT_TRUE(press("2"));
    EXPECT_EQ(said.back(), "Block 2 is already placed.");
    EXPECT_EQ(view.pick->slot, 2);
}

TEST_F(BoardKeysTest, ABlockThatFitsNowhereIsSaidAndNotPlaced) {
    test::setTray(game, kBig, kDot, kSquare);
    test::drawBoard(game, {"1.1.1.1.", ".1.1.1.1", "1.1.1.1.", ".1.1.1.1", "1.1.1.1.",
                           ".1.1.1.1", "1.1.1.1.", ".1.1.1.1"});
    press("1");
    EXPECT_EQ(said.back(),
              "Block 1, a big square of 9 cells, 3 wide and 3 high: it fits nowhere on the board.");
    EXPECT_FALSE(view.pick->fits);
    press(" ");
    EXPECT_TRUE(placedCalls.empty());
}

TEST_F(BoardKeysTest, NoKeysWhileTheRunHasEndedOrAPointerDrags) {
    ended = true;
    EXPECT_FALSE(press("1"));
    EXPECT_FALSE(view.pick);
    ended = false;
    press("1");
    const Pos from = view.slotCenter(2);
    view.pointer({PointerEvent::Type::Down, 1, from.x, from.y});
    EXPECT_FALSE(view.pick) << "the pointer takes over";
    EXPECT_FALSE(view.focusShown);
    EXPECT_FALSE(press("ArrowLeft"));
}

TEST_F(BoardKeysTest, FocusRingsAreDrawnOnlyWhileFocusShows) {
    auto surface = gfx.createSurface(1100, 800);
    auto& fake = dynamic_cast<FakeSurface&>(*surface);
    auto rings = [&] {
        int n = 0;
        // Counts the times white was set as stroke colour since the last clear, so calls is
        // emptied before each frame.
        for (const auto& call : fake.calls)
            if (call.op == "strokeStyle" && call.text == "#ffffff") ++n;
        return n;
    };
    press("1");
    fake.calls.clear();
    view.render(*surface, 0.016);
    EXPECT_EQ(rings(), 2) << "around the chosen block in the tray and around its ghost";

    view.focusChanged(true, false);  // focused by a click
    fake.calls.clear();
    view.render(*surface, 0.016);
    EXPECT_EQ(rings(), 0);
}

}  // namespace
}  // namespace gridlark
