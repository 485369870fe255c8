/*
 * Animates the effect on the widget's frame clock and repaints just the squares its sprites leave
 * and enter. Showing an effect starts the ticks; each accepted tick moves the motion on and marks
 * areas dirty, and GTK's draw signal then paints them. An idle timer leads from running through
 * thinning out to resting, and input or focus leads back. The flags for minimized, thinning and
 * resting, together with the kind of effect, decide whether ticks and timer run, so code that
 * changes one of them must then call updateTicking or scheduleRest. It all belongs on the GTK main
 * thread.
 */
#include "host/linux/fx_layer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace gridlark::host {

FxLayer::FxLayer() {
    area_ = gtk_drawing_area_new();
    // A new widget has a floating reference. Sinking it gives this object its own, so area_ stays
    // a valid pointer even after the overlay has destroyed the widget.
    g_object_ref_sink(area_);
    // No window of its own and no focus: input goes through to the view underneath.
    gtk_widget_set_has_window(area_, FALSE);
    gtk_widget_set_can_focus(area_, FALSE);
    gtk_widget_set_halign(area_, GTK_ALIGN_FILL);
    gtk_widget_set_valign(area_, GTK_ALIGN_FILL);
    g_signal_connect(area_, "draw", G_CALLBACK(onDraw), this);
    g_signal_connect(area_, "size-allocate", G_CALLBACK(onSizeAllocate), this);
    g_signal_connect(area_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         // The widget drops its tick callbacks as it goes.
                         static_cast<FxLayer*>(self)->tick_ = 0;
                     }),
                     this);
    lastInput_ = g_get_monotonic_time();
}

FxLayer::~FxLayer() {
    if (restTimer_ != 0) g_source_remove(restTimer_);
    if (tick_ != 0) gtk_widget_remove_tick_callback(area_, tick_);
    g_signal_handlers_disconnect_by_data(area_, this);
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
        // If the window was finalized first, the weak pointer has already set window_ to null and
        // this block is skipped.
        g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    }
    g_object_unref(area_);
}

void FxLayer::attach(GtkWidget* window, GtkWidget* view) {
    window_ = window;
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    active_ = gtk_window_is_active(GTK_WINDOW(window));
    g_signal_connect(window, "window-state-event", G_CALLBACK(onWindowState), this);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(onActive), this);
    // The view gets every key, button, pointer and scroll event of the window.
    g_signal_connect(view, "event", G_CALLBACK(onInput), this);
    scheduleRest();
}

void FxLayer::show(const EffectRequest& request) {
    const Palette palette{request.base, request.deep, request.light, request.accent, request.glow};
    // Marks the old effect's squares while the motion still knows them; the next line replaces it.
    invalidateCovers();
    motion_.set(request.kind, palette, request.gold);
    thinning_ = false;
    resting_ = false;
    fresh_ = true;
    gtk_widget_queue_draw(area_);
    updateTicking();
    // Showing an effect doesn't count as input. In an unfocused window that has been idle longer
    // than the limit, the timer is due at once and the new effect soon thins out.
    scheduleRest();
}

void FxLayer::hide() { show(EffectRequest{"none", {}, {}, {}, {}, {}, false}); }

// Keeps tick_ non-zero just while a callback is registered. Calling it again without a change does
// nothing, so callers needn't check first.
void FxLayer::updateTicking() {
    const bool want = motion_.kind() != "none" && !minimized_ && !resting_;
    if (want && tick_ == 0) {
        fresh_ = true;
        tick_ = gtk_widget_add_tick_callback(area_, onTick, this, nullptr);
    } else if (!want && tick_ != 0) {
        gtk_widget_remove_tick_callback(area_, tick_);
        tick_ = 0;
    }
}

gboolean FxLayer::onTick(GtkWidget*, GdkFrameClock* clock, gpointer self) {
    // The frame clock counts in microseconds; everything from here on is in milliseconds.
    static_cast<FxLayer*>(self)->frame(gdk_frame_clock_get_frame_time(clock) / 1000.0);
    return G_SOURCE_CONTINUE;
}

void FxLayer::frame(double t) {
    if (fresh_) {
        // After a pause the motion starts from now instead of jumping ahead.
        fresh_ = false;
        // The first frame gets a time step of 0, and setting drawnAt_ one gap back lets it pass
        // the pacing check below.
        last_ = t;
        drawnAt_ = t - kFrameGapMs;
    }
    // The gap is about 29.3 ms. At 60 Hz ticks come 16.7 ms apart, so the one at 16.7 is skipped
    // and the one at 33.3 is drawn. A skipped tick leaves last_ alone, so the next step covers
    // both.
    if (t - drawnAt_ < kFrameGapMs) return;
    drawnAt_ = t;
    const double dt = std::clamp((t - last_) / 1000.0, 0.0, FxMotion::kMaxStep);
    last_ = t;
    if (thinning_) {
        // 0 means that no frame has come since the rest timer fired; the first one sets the start.
        if (thinFrom_ == 0) thinFrom_ = t;
        // The count falls in a straight line: 40 sprites are 30 after 1000 of the 4000 ms.
        // Rounding up keeps the last sprite until the time is over.
        const double left = thinCount_ * std::max(0.0, 1 - (t - thinFrom_) / kThinMs);
        motion_.keepAtMost(static_cast<std::size_t>(std::ceil(left)));
        if (left <= 0) return rest();
    }
    invalidateCovers();  // where the sprites were
    motion_.step(dt);
    invalidateCovers();  // where they are now
    ++frames_;
}

void FxLayer::invalidateCovers() {
    const auto& covers = motion_.covers();
    if (covers.empty()) return;
    // A region keeps the squares separate, where a single rectangle would have to span the gaps
    // between them.
    cairo_region_t* region = cairo_region_create();
    for (const FxDirtyRect& r : covers) {
        const cairo_rectangle_int_t box{static_cast<int>(r.x), static_cast<int>(r.y),
                                        static_cast<int>(r.w), static_cast<int>(r.h)};
        cairo_region_union_rectangle(region, &box);
    }
    gtk_widget_queue_draw_region(area_, region);
    cairo_region_destroy(region);
}

gboolean FxLayer::onDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* layer = static_cast<FxLayer*>(self);
    if (layer->motion_.draws().empty()) return FALSE;
    CairoSurface surface(cr, gtk_widget_get_allocated_width(widget),
                         gtk_widget_get_allocated_height(widget));
    layer->motion_.paint(surface);
    // FALSE lets GTK go on with its other draw handling.
    return FALSE;
}

void FxLayer::onSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
    auto* layer = static_cast<FxLayer*>(self);
    if (allocation->width == layer->motion_.width() && allocation->height == layer->motion_.height())
        return;
    layer->motion_.resize(allocation->width, allocation->height);
    // Thinning or resting, the count stays as it was.
    if (layer->thinning_ || layer->resting_) layer->motion_.keepAtMost(layer->thinning_ ? layer->thinCount_ : 0);
}

gboolean FxLayer::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* layer = static_cast<FxLayer*>(self);
    // Set before updateTicking, which reads it. Coming back from minimized registers a new tick,
    // and the motion goes on from where it stopped.
    layer->minimized_ =
        (event->new_window_state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0;
    layer->updateTicking();
    return FALSE;
}

void FxLayer::onActive(GObject* window, GParamSpec*, gpointer self) {
    auto* layer = static_cast<FxLayer*>(self);
    // Both branches end in scheduleRest, which reads active_, so the flag has to be set first.
    // Gaining focus thereby also cancels a pending rest timer.
    layer->active_ = gtk_window_is_active(GTK_WINDOW(window));
    if (layer->active_) {
        layer->wake();
    } else {
        layer->scheduleRest();
    }
}

gboolean FxLayer::onInput(GtkWidget*, GdkEvent* event, gpointer self) {
    switch (event->type) {
        case GDK_KEY_PRESS:
        case GDK_BUTTON_PRESS:
        case GDK_MOTION_NOTIFY:
        case GDK_SCROLL:
        case GDK_TOUCH_BEGIN:
            static_cast<FxLayer*>(self)->wake();
            break;
        default:
            break;
    }
    // FALSE passes the event on, so the page still gets it.
    return FALSE;
}

void FxLayer::wake() {
    lastInput_ = g_get_monotonic_time();
    // This runs at every pointer movement, so the refill is kept for an effect that has lost
    // sprites.
    if (resting_ || thinning_) {
        resting_ = false;
        thinning_ = false;
        motion_.refill();
        fresh_ = true;
        updateTicking();
    }
    scheduleRest();
}

void FxLayer::scheduleRest() {
    if (active_ || resting_ || thinning_ || motion_.kind() == "none") {
        if (restTimer_ != 0) g_source_remove(restTimer_);
        restTimer_ = 0;
        return;
    }
    if (restTimer_ != 0) return;  // it looks at the input again when it fires
    const gint64 idleMs = (g_get_monotonic_time() - lastInput_) / 1000;
    // Counts from the last input, not from now: 60 s idle with a limit of 180 s gives a timer of
    // 120 s.
    const gint64 remaining = std::max<gint64>(0, restAfterMs_ - idleMs);
    restTimer_ = g_timeout_add(static_cast<guint>(remaining), onRestTimer, this);
}

gboolean FxLayer::onRestTimer(gpointer self) {
    auto* layer = static_cast<FxLayer*>(self);
    // GLib drops the source when this returns. A stale id would make scheduleRest believe a timer
    // is still pending.
    layer->restTimer_ = 0;
    const gint64 idleMs = (g_get_monotonic_time() - layer->lastInput_) / 1000;
    if (layer->active_ || layer->motion_.kind() == "none") return G_SOURCE_REMOVE;
    // Input since the timer was set doesn't move it. If input came 100 s into a wait of 180 s, the
    // idle time here is 80 s and a new timer runs for the other 100 s.
    if (idleMs < layer->restAfterMs_) {
        layer->scheduleRest();
        return G_SOURCE_REMOVE;
    }
    layer->thinning_ = true;
    layer->thinFrom_ = 0;
    layer->thinCount_ = layer->motion_.particles().size();
    if (layer->tick_ == 0) layer->rest();  // minimized: nothing to see thin out
    return G_SOURCE_REMOVE;
}

void FxLayer::rest() {
    // The sprites' last squares must be marked before the motion forgets them, or their picture
    // would stay on the screen.
    invalidateCovers();
    motion_.keepAtMost(0);
    motion_.forgetFrame();
    thinning_ = false;
    resting_ = true;
    updateTicking();
}

std::string FxLayer::statsJson() const {
    // snprintf cuts the text at 255 characters instead of writing past the buffer.
    char text[256];
    std::snprintf(text, sizeof text,
                  "{\"kind\":\"%s\",\"frames\":%llu,\"ticking\":%s,\"resting\":%s,"
                  "\"thinning\":%s,\"particles\":%zu,\"width\":%d,\"height\":%d}",
                  motion_.kind().c_str(), static_cast<unsigned long long>(frames_),
                  tick_ != 0 ? "true" : "false", resting_ ? "true" : "false",
                  thinning_ ? "true" : "false", motion_.particles().size(), motion_.width(),
                  motion_.height());
    return text;
}

}  // namespace gridlark::host

namespace gridlark::host {

bool FxLayer::saveWindowPicture(const std::string& pngPath) const {
    if (window_ == nullptr) return false;
    GdkWindow* native = gtk_widget_get_window(window_);
    if (native == nullptr) return false;
    // Waits until the display server has handled the drawing requests sent so far, so the picture
    // includes them.
    gdk_display_sync(gdk_window_get_display(native));
    GdkPixbuf* shown = gdk_pixbuf_get_from_window(native, 0, 0, gdk_window_get_width(native),
                                                  gdk_window_get_height(native));
    if (shown == nullptr) return false;
    const bool saved = gdk_pixbuf_save(shown, pngPath.c_str(), "png", nullptr, nullptr);
    g_object_unref(shown);
    return saved;
}

}  // namespace gridlark::host
