/*
 * Derives the board's colours from palettes and installs them in the view and the shared block
 * colour table. Hex text is parsed to RGB, moved to hue, saturation and lightness where it can be
 * shifted, then written back as hex. A change of look enters through apply, which updates the
 * remembered board look or the block table and ends in applyTheme, so the view's theme is rebuilt
 * from current state each time.
 */
#include "game/flow/looks.hpp"

#include <algorithm>
#include <cmath>

#include "game/board/draw.hpp"
#include "game/flow/themes.hpp"

namespace gridlark {

namespace {

// Reduces x into [0, m).
double wrap(double x, double m) {
    // fmod keeps the sign of x, so a hue of -30 over 360 stays -30 and needs the lift to 330.
    const double r = std::fmod(x, m);
    return r < 0 ? r + m : r;
}

// One RGB channel at position t on the colour wheel, in turns: it climbs from p to q over the
// first sixth, holds q until a half, falls back by two thirds and then rests at p.
double hueChannel(double p, double q, double t) {
    t = wrap(t + 1, 1);
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 1.0 / 2) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

void appendHexByte(std::string& out, double unit) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // The clamp keeps both digit lookups inside the table when arithmetic lands slightly outside
    // [0, 1]; a unit of 1 gives 255, so "ff".
    const int v = std::clamp(static_cast<int>(roundHalfUp(unit * 255)), 0, 255);
    out += kDigits[v / 16];
    out += kDigits[v % 16];
}

}  // namespace

Hsl hexToHsl(std::string_view color) {
    const Rgb c = parseHex(color).value_or(Rgb{});
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double hi = std::max({r, g, b});
    const double lo = std::min({r, g, b});
    const double l = (hi + lo) / 2;
    // A grey has no hue, and going on would divide by a zero spread.
    if (hi == lo) return {0, 0, l};
    const double d = hi - lo;
    const double s = l > 0.5 ? d / (2 - hi - lo) : d / (hi + lo);
    double h = 0;
    // The strongest channel picks the sector, in sixths of a turn. Adding 6 keeps the hue from
    // going negative: r 1, g 0, b 0.5 gives -0.5 + 6 = 5.5, which is 330 degrees.
    if (hi == r)
        h = (g - b) / d + (g < b ? 6 : 0);
    else if (hi == g)
        h = (b - r) / d + 2;
    else
        h = (r - g) / d + 4;
    return {h / 6 * 360, s, l};
}

std::string hslToHex(double hue, double s, double l) {
    const double h = wrap(hue, 360) / 360;
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const double p = 2 * l - q;
    std::string out = "#";
    appendHexByte(out, hueChannel(p, q, h + 1.0 / 3));
    appendHexByte(out, hueChannel(p, q, h));
    appendHexByte(out, hueChannel(p, q, h - 1.0 / 3));
    return out;
}

std::string mixColor(std::string_view a, std::string_view b, double t) {
    const Rgb x = parseHex(a).value_or(Rgb{});
    const Rgb y = parseHex(b).value_or(Rgb{});
    auto mix = [t](int u, int v) { return static_cast<int>(roundHalfUp(u * (1 - t) + v * t)); };
    return rgbText({mix(x.r, y.r), mix(x.g, y.g), mix(x.b, y.b)});
}

std::vector<std::string> paletteBlockColors(const Palette& palette, int n) {
    const Hsl base = hexToHsl(palette.base);
    const Hsl accent = hexToHsl(palette.accent);
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(std::max(0, n)));
    for (int i = 0; i < n; ++i) {
        const Hsl& from = i % 2 == 1 ? accent : base;
        // Indices go in pairs, one base and one accent, and each pair turns 22 degrees further.
        // With n = 8 the offsets are -44, -22, 0 and 22; a negative hue is wrapped in hslToHex.
        const double hue = from.h + (std::floor(i / 2.0) - n / 4.0) * 22;
        const double sat = std::min(0.9, std::max(0.55, from.s));
        // Lightness cycles through 0.52, 0.58 and 0.64, which helps to tell neighbouring hues
        // apart.
        out.push_back(hslToHex(hue, sat, 0.52 + (i % 3) * 0.06));
    }
    return out;
}

// defaults_ copies the table as it is now, so construction must come before anything rewrites the
// colours.
Looks::Looks(SaveData& save, BoardView& view, BlockColors& colors)
    : save_(save), view_(view), colors_(colors), defaults_(colors.colors) {}

void Looks::applyTheme() {
    const Theme* chosen = findTheme(save_.theme);
    const Theme& base = chosen ? *chosen : THEMES[0];
    if (!boardLook_) {
        view_.theme = base;
    } else {
        const Palette& pal = boardLook_->palette;
        // Starting from the chosen theme keeps every field the look doesn't replace.
        Theme t = base;
        t.id = "om-" + boardLook_->id;
        t.bg = {pal.base, pal.deep};
        t.board = pal.deep;
        t.cell = mixColor(pal.base, pal.deep, 0.72);
        view_.theme = std::move(t);
    }
    view_.resetArt();
}

void Looks::apply(std::string_view slot, const Item* look) {
    if (slot == "board") {
        if (look)
            boardLook_ = *look;
        else
            boardLook_.reset();
    } else if (slot == "blocks") {
        applyBlockColors(look);
    }
    applyTheme();
}

void Looks::applyBlockColors(const Item* look) {
    const std::vector<std::string> picked =
        look ? paletteBlockColors(look->palette, 8) : std::vector<std::string>{};
    // Entry 0 is left alone. Entry k takes picked[k - 1], and with no look the empty list sends
    // all eight back to their defaults.
    for (std::size_t k = 1; k <= 8; ++k) {
        const bool have = k - 1 < picked.size() && !picked[k - 1].empty();
        colors_[k] = have ? picked[k - 1] : defaults_[k];
    }
}

}  // namespace gridlark
