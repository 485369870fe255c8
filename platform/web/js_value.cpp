/*
 * Checks a JavaScript value's type before converting it, so the browser never coerces one type
 * into another.
 */
#include "platform/web/js_value.hpp"

#include <cmath>
#include <limits>

namespace gridlark {

using emscripten::val;

std::string jsText(const val& value) {
    return value.isString() ? value.as<std::string>() : std::string();
}

double jsNumber(const val& value, double fallback) {
    if (!value.isNumber()) return fallback;
    const double d = value.as<double>();
    return std::isfinite(d) ? d : fallback;
}

std::optional<int> jsInt(const val& value) {
    if (!value.isNumber()) return std::nullopt;
    const double d = value.as<double>();
    if (!std::isfinite(d) || std::floor(d) != d) return std::nullopt;
    // Checked before the cast, since converting an out-of-range double to int is undefined:
    // 2147483647 passes, 2147483648 gives nullopt, as 2.5 did above.
    if (d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(d);
}

bool isNullish(const val& value) { return value.isNull() || value.isUndefined(); }

}  // namespace gridlark
