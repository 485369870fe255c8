/*
 * Stores each C++ callback in the shared table and hands the glue only its id. live_ holds the ids
 * that cancel may act on; nextFrame's ids stay out of it, so cancel ignores them.
 */
#include "platform/web/web_timers.hpp"

#include <utility>

namespace gridlark {

WebTimers::WebTimers(JsCallbacks& callbacks) : callbacks_(callbacks), glue_(jsGlue()) {}

TimerId WebTimers::after(double ms, std::function<void()> fn) {
    const TimerId id = callbacks_.addOnce([this, fn = std::move(fn)](const JsArgs& args) {
        // Erased before fn runs, so cancelling this id from inside fn does nothing.
        live_.erase(args.id);
        if (fn) fn();
    });
    live_.insert(id);
    glue_.call<void>("after", id, ms);
    return id;
}

TimerId WebTimers::every(double ms, std::function<void()> fn) {
    const TimerId id = callbacks_.add([fn = std::move(fn)](const JsArgs&) {
        if (fn) fn();
    });
    // A repeating timer stays here however often it fires, until cancel removes it.
    live_.insert(id);
    glue_.call<void>("every", id, ms);
    return id;
}

void WebTimers::cancel(TimerId id) {
    // Only our own live timers: a stale or foreign id must not drop another
    // callback of the table.
    if (live_.erase(id) == 0) return;
    glue_.call<void>("cancel", id);
    callbacks_.drop(id);
}

void WebTimers::nextFrame(std::function<void(double)> fn) {
    const int id = callbacks_.addOnce([fn = std::move(fn)](const JsArgs& args) {
        if (fn) fn(args.n[0]);
    });
    glue_.call<void>("nextFrame", id);
}

}  // namespace gridlark
