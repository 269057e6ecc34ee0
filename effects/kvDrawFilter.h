// Transition filters: a filter turns the progress of a slide change into
// triangles drawn through an effect controller. The cross-fade draws one
// alpha quad; band filters draw a shape growing from a centre with a soft,
// eased edge (the shapes provide AddBand); push and slide move a copy of
// the rendered slide.
#pragma once

#include <cstdint>
#include <numbers>
#include <optional>

#include "core/SysObj.h"
#include "core/sxTypes.h"
#include "effects/kvTriController.h"

// Pi for the effects' float geometry.
constexpr float PiF = std::numbers::pi_v<float>;

class TSlideEffFilter;

// The order in which the transition drawer (effects/kvTransitionDraw) needs
// a filter's two slides rendered and drawn.
enum class TSlideOrder : uint8_t {
  // One slide drawn plainly, the other rendered and drawn through the
  // filter over it: the incoming one, or the outgoing one when Reverse.
  Mask,
  // The outgoing slide rendered and pushed out (the filter turned round,
  // ReverseDirection), then the incoming one rendered and pushed in.
  Push,
  // One card: the outgoing slide until half-time, then the incoming one.
  Overturn,
  // Two cards, each rendered and drawn; the one drawn first lies behind.
  TwoSlides,
};

class TDrawFilter : public TRefObject {
 public:
  virtual void Setup(const TRect& rect, float duration, float softness);
  // Keeps Time within [0, Duration].
  virtual void SetTime(float time);
  // Draws the current Time; a nil controller draws nothing.
  virtual void Apply(TEffController* controller) = 0;
  virtual void PrepareFrame() {}

  // What the transition drawer asks of a filter, so that the optimisations
  // of one family live with the family. The answers hold for the current
  // Time.
  virtual TSlideOrder SlideOrder() const { return TSlideOrder::Mask; }
  // The part of a slide rendered for the filter that Apply shows within
  // clip (with the texels around it that filtering may read); none: any of
  // it may show, and the slide is rendered whole.
  virtual std::optional<TRect> ShownPart(const TRect& /*clip*/) { return std::nullopt; }
  // The part of target (pixels, as the clip) beside the part that Apply's
  // triangles cover whatever lies beneath (a flat page): the slide under
  // the filter is drawn only there. None: all of it shows.
  virtual std::optional<TRect> PartBesideFlat(const TRect& /*clip*/, const TRect& /*target*/) const {
    return std::nullopt;
  }
  // The alpha at which the incoming slide, when it is one opaque layer,
  // may be drawn straight over the outgoing one for the same pixels; none:
  // it goes through the effecter's target.
  virtual std::optional<uint8_t> StraightAlpha() const { return std::nullopt; }
  // The push order turns the filter round for the outgoing slide; twice
  // restores it.
  virtual void ReverseDirection() {}
  // The filter as a slide used as the transition; null for the others.
  virtual TSlideEffFilter* AsSlideEffect() { return nullptr; }

  double Progress() const { return Time * InvDuration; }

  float Duration = 0;
  double InvDuration = 0;
  float Time = 0;
  float Softness = 0;
  TRect Rect;
  uint8_t Reverse = 0;
  uint8_t ExtendEdges = 0;
  TRect DrawRect;
};

class TAlphaFilter : public TDrawFilter {
 public:
  void Apply(TEffController* controller) override;
  // The alpha of the current Time, 0..255.
  float Alpha() const;
  // Not reversed: Alpha truncated, as the effecter's alpha quad takes it.
  std::optional<uint8_t> StraightAlpha() const override;
};

// 0..255 onto 0..255 with a slow start and a slow end.
float Ease(float x);
// The 15 table points X[i] = i × 255 / 14, Y[i] = Ease(X[i]).
float EaseTableX(int32_t i);
float EaseTableY(int32_t i);

class TCommonFilter : public TDrawFilter {
 public:
  void Setup(const TRect& rect, float duration, float softness) override;
  void Apply(TEffController* controller) override;
  // Apply's drawing into one given tile.
  void DrawInto(TEffTile* tile);
  // The part of the rendered slide that Apply's shape covers within clip,
  // with two texels around it that filtering may read; empty when the
  // shape covers nothing.
  TRect PartInSight(const TRect& clip);
  std::optional<TRect> ShownPart(const TRect& clip) override { return PartInSight(clip); }
  // The opaque core up to a, then up to 14 soft bands from a to b.
  void AddSoftBands(float a, float b);

  float CenterX = 0.5f;
  float CenterY = 0.5f;
  float CenterPxX = 0;
  float CenterPxY = 0;
  float Extent = 0;

 protected:
  virtual void ComputeExtent() = 0;
  // Points at distance inner get innerAlpha, at outer outerAlpha; index is
  // −1 for the core, then 0, 1, 2 ... for the soft bands.
  virtual void AddBand(float inner, float outer, float innerAlpha, float outerAlpha, int32_t index) = 0;
  // Maps the points from Rect to DrawRect about the centre and hands them on.
  void EmitTriangle(TEffPoint p1, TEffPoint p2, TEffPoint p3);
  // P1..P4 around the border: (P1, P2, P4) and (P2, P3, P4).
  void EmitQuad(const TEffPoint& p1, const TEffPoint& p2, const TEffPoint& p3, const TEffPoint& p4);

 private:
  TEffTile* Tile = nullptr;  // during one Apply
};

// Moves a copy of the rendered slide in: 1 to the right, 2 to the left,
// 3 down, 4 up.
class TSlideFilter : public TDrawFilter {
 public:
  void Create(int32_t direction);
  void Apply(TEffController* controller) override;
  // The part of the rendered slide that Apply moves into clip, with two
  // texels around it that filtering may read; empty when none shows.
  TRect PartInSight(const TRect& clip) const;
  int32_t Direction = 1;

 private:
  // How far Apply moves the slide in clip.
  void Offset(const TRect& clip, float& dx, float& dy) const;
};

class TPushFilter : public TSlideFilter {
 public:
  TSlideOrder SlideOrder() const override { return TSlideOrder::Push; }
  std::optional<TRect> ShownPart(const TRect& clip) override { return PartInSight(clip); }
  // Turns the push round for the outgoing picture; twice restores it.
  void ReverseDirection() override;
};
