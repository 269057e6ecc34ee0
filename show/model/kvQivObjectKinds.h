// The object kinds 1 to 7 of a slide's tree (boxes, pictures, texts,
// buttons) and the slide's mouse handling: hover and pressed states of
// buttons and texts, and the action of a completed click.
#pragma once

#include <cstdint>

#include "show/model/kvObjectActions.h"
#include "show/model/kvQivObjects4.h"

class TQivSlide;

// Kinds 1, 2, 3 boxes, 4 and 5 pictures, 6 texts, 7 buttons; null for any
// other kind (the viewport and video units chain theirs in front).
TRef<TQivObject> CreateObjectOfKind(uint8_t kind, TQivObject* parent, TQivObjectProps* props);

// Mouse events in kinds.
enum : int32_t { meMove = 0, meDown = 1, meUp = 2 };

// A mouse event at slide coordinates (x, y): every button and text goes
// back to its normal look first; the object under the point (passing over
// those transparent for clicks) is returned, its look follows the mouse
// when it has an action, and action receives the action of a completed
// click. Nothing but the reset happens when disabled or with a modifier
// key held (shift state other than 0 and 0x10, the left button).
TQivObject* ProcessMouse(TQivSlide* slide, uint32_t shiftState, int32_t x, int32_t y, int32_t button, int32_t eventKind,
                         TQivActionInfo& action, bool enabled);

void InitQivObjectKinds();
void DoneQivObjectKinds();
