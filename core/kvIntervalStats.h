// Intervals (milliseconds) counted in tenths of a millisecond, for the
// median and the tail of a long run in fixed memory: the time between
// presents of a show that plays for hours.
#pragma once

#include <array>
#include <cstdint>

class TIntervalStats {
 public:
  // Negative intervals count as 0; those of a second and more share the
  // last bin, which answers the longest one.
  void Add(double ms);
  int64_t Count() const { return Total; }
  // The interval at or below which the fraction q (0..1) of the intervals
  // lie, to the tenth of a millisecond; 0 without intervals.
  double Quantile(double q) const;
  void Clear();

 private:
  static constexpr int32_t Bins = 10000;
  std::array<uint32_t, Bins + 1> Counts{};
  int64_t Total = 0;
  double Longest = 0;
};
