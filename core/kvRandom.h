// The process random generator: one Mersenne Twister (MT19937) state shared
// by every user in the process. It is initialised from RandSeed, with the
// standard MT19937 seeding, before the first draw and again whenever
// RandSeed has changed since the last draw.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<uint32_t> RandSeed;

// (next 32-bit output × n) shr 32: 0 .. n − 1 for n > 0.
int32_t Random(int32_t n);
// Two outputs, the first as the low and the second as the high 32 bits,
// with the top bit cleared, modulo n; 0 when n is 0.
int64_t Random64(int64_t n);
