#include "meta/fx_overlay.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

namespace gridlark {

FxOverlay::FxOverlay(FxDeps deps) : d_(deps), motion_(deps.graphics, deps.random) {
    reduce_ = d_.env.reducedMotion();
    hostDraws_ = d_.bridge != nullptr && d_.bridge->present() && d_.bridge->drawsEffects();
    if (!d_.document.exists(kId)) {
        d_.document.appendHtml(
            "body", "<canvas id=\"om-fx\" class=\"om-fx off\" aria-hidden=\"true\"></canvas>");
    }
    surface_ = d_.graphics.canvas(kId, false);
    size();
    std::weak_ptr<bool> alive = alive_;
    d_.document.onResize([this, alive] {
        if (!alive.expired()) size();
    });
    // After a pause the next frame starts from now instead of jumping ahead.
    d_.document.onVisible([this, alive] {
        if (!alive.expired()) last_ = d_.clock.monotonicMs();
    });
}

FxOverlay::~FxOverlay() = default;

void FxOverlay::size() {
    const WindowSize window = d_.env.windowSize();
    const auto pixels = [](double v) {
        return std::isfinite(v) && v > 0 ? static_cast<int>(std::lround(v)) : 0;
    };
    w_ = pixels(window.width);
    h_ = pixels(window.height);
    if (surface_) surface_->resize(w_, h_);  // clears it: the next frame draws every particle
    motion_.resize(w_, h_);
}

void FxOverlay::set(std::string_view kind, const Palette& palette, bool gold) {
    kind_ = reduce_ ? "none" : std::string(kind);
    running_ = false;
    ++generation_;  // the pending frame callback, if any, now does nothing
    if (surface_) {
        surface_->setTransform(1, 0, 0, 1, 0, 0);
        surface_->clearRect(0, 0, w_, h_);
    }
    if (hostDraws_) {
        // The host's layer shows it; the page keeps neither sprites nor particles.
        motion_.set("none", palette, gold);
        d_.document.addClass(kId, "off");
        tellHost(palette, gold);
        return;
    }
    motion_.set(kind_, palette, gold);
    if (kind_ == "none") {
        d_.document.addClass(kId, "off");
        return;
    }
    d_.document.removeClass(kId, "off");

    last_ = d_.clock.monotonicMs();
    drawnAt_ = -kFrameGapMs;  // the first frame draws
    // Without a canvas there is nothing to draw on, so no loop runs.
    if (!surface_) return;
    running_ = true;
    requestFrame();
}

// A refusal (an older host, a message it found wrong) puts the effect back on the page's own
// canvas, so the player sees it either way.
void FxOverlay::tellHost(const Palette& palette, bool gold) {
    const nlohmann::json args = {
        {"kind", kind_},
        {"gold", gold},
        {"palette",
         {{"base", palette.base},
          {"deep", palette.deep},
          {"light", palette.light},
          {"accent", palette.accent},
          {"glow", palette.glow}}}};
    std::weak_ptr<bool> alive = alive_;
    const unsigned generation = generation_;
    d_.bridge->invoke(kShowCommand, args.dump(), [this, alive, generation, palette, gold,
                                                  kind = kind_](const BridgeAnswer& answer) {
        if (alive.expired() || answer.ok || !hostDraws_) return;
        hostDraws_ = false;
        if (generation == generation_) set(kind, palette, gold);
    });
}

void FxOverlay::requestFrame() {
    std::weak_ptr<bool> alive = alive_;
    const unsigned generation = generation_;
    d_.timers.nextFrame([this, alive, generation](double t) {
        if (alive.expired() || generation != generation_) return;
        // The sprites drift slowly (at most a pixel or two per frame at this rate), so every
        // other frame of a 60 Hz display moves them as smoothly and halves the drawing.
        if (t - drawnAt_ >= kFrameGapMs) {
            drawnAt_ = t;
            frame(t);
        }
        requestFrame();
    });
}

void FxOverlay::frame(double t) {
    // A long pause or a slow frame moves particles by at most kMaxStep; a
    // clock that went back moves nothing.
    const double dt = std::clamp((t - last_) / 1000.0, 0.0, kMaxStep);
    last_ = t;
    if (!surface_ || d_.document.hidden()) return;

    Surface& s = *surface_;
    s.setTransform(1, 0, 0, 1, 0, 0);
    // Only what the last frame drew is wiped: the rest of the surface is already clear, and
    // the web view then repaints a few small squares instead of the whole window.
    for (const DirtyRect& r : motion_.covers()) s.clearRect(r.x, r.y, r.w, r.h);
    motion_.step(dt);
    motion_.paint(s);
}

}  // namespace gridlark
