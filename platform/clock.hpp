#pragma once
// Wall time, a monotonic clock and calendar dates of a moment.

namespace gridlark {

struct CalendarDate {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    bool operator==(const CalendarDate&) const = default;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since 1970-01-01 00:00 UTC.
    virtual double nowMs() = 0;
    // A high-resolution clock in milliseconds that never goes back (display frames use it).
    virtual double monotonicMs() = 0;
    // Milliseconds since the page began to load: the start document, with its splash, is on
    // screen from about then, before the program itself runs.
    virtual double pageMs() = 0;
    // The local and the UTC calendar date of a wall-time moment.
    virtual CalendarDate localDate(double ms) = 0;
    virtual CalendarDate utcDate(double ms) = 0;
    // The moment of a local wall time on a calendar date (ms since 1970 UTC). A
    // time skipped by a daylight-saving change resolves as the local zone does.
    virtual double localMoment(const CalendarDate& date, int hour, int minute, int second) = 0;
};

}  // namespace gridlark
