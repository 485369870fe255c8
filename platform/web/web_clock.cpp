#include "platform/web/web_clock.hpp"

#include <cmath>

namespace gridlark {

using emscripten::val;

namespace {

// The largest moment a JavaScript Date can hold, in ms either side of 1970.
constexpr double kDateLimitMs = 8.64e15;

}  // namespace

WebClock::WebClock() : date_(val::global("Date")), performance_(val::global("performance")) {}

double WebClock::nowMs() { return date_.call<double>("now"); }

double WebClock::monotonicMs() { return performance_.call<double>("now"); }

// The performance clock's origin is the start of the page's navigation.
double WebClock::pageMs() { return monotonicMs(); }

CalendarDate WebClock::localDate(double ms) {
    return dateOf(ms, "getFullYear", "getMonth", "getDate");
}

CalendarDate WebClock::utcDate(double ms) {
    return dateOf(ms, "getUTCFullYear", "getUTCMonth", "getUTCDate");
}

double WebClock::localMoment(const CalendarDate& date, int hour, int minute, int second) {
    // new Date(y, m - 1, d, h, mi, s) reads its fields as local time; a year
    // 0..99 would be taken as 1900..1999, so the year is set apart afterwards.
    val moment = date_.new_(2000, date.month - 1, date.day, hour, minute, second);
    const double ms = moment.call<double>("setFullYear", date.year, date.month - 1, date.day);
    return std::isfinite(ms) ? ms : 0.0;
}

CalendarDate WebClock::dateOf(double ms, const char* year, const char* month, const char* day) {
    if (!std::isfinite(ms) || std::fabs(ms) > kDateLimitMs) return CalendarDate{};
    const val moment = date_.new_(ms);
    return CalendarDate{moment.call<int>(year), moment.call<int>(month) + 1, moment.call<int>(day)};
}

}  // namespace gridlark
