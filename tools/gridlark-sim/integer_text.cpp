/*
 * Checks and splits integer text without converting it, so that its length is no limit, and turns
 * the result into 64 bits only on request.
 */
#include "tools/gridlark-sim/integer_text.hpp"

#include <limits>

namespace gridlark::sim {

namespace {

bool allDigits(std::string_view text) {
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
    }
    // Having no digits at all is refused, which also covers a lone "-".
    return !text.empty();
}

}  // namespace

std::optional<IntegerText> splitInteger(std::string_view text) {
    IntegerText out;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        out.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!allDigits(text)) return std::nullopt;
    out.digits = text;
    return out;
}

std::int64_t toInt64Clamped(const IntegerText& value) {
    // Accumulate the magnitude as a negative number: its range is one larger.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t acc = 0;
    for (char ch : value.digits) {
        const int digit = ch - '0';
        // The test runs before the multiplication, which could overflow. After 922337203685477580
        // the bound for digit 8 is -922337203685477580, so 8 fits and gives kMin exactly; for 9 it
        // is -922337203685477579 and the value clamps.
        if (acc < (kMin + digit) / 10) {
            acc = kMin;
            break;
        }
        acc = acc * 10 - digit;
    }
    if (value.negative) return acc;
    // kMin has no positive counterpart, so it becomes the maximum here.
    return acc == kMin ? std::numeric_limits<std::int64_t>::max() : -acc;
}

}  // namespace gridlark::sim
