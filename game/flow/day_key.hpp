#pragma once
// Calendar date keys: YYYY-MM-DD with zero padding.

#include <cstdio>
#include <string>

#include "platform/clock.hpp"

namespace gridlark {

inline std::string formatDay(const CalendarDate& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

// The calendar day before `d`.
inline CalendarDate previousDay(CalendarDate d) {
    if (--d.day >= 1) return d;
    if (--d.month < 1) {
        d.month = 12;
        --d.year;
    }
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    d.day = kDays[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
    return d;
}

}  // namespace gridlark
