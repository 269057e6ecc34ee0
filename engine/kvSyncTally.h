// How far the picture on the screen stands from the sound. For every frame
// shown: the sound clock's time when the frame reached the screen less the
// frame's own show time (positive: the picture is behind the sound), kept
// as a histogram of whole milliseconds, so that a show of hours keeps a
// few kilobytes. The time frames take from their step to the screen (the
// median of the last 32), less what the sound device holds before it is
// heard, is the lead the next frames take: a frame shows the time the
// sound will be at when the frame is seen.
// A frame that took more than two display intervals longer than usual from
// its step to the screen was held up (the drawing thread kept off the
// processor by a busy machine): the sound went on meanwhile, whatever the
// player did. Such frames are counted, and the largest offset of the rest
// is kept apart: that is what the player's pacing answers for.
#pragma once

#include <array>
#include <cstdint>

#include "core/sxTypes.h"

class TSyncTally {
 public:
  // A frame of show time frameMs, stepped at stepMs, reached the screen at
  // shownMs (a steady clock's milliseconds); the sound clock then read
  // soundMs of show time.
  void FrameShown(double stepMs, double shownMs, double frameMs, double soundMs);
  // The median step-to-screen time (at most MaxLeadMs) less the sound's
  // latency; 0 before MinDelays frames were shown.
  double LeadMs(double soundLatencyMs) const;
  // "Picture behind the sound clock: median M ms, largest L ms, N frames;
  // H held up on their way to the screen, the largest of the rest P ms";
  // empty before a frame.
  UnicodeString Line() const;
  int64_t Frames() const { return Count; }
  double LargestMs() const { return Largest; }
  double MedianMs() const;
  int64_t HeldUpFrames() const { return HeldUp; }
  double LargestPacedMs() const { return LargestPaced; }

 private:
  static constexpr int32_t MinDelays = 8;
  static constexpr double HeldUpMs = 34;  // two intervals of a 60 Hz display
  static constexpr double MaxLeadMs = 50;
  static constexpr int32_t Span = 2000;  // offsets beyond +-2 s count at the edge
  std::array<int32_t, 2 * Span + 1> Histogram{};
  int64_t Count = 0;
  double Largest = 0;
  int64_t HeldUp = 0;
  double LargestPaced = 0;
  std::array<double, 32> Delays{};
  int32_t DelayCount = 0;

  double MedianDelayMs() const;  // of the last frames' steps to the screen, 0 before MinDelays
};
