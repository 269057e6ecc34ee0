/*
 * Collects frame statistics for the log. Frame records the time of the first and last frame and
 * adds to a list of transition entries, and Lines turns those totals into text. TCpuTally keeps
 * the clock and the process times taken at Start, and Line reports the difference as seconds and
 * as a share of cores.
 */
#include "engine/kvFrameTally.h"

#include <algorithm>

void TFrameTally::Frame(int64_t nowMs, const TQivFilter* transition, UnicodeString family, double durationMs) {
  if (Count == 0) FirstMs = nowMs;
  LastMs = nowMs;
  ++Count;
  if (!transition) return;
  // Frames with no transition return before this point. So if the same transition is drawn again
  // after such a gap, it keeps adding to its old entry; only a different pointer opens a new
  // entry.
  if (Transitions.empty() || Transitions.back().Transition != transition)
    Transitions.push_back({transition, std::move(family), durationMs, 0, 0});
  ++Transitions.back().Frames;
  Transitions.back().LastFrame = Count;
}

std::vector<UnicodeString> TFrameTally::Lines(int64_t endMs) const {
  std::vector<UnicodeString> lines;
  if (Count == 0) return lines;
  double seconds = double(std::max(endMs, LastMs) - FirstMs) / 1000;
  UnicodeString line = u"Frames: " + IntToStr(int32_t(Count)) + u" in " + FloatToStrTrim(seconds, 1) + u" s";
  // The rate counts the intervals between frames, not the frames themselves: 61 frames over 2 s
  // give 30 per second.
  if (seconds > 0) line += u", " + FloatToStrTrim(double(Count - 1) / seconds, 1) + u" per second";
  lines.push_back(line);
  int32_t index = 0;
  for (const TTransitionFrames& t : Transitions) {
    // The show's clock runs with the wall's while it plays: the transition's
    // own length is the time its frames were drawn in.
    line = u"Transition " + IntToStr(++index) + u" (" + (t.Family.empty() ? UnicodeString(u"custom") : t.Family) +
           u", " + IntToStr(int32_t(t.DurationMs)) + u" ms): " + IntToStr(int32_t(t.Frames)) + u" frames";
    // LastFrame equal to Count means the transition was still drawn in the show's final frame, so
    // its frame count covers only part of its length.
    if (t.LastFrame == Count)
      line += u" (the show ended during it)";
    else if (t.DurationMs > 0)
      line += u", " + FloatToStrTrim(double(t.Frames) * 1000 / t.DurationMs, 1) + u" per second";
    lines.push_back(line);
  }
  return lines;
}

void TCpuTally::Start(int64_t nowMs, TProcessTimes times) {
  IsStarted = true;
  StartMs = nowMs;
  StartTimes = times;
}

UnicodeString TCpuTally::Line(int64_t nowMs, TProcessTimes times) const {
  double seconds = double(nowMs - StartMs) / 1000;
  // No time passed, or the clock stepped back: the line is left empty rather than dividing by zero
  // or giving a negative rate.
  if (!IsStarted || !(seconds > 0)) return UnicodeString();
  // A process time lower than at Start counts as 0.
  double user = std::max(times.User - StartTimes.User, 0.0);
  double system = std::max(times.System - StartTimes.System, 0.0);
  return u"CPU: " + FloatToStrTrim(user, 2) + u" s user, " + FloatToStrTrim(system, 2) + u" s system in " +
         FloatToStrTrim(seconds, 1) + u" s: " + FloatToStrTrim((user + system) / seconds, 3) + u" cores (user " +
         FloatToStrTrim(user / seconds, 3) + u", system " + FloatToStrTrim(system / seconds, 3) + u")";
}
