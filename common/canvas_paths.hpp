#pragma once
// Path shapes drawn on a Surface that both the board and the meta layer's art use.

#include "platform/canvas.hpp"

namespace gridlark {

// A new path around the rectangle (x, y, w, h) with corners of radius r.
inline void roundRectPath(Surface& s, double x, double y, double w, double h, double r) {
    s.beginPath();
    s.moveTo(x + r, y);
    s.arcTo(x + w, y, x + w, y + h, r);
    s.arcTo(x + w, y + h, x, y + h, r);
    s.arcTo(x, y + h, x, y, r);
    s.arcTo(x, y, x + w, y, r);
    s.closePath();
}

}  // namespace gridlark
