/*
 * Derives the screen geometry from the window size and holds the effects that render later ages
 * and draws. setGame drops what belonged to the previous run and lays the board out again;
 * cleared, pop and shake then add effects and ask for a frame through wake. needsFrame decides
 * whether one is due, from busy, the unsettled mark and a comparison of scene keys.
 */
#include "game/board/board_view.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "game/board/draw.hpp"

namespace gridlark {

namespace {

// The smallest board laid out (cells of 12 px). A window shorter or narrower
// than the layout needs keeps a board of this size, running past the
// window's edge, rather than one of no or negative size.
constexpr int kMinBoardSize = 96;

}  // namespace

BoardView::BoardView(Graphics& graphics, Random& random, BlockColors& colors, BoardHooks hooks)
    : graphics_(graphics), random_(random), colors_(colors), hooks_(std::move(hooks)) {}

void BoardView::layout(double width, double height, double ratio) {
    W = width;
    H = height;
    dpr = ratio;
    const double reserve = std::max(110.0, 0.17 * H);
    const double fit = std::min({W - 20, H - top - reserve - 24, 560.0});
    // Rounding down to a multiple of 8 keeps cells whole: a 400 by 800 window gives fit 380, size
    // 376 and cell 47.
    size = std::max(kMinBoardSize, static_cast<int>(std::floor(fit / 8)) * 8);
    cell = size / 8;
    bx = roundHalfUp((W - size) / 2);
    by = top;
    trayY = by + size + 14;
    // Below the window's edge the tray has no room at all, never less.
    trayH = std::max(0.0, std::min(H - trayY - 10, 3.6 * cell));
    // Dividing by 5.4 lets a piece five cells long fit the tray's height and its third of the
    // width with a little to spare.
    trayCell = std::min({0.62 * cell, trayH / 5.4, W / 3 / 5.4});
    lift = std::max(50.0, 1.6 * cell);
    wake();
}

Pos BoardView::slotCenter(int i) const { return {W / 3 * (i + 0.5), trayY + trayH / 2}; }

int BoardView::slotAt(double x, double y) const {
    if (y < trayY - 20 || y > H) return -1;
    const double slot = std::floor(x / (W / 3));
    return static_cast<int>(std::clamp(slot, 0.0, 2.0));
}

// Undoes the offsets drawDragged uses, centred on x and raised by lift, then rounds to the nearest
// cell. The result may lie off the board.
BoardCell BoardView::dropAt(const Shape& shape, double x, double y) const {
    const double left = x - shape.w * cell / 2.0;
    const double topEdge = y - lift - shape.h * cell / 2.0;
    return {static_cast<int>(roundHalfUp((left - bx) / cell)),
            static_cast<int>(roundHalfUp((topEdge - by) / cell))};
}

Pos BoardView::cellCenter(int i) const {
    return {bx + (i % 8 + 0.5) * cell, by + (i / 8 + 0.5) * cell};
}

void BoardView::setGame(Game* run) {
    game = run;
    drag.reset();
    ghost.reset();
    pick.reset();
    bursts.clear();
    pops.clear();
    clears.clear();
    trayIn = 1;
    layout(W, H, dpr);
}

void BoardView::resetArt() {
    // Sprite keys hold a colour's index, not its value, so without this the old images would be
    // found again after the colours change.
    sprites.clear();
    bgKey.clear();
    layerKey.clear();
    ++artVersion_;
    wake();
}

void BoardView::wake() {
    if (hooks_.wake) hooks_.wake();
}

void BoardView::invalidate() {
    drawnKey_.clear();
    wake();
}

bool BoardView::needsFrame() {
    if (animating() || unsettled_ || drawnKey_.empty()) return true;
    writeSceneKey(sceneScratch_);
    return sceneScratch_ != drawnKey_;
}

void BoardView::cleared(const std::vector<ClearedCell>& list) {
    for (std::size_t k = 0; k < list.size(); ++k) {
        const ClearedCell& c = list[k];
        // Each cell starts 0.012 s after the one before, so the eighth waits 0.084 s.
        clears.push_back({c.i, c.color, c.gem, 0, 0.012 * static_cast<double>(k)});
        const Pos at = cellCenter(c.i);
        for (int n = 0; n < 3; ++n) addBurst(at, c.color);
    }
    wake();
}

void BoardView::addBurst(Pos at, int color) {
    const double theta = random_.uniform() * 2 * std::numbers::pi;
    const double speed = 60 + random_.uniform() * 160;
    const double u = random_.uniform();
    // An index out of range or an empty colour text falls back to white.
    const bool known = color >= 0 && color < static_cast<int>(colors_.colors.size()) &&
                       !colors_[static_cast<std::size_t>(color)].empty();
    // y grows downward, so the extra -80 throws particles upward before drawBursts pulls them
    // down.
    bursts.push_back({at.x, at.y, std::cos(theta) * speed, std::sin(theta) * speed - 80, 0,
                      known ? colors_[static_cast<std::size_t>(color)] : std::string("#fff"),
                      cell * (0.14 + 0.12 * u)});
}

void BoardView::pop(std::string text, double x, double y, bool big, std::string color) {
    pops.push_back({std::move(text), x, y, 0, big, std::move(color)});
    wake();
}

void BoardView::shake() {
    shakeT = 0.25;
    wake();
}

bool BoardView::busy() const {
    // A block chosen by keyboard over lines it would clear: those lines pulse.
    const bool pulsing = pick && ghost && !(ghost->rows.empty() && ghost->cols.empty());
    return !clears.empty() || !bursts.empty() || !pops.empty() || drag.has_value() || trayIn > 0 ||
           shakeT > 0 || pulsing;
}

}  // namespace gridlark
