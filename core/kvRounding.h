// Whole numbers from fractions as the system's Round gives them: to the
// nearest, halves to the even neighbour (the default rounding mode).
#pragma once

#include <cmath>
#include <cstdint>

inline int32_t RoundHalfEven(double value) { return static_cast<int32_t>(std::nearbyint(value)); }
