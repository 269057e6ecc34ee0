// Helpers that tie drawn controls together: an anchor that keeps chosen
// edges of one control at fixed distances from the same edges of another
// while either moves or resizes.
#pragma once

#include <cstdint>

#include "ui/kvFrameControls.h"

// Anchor sides.
enum : uint8_t { asLeft = 1, asTop = 2, asRight = 4, asBottom = 8, asAll = 15 };

// Listens to Destroying, Resized and Moved of both controls: the
// reference's changes move and size the control; the control's own
// changes (by other code) become its new distances.
class TFrameAnchor : public TEventHandler {
 public:
  // Captures the current distances.
  void Create(TFrameControl* reference, TFrameControl* control, uint8_t sides);

  // Stores the distances and applies them at once.
  void SetMargins(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void CaptureMargins();
  void ApplyMargins();

  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;

  TFrameControl* Reference = nullptr;  // nil once it went
  TFrameControl* Control = nullptr;    // nil once it went
  uint8_t Sides = 0;
  // Left and top from the reference's left and top edges; right and bottom
  // from its right and bottom edges, inward.
  TRect Margins;

 private:
  bool Applying = false;
};

TRef<TFrameAnchor> AnchorControl(TFrameControl* reference, TFrameControl* control, uint8_t sides);

// The control's rectangle in its root control's coordinates: its position
// plus those of all its parent controls.
TPoint RootPosition(const TFrameControl* control);
TRect RootRect(const TFrameControl* control);
