/*
 * Builds each result in one pass over its characters and keeps no state: one function swaps four
 * characters for entities, the other writes a number in comma-separated groups.
 */
#include "common/markup.hpp"

#include <cstdint>

namespace gridlark {

std::string escapeMarkup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += ch;
        }
    }
    return out;
}

std::string groupDigits(std::int64_t n) {
    // Work on the magnitude as unsigned so the smallest value has a positive form.
    const bool negative = n < 0;
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    std::string digits = std::to_string(magnitude);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    if (negative) out += '-';
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes wherever the digits still to come fill whole groups of three: 1234567 gets
        // one at i = 1 (six left) and one at i = 4 (three left). Without i > 0, 123456 would start
        // with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace gridlark
