#pragma once
// Calendar arithmetic on the proleptic Gregorian calendar: date keys written
// YYYY-MM-DD with zero padding, days between civil dates, leap years. Pure
// functions, no time zones: callers turn moments into local or UTC dates first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace gridlark {

constexpr bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// 28..31; 0 for a month outside 1..12.
constexpr int daysInMonth(int year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (negative before it).
constexpr std::int64_t daysFromCivil(int year, int month, int day) {
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (month + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The civil date `days` days after 1970-01-01.
constexpr CalendarDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return CalendarDate{year, month, day};
}

// YYYY-MM-DD, zero padded.
std::string formatDay(const CalendarDate& d);

// A YYYY-MM-DD text of a real calendar day; none for anything else.
std::optional<CalendarDate> parseDay(std::string_view text);

// The calendar day before `d`.
CalendarDate previousDay(CalendarDate d);

// The number of calendar days from `a` to `b`, both included (1 when equal;
// 0 or less when b lies before a). None when either is not a date key.
std::optional<std::int64_t> dayCount(std::string_view a, std::string_view b);

}  // namespace gridlark
