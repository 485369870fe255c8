/*
 * Converts colours and numbers to and from text. shade takes a colour apart with parseHex, shifts
 * each channel and puts it together again through rgbText; numberText stands apart from them.
 */
#include "game/board/draw.hpp"

#include <cstdio>
#include <cstdlib>

#include <charconv>
#include <cmath>

namespace gridlark {

namespace {

constexpr Rgb kMidGrey{136, 136, 136};

int hexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// With ch 100, t 0.5 gives 177.5 and so 178, and t -0.5 gives 50. Keep t within -1 to 1, or the
// result can leave 0 to 255.
int shadeChannel(int ch, double t) {
    const double v = t >= 0 ? ch + (255 - ch) * t : ch * (1 + t);
    return static_cast<int>(roundHalfUp(v));
}

}  // namespace

double roundHalfUp(double x) { return std::floor(x + 0.5); }

std::optional<Rgb> parseHex(std::string_view color) {
    if (color.size() != 7 || color[0] != '#') return std::nullopt;
    int v[6];
    for (int i = 0; i < 6; ++i) {
        v[i] = hexDigit(color[i + 1]);
        if (v[i] < 0) return std::nullopt;
    }
    return Rgb{v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]};
}

std::string rgbText(Rgb c) {
    return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
           ")";
}

std::string shade(Rgb c, double t) {
    return rgbText({shadeChannel(c.r, t), shadeChannel(c.g, t), shadeChannel(c.b, t)});
}

std::string shade(std::string_view color, double t) {
    return shade(parseHex(color).value_or(kMidGrey), t);
}

std::string numberText(double x) {
    // The shortest text that reads back as x, as a script engine writes numbers.
    // (snprintf, not to_chars: the page's C++ library has no floating to_chars.)
    char buf[32];
    // Below 1e15 the text fits buf easily and is exact; larger numbers take the loop.
    if (std::abs(x) < 1e15 && x == std::trunc(x)) {
        std::snprintf(buf, sizeof buf, "%.0f", x);  // whole numbers without an exponent
        return buf;
    }
    // Seventeen significant digits bring back any finite double; 1.5 already matches at precision
    // 2, so the loop stops there.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, x);
        if (std::strtod(buf, nullptr) == x) break;
    }
    return buf;
}

}  // namespace gridlark
