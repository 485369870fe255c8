/*
 * Converts between dates and YYYY-MM-DD keys and moves or counts by whole days, with month lengths
 * and leap years left to the header's functions. dayCount() reads its keys through parseDay(), so
 * a malformed or impossible date gives no count.
 */
#include "common/calendar.hpp"

#include <cstdio>

namespace gridlark {

std::string formatDay(const CalendarDate& d) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

std::optional<CalendarDate> parseDay(std::string_view text) {
    // The length is tested first, which keeps all later reads of text in bounds.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    auto digits = [&](std::size_t from, std::size_t count) -> std::optional<int> {
        int n = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            n = n * 10 + (text[i] - '0');
        }
        return n;
    };
    auto y = digits(0, 4);
    auto m = digits(5, 2);
    auto d = digits(8, 2);
    if (!y || !m || !d) return std::nullopt;
    // 2024-02-29 passes, 2023-02-29 is refused.
    if (*m < 1 || *m > 12 || *d < 1 || *d > daysInMonth(*y, *m)) return std::nullopt;
    return CalendarDate{*y, *m, *d};
}

CalendarDate previousDay(CalendarDate d) {
    // 2024-03-01 drops to day 0, so the month becomes 2 and the day 29; 2024-01-01 becomes
    // 2023-12-31.
    if (--d.day >= 1) return d;
    if (--d.month < 1) {
        d.month = 12;
        --d.year;
    }
    d.day = daysInMonth(d.year, d.month);
    return d;
}

std::optional<std::int64_t> dayCount(std::string_view a, std::string_view b) {
    auto from = parseDay(a);
    auto to = parseDay(b);
    if (!from || !to) return std::nullopt;
    // The + 1 counts both ends: 2024-02-28 to 2024-03-01 is 2 days apart and gives 3.
    return daysFromCivil(to->year, to->month, to->day) -
           daysFromCivil(from->year, from->month, from->day) + 1;
}

}  // namespace gridlark
