#pragma once
// Text for markup: escaping of data texts and en-US digit grouping.

#include <cstdint>
#include <string>
#include <string_view>

namespace gridlark {

// "&", "<", ">" and '"' as character entities; everything else unchanged.
std::string escapeMarkup(std::string_view text);

// An integer with en-US digit grouping: 1,234,567 and -1,234.
std::string groupDigits(std::int64_t n);

}  // namespace gridlark
