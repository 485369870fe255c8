/*
 * Brings seeds given as a double, a 64-bit integer or decimal text to the same 32-bit remainder,
 * so equal whole numbers start the same sequence. It also holds the inclusive integer draw and two
 * text hashes, which agree for the same well-formed text in UTF-16 or UTF-8.
 */
#include "game/rules/rng.hpp"

#include <cmath>

namespace gridlark {

namespace {
constexpr double kTwo32 = 4294967296.0;
}

std::uint32_t reduceSeed(double seed) {
    if (!std::isfinite(seed)) return 0;
    // fmod is exact for doubles, so this is the true remainder of the integer part.
    double m = std::fmod(std::trunc(seed), kTwo32);
    // fmod keeps the sign of its input: -1 stays -1 and becomes 4294967295 here. The cast below
    // needs a value within 0 to 2^32 - 1.
    if (m < 0) m += kTwo32;
    return static_cast<std::uint32_t>(m);
}

std::uint32_t reduceSeed(std::int64_t seed) {
    // Two's complement wrap-around is exactly "modulo 2^32" for negatives too.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seed));
}

bool reduceSeedText(std::string_view text, std::uint32_t& out) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    std::uint64_t r = 0;  // remainder modulo 2^32 of the digits read so far
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        // Reducing after each digit keeps r below 2^32, so the next step cannot overflow 64 bits
        // however long the text is.
        r = (r * 10 + static_cast<std::uint64_t>(ch - '0')) & 0xFFFFFFFFull;
    }
    // Written only on success; "-1" gives 4294967295 by unsigned wrap-around.
    out = static_cast<std::uint32_t>(negative ? (0 - r) : r);
    return true;
}

std::int64_t Rng::intBetween(std::int64_t a, std::int64_t b) {
    // The + 1 makes b reachable: 1 and 6 draw from [1, 7), and floor gives 1 to 6.
    return static_cast<std::int64_t>(std::floor(range(static_cast<double>(a),
                                                      static_cast<double>(b) + 1)));
}

std::uint32_t hashText(std::u16string_view text) {
    std::uint32_t h = 2166136261u;
    for (char16_t u : text) {
        h ^= u;
        h *= 16777619u;
    }
    return h;
}

std::uint32_t hashText(std::string_view utf8) {
    // Decode to UTF-16 code units on the fly; a malformed byte counts as U+FFFD.
    std::uint32_t h = 2166136261u;
    auto mix = [&h](std::uint32_t u) {
        h ^= u;
        h *= 16777619u;
    };
    for (std::size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0 && i + len <= utf8.size();
        for (int k = 1; ok && k < len; ++k) {
            auto c = static_cast<unsigned char>(utf8[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            mix(0xFFFD);
            // Skip only the bad lead byte, so the bytes after it are tried again as possible
            // starts.
            i += 1;
            continue;
        }
        i += static_cast<std::size_t>(len);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // Hash the surrogate pair as two units: U+1F600 leaves 0xF600, which gives 0xD83D and
            // 0xDE00.
            mix(0xD800 + (cp >> 10));
            mix(0xDC00 + (cp & 0x3FF));
        } else {
            mix(cp);
        }
    }
    return h;
}

}  // namespace gridlark
