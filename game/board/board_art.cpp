// The cached pictures of the board: block images, the background and the
// board layer (background, plate and cells), each rebuilt only when its key
// changes.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "game/board/board_view.hpp"
#include "game/board/draw.hpp"

namespace gridlark {

namespace {

// Stands in when a colour index is outside the table or its text does not parse.
constexpr Rgb kMidGrey{136, 136, 136};

void appendNumber(std::string& out, double x) { out += numberText(x); }

void appendInt(std::string& out, long long x) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion always fits.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, x);
    out.append(buf, res.ptr);
}

int devicePixels(double logical, double ratio) {
    return std::max(0, static_cast<int>(roundHalfUp(logical * ratio)));
}

// Leaves its path current after filling, which paintGem relies on for the outline.
void fillDiamond(Surface& img, double m, double g) {
    img.beginPath();
    img.moveTo(m, m - g);
    img.lineTo(m + 0.85 * g, m - 0.15 * g);
    img.lineTo(m, m + g);
    img.lineTo(m - 0.85 * g, m - 0.15 * g);
    img.closePath();
    img.setFillColor(GEM_COLOR);
    img.fill();
}

void paintGem(Surface& img, int n) {
    const double m = n / 2.0;
    const double g = 0.28 * n;
    fillDiamond(img, m, g);
    img.setStrokeColor("#ffffff");
    img.setLineWidth(std::max(1.0, 0.04 * n));
    // Outlines the diamond from fillDiamond; a beginPath before this would lose it. The triangle
    // that follows is the highlight on its upper part.
    img.stroke();
    img.beginPath();
    img.moveTo(m, m - g);
    img.lineTo(m + 0.3 * g, m - 0.15 * g);
    img.lineTo(m - 0.3 * g, m - 0.15 * g);
    img.closePath();
    img.setFillColor("rgba(255,255,255,.7)");
    img.fill();
}

}  // namespace

// Finds or paints the block image for a colour index, pixel size and gem flag, with a key such as
// 3|48|true. The key names the index, not the colour behind it, so after a change to colors_ an
// entry already stored would still be returned with its old colours.
Surface& BoardView::sprite(int ci, double cellSize, bool gem) {
    const int px = static_cast<int>(roundHalfUp(cellSize * dpr));
    // Two numbers of at most 11 characters, two bars and "false" need 29 at most.
    char buf[48];
    char* end = std::to_chars(buf, buf + 16, ci).ptr;
    *end++ = '|';
    end = std::to_chars(end, end + 16, px).ptr;
    *end++ = '|';
    const std::string_view flag = gem ? "true" : "false";
    end = std::copy(flag.begin(), flag.end(), end);
    const std::string_view key(buf, static_cast<std::size_t>(end - buf));
    if (auto it = sprites.find(key); it != sprites.end()) return *it->second;

    // Only the image is held to 4 pixels; the key keeps the unclamped size, so tiny sizes get an
    // entry each.
    const int n = std::max(4, px);
    std::unique_ptr<Surface> img = graphics_.createSurface(n, n);
    paintSprite(*img, ci, n, gem);
    return *sprites.emplace(std::string(key), std::move(img)).first->second;
}

void BoardView::paintSprite(Surface& img, int ci, int n, bool gem) {
    const bool known = ci >= 0 && ci < static_cast<int>(colors_.colors.size());
    const Rgb c = parseHex(known ? std::string_view(colors_[static_cast<std::size_t>(ci)]) : "")
                      .value_or(kMidGrey);
    const double r = 0.16 * n;
    const double u = 0.04 * n;
    img.setFillColor(shade(c, -0.35));
    roundRectPath(img, u, u, n - 2 * u, n - 2 * u, r);
    img.fill();
    const std::array<GradientStop, 2> face{{{0, shade(c, 0.25)}, {1, shade(c, -0.15)}}};
    img.setFillLinearGradient(0, 0, 0, n, face);
    // The face is 0.08 n shorter than the dark base under it, which leaves a shaded lower edge. At
    // n = 50 the base is 46 by 46 and the face 46 by 42, so 4 pixels show.
    roundRectPath(img, u, u, n - 2 * u, n - 2 * u - 0.08 * n, r);
    img.fill();
    img.setFillColor("rgba(255,255,255,.35)");
    roundRectPath(img, 0.2 * n, 0.14 * n, 0.6 * n, 0.12 * n, 0.06 * n);
    img.fill();
    if (gem) paintGem(img, n);
}

// The theme enters by id alone, so themes with different colours need different ids to cause a
// repaint.
void BoardView::writeBgKey(std::string& out) const {
    out.clear();
    appendNumber(out, W);
    out += 'x';
    appendNumber(out, H);
    out += 'x';
    appendNumber(out, dpr);
    out += '|';
    out += theme.id;
}

// Reuses the surface in the slot if there is one, sized to the window in device pixels. Both
// callers repaint the whole image afterwards.
Surface& BoardView::fullWindowImage(std::unique_ptr<Surface>& slot) {
    const int w = devicePixels(W, dpr);
    const int h = devicePixels(H, dpr);
    if (slot)
        slot->resize(w, h);
    else
        slot = graphics_.createSurface(w, h);
    return *slot;
}

Surface& BoardView::background() {
    writeBgKey(keyScratch_);
    if (bg && bgKey == keyScratch_) return *bg;
    bgKey = keyScratch_;
    Surface& img = fullWindowImage(bg);
    paintBackground(img);
    return img;
}

void BoardView::paintBackground(Surface& img) {
    // From here on coordinates are logical; the transform scales them to device pixels.
    img.setTransform(dpr, 0, 0, dpr, 0, 0);
    const std::array<GradientStop, 2> stops{{{0, theme.bg[0]}, {1, theme.bg[1]}}};
    img.setFillRadialGradient(W / 2, 0.35 * H, 0, W / 2, 0.35 * H, 0.8 * std::max(W, H), stops);
    img.fillRect(0, 0, W, H);
    // The faint squares come from a fixed sequence, so they keep their places
    // relative to the window whatever its size and theme.
    img.setFillColor("rgba(255,255,255,.05)");
    // The first step gives (3 * 9301 + 49297) % 233280 = 77200, or about 0.331 of the width. The
    // product can pass 2.1 billion, more than 32 signed bits hold, hence the 64-bit type.
    std::int64_t s = 3;
    auto step = [&s] {
        s = (s * 9301 + 49297) % 233280;
        return static_cast<double>(s) / 233280;
    };
    for (int k = 0; k < 26; ++k) {
        // Separate statements fix the order of the draws; swapping them would move every square.
        const double x = step() * W;
        const double y = step() * H;
        const double edge = 8 + step() * 26;
        roundRectPath(img, x, y, edge, edge, 0.2 * edge);
        img.fill();
    }
}

// Shared by the layer and scene keys. Cells are written without separators, which stays
// unambiguous while colours are single digits: 04g is an empty cell, then colour 4 with a gem.
void BoardView::appendBoardKey(std::string& out) const {
    out += '|';
    appendNumber(out, bx);
    out += ',';
    appendNumber(out, by);
    out += ',';
    appendInt(out, cell);
    out += '|';
    for (int i = 0; i < kCells; ++i) {
        const Cell c = game ? game->cells[static_cast<std::size_t>(i)] : Cell{};
        appendInt(out, c.c);
        if (c.gem) out += 'g';
    }
}

void BoardView::writeLayerKey(std::string& out) const {
    // Copies bgKey as it stands, so background() must have brought it up to date first.
    out = bgKey;
    appendBoardKey(out);
}

// Everything a picture at rest is made of: the window and theme (the
// background's key), the colours in force, and with a run its board and
// tray. Whether a tray piece is drawn grey follows from the board and the
// piece, and every position from the window size.
void BoardView::writeSceneKey(std::string& out) const {
    writeBgKey(out);
    out += '#';
    appendInt(out, artVersion_);
    if (!game) return;
    appendBoardKey(out);
    for (const auto& piece : game->tray) {
        out += '|';
        // An empty slot still leaves its bar, so the same piece in another slot gives another key:
        // shape 7 in colour 3 in the second slot alone starts as ||7:3.
        if (!piece) continue;
        appendInt(out, piece->shape ? piece->shape->id : -1);
        out += ':';
        appendInt(out, piece->color);
    }
    // The keyboard's marks: the chosen block, its ghost, and whether focus shows.
    out += keyFocus && focusShown ? "|f" : "|-";
    if (pick) {
        out += 'k';
        appendInt(out, pick->slot);
        out += ',';
        appendInt(out, pick->x);
        out += ',';
        appendInt(out, pick->y);
    }
}

Surface& BoardView::boardLayer() {
    // Has to come first: it refreshes bgKey, which the layer key starts with, and bg, which
    // paintLayer copies. It also overwrites keyScratch_, so the layer key can only be written
    // there afterwards.
    background();
    writeLayerKey(keyScratch_);
    if (layer && layerKey == keyScratch_) return *layer;
    layerKey = keyScratch_;
    Surface& img = fullWindowImage(layer);
    paintLayer(img);
    return img;
}

void BoardView::paintLayer(Surface& img) {
    // Background and layer have the same device size, so the copy is made unscaled before
    // switching to logical units.
    img.setTransform(1, 0, 0, 1, 0, 0);
    img.drawImage(*bg, 0, 0, img.width(), img.height());
    img.setTransform(dpr, 0, 0, dpr, 0, 0);
    // With 50-unit cells the plate reaches 6 units past the board on each side, with corners of
    // radius 9.6.
    const double pad = std::max(4.0, 0.12 * cell);
    img.setFillColor(theme.board);
    roundRectPath(img, bx - pad, by - pad, size + 2 * pad, size + 2 * pad, 1.6 * pad);
    img.fill();
    img.setStrokeColor("rgba(255,255,255,.08)");
    img.setLineWidth(2);
    img.stroke();
    for (int i = 0; i < kCells; ++i) {
        // Cells are stored row by row, eight to a row: i = 19 is column 3, row 2.
        const double x = bx + (i % 8) * cell;
        const double y = by + (i / 8) * cell;
        const Cell c = game ? game->cells[static_cast<std::size_t>(i)] : Cell{};
        if (c.c != 0) {
            img.drawImage(sprite(c.c, cell, c.gem), x, y, cell, cell);
            continue;
        }
        img.setFillColor(theme.cell);
        roundRectPath(img, x + 0.05 * cell, y + 0.05 * cell, 0.9 * cell, 0.9 * cell, 0.14 * cell);
        img.fill();
    }
}

void BoardView::drawShape(Surface& surface, const Shape& shape, int ci, double x, double y,
                          double s, double alpha) {
    // Applies to all the blocks below and is put back to 1 at the end, so later drawing on this
    // surface is opaque again.
    surface.setGlobalAlpha(alpha);
    for (const Point& p : shape.points())
        surface.drawImage(sprite(ci, s), x + p.x * s, y + p.y * s, s, s);
    surface.setGlobalAlpha(1);
}

}  // namespace gridlark
