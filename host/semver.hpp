#pragma once
// Semantic versions (major.minor.patch[-pre-release][+build]) and their ordering.
//
// Ordering: major, minor and patch numerically; a version without a pre-release part ranks
// above the same version with one; pre-release parts compare identifier by identifier
// (numeric identifiers numerically and below alphanumeric ones, alphanumeric ones as text,
// more identifiers ranking higher when all shared ones are equal). When everything else is
// equal, build metadata decides the same way, a version without it ranking below one with it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridlark::host {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers, empty for a release
    std::vector<std::string> build;  // build metadata identifiers
};

// Reads a strict semantic version; no leading "v", no spaces. Numbers of the core and
// numeric pre-release identifiers carry no leading zeros; identifiers are non-empty runs of
// [0-9A-Za-z-]. Returns nothing for any other text.
std::optional<SemVer> parseSemVer(std::string_view text);

// Drops every leading 'v' (as release documents may write "v1.2.3"), then parses.
std::optional<SemVer> parseLooseSemVer(std::string_view text);

// Negative, zero or positive as a ranks below, equal to or above b.
int compareSemVer(const SemVer& a, const SemVer& b);

std::string formatSemVer(const SemVer& v);

}  // namespace gridlark::host
