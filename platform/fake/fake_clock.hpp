#pragma once
// A clock and timers moved by hand: tests set the time and advance it, and
// timers fire in order of their due time (then of their creation).

#include <map>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "platform/timers.hpp"

namespace gridlark {

class FakeClock : public Clock {
public:
    // Wall time in ms since 1970, local offset from UTC in minutes (east positive).
    explicit FakeClock(double nowMs = 1741521600000.0 /* 2025-03-09 12:00 UTC */,
                       int utcOffsetMinutes = 0)
        : now_(nowMs), offset_(utcOffsetMinutes) {}

    double nowMs() override { return now_; }
    double monotonicMs() override { return mono_; }
    double pageMs() override { return page_; }
    CalendarDate localDate(double ms) override { return civil(ms + offset_ * 60000.0); }
    CalendarDate utcDate(double ms) override { return civil(ms); }
    // The fake zone has a fixed offset, so every local time exists exactly once.
    double localMoment(const CalendarDate& date, int hour, int minute, int second) override {
        return utcMs(date.year, date.month, date.day) +
               ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 - offset_ * 60000.0;
    }

    void set(double nowMs) { now_ = nowMs; }
    void advance(double ms) {
        now_ += ms;
        mono_ += ms;
        page_ += ms;
    }
    void setUtcOffset(int minutes) { offset_ = minutes; }
    // How long the page had been loading when the test's story begins.
    void setPageMs(double ms) { page_ = ms; }

    static CalendarDate civil(double ms);
    // Milliseconds since 1970 of 00:00 UTC on a date.
    static double utcMs(int year, int month, int day);

private:
    double now_;
    double mono_ = 1000;
    double page_ = 0;
    int offset_;
};

class FakeTimers : public Timers {
public:
    explicit FakeTimers(FakeClock& clock) : clock_(clock) {}

    TimerId after(double ms, std::function<void()> fn) override;
    TimerId every(double ms, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    void nextFrame(std::function<void(double)> fn) override;

    // Moves the clock forward by `ms`, firing every timer that falls due, in order.
    void advance(double ms);
    // Runs the frame callbacks waiting now, with the clock's monotonic time.
    void frame();
    bool pending(TimerId id) const { return timers_.count(id) != 0; }
    std::size_t pendingCount() const { return timers_.size(); }
    std::size_t framesWaiting() const { return frames_.size(); }

private:
    struct Entry {
        double due;
        double period;  // 0 for one-shot
        std::function<void()> fn;
    };
    FakeClock& clock_;
    std::map<TimerId, Entry> timers_;
    std::vector<std::function<void(double)>> frames_;
    TimerId next_ = 1;
    double elapsed_ = 0;  // time advanced so far, the timers' own clock
};

}  // namespace gridlark
