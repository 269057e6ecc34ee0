// Preset masks: rounded rectangles and ellipses, white inside and black
// outside with a soft edge, asked for by "PresetedMask:" names.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "effects/kvResample.h"
#include "imaging/kvImage.h"

struct TMaskParams {
  uint8_t Kind = 0;    // 0 rounded rectangle, 1 ellipse
  float Softness = 0;  // percent
  float Radius = 0;    // percent
  int32_t Width = 0;
  int32_t Height = 0;
};

// "PresetedMask:" + width + ":" + height + ":" + kind + ":" + softness + ":"
// + radius.
UnicodeString FormatMaskKey(const TMaskParams& params);
// Fields present but not numbers: width and height 512, kind 0, softness
// and radius 0; a kind other than 1 is 0. Missing fields keep params.
void ParseMaskKey(UnicodeStringView key, TMaskParams& params);

// The grey of distance d from an edge at e that fades over s pixels; s of
// 0 or less gives a hard edge (white up to e).
uint8_t MaskEdgeColor(float d, float e, float s);
float EaseInOutQuad(float a);

class TMaskGenerator : public TRefObject {
 public:
  // The mask as a 24-bit grey picture named with its key; null for a side
  // below 1 or a size no bitmap can hold.
  TRef<TImage> Generate(const TMaskParams& params);

  TGeneratorProgress Progress;
};
