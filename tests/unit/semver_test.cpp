/*
 * Checks strict and loose parsing, formatting and ordering of semantic versions. The ordering
 * tests pass ascending chains of texts to expectAscending, which parses them through v and
 * compares each pair in both directions, so a chain is held to a total order and not just
 * neighbour by neighbour. The remaining tests check which texts parse and that formatting gives
 * the parsed text back.
 */
#include "host/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gridlark::host {
namespace {

// A text that fails to parse is reported and replaced by a default SemVer, so the test goes on
// instead of reading an empty optional.
SemVer v(const char* text) {
    const std::optional<SemVer> parsed = parseSemVer(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(SemVer{});
}

// Every earlier entry ranks strictly below every later one.
void expectAscending(const std::vector<const char*>& chain) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(compareSemVer(v(chain[i]), v(chain[i])), 0) << chain[i];
        for (std::size_t j = i + 1; j < chain.size(); ++j) {
            EXPECT_LT(compareSemVer(v(chain[i]), v(chain[j])), 0) << chain[i] << " < " << chain[j];
            EXPECT_GT(compareSemVer(v(chain[j]), v(chain[i])), 0) << chain[j] << " > " << chain[i];
        }
    }
}

TEST(SemVer, PreReleasesRankByIdentifiersAndBelowTheRelease) {
    // Numeric identifiers rank below alphanumeric ones (alpha.1 before alpha.beta) and compare as
    // numbers (beta.2 before beta.11).
    expectAscending({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                     "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"});
}

TEST(SemVer, CoreNumbersCompareNumerically) {
    expectAscending({"0.2.4", "0.2.5", "0.3.0-rc.1", "0.3.0", "0.10.0", "1.9.9", "1.10.0", "10.0.0",
                     "18446744073709551615.0.0"});
}

TEST(SemVer, BuildMetadataDecidesLastAndItsAbsenceRanksLowest) {
    // The pre-release decides before the metadata does, so rc.1+zzz stays below the plain 1.0.0.
    expectAscending({"1.0.0-rc.1+zzz", "1.0.0", "1.0.0+1", "1.0.0+1.0", "1.0.0+2", "1.0.0+10",
                     "1.0.0+a", "1.0.0+a.1", "1.0.0+b", "1.0.1"});
    // Leading zeros are allowed in build metadata; distinct texts never compare equal.
    EXPECT_NE(compareSemVer(v("1.0.0+01"), v("1.0.0+1")), 0);
}

TEST(SemVer, ParsesOnlyStrictVersions) {
    struct Case {
        const char* text;
        bool ok;
    };
    // 18446744073709551616 is 2^64, one past the largest core number, which the numeric chain
    // above accepts.
    const Case cases[] = {
        {"0.0.0", true},       {"1.2.3-0", true},       {"1.2.3-0a", true},
        {"1.2.3-a-b.c", true}, {"1.2.3+001.x-y", true}, {"1.2.3-rc.1+b.2", true},
        {"1.2", false},        {"1.2.3.4", false},      {"01.2.3", false},
        {"1.02.3", false},     {"1.2.3-01", false},     {"1.2.3-", false},
        {"1.2.3+", false},     {"1.2.3-a..b", false},   {"1.2.3-a_b", false},
        {" 1.2.3", false},     {"1.2.3 ", false},       {"v1.2.3", false},
        {"", false},           {"1.2.-3", false},       {"18446744073709551616.0.0", false},
        {"1.2.3+a+b", false},  {"-1.2.3", false},       {"1.2.3-é", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseSemVer(c.text).has_value(), c.ok) << '"' << c.text << '"';
    }
}

TEST(SemVer, LooseParsingDropsLeadingVsOnly) {
    EXPECT_EQ(formatSemVer(*parseLooseSemVer("v1.2.3")), "1.2.3");
    EXPECT_EQ(formatSemVer(*parseLooseSemVer("vvv0.3.0-rc.1")), "0.3.0-rc.1");
    EXPECT_FALSE(parseLooseSemVer("V1.2.3").has_value());
    EXPECT_FALSE(parseLooseSemVer("v").has_value());
    EXPECT_FALSE(parseLooseSemVer("1.2.3v").has_value());
}

TEST(SemVer, FormatsWhatItParsed) {
    for (const char* text : {"0.2.4", "1.0.0-alpha.beta.11", "1.0.0+001.b", "2.3.4-rc.1+x-y"}) {
        EXPECT_EQ(formatSemVer(v(text)), text);
    }
}

}  // namespace
}  // namespace gridlark::host
