// Card transitions: the overturn turns the slide over like a card about its
// vertical or horizontal centre line (the outgoing picture in the first
// half, the incoming one in the second); two slides shows both slides as
// cards that move apart, recede and tilt and come back with their order
// swapped at half-time. Both draw shaded, textured 3-D triangles over a
// black background into every tile; negative z is towards the viewer.
#pragma once

#include <cstdint>

#include "effects/kvDrawFilter.h"

struct TTransitionSpan;

// 2t² below 0.5, else 1 − 2(1 − t)².
float EaseInOut(float t);

// The end of a slide's incoming transition (Start + InLength) and of its
// outgoing one (Stop + OutLength).
double GetSpanInEnd(const TTransitionSpan& span);
double GetSpanOutEnd(const TTransitionSpan& span);

class TOverturnEffect : public TDrawFilter {
 public:
  // direction 1..4 (the turn's axis and sense); symmetric turns the card
  // about its centre (Direction + 4); eased runs the angle through EaseInOut.
  void Create(int32_t direction, float depth, bool symmetric, bool eased);
  void Apply(TEffController* controller) override;
  TSlideOrder SlideOrder() const override { return TSlideOrder::Overturn; }

  int32_t Direction = 1;
  uint8_t Eased = 0;
  float Depth = 0;

 private:
  TEffTile* Tile = nullptr;  // during one Apply
};

// The composer calls Apply twice per frame, the card behind first.
class TTwoSlidesEffect : public TDrawFilter {
 public:
  // direction 1..4: the outgoing card moves right, left, down, up.
  void Create(int32_t direction, float depth, float shift, float tiltDegrees);
  void Apply(TEffController* controller) override;
  TSlideOrder SlideOrder() const override { return TSlideOrder::TwoSlides; }

  int32_t Direction = 1;
  float Depth = 0;
  float Shift = 0;
  float Tilt = 0;  // radians
  int32_t CallCount = 0;

 private:
  void DrawCard(TEffController* controller, float t, float sx, float sy);
  TEffTile* Tile = nullptr;  // during one Apply
};
