/*
 * Pins down the exact numbers of the random generator and the text hash: how seeds are reduced,
 * how far each draw moves the state, and how draws map to fractions, indices and ranges. Most
 * tests compare two generators started from equal states, so a changed formula or an extra step
 * shows up as a difference.
 */
#include "game/rules/rng.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace gridlark {
namespace {

// Takes the generator by value, so reading its first draws does not advance the caller's.
std::vector<std::uint32_t> firstBits(Rng rng, int n = 5) {
    std::vector<std::uint32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(rng.nextBits());
    return out;
}

TEST(Rng, SeedsReduceModulo2To32AndZeroActsAsOne) {
    const auto one = firstBits(Rng(1));
    EXPECT_EQ(firstBits(Rng(0)), one);
    EXPECT_EQ(firstBits(Rng(4294967296.0)), one);
    EXPECT_EQ(firstBits(Rng(std::int64_t{4294967296})), one);
    EXPECT_EQ(firstBits(Rng(1.9)), one);  // fractions are cut toward zero
    EXPECT_NE(firstBits(Rng(2)), one);

    struct Case {
        double seed;
        std::uint32_t state;
    };
    // Seeds are cut to whole numbers, then wrapped modulo 2^32: -1.5 becomes -1 and then
    // 4294967295, and 4294967301 - 4294967296 leaves 5. NaN and -4294967296 come out as 0, which
    // is replaced by 1.
    for (const Case& c : {Case{-1, 4294967295u}, Case{-1.5, 4294967295u},
                          Case{4294967301.0, 5u}, Case{9007199254740991.0, 4294967295u},
                          Case{-4294967296.0, 1u}, Case{NAN, 1u}}) {
        EXPECT_EQ(Rng(c.seed).state(), c.state) << c.seed;
    }
}

TEST(Rng, SeedTextOfAnyLength) {
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t value;
    };
    // Here "4294967296" gives 0, not 1: the text reduction leaves zero alone, and the replacement
    // by 1 belongs to the constructor.
    for (const Case& c : {Case{"0", true, 0}, Case{"1", true, 1}, Case{"-1", true, 4294967295u},
                          Case{"+7", true, 7}, Case{"4294967296", true, 0},
                          Case{"123456789012345678901234567890", true, 1312754386u},
                          Case{"-123456789012345678901234567890", true, 2982212910u},
                          Case{"", false, 0}, Case{"-", false, 0}, Case{"1.5", false, 0},
                          Case{"1e5", false, 0}, Case{"12a", false, 0}, Case{" 1", false, 0}}) {
        // Starts at a value no case expects, so a success that wrote nothing would be noticed.
        std::uint32_t out = 99;
        EXPECT_EQ(reduceSeedText(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.value) << c.text;
        }
    }
}

TEST(Rng, StepAndStateAccess) {
    Rng rng(1);
    rng.next();
    EXPECT_EQ(rng.state(), 1u + 1831565813u);

    Rng big(1), small(1);
    big.setState(std::uint64_t{4294967296} + 5);
    small.setState(std::uint64_t{5});
    EXPECT_EQ(firstBits(big), firstBits(small));

    Rng zero(1);
    zero.setState(std::uint64_t{0});
    EXPECT_EQ(zero.state(), 0u);  // a written 0 stays 0
    zero.next();
    EXPECT_EQ(zero.state(), Rng::kStep);
}

TEST(Rng, DrawsAreExactFractionsAndIndicesMatchFloor) {
    Rng a(12345), b(12345);
    for (int i = 0; i < 2000; ++i) {
        // Bounds run from 1 to 1 + 39 * 997 = 38884 and then repeat.
        const std::uint32_t n = 1 + static_cast<std::uint32_t>(i % 40) * 997;
        // Draws from a copy, so a still holds the same state when index(n) is called and both see
        // the same draw.
        Rng copy = a;
        const double draw = copy.next();
        ASSERT_GE(draw, 0.0);
        ASSERT_LT(draw, 1.0);
        // A draw is k / 2^32 for a whole k, so scaling it back must leave no fraction.
        ASSERT_EQ(draw * 4294967296.0, std::floor(draw * 4294967296.0));
        ASSERT_EQ(a.index(n), static_cast<std::uint32_t>(std::floor(draw * n)));
        b.next();
        ASSERT_EQ(a.state(), b.state());  // every operation takes exactly one step
    }
}

TEST(Rng, UniformHelpers) {
    Rng rng(7);
    std::set<std::int64_t> seen;
    for (int i = 0; i < 400; ++i) {
        const auto v = rng.intBetween(1, 8);
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 8);
        seen.insert(v);
        ASSERT_FALSE(rng.chance(0));
        ASSERT_TRUE(rng.chance(1));
        const double r = rng.range(-2, 3);
        ASSERT_GE(r, -2);
        ASSERT_LT(r, 3);
    }
    // 400 draws must reach all eight values, which shows that both ends, 1 and 8, are included.
    EXPECT_EQ(seen.size(), 8u);
    const std::vector<int> list{10, 20, 30};
    // Equal seeds make pick and index take the same draw, so pick must choose the element at
    // index(3).
    Rng p(3), q(3);
    EXPECT_EQ(p.pick<int>(list), list[q.index(3)]);
}

TEST(HashText, Fnv1aOverUtf16Units) {
    // Empty text returns the FNV starting value unchanged.
    EXPECT_EQ(hashText(std::string_view{}), 2166136261u);
    EXPECT_EQ(hashText(std::string_view{"a"}), 0xE40C292Cu);
    EXPECT_EQ(hashText(std::string_view{"foobar"}), 0xBF9CF968u);
    EXPECT_EQ(hashText(std::string_view{"gridlark-daily-2025-03-09"}),
              hashText(std::u16string_view{u"gridlark-daily-2025-03-09"}));
    // U+00E9 is one unit (not its two UTF-8 bytes); U+1F600 is a surrogate pair.
    EXPECT_EQ(hashText(std::string_view{"\xC3\xA9"}), (2166136261u ^ 0xE9u) * 16777619u);
    // Both sides hash the units D83D and DE00, so the UTF-8 overload must decode to UTF-16 before
    // hashing.
    EXPECT_EQ(hashText(std::string_view{"\xF0\x9F\x98\x80"}),
              hashText(std::u16string_view{u"\xD83D\xDE00"}));
    EXPECT_NE(hashText(std::string_view{"gridlark-daily-2025-03-09"}),
              hashText(std::string_view{"gridlark-daily-2025-03-10"}));
}

}  // namespace
}  // namespace gridlark
