// One frame of the play screen: the board layer, drag feedback, the tray and
// the short effects that follow a placement, each aged by the frame step.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "game/board/board_view.hpp"
#include "game/board/draw.hpp"

namespace gridlark {

namespace {

constexpr double kClearTime = 0.3;
constexpr double kBurstLife = 0.7;
constexpr double kGravity = 600;

bool contains(const std::vector<int>& list, int v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

void BoardView::render(Surface& surface, double dt) {
    const bool moving = animating();
    paintFrame(surface, dt);
    // Remember what the canvas now shows. A frame that showed something
    // moving is followed by one more: its picture may still hold the last
    // step of an effect (a shake's last offset, a fading text) although
    // nothing moves any more.
    unsettled_ = moving || animating();
    if (unsettled_)
        drawnKey_.clear();
    else
        writeSceneKey(drawnKey_);
}

void BoardView::paintFrame(Surface& surface, double dt) {
    time += dt;
    if (!game) {
        blitFull(surface, background(), 0);
        return;
    }
    double offset = 0;
    if (shakeT > 0) {
        shakeT -= dt;
        offset = 4 * std::sin(70 * shakeT);
    }
    blitFull(surface, boardLayer(), offset);
    drawGhost(surface);
    drawClears(surface, dt);
    if (trayIn > 0) trayIn = std::max(0.0, trayIn - 4 * dt);
    drawTray(surface);
    drawKeyFocus(surface);
    drawDragged(surface);
    drawBursts(surface, dt);
    drawPops(surface, dt);
}

// Draws a full-window image one image pixel per device pixel, moved right
// by `offset` logical pixels, then goes back to drawing in logical pixels.
void BoardView::blitFull(Surface& surface, const Surface& image, double offset) {
    surface.setTransform(1, 0, 0, 1, 0, 0);
    surface.drawImage(image, offset * dpr, 0, image.width(), image.height());
    surface.setTransform(dpr, 0, 0, dpr, 0, 0);
}

void BoardView::drawCellSprite(Surface& surface, int i, int ci, bool gem) {
    surface.drawImage(sprite(ci, cell, gem), bx + (i % 8) * cell, by + (i / 8) * cell, cell, cell);
}

void BoardView::drawGhost(Surface& surface) {
    const int slot = heldSlot();
    if (slot < 0) return;
    const auto& piece = game->tray[static_cast<std::size_t>(slot)];
    if (!piece) return;
    if (!ghost) {
        // A block chosen by keyboard where it does not fit: its outline, greyed.
        if (pick && !drag)
            drawShape(surface, *piece->shape, 0, bx + pick->x * cell, by + pick->y * cell, cell, 0.35);
        return;
    }
    surface.setFillColor("rgba(255,255,255,.14)");
    for (int r : ghost->rows) {
        roundRectPath(surface, bx, by + r * cell, size, cell, 0.14 * cell);
        surface.fill();
    }
    for (int c : ghost->cols) {
        roundRectPath(surface, bx + c * cell, by, cell, size, 0.14 * cell);
        surface.fill();
    }
    if (!ghost->rows.empty() || !ghost->cols.empty()) {
        // The lines about to clear pulse in the colour of the piece completing them.
        surface.setGlobalAlpha(0.55 + 0.2 * std::sin(10 * time));
        for (int r : ghost->rows) {
            for (int x = 0; x < 8; ++x) {
                const Cell& c = game->at(x, r);
                if (c.c != 0) drawCellSprite(surface, r * 8 + x, piece->color, c.gem);
            }
        }
        for (int col : ghost->cols) {
            for (int y = 0; y < 8; ++y) {
                const Cell& c = game->at(col, y);
                if (c.c != 0 && !contains(ghost->rows, y))
                    drawCellSprite(surface, y * 8 + col, piece->color, c.gem);
            }
        }
        surface.setGlobalAlpha(1);
    }
    drawShape(surface, *piece->shape, piece->color, bx + ghost->x * cell, by + ghost->y * cell,
              cell, 0.4);
}

void BoardView::drawClears(Surface& surface, double dt) {
    if (clears.empty()) return;
    for (ClearingCell& c : clears) {
        c.age += dt;
        const double p = std::max(0.0, (c.age - c.delay) / kClearTime);
        if (p >= 1) continue;
        const Pos at = cellCenter(c.i);
        const double e = cell * (1 - p) * (1 + 0.3 * p);
        surface.setGlobalAlpha(1 - p);
        surface.drawImage(sprite(c.color, cell, c.gem), at.x - e / 2, at.y - e / 2, e, e);
    }
    surface.setGlobalAlpha(1);
    std::erase_if(clears, [](const ClearingCell& c) { return c.age - c.delay >= kClearTime; });
}

void BoardView::drawTray(Surface& surface) {
    for (int k = 0; k < kTraySlots; ++k) {
        const auto& piece = game->tray[static_cast<std::size_t>(k)];
        if (!piece || (drag && drag->slot == k)) continue;
        const Shape& shape = *piece->shape;
        const Pos c = slotCenter(k);
        const double s = trayCell;
        const bool placeable = game->canPlace(shape);
        const double offset = trayIn * 60 * (1 + 0.3 * k);
        drawShape(surface, shape, placeable ? piece->color : 0, c.x - shape.w * s / 2,
                  c.y - shape.h * s / 2 + offset, s, placeable ? 1 : 0.5);
    }
}

void BoardView::drawDragged(Surface& surface) {
    if (!drag) return;
    const auto& piece = game->tray[static_cast<std::size_t>(drag->slot)];
    if (!piece) return;
    const Shape& shape = *piece->shape;
    drawShape(surface, shape, piece->color, drag->x - shape.w * cell / 2.0,
              drag->y - lift - shape.h * cell / 2.0, cell);
}

// Where the keyboard's focus is, as a ring in white over a dark edge, seen on every board look:
// around the chosen block in the tray and its ghost on the board, or around the whole tray
// while no block is chosen.
void BoardView::drawKeyFocus(Surface& surface) {
    if (!keyFocus || !focusShown || drag) return;
    if (!pick) {
        focusRing(surface, 6, trayY - 6, W - 12, trayH + 12);
        return;
    }
    const auto& piece = game->tray[static_cast<std::size_t>(pick->slot)];
    if (!piece) return;
    const Pos c = slotCenter(pick->slot);
    focusRing(surface, c.x - W / 6 + 6, trayY - 6, W / 3 - 12, trayH + 12);
    const Shape& shape = *piece->shape;
    focusRing(surface, bx + pick->x * cell - 3, by + pick->y * cell - 3, shape.w * cell + 6,
              shape.h * cell + 6);
}

void BoardView::focusRing(Surface& surface, double x, double y, double w, double h) {
    const double r = std::min(10.0, std::min(w, h) / 4);
    roundRectPath(surface, x, y, w, h, r);
    surface.setStrokeColor("rgba(0,0,0,.8)");
    surface.setLineWidth(5);
    surface.stroke();
    surface.setStrokeColor("#ffffff");
    surface.setLineWidth(2.5);
    surface.stroke();
}

void BoardView::drawBursts(Surface& surface, double dt) {
    if (bursts.empty()) return;
    for (BurstParticle& b : bursts) {
        b.age += dt;
        b.vy += kGravity * dt;
        b.x += b.vx * dt;
        b.y += b.vy * dt;
        surface.setGlobalAlpha(std::max(0.0, 1 - b.age / kBurstLife));
        surface.setFillColor(b.color);
        surface.fillRect(b.x - b.size / 2, b.y - b.size / 2, b.size, b.size);
    }
    surface.setGlobalAlpha(1);
    std::erase_if(bursts, [](const BurstParticle& b) { return b.age >= kBurstLife; });
}

void BoardView::drawPops(Surface& surface, double dt) {
    if (pops.empty()) return;
    surface.setTextAlign("center");
    surface.setTextBaseline("middle");
    char font[64];
    for (PopText& t : pops) {
        t.age += dt;
        const double life = t.big ? 1.3 : 0.9;
        const double p = t.age / life;
        const double scale = t.big ? 1 + 0.15 * std::min(1.0, 6 * t.age) : 1;
        surface.setGlobalAlpha(std::max(0.0, 1 - std::max(0.0, p - 0.6) / 0.4));
        const int px = static_cast<int>(roundHalfUp((t.big ? 38 : 24) * scale));
        const int len = std::snprintf(font, sizeof font, "700 %dpx Fredoka, sans-serif", px);
        surface.setFont(std::string_view(font, static_cast<std::size_t>(len)));
        surface.setLineWidth(6);
        surface.setStrokeColor("rgba(0,0,0,.45)");
        surface.strokeText(t.text, t.x, t.y - 40 * p);
        surface.setFillColor(t.color);
        surface.fillText(t.text, t.x, t.y - 40 * p);
    }
    surface.setGlobalAlpha(1);
    std::erase_if(pops, [](const PopText& t) { return t.age >= (t.big ? 1.3 : 0.9); });
}

}  // namespace gridlark
