#pragma once
// What one key sync may carry, and what one account may hold: the same numbers for the page
// that sends requests and reads answers (meta/) and for the platform server that checks
// requests and stores accounts (tools/platform-server). The server refuses a request over any
// of them and never stores an account over them; the page never sends more than they allow
// and takes from an answer only what fits them. A limit changed here changes both sides.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gridlark::sync_limits {

// Season records of an account, of a request and of an answer.
inline constexpr std::size_t kMaxSeasons = 200;
// Look ids of an account, of a request and of an answer.
inline constexpr std::size_t kMaxLooks = 2000;
// A look id, a season key or a game id: 1 to this many bytes.
inline constexpr std::size_t kMaxNameLength = 100;
// Track tiers are 0 to kMaxTier; a season holds at most one claim per tier and column.
inline constexpr std::int64_t kMaxTier = 9;
inline constexpr std::size_t kMaxClaimsPerColumn = static_cast<std::size_t>(kMaxTier) + 1;
// A claim list may repeat a tier (the repeats are dropped) but not run longer than this.
inline constexpr std::size_t kMaxClaimListLength = 100;
// Season points of one season: 0 to this. A whole season's track needs a few hundred.
inline constexpr std::int64_t kMaxSeasonPoints = 1'000'000'000;
// The daily gift: `step` 0 to 6, `total` 0 to this, `last` a real YYYY-MM-DD day or empty.
inline constexpr std::int64_t kMaxDailyStep = 6;
inline constexpr std::int64_t kMaxDailyTotal = 1'000'000'000;
// The gems one request may move, either way. Nothing in the game lets a player earn more
// than about 600 gems in a day (the 60-gem gift plus a whole season track), nor hold this
// many after decades of play; the server cannot check a client's own count of what it
// earned, so this is the most one request can add.
inline constexpr std::int64_t kMaxGemChange = 1'000'000;

// Largest request body the server reads. It holds the largest request the limits above
// allow (see kLargestRequest below) with room to spare.
inline constexpr std::size_t kMaxRequestBytes = std::size_t{320} * 1024;

namespace detail {
// Bytes of the longest JSON text of each part, as the page writes it.
inline constexpr std::size_t kNumber = 20;                           // -9223372036854775808
inline constexpr std::size_t kName = kMaxNameLength + 3;             // "name",
inline constexpr std::size_t kClaims = 2 + kMaxClaimsPerColumn * 2;  // [0,1,...,9]
inline constexpr std::size_t kSeason =
    kName + 1 + sizeof(R"({"pts":,"free":,"prem":},)") + kNumber + 2 * kClaims;
inline constexpr std::size_t kFixed = 512;  // game, delta, seq, daily, join, ids, brackets
}  // namespace detail
inline constexpr std::size_t kLargestRequest =
    detail::kFixed + kMaxLooks * detail::kName + kMaxSeasons * detail::kSeason;
static_assert(kLargestRequest < kMaxRequestBytes);

// "YYYY-MM-DD" naming a day of the Gregorian calendar (years 0001 to 9999).
constexpr bool isDayKey(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    auto number = [text](std::size_t at, std::size_t digits) {
        int n = 0;
        for (std::size_t i = 0; i < digits; ++i) n = n * 10 + (text[at + i] - '0');
        return n;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// A look id, season key or game id of an acceptable length.
constexpr bool isName(std::string_view text) {
    return !text.empty() && text.size() <= kMaxNameLength;
}

// A `delta` held to what one request may move.
constexpr std::int64_t boundedGemChange(std::int64_t delta) {
    return delta > kMaxGemChange ? kMaxGemChange : delta < -kMaxGemChange ? -kMaxGemChange : delta;
}

// The year a season key ends with ("winter-2026" → 2026), or -1 when it ends with no
// four-digit year. Accounts and stores over a limit keep the seasons of the latest years.
constexpr int seasonKeyYear(std::string_view key) {
    if (key.size() < 5 || key[key.size() - 5] != '-') return -1;
    int year = 0;
    for (std::size_t i = key.size() - 4; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') return -1;
        year = year * 10 + (key[i] - '0');
    }
    return year;
}

}  // namespace gridlark::sync_limits
