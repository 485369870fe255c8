#pragma once
// Seeds of new runs by mode. The Daily challenge's seed depends only on the
// date, so every player gets the same blocks on the same day.

#include <cstdint>
#include <string_view>

namespace gridlark {

// FNV-1a of "gridlark-daily-" followed by the YYYY-MM-DD date key.
std::uint32_t dailySeed(std::string_view date);
// The K-th adventure start (K >= 1) of a program run on `level`:
// levelDef(level).seed x 31 + 7 + K x 104729, modulo 2^32.
std::uint32_t adventureSeed(int level, std::int64_t start);
// Classic: the low 32 bits of the wall time in ms XOR floor(u x 1e9) for a
// uniform u in [0, 1).
std::uint32_t classicSeed(double nowMs, double uniform);

}  // namespace gridlark
