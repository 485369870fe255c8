#pragma once
// Decimal integers typed on the command line: an optional sign and one or
// more digits, of any length. Nothing here throws.

#include <cstdint>
#include <optional>
#include <string_view>

namespace gridlark::sim {

struct IntegerText {
    bool negative = false;
    std::string_view digits;  // at least one, possibly with leading zeros

    bool isZero() const { return digits.find_first_not_of('0') == std::string_view::npos; }
};

// Splits "-123", "+7" or "42"; none for anything else (empty, spaces, "1.5", "0x10").
std::optional<IntegerText> splitInteger(std::string_view text);

// The value, clamped to the 64-bit range when it is longer.
std::int64_t toInt64Clamped(const IntegerText& value);

}  // namespace gridlark::sim
