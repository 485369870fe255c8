#pragma once
// Uniform numbers for the effect's particles from a seeded generator (the system's entropy by
// default; tests give a seed to get the same frames every run).

#include <cstdint>
#include <random>
#include <span>

#include "platform/random.hpp"

namespace gridlark::host {

class SeededRandom final : public Random {
public:
    SeededRandom() : engine_(std::random_device{}()) {}
    void seed(std::uint64_t seed) { engine_.seed(seed); }
    double uniform() override { return std::uniform_real_distribution<double>(0, 1)(engine_); }
    bool secureBytes(std::span<std::uint8_t>) override { return false; }

private:
    std::mt19937_64 engine_;
};

}  // namespace gridlark::host
