/*
 * Judges names and short texts by their characters alone, opening no file, so a caller can refuse
 * a name before it builds a path from it.
 */
#include "tools/platform-server/file_names.hpp"

#include <charconv>

namespace gridlark::server {

namespace {

constexpr std::size_t kMaxNameLength = 200;

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '+';
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    std::size_t first = text.find_first_not_of(kSpace);
    // Empty or all-blank text ends here; otherwise substr would get npos as its start and throw
    // std::out_of_range.
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

}  // namespace

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    // front() relies on the empty check above. "a..b" is refused here, although each of its
    // characters would pass the loop.
    if (name.front() == '.' || name.find("..") != std::string_view::npos) return false;
    for (char c : name) {
        if (!isNameChar(c)) return false;
    }
    return true;
}

std::optional<int> parseStatusText(std::string_view text) {
    std::string_view digits = trimmed(text);
    if (digits.size() != 3) return std::nullopt;
    int code = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    // from_chars stops without an error at the first non-digit: "20x" gives 20, and only the end
    // check refuses it.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    // Three characters can still miss the range: "099" reads as 99 and "-12" as minus 12.
    if (code < 100 || code > 599) return std::nullopt;
    return code;
}

std::optional<Delivery> parseDeliveryText(std::string_view text) {
    const std::string_view word = trimmed(text);
    if (word == "hang") return Delivery::hang;
    if (word == "trickle") return Delivery::trickle;
    if (word == "endless") return Delivery::endless;
    return std::nullopt;
}

}  // namespace gridlark::server
