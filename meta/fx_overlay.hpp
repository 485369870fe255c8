#pragma once
// The seasonal effects overlay: a transparent canvas over the whole window
// ("om-fx", hidden from assistive technology, never taking input) on which
// small sprites drift: snow, petals, sunbeams, leaves, confetti, bats, stars
// or lanterns. The motion is FxMotion's; this is its place in the page: the
// canvas, a frame loop apart from the board's (stopped when switched off),
// resizes and the document hiding. With the platform's reduced-motion
// preference on (read once, at creation) it stays hidden whatever it is
// asked to show. Inside a desktop host that draws the effect itself, the
// overlay only tells the host which effect shows and leaves its canvas
// undrawn; should the host refuse, the canvas draws after all.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "meta/fx_motion.hpp"
#include "meta/look.hpp"
#include "platform/canvas.hpp"
#include "platform/clock.hpp"
#include "platform/document.hpp"
#include "platform/env.hpp"
#include "platform/host_bridge.hpp"
#include "platform/random.hpp"
#include "platform/timers.hpp"

namespace gridlark {

struct FxDeps {
    Document& document;
    Graphics& graphics;
    Env& env;
    Timers& timers;
    Clock& clock;  // its monotonic time is the display frames' time base
    Random& random;
    HostBridge* bridge = nullptr;  // the desktop host's, when the page runs in one
};

class FxOverlay {
public:
    static constexpr std::string_view kId = "om-fx";
    static constexpr std::string_view kShowCommand = "plugin:fx|show";
    static constexpr int kSpriteSize = FxMotion::kSpriteSize;
    static constexpr int kMaxParticles = FxMotion::kMaxParticles;
    static constexpr double kAreaPerParticle = FxMotion::kAreaPerParticle;
    static constexpr double kMaxStep = FxMotion::kMaxStep;  // seconds
    // The frame loop draws at most about 30 times a second: a display frame closer than this
    // to the last one drawn is skipped (its motion goes into the next one).
    static constexpr double kFrameGapMs = 1000.0 / 30 - 4;

    // Appends the canvas to the document body (hidden until a kind is set),
    // sizes it and listens to window resizes and to the document showing again.
    explicit FxOverlay(FxDeps deps);
    ~FxOverlay();
    FxOverlay(const FxOverlay&) = delete;
    FxOverlay& operator=(const FxOverlay&) = delete;

    // Takes the window's inner size as the canvas's pixel size. Live
    // particles are spread over the new area as they were over the old
    // one, and their count follows the new area's.
    void size();
    // Shows a kind in a palette (golden light and accent colours with
    // `gold`), or switches the overlay off with "none".
    void set(std::string_view kind, const Palette& palette, bool gold = false);
    // A new particle of the current kind: spread over the window when
    // `initial`, else just outside the edge it enters from.
    Particle spawn(bool initial) { return motion_.spawn(initial); }
    // Advances and draws one display frame at time t (milliseconds).
    void frame(double t);

    // ---- read back ----
    const std::string& kind() const { return kind_; }
    bool reduce() const { return reduce_; }
    bool running() const { return running_; }
    // The desktop host draws the effect (the canvas stays undrawn).
    bool hostDraws() const { return hostDraws_; }
    int width() const { return w_; }
    int height() const { return h_; }
    std::vector<Particle>& particles() { return motion_.particles(); }
    const std::vector<Particle>& particles() const { return motion_.particles(); }
    const std::vector<std::unique_ptr<Surface>>& sprites() const { return motion_.sprites(); }

    // The particle count of a kind for a window of w × h.
    static int countFor(std::string_view kind, double w, double h) {
        return FxMotion::countFor(kind, w, h);
    }

    // A square of the surface a frame drew into, in whole pixels.
    using DirtyRect = FxDirtyRect;
    static DirtyRect coverOf(const Particle& p) { return FxMotion::coverOf(p); }
    // What the last frame drew: the next frame clears only these.
    const std::vector<DirtyRect>& drawn() const { return motion_.covers(); }

private:
    void requestFrame();
    void tellHost(const Palette& palette, bool gold);

    FxDeps d_;
    FxMotion motion_;
    Surface* surface_ = nullptr;  // null when the page has no such canvas
    int w_ = 0, h_ = 0;
    std::string kind_ = "none";
    double last_ = 0;
    double drawnAt_ = 0;  // display-frame time of the last frame the loop drew
    bool reduce_ = false;
    bool running_ = false;
    bool hostDraws_ = false;
    // Frame callbacks cannot be withdrawn: each carries the loop generation it
    // was asked for, and one from an older loop does nothing.
    unsigned generation_ = 0;
    // Listeners and frame callbacks outlive nothing: they check this first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace gridlark
