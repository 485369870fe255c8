/*
 * Parses, orders and prints semantic versions. Parsing cuts the text from its end: build metadata
 * first, then the pre-release part, then the three core numbers. Comparison walks the parts from
 * major down to build and stops at the first difference. Identifiers are kept as text, so numeric
 * ones have no size limit, while core numbers must fit in 64 bits.
 */
#include "host/semver.hpp"

#include <algorithm>
#include <limits>

namespace gridlark::host {
namespace {

bool isDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIdentifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// A lone "0" is fine; "01" is not.
bool hasLeadingZero(std::string_view digits) { return digits.size() > 1 && digits[0] == '0'; }

std::optional<std::uint64_t> parseCoreNumber(std::string_view s) {
    if (!isDigits(s) || hasLeadingZero(s)) return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : s) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying so that the next line cannot wrap. After 1844674407370955161 a
        // digit 5 still fits, giving the largest 64-bit value, and a 6 is refused.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part. That is
// how "1.0.0-" is refused, as its empty identifier fails isIdentifier. The parts are views into
// `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = s.find(sep, start);
        parts.push_back(s.substr(start, end == std::string_view::npos ? s.npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Fills `out` with the dot-separated identifiers of `s`; numeric ones may not start with a
// zero unless `allowLeadingZeros` (build metadata allows them).
bool parseIdentifiers(std::string_view s, bool allowLeadingZeros, std::vector<std::string>& out) {
    for (std::string_view part : split(s, '.')) {
        if (!isIdentifier(part)) return false;
        if (!allowLeadingZeros && isDigits(part) && hasLeadingZero(part)) return false;
        out.emplace_back(part);
    }
    return true;
}

int sign(int v) { return (v > 0) - (v < 0); }

// Numeric identifiers of any length: by value, then (build metadata only) more leading
// zeros rank higher so that distinct texts never compare equal.
int compareNumeric(std::string_view a, std::string_view b) {
    // Without leading zeros the longer run of digits is the larger number, and runs of equal
    // length compare correctly as text, so nothing is converted or can overflow. "10" beats "9" by
    // length; "007" and "7" tie here and are separated by their original lengths.
    const auto strip = [](std::string_view s) {
        const std::size_t nz = s.find_first_not_of('0');
        return nz == std::string_view::npos ? std::string_view{} : s.substr(nz);
    };
    const std::string_view va = strip(a);
    const std::string_view vb = strip(b);
    if (va.size() != vb.size()) return va.size() < vb.size() ? -1 : 1;
    if (const int c = va.compare(vb); c != 0) return sign(c);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

int compareIdentifier(std::string_view a, std::string_view b) {
    const bool na = isDigits(a);
    const bool nb = isDigits(b);
    if (na && nb) return compareNumeric(a, b);
    if (na != nb) return na ? -1 : 1;
    return sign(a.compare(b));
}

int compareIdentifierLists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t shared = std::min(a.size(), b.size());
    // For "rc.2" against "rc.10", "rc" ties and then 2 against 10 decides, giving -1.
    for (std::size_t i = 0; i < shared; ++i) {
        if (const int c = compareIdentifier(a[i], b[i]); c != 0) return c;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Subtracting unsigned values could wrap, so the sign comes from two comparisons.
int compareNumbers(std::uint64_t a, std::uint64_t b) { return (a > b) - (a < b); }

// An empty list ranks above a non-empty one for pre-releases, below it for build metadata.
int compareOptionalLists(const std::vector<std::string>& a, const std::vector<std::string>& b,
                         int emptyRank) {
    if (a.empty() || b.empty()) {
        if (a.empty() && b.empty()) return 0;
        // `emptyRank` is the answer when `a` is the empty one and is negated when `b` is. With 1,
        // as for pre-releases, 1.0.0 against 1.0.0-rc gives 1 and the reverse gives -1.
        return a.empty() ? emptyRank : -emptyRank;
    }
    return compareIdentifierLists(a, b);
}

std::string joinIdentifiers(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) {
        if (!out.empty()) out += '.';
        out += id;
    }
    return out;
}

}  // namespace

std::optional<SemVer> parseSemVer(std::string_view text) {
    SemVer v;
    // The plus must be looked for before the dash, because build metadata may contain dashes. In
    // "1.0.0+a-b" a cut at the dash first would wrongly yield a pre-release "b".
    const std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        if (!parseIdentifiers(text.substr(plus + 1), true, v.build)) return std::nullopt;
        text = text.substr(0, plus);
    }
    // Only the first dash separates: "1.0.0-a-b" has the single pre-release identifier "a-b".
    const std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        if (!parseIdentifiers(text.substr(dash + 1), false, v.pre)) return std::nullopt;
        text = text.substr(0, dash);
    }
    const std::vector<std::string_view> core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    const auto major = parseCoreNumber(core[0]);
    const auto minor = parseCoreNumber(core[1]);
    const auto patch = parseCoreNumber(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::optional<SemVer> parseLooseSemVer(std::string_view text) {
    // A text that is empty or holds nothing but v's becomes empty, which parseSemVer refuses
    // because it splits into one core part instead of three.
    const std::size_t start = text.find_first_not_of('v');
    return parseSemVer(start == std::string_view::npos ? std::string_view{} : text.substr(start));
}

int compareSemVer(const SemVer& a, const SemVer& b) {
    if (const int c = compareNumbers(a.major, b.major); c != 0) return c;
    if (const int c = compareNumbers(a.minor, b.minor); c != 0) return c;
    if (const int c = compareNumbers(a.patch, b.patch); c != 0) return c;
    if (const int c = compareOptionalLists(a.pre, b.pre, 1); c != 0) return c;
    return compareOptionalLists(a.build, b.build, -1);
}

// For a parsed version this gives back the text parseSemVer read, since the core allows no leading
// zeros and identifiers are kept as written.
std::string formatSemVer(const SemVer& v) {
    std::string out =
        std::to_string(v.major) + '.' + std::to_string(v.minor) + '.' + std::to_string(v.patch);
    if (!v.pre.empty()) out += '-' + joinIdentifiers(v.pre);
    if (!v.build.empty()) out += '+' + joinIdentifiers(v.build);
    return out;
}

}  // namespace gridlark::host
