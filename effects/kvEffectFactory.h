// The transition-filter factory: a slide's effect record (kind, integer and
// float parameters, flags) becomes the filter of the class and arguments its
// kind and flags select. Show data is read defensively: a missing parameter
// or flag reads as 0, a float that is not finite as 0.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/sxTypes.h"
#include "effects/kvDrawFilter.h"

class TQivEffect;
class TDrawItem;

// The filter of a slide used as the transition (kind 12), from the incoming
// slide and the record's description; set once at start-up by the unit that
// plays such transitions. Null: kind 12 is a cross-fade.
extern TRef<TDrawFilter> (*SlideTransitionHook)(TDrawItem* incomingSlide, TRefObject* description);

// A new filter for a picture of size (W, H), or null where the kind and
// flags select none (the transition then shows the incoming slide).
// duration is not used by any kind; incomingSlide only goes to the hook.
TRef<TDrawFilter> CreateEffectFilter(TPoint size, const TQivEffect* effect, double duration,
                                     TDrawItem* incomingSlide);
// CreateEffectFilter for rect's size, set up for rect with the softness as
// a fraction of its width; null for a null effect.
TRef<TDrawFilter> CreateTransitionFilter(const TRect& rect, const TQivEffect* effect, double duration,
                                         float softness, TDrawItem* incomingSlide);
