#pragma once
// One-shot and repeating timers and per-display-frame callbacks, all run on
// the one event thread.

#include <functional>

namespace gridlark {

using TimerId = int;  // 0 is never a live timer

class Timers {
public:
    virtual ~Timers() = default;
    virtual TimerId after(double ms, std::function<void()> fn) = 0;
    virtual TimerId every(double ms, std::function<void()> fn) = 0;
    virtual void cancel(TimerId id) = 0;
    // Calls `fn` once, before the next display frame, with the frame's time
    // stamp in milliseconds (the monotonic clock).
    virtual void nextFrame(std::function<void(double)> fn) = 0;
};

}  // namespace gridlark
