#pragma once
// setTimeout, setInterval and requestAnimationFrame. A timer's id is the id
// of its callback in the callback table, so the glue keeps only the browser's
// timer handle under it.

#include <emscripten/val.h>

#include <unordered_set>

#include "platform/timers.hpp"
#include "platform/web/js_callbacks.hpp"

namespace gridlark {

class WebTimers : public Timers {
public:
    explicit WebTimers(JsCallbacks& callbacks);

    TimerId after(double ms, std::function<void()> fn) override;
    TimerId every(double ms, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    void nextFrame(std::function<void(double)> fn) override;

private:
    JsCallbacks& callbacks_;
    emscripten::val glue_;
    std::unordered_set<TimerId> live_;  // timers not yet fired (one-shot) or cancelled
};

}  // namespace gridlark
