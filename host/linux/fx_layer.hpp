#pragma once
// The seasonal effect drawn by the host on Linux: a drawing area over the web view (in a
// GtkOverlay, never taking input) that runs the page's own motion (FxMotion) and draws its
// sprites through Cairo. Without compositing the web view repaints the bounding box of all it
// was told changed; here each frame invalidates only each sprite's old and new square, so the
// view copies a few small squares from the picture it keeps instead of painting the window.
//
// Frames follow the widget's frame clock at the page's pacing (about 30 a second); they stop
// while the window is minimized or hidden. A window the player left (not focused, no input for
// restAfter) thins the effect out over a few seconds and then rests without frames until the
// next input or focus, when it comes back as it was.

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include "host/bridge.hpp"
#include "host/linux/cairo_surface.hpp"
#include "host/linux/seeded_random.hpp"
#include "meta/fx_motion.hpp"

namespace gridlark::host {

class FxLayer {
public:
    // At most about 30 frames a second, as the page draws: a frame-clock tick closer than this
    // to the last frame drawn is skipped (its motion goes into the next one).
    static constexpr double kFrameGapMs = 1000.0 / 30 - 4;
    // A window left unfocused without input this long rests; decided from measurements (see
    // the notes): short enough that a window forgotten behind others soon costs nothing, long
    // enough that a player watching it from another window rarely sees it stop.
    static constexpr int kRestAfterMs = 3 * 60 * 1000;
    // The effect thins out over this long before it rests.
    static constexpr int kThinMs = 4000;

    FxLayer();
    ~FxLayer();
    FxLayer(const FxLayer&) = delete;
    FxLayer& operator=(const FxLayer&) = delete;

    // The drawing area, to put over the web view in an overlay.
    GtkWidget* widget() const { return area_; }
    // Follows the window's focus and state and the input the view gets.
    void attach(GtkWidget* window, GtkWidget* view);
    // Shows an effect ("none" hides it).
    void show(const EffectRequest& request);
    void hide();
    void setRestAfter(int ms) { restAfterMs_ = ms; }
    void seed(std::uint64_t seed) { random_.seed(seed); }

    // ---- read back (the test builds' bridge command) ----
    const std::string& kind() const { return motion_.kind(); }
    bool ticking() const { return tick_ != 0; }
    bool resting() const { return resting_; }
    std::uint64_t frames() const { return frames_; }
    std::size_t particles() const { return motion_.particles().size(); }
    // {kind, frames, ticking, resting, particles, width, height} as JSON text.
    std::string statsJson() const;
    // Saves what the display shows of the window (the view and this layer) as a PNG.
    bool saveWindowPicture(const std::string& pngPath) const;

private:
    static gboolean onTick(GtkWidget*, GdkFrameClock* clock, gpointer self);
    static gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer self);
    static void onSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void onActive(GObject*, GParamSpec*, gpointer self);
    static gboolean onInput(GtkWidget*, GdkEvent* event, gpointer self);
    static gboolean onRestTimer(gpointer self);

    void frame(double t);
    void invalidateCovers();
    void updateTicking();
    void scheduleRest();
    void wake();
    void rest();

    GtkWidget* area_ = nullptr;
    GtkWidget* window_ = nullptr;
    CairoGraphics graphics_;
    SeededRandom random_;
    FxMotion motion_{graphics_, random_};
    guint tick_ = 0;
    guint restTimer_ = 0;
    double last_ = 0;     // frame-clock time of the last frame (ms)
    double drawnAt_ = 0;  // and of the last one drawn
    bool fresh_ = true;   // the next frame is the first since the ticks started
    bool minimized_ = false;
    bool active_ = true;
    bool thinning_ = false;
    bool resting_ = false;
    double thinFrom_ = 0;  // when thinning began (frame-clock ms)
    std::size_t thinCount_ = 0;
    gint64 lastInput_ = 0;  // monotonic µs
    int restAfterMs_ = kRestAfterMs;
    std::uint64_t frames_ = 0;
};

}  // namespace gridlark::host
