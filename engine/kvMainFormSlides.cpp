/*
 * Turns a source's slide spans into navigation target times in whole milliseconds. Each function
 * asks the source for a slide's span with GetSlideTimes, or for the slide at a time with
 * GetSlideAtTime, and rounds the start to the nearest millisecond.
 */
#include "engine/kvMainFormSlides.h"

#include <algorithm>
#include <cmath>

#include "show/container/kvQivSource2.h"

namespace {
int32_t Nearest(double x) { return static_cast<int32_t>(std::nearbyint(x)); }

TTransitionSpan SpanOf(TQivSource* source, int32_t index) {
  TTransitionSpan span;
  source->GetSlideTimes(index, span);
  return span;
}
}  // namespace

bool IsPastLastSlide(TQivSource* source, int32_t index) {
  return (source->RepeatMode == rmClose || source->RepeatMode == rmStop) && index == source->SlideCount;
}

int32_t SlideStartTime(TQivSource* source, int32_t index) {
  if (index < 0) index = 0;
  TTransitionSpan span = SpanOf(source, index);
  // A span starting at 2000.4 with no incoming transition gives 2001. Past the last slide of a
  // closing or stopping show, no millisecond is added.
  return Nearest(span.Start) + (span.InLength == 0 && !IsPastLastSlide(source, index) ? 1 : 0);
}

int32_t NextSlideTime(TQivSource* source, double time, bool paused) {
  bool repeats = source->RepeatMode == rmRepeat;
  // A repeating show has no last slide; this bound keeps ++i at or below the int32 maximum.
  int32_t last = repeats ? 2147483646 : source->SlideCount - 1;
  int32_t i = std::min(source->GetSlideAtTime(time), last);
  int32_t d = 0;
  TTransitionSpan span;
  do {
    ++i;
    span = SpanOf(source, i);
    d = Nearest(span.Start);
  } while (!(d > time || i >= last));
  if (span.InLength == 0 && !IsPastLastSlide(source, i)) return d + 1;
  return paused ? d + Nearest(span.InLength) : d;
}

int32_t PrevSlideTime(TQivSource* source, double time) {
  int32_t c = source->GetSlideAtTime(time);
  if (time < SpanOf(source, c).Stop) {
    --c;
    if (c <= 0) return 0;
  }
  TTransitionSpan span = SpanOf(source, c);
  int32_t r = Nearest(span.Start + span.InLength);
  // If the current slide's transition ended less than 500 ms ago, the slide counts as just reached
  // and the step goes one slide further back.
  if (time - r >= 500) return r;
  --c;
  if (c <= 0) return 0;
  span = SpanOf(source, c);
  return Nearest(span.Start + span.InLength);
}

int32_t FindSlideByName(TQivSource* source, const UnicodeString& name) {
  int32_t count = std::min<int32_t>(source->SlideCount, static_cast<int32_t>(source->Timings.size()));
  for (int32_t i = 0; i < count; ++i)
    if (source->Timings[static_cast<size_t>(i)].Name == name) return i;
  return -1;
}
