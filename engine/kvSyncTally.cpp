/*
 * Frame offsets go into a whole-millisecond histogram, read by MedianMs and Line, and
 * step-to-screen delays into a ring of the last 32, whose median drives FrameShown's held-up test
 * and LeadMs.
 */
#include "engine/kvSyncTally.h"

#include <algorithm>
#include <cmath>

void TSyncTally::FrameShown(double stepMs, double shownMs, double frameMs, double soundMs) {
  const double offset = soundMs - frameMs;
  // An offset of 2.6 ms lands at index 2003, and one of -5 s at index 0.
  const auto bin = int32_t(std::lround(std::clamp(offset, -double(Span), double(Span))));
  ++Histogram[size_t(bin + Span)];
  if (Count == 0 || std::fabs(offset) > std::fabs(Largest)) Largest = offset;
  const double delay = std::max(0.0, shownMs - stepMs);
  // The median excludes this delay; below MinDelays it is 0, so any delay over 34 ms counts as
  // held up.
  if (delay > MedianDelayMs() + HeldUpMs)
    ++HeldUp;
  else if (Count == HeldUp || std::fabs(offset) > std::fabs(LargestPaced))
    LargestPaced = offset;
  ++Count;
  Delays[size_t(DelayCount % int32_t(Delays.size()))] = delay;
  ++DelayCount;
}

double TSyncTally::MedianDelayMs() const {
  const int32_t n = std::min(DelayCount, int32_t(Delays.size()));
  if (n < MinDelays) return 0;
  std::array<double, 32> sorted = Delays;
  // Only the first n slots are filled before the ring wraps; with n = 8 the upper middle, index 4,
  // is returned.
  std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.begin() + n);
  return sorted[size_t(n / 2)];
}

double TSyncTally::LeadMs(double soundLatencyMs) const {
  // The first frames of a show upload its pictures and take long: the lead
  // waits for a few ordinary ones, and never exceeds a few frames.
  if (std::min(DelayCount, int32_t(Delays.size())) < MinDelays) return 0;
  return std::clamp(MedianDelayMs(), 0.0, MaxLeadMs) - soundLatencyMs;
}

double TSyncTally::MedianMs() const {
  int64_t seen = 0;
  for (size_t i = 0; i < Histogram.size(); ++i) {
    seen += Histogram[i];
    // This is the first bin whose running count exceeds half of Count, for example the third of
    // five frames.
    if (2 * seen > Count) return double(int32_t(i) - Span);
  }
  return 0;
}

UnicodeString TSyncTally::Line() const {
  if (Count == 0) return UnicodeString();
  return u"Picture behind the sound clock: median " + FloatToStrTrim(MedianMs(), 0) + u" ms, largest " +
         FloatToStrTrim(Largest, 1) + u" ms, " + IntToStr(int32_t(Count)) + u" frames; " +
         IntToStr(int32_t(HeldUp)) + u" held up on their way to the screen, the largest of the rest " +
         FloatToStrTrim(LargestPaced, 1) + u" ms";
}
