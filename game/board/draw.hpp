#pragma once
// Drawing helpers shared by the board renderer and the looks: colour texts
// read and written in the style-sheet notations, and the rounded rectangle
// path every block, cell and plate is drawn from.

#include <optional>
#include <string>
#include <string_view>

#include "common/canvas_paths.hpp"
#include "platform/canvas.hpp"

namespace gridlark {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};

// Nearest whole number, halves rounded up (-2.5 gives -2).
double roundHalfUp(double x);

// The channels of "#rrggbb" (either letter case); nullopt for any other text.
std::optional<Rgb> parseHex(std::string_view color);

// "rgb(r,g,b)".
std::string rgbText(Rgb c);

// Each channel moved toward white (t >= 0) or black (t < 0) by |t|, as
// "rgb(r,g,b)". A colour that is not "#rrggbb" is shaded from mid grey.
std::string shade(std::string_view color, double t);
std::string shade(Rgb color, double t);

// A number as a short decimal text: whole numbers without a point ("1100"),
// others in their shortest exact form ("1.5").
std::string numberText(double x);

}  // namespace gridlark
