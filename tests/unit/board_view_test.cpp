// The board view: geometry, pointer input, the cached art and what a frame
// draws, read back from recording canvases.

#include "game/board/board_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <stdexcept>

#include "game/board/draw.hpp"
#include "platform/fake/fake_canvas.hpp"
#include "platform/fake/fake_env.hpp"
#include "tests/unit/board_fixture.hpp"

namespace gridlark {
namespace {

// Checks BoardView by what it draws and what it reports. A test sets the geometry with layout,
// hands over a Game with setGame, sends pointer events or starts effects, and then calls render
// with a step in seconds; the fake surfaces record the canvas calls, and the helpers turn those
// lists back into shapes and images. Effects age by the step given to render, so fades and
// positions can be compared with worked numbers. Some tests write view fields such as trayIn, drag
// and ghost directly to hold a frame in one state.
const Shape& findShape(std::string_view group, int w, int h) {
    for (const Shape& s : SHAPES)
        if (s.group == group && s.w == w && s.h == h) return s;
    throw std::logic_error("no such shape");
}

const int kBar3 = findShape("three", 3, 1).id;  // a 3x1 horizontal piece
const int kDot = findShape("dot", 1, 1).id;
const int kSquare = findShape("sq2", 2, 2).id;

// A rounded rectangle as roundRectPath draws it, read back from the calls.
struct RoundRect {
    double x, y, w, h, r;
    std::string fill;  // the fill style when it was filled, empty when not filled
    double alpha;
};

// Finds each run of seven calls that roundRectPath makes and works the rectangle out from its
// corners. For x 10, y 20, w 30, h 40, r 5 the path starts at 15 20, the first arcTo names corner
// 40 20 and the third 10 60: x = 10, y = 20, w = 40 - 10, h = 60 - 20, r = 5.
std::vector<RoundRect> roundRects(const FakeSurface& s) {
    std::vector<RoundRect> out;
    const auto& c = s.calls;
    // Adding 6 to i, not taking it from the size, keeps the test right for lists shorter than
    // seven calls, where an unsigned subtraction would wrap.
    for (std::size_t i = 0; i + 6 < c.size(); ++i) {
        if (c[i].op != "beginPath" || c[i + 1].op != "moveTo" || c[i + 2].op != "arcTo" ||
            c[i + 6].op != "closePath")
            continue;
        const auto& first = c[i + 2].args;
        const auto& third = c[i + 4].args;
        RoundRect rr{
            third[0], c[i + 1].args[1], first[0] - third[0], third[1] - c[i + 1].args[1], first[4],
            "",       c[i].alpha};
        // Only a fill straight after closePath counts; a path followed by another call keeps an
        // empty fill string.
        if (i + 7 < c.size() && c[i + 7].op == "fill") rr.fill = c[i + 7].fill;
        out.push_back(rr);
    }
    return out;
}

// The pointers lead into s.calls, so they hold only until the surface is cleared or draws again;
// tests read them before the next render.
std::vector<const CanvasCall*> callsOf(const FakeSurface& s, std::string_view op) {
    std::vector<const CanvasCall*> out;
    for (const CanvasCall& c : s.calls)
        if (c.op == op) out.push_back(&c);
    return out;
}

FakeSurface& fake(Surface& s) { return dynamic_cast<FakeSurface&>(s); }

class BoardViewTest : public ::testing::Test {
protected:
    // No game is set here, so each test chooses when the run begins, and setGame starts the tray's
    // slide anew.
    BoardViewTest() : game(Mode::Classic, 1) {
        view.layout(1100, 800, 1);
        test::setTray(game, kBar3, kDot, kSquare);
    }

    BoardHooks hooks() {
        // The hooks are given by position, so this order must follow the fields of BoardHooks; the
        // empty braces leave one hook unset.
        return {[this](int slot, int x, int y) {
                    placedCalls.push_back({slot, x, y});
                    return placedResult;
                },
                [this] { return ended; }, [this] { ++unlocks; },
                [this](std::string_view s) { sounds.emplace_back(s); },
                [this](int id) { captures.push_back(id); }, {},
                [this](std::string text) { said.push_back(std::move(text)); }};
    }

    void press(int id, double x, double y, PointerEvent::Type type = PointerEvent::Type::Down) {
        view.pointer({type, id, x, y});
    }
    void move(int id, double x, double y) { press(id, x, y, PointerEvent::Type::Move); }
    void release(int id, double x, double y) { press(id, x, y, PointerEvent::Type::Up); }

    // Gives the id of a cached image, or -1 when the key has none. Images are made on first use,
    // so ask after the frame that draws them. A key reads colour, size in device pixels, gem:
    // 3|130|true.
    int spriteId(const std::string& key) {
        auto it = view.sprites.find(key);
        return it == view.sprites.end() ? -1 : fakeId(*it->second);
    }

    FakeGraphics gfx;
    FakeRandom rnd;
    BlockColors colors;
    std::vector<std::array<int, 3>> placedCalls;
    // What the placed hook answers; false stands for a refused drop.
    bool placedResult = true;
    bool ended = false;
    int unlocks = 0;
    std::vector<std::string> sounds;
    std::vector<std::string> said;  // what a screen reader was told
    std::vector<int> captures;
    BoardView view{gfx, rnd, colors, hooks()};
    Game game;
    FakeSurface& canvas = *gfx.find("game");
};

// ---- Geometry -------------------------------------------------------------

TEST(BoardLayout, WorkedWindows) {
    struct Case {
        double w, h;
        int size, cell;
        double bx, trayY, trayH, trayCell, lift;
    };
    // The figures in a row hang together: for 1100 x 800, cell = 520 / 8 = 65, bx = (1100 - 520) /
    // 2 = 290, trayY = 118 + 520 + 14 = 652 and lift = 1.6 * 65 = 104. trayCell is the smaller of
    // 0.62 * cell and trayH / 5.4: of 40.3 and 25.6 in the first row, of 20.5 and 21.1 in the
    // second.
    const Case cases[] = {
        {1100, 800, 520, 65, 290, 652, 138, 138 / 5.4, 104},
        {360, 520, 264, 33, 48, 396, 114, 0.62 * 33, 52.8},
        {1920, 1080, 560, 70, 680, 692, 252, 0.62 * 70, 112},
    };
    FakeGraphics gfx;
    FakeRandom rnd;
    BlockColors colors;
    BoardView view(gfx, rnd, colors, {});
    for (const Case& c : cases) {
        view.layout(c.w, c.h, 2);
        EXPECT_EQ(view.size, c.size) << c.w;
        EXPECT_EQ(view.cell, c.cell) << c.w;
        EXPECT_DOUBLE_EQ(view.bx, c.bx) << c.w;
        EXPECT_DOUBLE_EQ(view.by, 118) << c.w;
        EXPECT_DOUBLE_EQ(view.trayY, c.trayY) << c.w;
        EXPECT_DOUBLE_EQ(view.trayH, c.trayH) << c.w;
        EXPECT_DOUBLE_EQ(view.trayCell, c.trayCell) << c.w;
        EXPECT_DOUBLE_EQ(view.lift, c.lift) << c.w;
        EXPECT_DOUBLE_EQ(view.dpr, 2) << c.w;
    }
}

// Windows smaller than the layout needs (a short browser window) keep a board
// of a usable size and never draw anything with a negative size.
TEST(BoardLayout, TooSmallWindowsKeepAMinimumBoard) {
    const struct {
        double w, h;
    } cases[] = {{400, 240}, {1100, 200}, {60, 800}, {0, 0}};
    FakeGraphics gfx;
    FakeRandom rnd;
    BlockColors colors;
    BoardView view(gfx, rnd, colors, {});
    Game game(Mode::Classic, 1);
    test::setTray(game, kBar3, kDot, kSquare);
    // A filled cell makes the board layer need a block image too, so small sizes are tried there
    // as well.
    game.at(0, 0).c = 3;
    view.setGame(&game);
    FakeSurface& canvas = *gfx.find("game");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        view.layout(c.w, c.h, 1);
        // 96 is 8 cells of 12. With a height of 200 the tray would start at 118 + 96 + 14 = 228,
        // below the window, so its height has to be held at zero or above.
        EXPECT_EQ(view.size, 96);
        EXPECT_EQ(view.cell, 12);
        EXPECT_GE(view.trayH, 0);
        EXPECT_GE(view.trayCell, 0);
        canvas.clear();
        view.render(canvas, 0.3);
        for (const CanvasCall& call : canvas.calls) {
            if (call.op != "drawImage" && call.op != "fillRect") continue;
            EXPECT_GE(call.args[2], 0) << call.line();
            EXPECT_GE(call.args[3], 0) << call.line();
        }
        for (const auto& [key, image] : view.sprites) EXPECT_GT(image->width(), 0) << key;
    }
}

TEST_F(BoardViewTest, CentresOfSlotsAndCells) {
    EXPECT_DOUBLE_EQ(view.slotCenter(0).x, 1100 / 6.0);
    EXPECT_DOUBLE_EQ(view.slotCenter(2).x, 1100 / 3.0 * 2.5);
    EXPECT_DOUBLE_EQ(view.slotCenter(1).y, 652 + 69);
    EXPECT_DOUBLE_EQ(view.cellCenter(0).x, 290 + 32.5);
    EXPECT_DOUBLE_EQ(view.cellCenter(63).x, 290 + 7.5 * 65);
    EXPECT_DOUBLE_EQ(view.cellCenter(63).y, 118 + 7.5 * 65);
}

TEST_F(BoardViewTest, DropRoundsTheLiftedPieceCornerToTheNearestCell) {
    // The pointer holds the piece by its middle, raised by lift. For the bar x is (485 - 97.5 -
    // 290) / 65 = 1.5 and y is (700 - 104 - 32.5 - 118) / 65 = 6.85.
    const BoardCell at = view.dropAt(SHAPES[kBar3], 485, 700);
    EXPECT_EQ(at.x, 2);  // round(1.5), half up
    EXPECT_EQ(at.y, 7);  // round(6.85)
    // Off the board to the left: negative columns come back as they are.
    EXPECT_EQ(view.dropAt(SHAPES[kDot], 100, 700).x, -3);
    // std::round would go away from zero and give -3 here.
    EXPECT_EQ(view.dropAt(SHAPES[kDot], 160, 700).x, -2);  // round(-2.5), half up
}

TEST_F(BoardViewTest, SlotHitAreasAreFullWidthThirdsOfTheTrayBand) {
    struct Case {
        double x, y;
        int slot;
    };
    const Case cases[] = {
        {500, 632, 1},                     // exactly 20 above the tray band
        {500, 631.9, -1},                  // the board area
        {500, 800, 1},                     // the window's bottom edge
        {500, 800.5, -1},                  // below the window
        {0, 700, 0},      {1100, 700, 2},  // the window's edges
        {-5, 700, 0},     {1200, 700, 2},  // beyond them: clamped
        {366.6, 700, 0},  {366.7, 700, 1}, {733.4, 700, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(view.slotAt(c.x, c.y), c.slot) << c.x << "," << c.y;
}

// ---- Pointer input -------------------------------------------------------

TEST_F(BoardViewTest, PressOnAFilledSlotPicksItsPieceAndCapturesThePointer) {
    view.setGame(&game);
    const Pos c = view.slotCenter(1);
    press(7, c.x, c.y);
    ASSERT_TRUE(view.drag);
    EXPECT_EQ(view.drag->slot, 1);
    EXPECT_EQ(unlocks, 1);
    EXPECT_EQ(sounds, std::vector<std::string>{"pick"});
    EXPECT_EQ(captures, std::vector<int>{7});
}

TEST_F(BoardViewTest, PressesThatPickNothing) {
    view.setGame(&game);
    game.tray[1].reset();
    press(1, view.slotCenter(1).x, view.slotCenter(1).y);  // an empty slot
    press(2, 500, 400);                                    // the board itself
    EXPECT_FALSE(view.drag);
    EXPECT_TRUE(sounds.empty());
    EXPECT_TRUE(captures.empty());
    EXPECT_EQ(unlocks, 2);  // every press during a run lets sound start

    ended = true;  // the run is over: presses are ignored outright
    press(3, view.slotCenter(0).x, view.slotCenter(0).y);
    EXPECT_FALSE(view.drag);
    EXPECT_EQ(unlocks, 2);

    view.setGame(nullptr);
    ended = false;
    // Called directly, since without a game there is no tray to look in and no drag may begin.
    EXPECT_FALSE(view.beginDrag(view.slotCenter(0).x, view.slotCenter(0).y));
    EXPECT_TRUE(sounds.empty());
}

TEST_F(BoardViewTest, ReleaseWithoutAGhostSendsThePieceBack) {
    view.setGame(&game);
    press(1, view.slotCenter(0).x, view.slotCenter(0).y);
    // The press at x 183.3 puts the bar's corner at (183.3 - 97.5 - 290) / 65 = -3.1, so no cell
    // is previewed. Releasing at a point that would give a valid drop changes nothing, because a
    // release does not work out a new ghost.
    EXPECT_FALSE(view.ghost);  // the lifted piece is left of the board
    release(1, 485, 700);      // the release position itself does not count
    EXPECT_FALSE(view.drag);
    EXPECT_TRUE(placedCalls.empty());
    EXPECT_EQ(sounds, (std::vector<std::string>{"pick", "back"}));
}

TEST_F(BoardViewTest, ReleaseAndCancelDropOnTheLastGhost) {
    for (auto type : {PointerEvent::Type::Up, PointerEvent::Type::Cancel}) {
        placedCalls.clear();
        sounds.clear();
        view.setGame(&game);
        press(1, view.slotCenter(0).x, view.slotCenter(0).y);
        move(1, 485, 700);
        ASSERT_TRUE(view.ghost);
        EXPECT_EQ(view.ghost->x, 2);
        EXPECT_EQ(view.ghost->y, 7);
        press(1, 10, 10, type);  // pointer far away: only the ghost counts
        ASSERT_EQ(placedCalls.size(), 1u);
        EXPECT_EQ(placedCalls[0], (std::array<int, 3>{0, 2, 7}));
        EXPECT_EQ(sounds, std::vector<std::string>{"pick"});
        EXPECT_FALSE(view.drag);
        EXPECT_FALSE(view.ghost);
    }
}

TEST_F(BoardViewTest, RefusedPlacementSendsThePieceBack) {
    placedResult = false;
    view.setGame(&game);
    press(1, view.slotCenter(0).x, view.slotCenter(0).y);
    move(1, 485, 700);
    release(1, 485, 700);
    EXPECT_EQ(placedCalls.size(), 1u);
    EXPECT_EQ(sounds, (std::vector<std::string>{"pick", "back"}));
}

TEST_F(BoardViewTest, GhostListsTheLinesThePlacementWouldComplete) {
    // The bar at (2, 7) fills the gaps at columns 2 to 4 of the last row, and its first cell also
    // closes column 2. One cell further right it would cover column 5, which is filled.
    test::drawBoard(game, {"..1.....", "..1.....", "..1.....", "..1.....", "..1.....", "..1.....",
                           "..1.....", "11...111"});
    view.setGame(&game);
    press(1, view.slotCenter(0).x, view.slotCenter(0).y);
    move(1, 485, 700);
    ASSERT_TRUE(view.ghost);
    EXPECT_EQ(view.ghost->rows, std::vector<int>{7});
    EXPECT_EQ(view.ghost->cols, std::vector<int>{2});
    move(1, 485 + 65, 700);  // now overlapping filled cells
    EXPECT_FALSE(view.ghost);
}

TEST_F(BoardViewTest, SecondPointerTakesOverTheDragSilently) {
    view.setGame(&game);
    press(1, view.slotCenter(0).x, view.slotCenter(0).y);
    move(1, 485, 700);
    // A drag is not tied to the pointer that began it: a second press replaces it without a back
    // sound, and a later move or release from the first pointer acts on the new drag.
    press(2, view.slotCenter(2).x, view.slotCenter(2).y);
    ASSERT_TRUE(view.drag);
    EXPECT_EQ(view.drag->slot, 2);
    EXPECT_EQ(sounds, (std::vector<std::string>{"pick", "pick"}));
    EXPECT_EQ(captures, (std::vector<int>{1, 2}));

    move(1, 485, 700);  // the first pointer now moves the second drag
    EXPECT_DOUBLE_EQ(view.drag->x, 485);
    press(3, 500, 300);  // a press that picks nothing leaves the drag alone
    EXPECT_EQ(view.drag->slot, 2);
    release(1, 485, 700);
    ASSERT_EQ(placedCalls.size(), 1u);
    EXPECT_EQ(placedCalls[0][0], 2);
    release(2, 485, 700);  // no drag left: nothing happens
    EXPECT_EQ(placedCalls.size(), 1u);
    EXPECT_EQ(sounds.size(), 2u);
}

TEST_F(BoardViewTest, ResizeDuringADragKeepsTheGhostUntilTheNextMove) {
    view.setGame(&game);
    press(1, view.slotCenter(0).x, view.slotCenter(0).y);
    move(1, 485, 700);
    // layout leaves the ghost as it is: it is held in cells, so it still names the same place at
    // the new size.
    view.layout(360, 520, 1);
    ASSERT_TRUE(view.ghost);
    EXPECT_EQ(view.ghost->x, 2);
    release(1, 0, 0);
    ASSERT_EQ(placedCalls.size(), 1u);
    EXPECT_EQ(placedCalls[0], (std::array<int, 3>{0, 2, 7}));
}

TEST_F(BoardViewTest, MovesWithoutADragDoNothing) {
    view.setGame(&game);
    move(1, 485, 700);
    release(1, 485, 700);
    EXPECT_FALSE(view.ghost);
    EXPECT_TRUE(sounds.empty());
}

// ---- Drawing primitives and block images ----------------------------------

TEST(BoardDraw, ShadeMovesChannelsTowardWhiteOrBlack) {
    // 107 goes a quarter of the way to 255: 107 + 37 = 144. A negative amount scales toward 0: 255
    // * 0.65 = 165.75, rounded to 166. The grey gives 136 * 0.65 = 88.4, rounded to 88.
    EXPECT_EQ(shade("#ff6b6b", 0.25), "rgb(255,144,144)");
    EXPECT_EQ(shade("#ff6b6b", -0.35), "rgb(166,70,70)");
    EXPECT_EQ(shade("#ff6b6b", 0), "rgb(255,107,107)");
    EXPECT_EQ(shade("", -0.35), "rgb(88,88,88)");  // no colour: mid grey 136
    EXPECT_EQ(parseHex("#FF6b6B"), (Rgb{255, 107, 107}));
    // The form is exactly a # and six hex digits; a short form, a missing #, a wrong digit or an
    // extra one gives no colour.
    for (const char* bad : {"", "#fff", "ff6b6b", "#ff6b6g", "#ff6b6b0"})
        EXPECT_FALSE(parseHex(bad)) << bad;
}

TEST(BoardDraw, RoundedRectangleIsFourTangentArcs) {
    FakeSurface s(1, 10, 10);
    // The path starts one radius right of the top-left corner, and each arcTo names a corner and
    // then the next one. roundRects depends on this order and count of calls.
    roundRectPath(s, 10, 20, 30, 40, 5);
    EXPECT_EQ(s.lines(),
              (std::vector<std::string>{"beginPath", "moveTo 15 20", "arcTo 40 20 40 60 5",
                                        "arcTo 40 60 10 60 5", "arcTo 10 60 10 20 5",
                                        "arcTo 10 20 40 20 5", "closePath"}));
}

TEST_F(BoardViewTest, BlockImagesAreCachedByWholeDevicePixels) {
    view.layout(1100, 800, 2);
    Surface& a = view.sprite(3, 65);
    EXPECT_EQ(&view.sprite(3, 65), &a);
    EXPECT_EQ(&view.sprite(3, 65.2), &a);  // 130.4 device pixels round to 130
    EXPECT_NE(&view.sprite(3, 65, true), &a);
    view.sprite(1, 1);
    EXPECT_EQ(gfx.created, 3);
    std::vector<std::string> keys;
    for (const auto& [key, img] : view.sprites) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"1|2|false", "3|130|false", "3|130|true"}));
    EXPECT_EQ(a.width(), 130);
    EXPECT_EQ(view.sprite(1, 1).width(), 4);  // never smaller than 4 pixels

    // This drops the cached images, so the reference a must not be used from here on; the next
    // sprite call makes a new image.
    view.resetArt();
    EXPECT_TRUE(view.sprites.empty());
    EXPECT_NE(&view.sprite(3, 65), nullptr);
    EXPECT_EQ(gfx.created, 4);
}

TEST_F(BoardViewTest, BlockImageIsRimFaceHighlightAndOptionalGem) {
    FakeSurface& plain = fake(view.sprite(1, 100));
    const auto rects = roundRects(plain);
    // At 100 pixels the rim is inset by 4, leaving 92, and the face is 84 high. The rim is the
    // colour at -0.35; the gradient runs from +0.25 to -0.15, as 255 * 0.85 = 216.75 gives 217.
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[0].fill, "rgb(166,70,70)");  // rim
    EXPECT_DOUBLE_EQ(rects[0].x, 4);
    EXPECT_DOUBLE_EQ(rects[0].h, 92);
    EXPECT_EQ(rects[1].fill, "linear 0:rgb(255,144,144) 1:rgb(217,91,91)");  // face
    EXPECT_DOUBLE_EQ(rects[1].h, 84);
    EXPECT_EQ(rects[2].fill, "rgba(255,255,255,.35)");  // highlight
    EXPECT_EQ(plain.count("stroke"), 0);

    FakeSurface& gem = fake(view.sprite(0, 100, true));
    EXPECT_EQ(roundRects(gem)[0].fill, "rgb(88,88,88)");  // index 0: grey
    const auto fills = callsOf(gem, "fill");
    ASSERT_EQ(fills.size(), 5u);
    EXPECT_EQ(fills[3]->fill, std::string(GEM_COLOR));
    EXPECT_EQ(fills[4]->fill, "rgba(255,255,255,.7)");
    EXPECT_EQ(gem.count("stroke"), 1);
}

// ---- Background and board layer -------------------------------------------

TEST_F(BoardViewTest, BackgroundIsKeyedByWindowRatioAndTheme) {
    Surface& bg = view.background();
    EXPECT_EQ(view.bgKey, "1100x800x1|classic");
    EXPECT_EQ(&view.background(), &bg);
    EXPECT_EQ(gfx.created, 1);

    // The first paint creates the surface and the two key changes after it each resize it, hence
    // two resizes and one creation. Its size is in device pixels: 1100 * 1.5 = 1650.
    view.layout(1100, 800, 1.5);
    view.background();
    EXPECT_EQ(view.bgKey, "1100x800x1.5|classic");
    EXPECT_EQ(bg.width(), 1650);
    EXPECT_EQ(bg.height(), 1200);
    view.theme = THEMES[1];
    view.background();
    EXPECT_EQ(view.bgKey, "1100x800x1.5|mint");
    EXPECT_EQ(gfx.created, 1);  // resized and reused, never replaced
    EXPECT_EQ(fake(bg).count("resize"), 2);
}

TEST_F(BoardViewTest, BackgroundGradientAndFaintSquares) {
    FakeSurface& bg = fake(view.background());
    const auto grad = callsOf(bg, "radialGradient");
    ASSERT_EQ(grad.size(), 1u);
    // The gradient's centre is at half the width and 0.35 of the height, and its radius is 0.8 of
    // the width: 550, 280 and 880.
    EXPECT_EQ(grad[0]->line(), "radialGradient 550 280 0 550 280 880 0:#20305e 1:#0e1430");
    EXPECT_EQ(bg.count("fillRect"), 1);

    const auto squares = roundRects(bg);
    ASSERT_EQ(squares.size(), 26u);
    // Fixed expected places mean the squares must fall the same way on each run, so a repaint does
    // not scatter them anew.
    EXPECT_NEAR(squares[0].x / 1100, 0.3309, 1e-4);
    EXPECT_NEAR(squares[0].y / 800, 0.2172, 1e-4);
    EXPECT_NEAR(squares[0].w, 32.27, 1e-2);
    EXPECT_NEAR(squares[1].x / 1100, 0.3839, 1e-4);
    EXPECT_NEAR(squares[1].y / 800, 0.6582, 1e-4);
    EXPECT_NEAR(squares[1].w, 14.59, 1e-2);
    for (const RoundRect& r : squares) {
        EXPECT_EQ(r.fill, "rgba(255,255,255,.05)");
        EXPECT_NEAR(r.r, 0.2 * r.w, 1e-9);
        EXPECT_GE(r.w, 8);
        EXPECT_LT(r.w, 34);
    }
}

TEST_F(BoardViewTest, BoardLayerKeyAndContents) {
    view.setGame(&game);
    FakeSurface& layer = fake(view.boardLayer());
    // The key joins the background key, the board's corner and cell size, and the 64 cells.
    EXPECT_EQ(view.layerKey, "1100x800x1|classic|290,118,65|" + std::string(64, '0'));
    const int bgId = fakeId(*view.bg);
    EXPECT_EQ(layer.lines()[0], "setTransform 1 0 0 1 0 0");
    EXPECT_EQ(layer.lines()[1], "drawImage " + std::to_string(bgId) + " 0 0 1100 800");

    const auto rects = roundRects(layer);
    ASSERT_EQ(rects.size(), 65u);  // the plate and 64 empty cells
    EXPECT_EQ(rects[0].fill, "#141c3a");
    // The plate reaches 0.12 of a cell beyond the board, 7.8 pixels; an empty cell is inset by
    // 0.05 of a cell, 3.25 pixels.
    EXPECT_DOUBLE_EQ(rects[0].x, 290 - 7.8);
    EXPECT_DOUBLE_EQ(rects[0].w, 520 + 15.6);
    EXPECT_EQ(rects[64].fill, "#1f2a52");
    EXPECT_DOUBLE_EQ(rects[64].x, 290 + 7 * 65 + 3.25);

    game.at(1, 0) = {3, true};
    game.at(7, 7) = {8, false};
    view.boardLayer();
    // Each cell adds its colour digit, with g after it for a gem: cell 0 is 0, cell 1 is 3g, then
    // come 61 empty cells and the 8.
    EXPECT_EQ(view.layerKey, "1100x800x1|classic|290,118,65|03g" + std::string(61, '0') + "8");
}

TEST_F(BoardViewTest, BoardLayerIsRebuiltOnlyWhenSomethingInItChanges) {
    view.setGame(&game);
    view.render(canvas, 0);
    FakeSurface& layer = fake(*view.layer);
    FakeSurface& bg = fake(*view.bg);
    const int created = gfx.created;
    layer.clear();
    bg.clear();
    view.render(canvas, 0.016);
    EXPECT_TRUE(layer.calls.empty());
    EXPECT_TRUE(bg.calls.empty());

    game.at(4, 4).c = 2;
    view.render(canvas, 0.016);
    EXPECT_EQ(layer.lines()[0], "resize 1100 800");
    EXPECT_TRUE(bg.calls.empty());
    // The layer is repainted into the same surface. The tray's images are 26 pixels wide, so
    // colour 2 at 65 pixels is not in the cache yet.
    EXPECT_EQ(gfx.created, created + 1);  // only the new board-size block image
}

// ---- Frames ------------------------------------------------------------------

TEST_F(BoardViewTest, FrameWithoutAGameDrawsOnlyTheBackground) {
    view.layout(1100, 800, 2);
    view.pop("+10", 100, 100);
    view.render(canvas, 0.05);
    const std::string bgId = std::to_string(fakeId(*view.bg));
    // The background is copied in device pixels without scaling, then the scale of 2 is set for
    // what follows.
    EXPECT_EQ(canvas.lines(), (std::vector<std::string>{"setTransform 1 0 0 1 0 0",
                                                        "drawImage " + bgId + " 0 0 2200 1600",
                                                        "setTransform 2 0 0 2 0 0"}));
    EXPECT_DOUBLE_EQ(view.time, 0.05);
    EXPECT_DOUBLE_EQ(view.pops[0].age, 0);  // effects wait for a run
    EXPECT_FALSE(view.layer);
}

TEST_F(BoardViewTest, SteadyFrameIsOneLayerCopyPlusTheTray) {
    view.setGame(&game);
    // The slide lasts 0.25 s, so one step of 0.3 ends it.
    view.render(canvas, 0.3);  // the tray has slid in
    canvas.clear();
    const int created = gfx.created;
    view.render(canvas, 0.016);
    const auto images = callsOf(canvas, "drawImage");
    ASSERT_EQ(images.size(), 1u + 3 + 1 + 4);  // layer, bar, dot, square
    EXPECT_EQ(images[0]->image, fakeId(*view.layer));
    EXPECT_EQ(gfx.created, created);
    for (const CanvasCall& c : canvas.calls)
        EXPECT_TRUE(c.op == "drawImage" || c.op == "setTransform" || c.op == "globalAlpha")
            << c.line();
}

TEST_F(BoardViewTest, TrayPiecesSitInTheirSlotsAndSlideIn) {
    view.setGame(&game);
    EXPECT_DOUBLE_EQ(view.trayIn, 1);
    view.render(canvas, 0.1);
    // trayIn falls by 4 per second: 1 - 4 * 0.1 = 0.6, which leaves the piece 0.6 * 96 = 57.6
    // pixels low.
    EXPECT_DOUBLE_EQ(view.trayIn, 0.6);
    const double s = view.trayCell;
    const Pos c = view.slotCenter(2);
    const auto images = callsOf(canvas, "drawImage");
    // The 2x2 square of slot 2 starts 96 px low and is 60% of the way there.
    const CanvasCall* first = images[1 + 3 + 1];
    EXPECT_NEAR(first->args[0], c.x - s, 1e-9);
    EXPECT_NEAR(first->args[1], c.y - s + 0.6 * 60 * 1.6, 1e-9);
    EXPECT_NEAR(first->args[2], s, 1e-9);
    // trayCell is 138 / 5.4 = 25.56: the image is made 26 pixels wide but drawn at 25.56.
    EXPECT_EQ(first->image, spriteId("3|26|false"));

    view.render(canvas, 0.1);
    view.render(canvas, 0.1);
    EXPECT_DOUBLE_EQ(view.trayIn, 0);
    canvas.clear();
    view.render(canvas, 0.1);
    EXPECT_NEAR(callsOf(canvas, "drawImage")[5]->args[1], c.y - s, 1e-9);
}

TEST_F(BoardViewTest, TrayPieceThatFitsNowhereIsGreyAndHalfSeen) {
    // The only free cells are (1, 0) and (7, 7), enough for the dot and nothing larger.
    test::drawBoard(game, {"1.111111", "11111111", "11111111", "11111111", "11111111", "11111111",
                           "11111111", "1111111."});
    view.setGame(&game);
    view.trayIn = 0;
    view.render(canvas, 0);
    const int grey = spriteId("0|26|false");
    ASSERT_NE(grey, -1);
    const auto images = callsOf(canvas, "drawImage");
    for (int k : {1, 2, 3}) {  // the bar of slot 0
        EXPECT_EQ(images[k]->image, grey);
        EXPECT_DOUBLE_EQ(images[k]->alpha, 0.5);
    }
    EXPECT_EQ(images[4]->image, spriteId("2|26|false"));  // the dot fits
    EXPECT_DOUBLE_EQ(images[4]->alpha, 1);

    // The cells change without a word to the view, so whether a piece fits has to be worked out
    // again for the frame.
    for (int x = 0; x < 8; ++x) game.at(x, 3).c = 0;  // room opens up
    canvas.clear();
    view.render(canvas, 0);
    EXPECT_EQ(callsOf(canvas, "drawImage")[1]->image, spriteId("1|26|false"));
}

TEST_F(BoardViewTest, DragShowsTintPulseGhostAndLiftedPiece) {
    // A full board could not give this ghost through pointer events, so drag and ghost are set by
    // hand. Cell 58 is 7 * 8 + 2, where row 7 and column 2 cross, which makes it the one cell
    // where a double draw would show up.
    for (int i = 0; i < kCells; ++i) game.cells[static_cast<std::size_t>(i)] = {4, i == 58};
    view.setGame(&game);
    view.trayIn = 0;
    view.drag = DragState{0, 485, 700};
    view.ghost = GhostPreview{2, 7, {7}, {2}};
    // A step of 0 keeps the view's time at 0, where the pulse's opacity is exactly 0.55.
    view.render(canvas, 0);

    const auto rects = roundRects(canvas);
    ASSERT_EQ(rects.size(), 2u);  // one tint per line, laid separately
    EXPECT_DOUBLE_EQ(rects[0].y, 118 + 7 * 65);
    EXPECT_DOUBLE_EQ(rects[0].w, 520);
    EXPECT_DOUBLE_EQ(rects[1].x, 290 + 2 * 65);
    EXPECT_DOUBLE_EQ(rects[1].h, 520);
    EXPECT_EQ(rects[1].fill, "rgba(255,255,255,.14)");

    // 15 line cells (the crossing once) pulse in the piece's colour 1,
    // the gem at cell 58 included; then the 40% ghost and the lifted piece.
    int pulse = 0, gems = 0, ghostCells = 0, lifted = 0;
    for (const CanvasCall* c : callsOf(canvas, "drawImage")) {
        if (c->alpha == 0.55) ++pulse;
        if (c->image == spriteId("1|65|true")) ++gems;
        if (c->alpha == 0.4) ++ghostCells;
        if (c->alpha == 1 && c->image == spriteId("1|65|false")) {
            if (lifted == 0) {
                EXPECT_DOUBLE_EQ(c->args[0], 485 - 97.5);
                EXPECT_DOUBLE_EQ(c->args[1], 700 - 104 - 32.5);
            }
            ++lifted;
        }
    }
    EXPECT_EQ(pulse, 15);
    EXPECT_EQ(gems, 1);
    EXPECT_EQ(ghostCells, 3);
    EXPECT_EQ(lifted, 3);
    // Slot 0 is being dragged, so the tray shows only slots 1 and 2 (in grey: the board is full).
    EXPECT_EQ(static_cast<int>(callsOf(canvas, "drawImage").size()), 1 + 15 + 3 + 1 + 4 + 3);
}

TEST_F(BoardViewTest, ShakeMovesOnlyTheBoardLayer) {
    BoardView still(gfx, rnd, colors, {});
    FakeSurface& other = gfx.addCanvas("other");
    for (BoardView* v : {&view, &still}) {
        v->layout(1100, 800, 2);
        v->setGame(&game);
        v->drag = DragState{0, 485, 700};
        v->pop("+5", 300, 300);
    }
    view.shake();
    // 0.25 - 0.0625 is exact in binary, so shakeT can be compared without a tolerance.
    view.render(canvas, 0.0625);
    still.render(other, 0.0625);
    EXPECT_EQ(view.shakeT, 0.1875);
    const auto moved = callsOf(canvas, "drawImage");
    const auto fixed = callsOf(other, "drawImage");
    ASSERT_EQ(moved.size(), fixed.size());
    // The layer is drawn in device pixels, so the offset of 4 * sin(70 * 0.1875) window pixels is
    // doubled by the ratio.
    EXPECT_DOUBLE_EQ(moved[0]->args[0], 2 * 4 * std::sin(70 * 0.1875));
    EXPECT_DOUBLE_EQ(fixed[0]->args[0], 0);
    for (std::size_t k = 1; k < moved.size(); ++k) EXPECT_EQ(moved[k]->args, fixed[k]->args);
    EXPECT_EQ(callsOf(canvas, "fillText")[0]->args, callsOf(other, "fillText")[0]->args);

    for (int k = 0; k < 3; ++k) view.render(canvas, 0.0625);
    EXPECT_EQ(view.shakeT, 0);
    canvas.clear();
    view.render(canvas, 0.0625);
    EXPECT_DOUBLE_EQ(callsOf(canvas, "drawImage")[0]->args[0], 0);
}

TEST_F(BoardViewTest, ClearedCellsVanishOneAfterAnother) {
    view.setGame(&game);
    std::vector<ClearedCell> list;
    for (int x = 0; x < 8; ++x) list.push_back({56 + x, 2, x == 0});
    for (int y = 0; y < 7; ++y) list.push_back({y * 8 + 3, 5, false});
    view.cleared(list);
    ASSERT_EQ(view.clears.size(), 15u);
    // Each cell starts 0.012 s after the one before, in list order, so the last starts at 14 *
    // 0.012 = 0.168.
    for (std::size_t k = 0; k < 15; ++k)
        EXPECT_DOUBLE_EQ(view.clears[k].delay, 0.012 * static_cast<double>(k));
    EXPECT_NEAR(view.clears.back().delay, 0.168, 1e-12);

    view.render(canvas, 0.15);  // the first cell is half gone, the last still whole
    std::vector<const CanvasCall*> cells;
    for (const CanvasCall* c : callsOf(canvas, "drawImage"))
        if (c->image == spriteId("2|65|true") || c->image == spriteId("2|65|false") ||
            c->image == spriteId("5|65|false"))
            cells.push_back(c);
    ASSERT_EQ(cells.size(), 15u);
    EXPECT_DOUBLE_EQ(cells[0]->alpha, 0.5);
    // The cell shrinks about its centre: half way through, its side is 65 * 0.5 * 1.15 = 37.4, and
    // half of that is taken from the centre's x.
    EXPECT_NEAR(cells[0]->args[2], 65 * 0.5 * 1.15, 1e-9);
    EXPECT_NEAR(cells[0]->args[0], view.cellCenter(56).x - 65 * 0.5 * 1.15 / 2, 1e-9);
    EXPECT_DOUBLE_EQ(cells[14]->alpha, 1);
    EXPECT_DOUBLE_EQ(cells[14]->args[2], 65);

    view.render(canvas, 0.15);  // age 0.3: the first ones are done
    EXPECT_EQ(view.clears.size(), 14u);
    view.render(canvas, 0.1);
    // Each vanishing takes 0.3 s: cell 13 ends at 0.156 + 0.3 = 0.456 and cell 14 at 0.468, so one
    // is left at 0.46.
    view.render(canvas, 0.06);  // age 0.46: only the last, 0.168 late, is left
    EXPECT_EQ(view.clears.size(), 1u);
    view.render(canvas, 0.01);
    EXPECT_TRUE(view.clears.empty());
}

TEST_F(BoardViewTest, BurstParticlesTakeTheirColourAtTheMomentOfTheClear) {
    view.setGame(&game);
    rnd.value = 0.5;  // theta = pi, speed 140, size factor 0.2
    view.cleared({{0, 1, false}, {9, 0, false}});
    colors[1] = "#000000";
    // Three particles per cell, so index 3 is the first of the second cell. An upward speed of 80
    // comes on top of the random direction: vy = 140 * sin(pi) - 80.
    ASSERT_EQ(view.bursts.size(), 6u);
    const BurstParticle& b = view.bursts[0];
    EXPECT_DOUBLE_EQ(b.x, view.cellCenter(0).x);
    EXPECT_DOUBLE_EQ(b.y, view.cellCenter(0).y);
    EXPECT_NEAR(b.vx, -140, 1e-9);
    EXPECT_NEAR(b.vy, -80, 1e-9);
    EXPECT_NEAR(b.size, 65 * 0.2, 1e-9);
    EXPECT_EQ(b.color, "#ff6b6b");
    EXPECT_EQ(view.bursts[3].color, "#fff");  // an entry without a colour

    view.render(canvas, 0.1);  // velocity first, then position
    // Gravity adds 600 * 0.1 = 60 to vy, giving -20, and y then moves by -2. The other order would
    // move it by -8.
    EXPECT_NEAR(view.bursts[0].vy, -20, 1e-9);
    EXPECT_NEAR(view.bursts[0].y, view.cellCenter(0).y - 2, 1e-9);
    EXPECT_NEAR(view.bursts[0].x, view.cellCenter(0).x - 14, 1e-9);
    const auto rects = callsOf(canvas, "fillRect");
    ASSERT_EQ(rects.size(), 6u);
    EXPECT_EQ(rects[0]->fill, "#ff6b6b");
    EXPECT_NEAR(rects[0]->alpha, 1 - 0.1 / 0.7, 1e-9);
    for (int k = 0; k < 5; ++k) view.render(canvas, 0.1);
    EXPECT_EQ(view.bursts.size(), 6u);
    // Life is 0.7 s. The step of 0.11 goes clearly past it, since seven steps of 0.1 may not add
    // up to exactly 0.7.
    view.render(canvas, 0.11);
    EXPECT_TRUE(view.bursts.empty());
}

TEST_F(BoardViewTest, PopTextsRiseFadeAndExpire) {
    view.setGame(&game);
    view.pop("+10", 100, 200);
    view.pop("Triple!", 550, 300, true, "#ffd43b");
    view.render(canvas, 0.125);

    const auto fills = callsOf(canvas, "fillText");
    ASSERT_EQ(fills.size(), 2u);
    // 0.125 s of a 0.9 s life is a share of 0.139, and that share of 40 pixels is 5.56, so the
    // text stands at 194.44.
    EXPECT_EQ(fills[0]->line(), "fillText 100 194.4444 +10");
    EXPECT_EQ(fills[0]->fill, "#ffffff");
    EXPECT_EQ(fills[1]->fill, "#ffd43b");
    const auto fonts = callsOf(canvas, "font");
    EXPECT_EQ(fonts[0]->text, "700 24px Fredoka, sans-serif");
    EXPECT_EQ(fonts[1]->text, "700 42px Fredoka, sans-serif");  // 38 * 1.1125
    EXPECT_EQ(callsOf(canvas, "strokeText").size(), 2u);
    EXPECT_EQ(callsOf(canvas, "textAlign")[0]->text, "center");
    EXPECT_EQ(callsOf(canvas, "textBaseline")[0]->text, "middle");

    canvas.clear();
    view.render(canvas, 0.625);  // age 0.75: the small one fades
    // The text stays opaque for 60% of its life and fades over the rest: 0.75 / 0.9 = 0.833, so
    // the opacity is 1 - 0.233 / 0.4 = 0.42.
    EXPECT_NEAR(callsOf(canvas, "fillText")[0]->alpha, 1 - (0.75 / 0.9 - 0.6) / 0.4, 1e-9);
    EXPECT_EQ(callsOf(canvas, "font")[1]->text, "700 44px Fredoka, sans-serif");
    EXPECT_DOUBLE_EQ(callsOf(canvas, "fillText")[1]->alpha, 1);

    view.render(canvas, 0.25);  // age 1.0: the small one is gone
    ASSERT_EQ(view.pops.size(), 1u);
    EXPECT_TRUE(view.pops[0].big);
    view.render(canvas, 0.25);  // age 1.25
    EXPECT_EQ(view.pops.size(), 1u);
    view.render(canvas, 0.125);
    EXPECT_TRUE(view.pops.empty());
}

TEST_F(BoardViewTest, SetGameClearsEffectsButKeepsShakeTimeAndCaches) {
    view.setGame(&game);
    view.render(canvas, 0.5);
    view.cleared({{0, 1, false}});
    view.pop("x", 1, 1);
    view.shake();
    view.drag = DragState{0, 1, 1};
    view.ghost = GhostPreview{};
    const std::string key = view.layerKey;
    view.setGame(nullptr);
    EXPECT_TRUE(view.clears.empty());
    EXPECT_TRUE(view.bursts.empty());
    EXPECT_TRUE(view.pops.empty());
    EXPECT_FALSE(view.drag);
    EXPECT_FALSE(view.ghost);
    // Back to 1, so the next run's tray slides in from the start.
    EXPECT_DOUBLE_EQ(view.trayIn, 1);
    EXPECT_DOUBLE_EQ(view.shakeT, 0.25);
    EXPECT_DOUBLE_EQ(view.time, 0.5);
    EXPECT_EQ(view.layerKey, key);
    EXPECT_EQ(view.size, 520);
}

TEST_F(BoardViewTest, BusyWhileAnythingMoves) {
    view.setGame(&game);
    view.trayIn = 0;
    EXPECT_FALSE(view.busy());
    view.trayIn = 0.1;
    EXPECT_TRUE(view.busy());
    view.render(canvas, 0.1);
    EXPECT_FALSE(view.busy());

    view.shake();
    EXPECT_TRUE(view.busy());
    // The shake lasts 0.25 s: two steps of 0.1 would leave 0.05.
    view.render(canvas, 0.1);
    view.render(canvas, 0.1);
    view.render(canvas, 0.1);
    EXPECT_FALSE(view.busy());

    view.pop("+1", 1, 1);
    EXPECT_TRUE(view.busy());
    for (int k = 0; k < 10; ++k) view.render(canvas, 0.1);
    EXPECT_FALSE(view.busy());

    view.cleared({{0, 1, false}});
    EXPECT_TRUE(view.busy());
    for (int k = 0; k < 10; ++k) view.render(canvas, 0.1);
    EXPECT_FALSE(view.busy());

    press(1, view.slotCenter(0).x, view.slotCenter(0).y);
    EXPECT_TRUE(view.busy());
}

// A picture at rest is drawn again only when something it is made of
// changed; while anything moves every frame draws, and the frame after the
// last moving one draws the board at rest.
TEST_F(BoardViewTest, NeedsAFrameOnlyWhenThePictureWouldChange) {
    // Declared before the view, as the wake hook holds a reference to it.
    int wakes = 0;
    BoardHooks h = hooks();
    h.wake = [&] { ++wakes; };
    BoardView v(gfx, rnd, colors, std::move(h));
    v.layout(1100, 800, 1);
    auto rest = [&] {
        // The limit of 100 frames turns a view that never settles into a failed check instead of
        // an endless loop.
        for (int k = 0; k < 100 && v.needsFrame(); ++k) v.render(canvas, 0.1);
        return !v.needsFrame();
    };
    EXPECT_TRUE(v.needsFrame());  // nothing drawn yet
    ASSERT_TRUE(rest());
    v.render(canvas, 0.1);
    EXPECT_FALSE(v.needsFrame());  // drawing the same picture again changes nothing

    v.setGame(&game);
    EXPECT_TRUE(v.needsFrame());
    ASSERT_TRUE(rest());
    EXPECT_DOUBLE_EQ(v.trayIn, 0);

    // The rows build on each other: the gem goes onto the cell filled just before, and the colour
    // onto the new tray piece. The last column is false for changes made straight to the game,
    // which the view is not told of and which only needsFrame finds.
    const struct {
        const char* what;
        std::function<void()> change;
        bool wakes;  // the view itself asks for a frame
    } changes[] = {
        {"a board cell", [&] { game.at(3, 3).c = 5; }, false},
        {"a gem", [&] { game.at(3, 3).gem = true; }, false},
        {"a tray piece", [&] { test::setTray(game, kDot, kDot, -1); }, false},
        {"a tray colour", [&] { game.tray[0]->color = 7; }, false},
        {"the colours", [&] { colors[2] = "#123456"; v.resetArt(); }, true},
        {"the theme", [&] { v.theme = THEMES[1]; v.resetArt(); }, true},
        {"the window", [&] { v.layout(900, 700, 1); }, true},
        {"the pixel ratio", [&] { v.layout(900, 700, 2); }, true},
        {"the canvas cleared", [&] { v.invalidate(); }, true},
        {"a shake", [&] { v.shake(); }, true},
        {"a pop-up", [&] { v.pop("+5", 10, 10); }, true},
        {"a clear", [&] { v.cleared({{9, 2, false}}); }, true},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        const int before = wakes;
        c.change();
        EXPECT_TRUE(v.needsFrame());
        EXPECT_EQ(wakes > before, c.wakes);
        ASSERT_TRUE(rest());
    }

    // A shake's last moving frame still draws the layer offset; one more
    // frame puts it back in place.
    v.shake();
    for (int k = 0; k < 100 && v.animating(); ++k) v.render(canvas, 0.07);
    ASSERT_TRUE(v.needsFrame());
    canvas.clear();
    v.render(canvas, 0.07);
    EXPECT_DOUBLE_EQ(callsOf(canvas, "drawImage")[0]->args[0], 0);
    EXPECT_FALSE(v.needsFrame());

    // Pointer input: a drag asks for frames while it lasts; a move without one does not.
    const int before = wakes;
    v.pointer({PointerEvent::Type::Move, 1, 500, 500});
    EXPECT_EQ(wakes, before);
    v.pointer({PointerEvent::Type::Down, 1, v.slotCenter(0).x, v.slotCenter(0).y});
    EXPECT_GT(wakes, before);
    EXPECT_TRUE(v.animating());
    v.render(canvas, 0.016);  // the piece is drawn lifted
    v.pointer({PointerEvent::Type::Up, 1, 0, 0});
    EXPECT_TRUE(v.needsFrame());  // and goes back to its slot
    ASSERT_TRUE(rest());

    // Without a run nothing is aged, so nothing counts as moving.
    v.setGame(nullptr);
    // setGame puts trayIn back to 1, and with no run it stays there; counting it as movement would
    // ask for frames without end.
    EXPECT_GT(v.trayIn, 0);
    EXPECT_FALSE(v.animating());
    EXPECT_TRUE(rest());
}

TEST_F(BoardViewTest, ResetArtRepaintsIntoTheSameImages) {
    view.setGame(&game);
    view.render(canvas, 0);
    Surface* bg = view.bg.get();
    Surface* layer = view.layer.get();
    colors[1] = "#000000";
    // Image keys hold the colour's number and not its value, so a new palette goes unnoticed until
    // resetArt drops the images and has the surfaces repainted.
    view.resetArt();
    fake(*bg).clear();
    view.render(canvas, 0);
    EXPECT_EQ(view.bg.get(), bg);
    EXPECT_EQ(view.layer.get(), layer);
    EXPECT_EQ(fake(*bg).lines()[0], "resize 1100 800");
    EXPECT_EQ(roundRects(fake(*view.sprites.at("1|26|false")))[0].fill, "rgb(0,0,0)");
}

}  // namespace
}  // namespace gridlark
