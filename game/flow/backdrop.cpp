#include "game/flow/backdrop.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace gridlark {

namespace {

constexpr std::string_view kBoard = "game";

std::string px(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fpx", v);
    return buf;
}

}  // namespace

Backdrop::Backdrop(Document& doc, Graphics& graphics, Timers& timers,
                   std::function<double()> pixelRatio)
    : doc_(doc), graphics_(graphics), timers_(timers), pixelRatio_(std::move(pixelRatio)) {
    // The board is laid out again and drawn at the next frame after a resize; the picture is
    // drawn from it the frame after.
    doc_.onResize([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired() || !shown_) return;
        timers_.nextFrame([this, alive](double) {
            if (alive.expired()) return;
            timers_.nextFrame([this, alive](double) {
                if (!alive.expired() && shown_ && !draw()) hide();
            });
        });
    });
}

Backdrop::~Backdrop() = default;

bool Backdrop::show() {
    if (!draw()) {
        hide();
        return false;
    }
    doc_.removeClass(kId, "hidden");
    shown_ = true;
    return true;
}

bool Backdrop::draw() {
    Surface* board = graphics_.canvas(kBoard, true);
    if (!board || board->width() <= 0 || board->height() <= 0) return false;
    if (!doc_.exists(kId)) {
        doc_.appendHtml("body", "<canvas id=\"" + std::string(kId) +
                                    "\" class=\"backdrop hidden\" aria-hidden=\"true\"></canvas>");
    }
    Surface* picture = graphics_.canvas(kId, false);
    if (!picture) return false;
    const double given = pixelRatio_ ? pixelRatio_() : 1.0;
    const double ratio = given > 0 && std::isfinite(given) ? given : 1.0;
    const double blur = kBlurPx * ratio;
    const double w = board->width(), h = board->height();
    picture->resize(board->width(), board->height());
    if (!picture->setFilter("blur(" + px(blur) + ")")) {
        picture->resize(0, 0);
        return false;
    }
    // Past the window's edges a blur would take in transparency and darken the rim: the board
    // stretched a little under itself stands in for what lies beyond each edge.
    const double margin = 3 * blur;
    picture->drawImage(*board, -margin, -margin, w + 2 * margin, h + 2 * margin);
    picture->drawImage(*board, 0, 0, w, h);
    picture->setFilter("none");
    return true;
}

void Backdrop::hide() {
    if (!shown_ || !doc_.exists(kId)) return;
    shown_ = false;
    doc_.addClass(kId, "hidden");
    if (Surface* picture = graphics_.canvas(kId, false)) picture->resize(0, 0);
}

}  // namespace gridlark
