// The main form's slide arithmetic on a show's source: where a slide starts
// and which time the next, previous and go-to steps go to. Indexes are
// 0-based; indexes past the last slide wrap for a repeating show.
#pragma once

#include <cstdint>

#include "core/sxTypes.h"

class TQivSource;

// The show does not repeat and index is the slide count (the show's end).
bool IsPastLastSlide(TQivSource* source, int32_t index);
// The slide's start, 1 ms later when it has no incoming transition (so the
// previous slide is no longer shown); below 0 counts as 0.
int32_t SlideStartTime(TQivSource* source, int32_t index);
// The start of the first slide after time; a paused show lands after the
// incoming transition.
int32_t NextSlideTime(TQivSource* source, double time, bool paused);
// The end of the current slide's incoming transition when it lies at least
// 500 ms back, else that of the slide before; 0 from the first two slides.
int32_t PrevSlideTime(TQivSource* source, double time);
// The first slide named exactly so; -1 when none.
int32_t FindSlideByName(TQivSource* source, const UnicodeString& name);
