#pragma once
// A keyed hash for tables indexed by text from outside the program: SipHash under a 128-bit
// key drawn once per process. Whoever cannot read the key cannot make texts that share hash
// values, however many they try offline, so such a table stays fast whatever it is fed. (An
// unkeyed hash such as std::hash can be undone: texts sharing one value are easy to make.)
//
// SipHash-1-3 (one round per 8-byte block, three at the end) is the variant hash tables use;
// SipHash-2-4 (the published one) is here for its test vectors, which check both.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <random>
#include <string_view>

namespace gridlark {

struct HashKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

namespace keyed_hash_detail {

constexpr std::uint64_t rotl(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    constexpr void round() {
        v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
        v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
        v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
        v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
    }
};

// Up to 8 bytes of `text` from `at`, read as a little-endian number on any machine.
constexpr std::uint64_t littleEndian(std::string_view text, std::size_t at, std::size_t count) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i)
        word |= std::uint64_t{static_cast<unsigned char>(text[at + i])} << (8 * i);
    return word;
}

}  // namespace keyed_hash_detail

// SipHash-c-d of `text` under `key` (k0 and k1: the key's two 8-byte halves, little-endian).
template <int kBlockRounds, int kFinalRounds>
constexpr std::uint64_t sipHash(std::string_view text, const HashKey& key) {
    using keyed_hash_detail::littleEndian;
    keyed_hash_detail::SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
                                  key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
    const auto absorb = [&s](std::uint64_t word) {
        s.v3 ^= word;
        for (int i = 0; i < kBlockRounds; ++i) s.round();
        s.v0 ^= word;
    };
    const std::size_t whole = text.size() & ~std::size_t{7};
    for (std::size_t at = 0; at < whole; at += 8) absorb(littleEndian(text, at, 8));
    absorb(littleEndian(text, whole, text.size() - whole) |
           (std::uint64_t{text.size() & 0xFF} << 56));
    s.v2 ^= 0xFF;
    for (int i = 0; i < kFinalRounds; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// This process's key: drawn from the system's random source at first use, then fixed.
inline const HashKey& processHashKey() {
    static const HashKey key = [] {
        HashKey drawn;
        try {
            std::random_device device;
            const auto word = [&device] {
                return (std::uint64_t{device()} << 32) ^ std::uint64_t{device()};
            };
            drawn = {word(), word()};
        } catch (const std::exception&) {
            // No random source: the clock and where the stack lies still differ from one run
            // to the next, which is better than a key anyone can read in the source.
            const auto now = static_cast<std::uint64_t>(
                std::chrono::system_clock::now().time_since_epoch().count());
            const auto place = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&drawn));
            drawn = {sipHash<2, 4>("k0", {now, place}), sipHash<2, 4>("k1", {now, place})};
        }
        return drawn;
    }();
    return key;
}

// The hash of `text` under this process's key.
inline std::uint64_t keyedHash(std::string_view text) {
    return sipHash<1, 3>(text, processHashKey());
}

// The same as a hash for unordered containers of outside text:
// std::unordered_set<std::string, KeyedStringHash>.
struct KeyedStringHash {
    std::size_t operator()(std::string_view text) const {
        return static_cast<std::size_t>(keyedHash(text));
    }
};

}  // namespace gridlark
