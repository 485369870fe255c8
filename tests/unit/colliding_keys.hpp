#pragma once
// Object keys that all share one value of libstdc++'s std::hash<std::string> on 64-bit
// machines: the input anyone can make offline to turn a table indexed by that hash into one
// long list. Used by the JSON reader's tests and benchmark.
//
// That hash (_Hash_bytes, a MurmurHash2 variant seeded with 0xc70f6907) folds the text in
// 8-byte blocks, state = (state ^ mix(block)) * M, and every step can be undone. Each key here
// is 16 printable bytes: the first 8 count up, the last 8 are solved so that the state after
// both blocks is the same for every key; the length is the same too, so the hash is.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace gridlark::test {

// Bytes a key may hold as they are inside a JSON string: printable ASCII but '"' and '\'.
inline bool plainJsonByte(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
}

inline std::vector<std::string> collidingKeys(std::size_t count) {
    constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ULL;
    constexpr std::uint64_t kSeed = 0xc70f6907ULL;
    constexpr std::uint64_t kLength = 16;
    constexpr std::uint64_t kWanted = 0x5eedc0ffee15badULL;  // any value will do
    std::uint64_t inverse = kMul;  // of kMul modulo 2^64, by Newton's steps
    for (int i = 0; i < 6; ++i) inverse *= 2 - kMul * inverse;
    const auto shiftMix = [](std::uint64_t v) { return v ^ (v >> 47); };  // its own inverse
    const auto mixBlock = [&](std::uint64_t block) { return shiftMix(block * kMul) * kMul; };
    const auto unmixBlock = [&](std::uint64_t mixed) {
        return shiftMix(mixed * inverse) * inverse;
    };

    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    std::vector<std::string> keys;
    keys.reserve(count);
    char key[kLength];
    // The first block spells a counter in 64 digits: the low two digits from a table, the
    // rest once every 4096 keys.
    std::uint16_t lowDigits[4096];
    for (std::size_t n = 0; n < 4096; ++n) {
        const char pair[2] = {kDigits[n & 63], kDigits[n >> 6]};
        std::memcpy(&lowDigits[n], pair, 2);
    }
    std::uint64_t highDigits = 0;
    for (std::uint64_t n = 0; keys.size() < count; ++n) {
        if ((n & 4095) == 0) {
            for (int i = 2; i < 8; ++i) key[i] = kDigits[(n >> (6 * i)) & 63];
            key[0] = key[1] = 0;
            std::memcpy(&highDigits, key, 8);
        }
        const std::uint64_t first = highDigits | lowDigits[n & 4095];
        const std::uint64_t state = ((kSeed ^ (kLength * kMul)) ^ mixBlock(first)) * kMul;
        const std::uint64_t second = unmixBlock(state ^ kWanted);
        // Most candidates hold a byte below 0x20 or above 0x7E, ruled out a word at a time: a
        // byte below 0x20 borrows when 0x20 is taken from it, 0x7F carries into the high bit.
        const bool low = ((second - kOnes * 0x20) & ~second & kHighs) != 0;
        const bool high = (((second + kOnes) | second) & kHighs) != 0;
        if (low || high) continue;
        std::memcpy(key, &first, 8);
        std::memcpy(key + 8, &second, 8);
        bool plain = true;
        for (std::size_t i = 8; i < kLength && plain; ++i)
            plain = plainJsonByte(static_cast<unsigned char>(key[i]));
        if (plain) keys.emplace_back(key, kLength);
    }
    return keys;
}

}  // namespace gridlark::test
