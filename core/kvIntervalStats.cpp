/*
 * Counts each interval in a fixed array of tenth-millisecond bins; quantiles are read by walking
 * those counts up to the wanted rank.
 */
#include "core/kvIntervalStats.h"

#include <algorithm>
#include <cmath>

void TIntervalStats::Add(double ms) {
  ms = std::max(ms, 0.0);
  // Rounds to the nearest tenth: 2.36 ms goes to bin 24.
  int64_t bin = std::llround(ms * 10);
  ++Counts[size_t(std::min<int64_t>(bin, Bins))];
  ++Total;
  Longest = std::max(Longest, ms);
}

double TIntervalStats::Quantile(double q) const {
  if (Total == 0) return 0;
  // The rank of the wanted interval, counted from 1.
  int64_t rank = std::max<int64_t>(1, int64_t(std::ceil(std::clamp(q, 0.0, 1.0) * double(Total))));
  int64_t seen = 0;
  for (int32_t bin = 0; bin < Bins; ++bin) {
    seen += Counts[size_t(bin)];
    if (seen >= rank) return bin / 10.0;
  }
  // The rank lies in the overflow bin, so the longest interval answers.
  return Longest;
}

void TIntervalStats::Clear() {
  Counts.fill(0);
  Total = 0;
  Longest = 0;
}
