#pragma once
// Time from the browser: Date for the wall clock and calendar dates (in the
// page's time zone and in UTC), performance.now for the monotonic clock.

#include <emscripten/val.h>

#include "platform/clock.hpp"

namespace gridlark {

class WebClock : public Clock {
public:
    WebClock();

    double nowMs() override;
    double monotonicMs() override;
    double pageMs() override;
    CalendarDate localDate(double ms) override;
    CalendarDate utcDate(double ms) override;
    double localMoment(const CalendarDate& date, int hour, int minute, int second) override;

private:
    // The calendar date of `ms` read through the three Date getters named.
    CalendarDate dateOf(double ms, const char* year, const char* month, const char* day);

    emscripten::val date_;
    emscripten::val performance_;
};

}  // namespace gridlark
