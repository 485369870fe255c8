#pragma once
// The seasonal effects overlay: a transparent canvas over the whole window
// ("om-fx", hidden from assistive technology, never taking input) on which
// small sprites drift: snow, petals, sunbeams, leaves, confetti, bats, stars
// or lanterns. Sprites are drawn once per set() at 48 × 48 by the motif
// painter and then only copied, scaled and turned per display frame. The
// overlay runs its own frame loop, apart from the board's, and stops it when
// switched off. With the platform's reduced-motion preference on (read once,
// at creation) it stays hidden whatever it is asked to show.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "meta/look.hpp"
#include "platform/canvas.hpp"
#include "platform/clock.hpp"
#include "platform/document.hpp"
#include "platform/env.hpp"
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
};

struct Particle {
    double x = 0, y = 0;    // pixels
    double vx = 0, vy = 0;  // pixels per second
    double radius = 0;      // drawn 2 × radius wide and high
    double rotation = 0;    // radians
    double spin = 0;        // radians per second
    int sprite = 0;         // index into the sprites
    double phase = 0;       // seconds
};

class FxOverlay {
public:
    static constexpr std::string_view kId = "om-fx";
    static constexpr int kSpriteSize = 48;
    static constexpr int kMaxParticles = 46;
    static constexpr double kAreaPerParticle = 26000;
    static constexpr double kMaxStep = 0.05;  // seconds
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
    Particle spawn(bool initial);
    // Advances and draws one display frame at time t (milliseconds).
    void frame(double t);

    // ---- read back ----
    const std::string& kind() const { return kind_; }
    bool reduce() const { return reduce_; }
    bool running() const { return running_; }
    int width() const { return w_; }
    int height() const { return h_; }
    std::vector<Particle>& particles() { return particles_; }
    const std::vector<Particle>& particles() const { return particles_; }
    const std::vector<std::unique_ptr<Surface>>& sprites() const { return sprites_; }

    // The particle count of a kind for a window of w × h.
    static int countFor(std::string_view kind, double w, double h);

    // A square of the surface a frame drew into, in whole pixels.
    struct DirtyRect {
        double x = 0, y = 0, w = 0, h = 0;
    };
    static DirtyRect coverOf(const Particle& p);
    // What the last frame drew: the next frame clears only these.
    const std::vector<DirtyRect>& drawn() const { return drawn_; }

private:
    void requestFrame();

    FxDeps d_;
    Surface* surface_ = nullptr;  // null when the page has no such canvas
    int w_ = 0, h_ = 0;
    std::string kind_ = "none";
    std::vector<std::unique_ptr<Surface>> sprites_;
    std::vector<const Surface*> spriteViews_;  // the sprites, as drawImages takes them
    std::vector<Particle> particles_;
    std::vector<ImageDraw> draws_;  // one frame's drawing, kept to reuse its storage
    std::vector<DirtyRect> drawn_;  // where the last frame drew
    double last_ = 0;
    double drawnAt_ = 0;  // display-frame time of the last frame the loop drew
    bool reduce_ = false;
    bool running_ = false;
    // Frame callbacks cannot be withdrawn: each carries the loop generation it
    // was asked for, and one from an older loop does nothing.
    unsigned generation_ = 0;
    // Listeners and frame callbacks outlive nothing: they check this first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace gridlark
