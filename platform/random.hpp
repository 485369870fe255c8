#pragma once
// Unseeded randomness for what only looks random (particles, noise) and
// cryptographic bytes. The rules never use it: runs draw from their own Rng.

#include <cstdint>
#include <span>

namespace gridlark {

class Random {
public:
    virtual ~Random() = default;
    // Uniform in [0, 1).
    virtual double uniform() = 0;
    // Fills `out` from the platform's cryptographic source; false when there is none.
    virtual bool secureBytes(std::span<std::uint8_t> out) = 0;
};

}  // namespace gridlark
