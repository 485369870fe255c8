#pragma once
// The motion of the seasonal effect, apart from where it is shown: the sprites of a kind
// (drawn once at 48 × 48 by the motif painter), the particles, their spawning and motion, and
// what one frame draws and where. The page's overlay drives it from its canvas and frame loop;
// the desktop host on Linux drives the same code in a layer of its own over the web view.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meta/look.hpp"
#include "platform/canvas.hpp"
#include "platform/random.hpp"

namespace gridlark {

struct Particle {
    double x = 0, y = 0;    // pixels
    double vx = 0, vy = 0;  // pixels per second
    double radius = 0;      // drawn 2 × radius wide and high
    double rotation = 0;    // radians
    double spin = 0;        // radians per second
    int sprite = 0;         // index into the sprites
    double phase = 0;       // seconds
};

// A square of the surface a frame drew into, in whole pixels.
struct FxDirtyRect {
    double x = 0, y = 0, w = 0, h = 0;
};

// Whether the effect knows this kind ("none" included); others draw as sunbeams.
bool knownFxKind(std::string_view kind);

class FxMotion {
public:
    static constexpr int kSpriteSize = 48;
    static constexpr int kMaxParticles = 46;
    static constexpr double kAreaPerParticle = 26000;
    static constexpr double kMaxStep = 0.05;  // seconds

    // Sprites come from `graphics`; spawning draws from `random`.
    FxMotion(Graphics& graphics, Random& random) : graphics_(graphics), random_(random) {}

    // Shows a kind in a palette (golden light and accent colours with `gold`), or nothing with
    // "none": the sprites are drawn, the particles spread over the area, no frame is drawn yet.
    void set(std::string_view kind, const Palette& palette, bool gold = false);
    // A new area of w × h pixels. Live particles are spread over it as they were over the old
    // one, and their count follows its size. The current frame is forgotten.
    void resize(int w, int h);
    // A new particle of the current kind: spread over the area when `initial`, else just
    // outside the edge it enters from.
    Particle spawn(bool initial);
    // Moves every particle by `dt` seconds (clamped to 0..kMaxStep) and makes the frame:
    // what paint() draws, and covers().
    void step(double dt);
    // Draws the current frame's sprites onto `s` (nothing is cleared); the surface's transform
    // and alpha are reset afterwards.
    void paint(Surface& s) const;
    // Forgets the current frame (nothing drawn, no covers).
    void forgetFrame();
    // Keeps the first `count` particles at most (the others go from the next frame on).
    void keepAtMost(std::size_t count);
    // Brings the particles back to the area's count, the new ones spread over it.
    void refill();
    // The particle count of the current kind for the current area.
    int fullCount() const { return kind_ == "none" ? 0 : countFor(kind_, w_, h_); }

    // ---- read back ----
    const std::string& kind() const { return kind_; }
    int width() const { return w_; }
    int height() const { return h_; }
    std::vector<Particle>& particles() { return particles_; }
    const std::vector<Particle>& particles() const { return particles_; }
    const std::vector<std::unique_ptr<Surface>>& sprites() const { return sprites_; }
    // Where the current frame draws: one square per drawn sprite.
    const std::vector<FxDirtyRect>& covers() const { return covers_; }
    const std::vector<ImageDraw>& draws() const { return draws_; }
    // The alpha the sprites of the current kind are drawn with.
    double alpha() const;

    // The particle count of a kind for an area of w × h.
    static int countFor(std::string_view kind, double w, double h);
    // The whole-pixel square that holds a particle's sprite at any turn.
    static FxDirtyRect coverOf(const Particle& p);

private:
    Graphics& graphics_;
    Random& random_;
    int w_ = 0, h_ = 0;
    std::string kind_ = "none";
    std::vector<std::unique_ptr<Surface>> sprites_;
    std::vector<const Surface*> spriteViews_;  // the sprites, as drawImages takes them
    std::vector<Particle> particles_;
    std::vector<ImageDraw> draws_;    // the current frame's drawing
    std::vector<FxDirtyRect> covers_;  // where it draws
};

}  // namespace gridlark
