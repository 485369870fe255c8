#pragma once
// Seeded 32-bit generator (Mulberry32) and the FNV-1a text hash.
//
// Every random choice of the rules engine comes from one of these, so a seed
// replays a run exactly on every copy of the game. The arithmetic is fixed to
// the bit: stored runs keep the state and the Daily challenge relies on every
// player drawing the same sequence.

#include <cstdint>
#include <span>
#include <string_view>

namespace gridlark {

// Integer part of a seed, modulo 2^32 (negative values wrap, fractions are
// cut toward zero). Non-finite values reduce to 0.
std::uint32_t reduceSeed(double seed);
std::uint32_t reduceSeed(std::int64_t seed);
// A decimal integer text of any length ("-12", "98765432109876543210"),
// reduced the same way. Returns false when the text is not an integer.
bool reduceSeedText(std::string_view text, std::uint32_t& out);

class Rng {
public:
    static constexpr std::uint32_t kStep = 0x6D2B79F5u;

    // Seed 0 (after reduction) becomes 1, so seeds 0, 1 and 2^32 agree.
    explicit Rng(double seed) : s_(orOne(reduceSeed(seed))) {}
    explicit Rng(std::int64_t seed) : s_(orOne(reduceSeed(seed))) {}
    explicit Rng(int seed) : Rng(static_cast<std::int64_t>(seed)) {}
    explicit Rng(std::uint32_t seed) : s_(orOne(seed)) {}

    // A double in [0, 1): exactly k / 2^32 for the 32-bit output k.
    double next() {
        return static_cast<double>(nextBits()) * (1.0 / 4294967296.0);
    }
    // The raw 32-bit output of one step.
    std::uint32_t nextBits() {
        s_ += kStep;
        std::uint32_t t = s_;
        t = (t ^ (t >> 15)) * (t | 1u);
        t ^= t + (t ^ (t >> 7)) * (t | 61u);
        return t ^ (t >> 14);
    }

    std::uint32_t state() const { return s_; }
    // Writing reduces modulo 2^32 but keeps 0 as 0 (a valid state).
    void setState(std::uint64_t value) { s_ = static_cast<std::uint32_t>(value); }
    void setState(double value) { s_ = reduceSeed(value); }

    double range(double a, double b) { return a + (b - a) * next(); }
    // Uniform integer in [a, b]. (Named so because `int` is taken.)
    std::int64_t intBetween(std::int64_t a, std::int64_t b);
    bool chance(double p) { return next() < p; }
    // floor(next() * n), computed exactly in integer arithmetic.
    std::uint32_t index(std::uint32_t n) {
        return static_cast<std::uint32_t>((static_cast<std::uint64_t>(nextBits()) * n) >> 32);
    }
    template <typename T>
    const T& pick(std::span<const T> list) {
        return list[index(static_cast<std::uint32_t>(list.size()))];
    }

private:
    static std::uint32_t orOne(std::uint32_t v) { return v == 0 ? 1u : v; }
    std::uint32_t s_;
};

// 32-bit FNV-1a over UTF-16 code units (equal to the byte-wise hash for ASCII).
std::uint32_t hashText(std::u16string_view text);
// The same hash of a UTF-8 text, decoded to UTF-16 code units first.
std::uint32_t hashText(std::string_view utf8);

}  // namespace gridlark
