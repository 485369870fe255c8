/*
 * Converts between milliseconds and calendar dates in whole days, and runs timers against a clock
 * moved by hand. FakeTimers::advance steps the clock to one due time after another, so a callback
 * sees the time it was due at; frame callbacks wait apart until frame() is called.
 */
#include "platform/fake/fake_clock.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace gridlark {

CalendarDate FakeClock::civil(double ms) {
    // Days since 1970 to a proleptic Gregorian date (Howard Hinnant's algorithm).
    std::int64_t z = static_cast<std::int64_t>(std::floor(ms / 86400000.0)) + 719468;
    // Division truncates toward zero, so negative days are shifted first to round down; doe then
    // stays within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, which puts the leap day last. For 1970-01-01, doy is 306, mp is 10,
    // and the result is day 1 of month 1.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const auto y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
    return {y, static_cast<int>(m), static_cast<int>(d)};
}

double FakeClock::utcMs(int year, int month, int day) {
    const int y = year - (month <= 2);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned mp = static_cast<unsigned>(month + (month > 2 ? -3 : 9));
    const unsigned doy = (153 * mp + 2) / 5 + static_cast<unsigned>(day) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    return static_cast<double>(days) * 86400000.0;
}

TimerId FakeTimers::after(double ms, std::function<void()> fn) {
    timers_[next_] = Entry{elapsed_ + std::max(0.0, ms), 0, std::move(fn)};
    return next_++;
}

TimerId FakeTimers::every(double ms, std::function<void()> fn) {
    // A period of 0 would mark the entry as a one-shot.
    const double period = std::max(1.0, ms);
    timers_[next_] = Entry{elapsed_ + period, period, std::move(fn)};
    return next_++;
}

void FakeTimers::cancel(TimerId id) { timers_.erase(id); }

void FakeTimers::nextFrame(std::function<void(double)> fn) { frames_.push_back(std::move(fn)); }

void FakeTimers::advance(double ms) {
    const double end = elapsed_ + ms;
    for (;;) {
        // The earliest due timer (ties: the one created first).
        auto best = timers_.end();
        // The search starts afresh each round because a callback may add or cancel timers.
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.due <= end && (best == timers_.end() || it->second.due < best->second.due))
                best = it;
        if (best == timers_.end()) break;
        const double step = best->second.due - elapsed_;
        elapsed_ = best->second.due;
        clock_.advance(step);
        const TimerId id = best->first;
        // Copied, and the entry rescheduled or erased before the call, so the callback may cancel
        // its own timer. With every(10), advance(25) fires at 10 and 20 and leaves the next at 30.
        auto fn = best->second.fn;
        if (best->second.period > 0) best->second.due += best->second.period;
        else timers_.erase(best);
        fn();
        (void)id;
    }
    clock_.advance(end - elapsed_);
    elapsed_ = end;
}

void FakeTimers::frame() {
    // Taken out first, so a callback that asks for another frame waits for the next frame() call.
    auto waiting = std::move(frames_);
    frames_.clear();
    const double t = clock_.monotonicMs();
    for (auto& fn : waiting) fn(t);
}

}  // namespace gridlark
