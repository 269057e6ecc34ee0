/*
 * Turns a show's effect record into a transition filter. CreateTransitionFilter calls
 * CreateEffectFilter, which picks a builder by Kind. Each builder reads the record through
 * TEffectArgs, chooses a variant by the first set flag among its own flag indexes, and returns
 * null when none is set. An unlisted kind, or a custom kind with no hook, falls back to the
 * cross-fade TAlphaFilter. A null filter skips Setup.
 */
#include "effects/kvEffectFactory.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "effects/kvMaskFilters.h"
#include "effects/kvClockEffect.h"
#include "effects/kvOverturnEffect.h"
#include "effects/kvRollEffect2.h"
#include "effects/kvShapeFilters.h"
#include "show/container/kvQivTypes2.h"

// Null unless set elsewhere. When set, custom effects are built by it from the incoming slide and
// the record's Data, and whatever it returns, null included, is used.
TRef<TDrawFilter> (*SlideTransitionHook)(TDrawItem* incomingSlide, TRefObject* description) = nullptr;

namespace {

// The record's arrays as show data: short arrays read 0 past their end.
class TEffectArgs {
 public:
  explicit TEffectArgs(const TQivEffect& effect) : Effect(effect) {}

  int32_t P(size_t i) const { return i < Effect.IntParams.size() ? Effect.IntParams[i] : 0; }
  float F(size_t i) const {
    const float v = i < Effect.FloatParams.size() ? Effect.FloatParams[i] : 0.0f;
    // A NaN or infinite value in the record reads as 0, so a float parameter never feeds a
    // non-finite value into filter geometry.
    return std::isfinite(v) ? v : 0.0f;
  }
  bool Flag(size_t i) const { return i < Effect.Flags.size() && Effect.Flags[i] != 0; }
  // The position in indexes of the first flag set, or −1.
  int32_t FirstFlag(std::initializer_list<size_t> indexes) const {
    int32_t position = 0;
    for (size_t i : indexes) {
      if (Flag(i)) return position;
      ++position;
    }
    return -1;
  }

 private:
  const TQivEffect& Effect;
};

template <class T>
TRef<TDrawFilter> WithReverse(TRef<T> filter, bool reverse) {
  filter->Reverse = static_cast<uint8_t>(reverse);
  return filter;
}

// The push and slide directions of flags F0..F3.
constexpr int32_t MoveDirections[4] = {2, 4, 1, 3};

TRef<TDrawFilter> Shapes(const TEffectArgs& a) {
  // Centres in double, rounded to single.
  const auto cx = static_cast<float>(a.P(0) * 0.01), cy = static_cast<float>(a.P(1) * 0.01);
  switch (a.FirstFlag({2, 3, 4})) {
    case 0:
      // The circle takes flag 0 as a constructor argument, while the rhomb and square get it as
      // Reverse.
      return New<TCircleFilter>(cx, cy, a.Flag(0));
    case 1:
      return WithReverse(New<TRhombFilter>(cx, cy), a.Flag(0));
    case 2:
      return WithReverse(New<TSquareFilter>(cx, cy), a.Flag(0));
  }
  return nullptr;
}

TRef<TDrawFilter> Gates(const TEffectArgs& a) {
  switch (a.FirstFlag({0, 1, 2, 3, 4, 5, 6, 7})) {
    case 0:
      return WithReverse(New<THLines>(0.5f, 0.5f), true);
    case 1:
      return WithReverse(New<TVLines>(0.5f, 0.5f), true);
    case 2:
      return New<TDiagLines>(8, 1);
    case 3:
      return New<TDiagLines>(8, 3);
    case 4:
      return WithReverse(New<THLines>(0.5f, 0.5f), false);
    case 5:
      return WithReverse(New<TVLines>(0.5f, 0.5f), false);
    case 6:
      return New<TDiagLines>(8, 2);
    case 7:
      return New<TDiagLines>(8, 4);
  }
  return nullptr;
}

TRef<TDrawFilter> Page(const TEffectArgs& a) {
  switch (a.FirstFlag({0, 1, 2, 3, 4, 5, 6, 7})) {
    case 0:
      return New<TDiagLines>(10, 2);
    case 1:
      return New<TVLines>(0.0f, 1.0f);
    case 2:
      return New<TDiagLines>(10, 3);
    case 3:
      return New<THLines>(1.0f, 0.0f);
    case 4:
      return New<THLines>(0.0f, 0.0f);
    case 5:
      return New<TDiagLines>(10, 4);
    case 6:
      return New<TVLines>(0.0f, 0.0f);
    case 7:
      return New<TDiagLines>(10, 1);
  }
  return nullptr;
}

TRef<TDrawFilter> Mosaic(const TEffectArgs& a) {
  TRef<TRandomFilter> filter = New<TRandomFilter>(a.P(0), a.P(1), a.P(3));
  // A negative spread from the show would make the reveal run backwards.
  const int32_t appearance = a.P(2);
  // Example: −5 gives 0, 40 gives 40, and any value from 100 up gives 1000.
  filter->Spread = appearance < 100 ? static_cast<float>(std::max(appearance, 0)) : 1000.0f;
  return filter;
}

template <class T>
TRef<TDrawFilter> Move(const TEffectArgs& a) {
  const int32_t k = a.FirstFlag({0, 1, 2, 3});
  if (k < 0) return nullptr;
  // The first set flag among 0..3 picks the direction: flag 0 gives 2, which TSlideFilter's
  // numbering treats as moving left.
  return New<T>(MoveDirections[k]);
}

TRef<TDrawFilter> Hourhand(const TEffectArgs& a, TPoint size) {
  // Flag 6 takes precedence over every broom kind.
  if (a.Flag(6)) return New<TClockEffect>(0.5f, 0.5f, a.Flag(1));
  constexpr int32_t kinds[8] = {8, 1, 5, 4, 2, 7, 3, 6};
  const int32_t k = a.FirstFlag({2, 3, 4, 5, 7, 8, 9, 10});
  if (k < 0) return nullptr;
  // In single precision; a size beyond the floats is held at their end.
  const float broom = static_cast<float>(size.X + size.Y) * 0.5f * a.F(0);
  constexpr float most = std::numeric_limits<float>::max();
  // Flag 1 selects the second set of eight kinds by adding 8.
  return New<TBroomEffect>(kinds[k] + (a.Flag(1) ? 8 : 0), std::clamp(broom, -most, most));
}

TRef<TDrawFilter> Flip(const TEffectArgs& a) {
  const int32_t k = a.FirstFlag({0, 1, 2, 3});
  if (k < 0) return nullptr;
  return New<TOverturnEffect>(MoveDirections[k], a.F(0), a.Flag(4), a.Flag(5));
}

TRef<TDrawFilter> Swap(const TEffectArgs& a) {
  const int32_t k = a.FirstFlag({0, 1, 2, 3});
  if (k < 0) return nullptr;
  return New<TTwoSlidesEffect>(MoveDirections[k], a.F(0), a.F(1), a.F(2));
}

// Truncated towards zero, held within the 32-bit integers.
int32_t SaturatedTrunc(double v) {
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

TRef<TDrawFilter> Curling(const TEffectArgs& a, TPoint size) {
  // Any of flags 2, 4, 7 or 9 selects mode 15.
  const int32_t mode = (a.Flag(2) || a.Flag(4) || a.Flag(7) || a.Flag(9)) ? 15 : 14;
  constexpr int32_t directions[8] = {3, 4, 4, 3, 1, 2, 2, 1};
  const int32_t k = a.FirstFlag({2, 3, 4, 5, 6, 7, 8, 9});
  // No direction flag gives 1. Example: flag 5 set first gives k = 3 and direction 3, or 7 with
  // flag 1 set.
  const int32_t direction = (k < 0 ? 1 : directions[k]) + (a.Flag(1) ? 4 : 0);
  TRef<TRollEffect2> roll = New<TRollEffect2>(mode, direction);
  roll->FullTurn = static_cast<uint8_t>(a.P(0) == 1);
  // A single product, widened; a huge radius from the show saturates.
  roll->Radius = SaturatedTrunc(double(static_cast<float>(size.X) * a.F(0)));
  roll->PaintBack = static_cast<uint8_t>(a.Flag(10));
  const auto colour = static_cast<uint32_t>(a.P(1));  // 0x00BBGGRR
  roll->BackColor.Red = static_cast<uint8_t>(colour);
  roll->BackColor.Green = static_cast<uint8_t>(colour >> 8);
  roll->BackColor.Blue = static_cast<uint8_t>(colour >> 16);
  roll->Depth = static_cast<uint8_t>(a.Flag(11));
  roll->DepthScale = a.F(1);
  return roll;
}

}  // namespace

TRef<TDrawFilter> CreateEffectFilter(TPoint size, const TQivEffect* effect, double, TDrawItem* incomingSlide) {
  if (!effect) return nullptr;
  const TEffectArgs a(*effect);
  switch (effect->Kind) {
    case ekShapes:
      return Shapes(a);
    case ekGates:
      return Gates(a);
    case ekPage:
      return Page(a);
    case ekMosaic:
      return Mosaic(a);
    case ekPush:
      return Move<TPushFilter>(a);
    case ekSlide:
      return Move<TSlideFilter>(a);
    case ekCurling:
      return Curling(a, size);
    case ekHourhand:
      return Hourhand(a, size);
    case ekFlip:
      return Flip(a);
    case ekSwap:
      return Swap(a);
    case ekCustom:
      // Without a hook this falls out of the switch to the cross-fade.
      if (SlideTransitionHook) return SlideTransitionHook(incomingSlide, effect->Data.get());
      break;
  }
  return New<TAlphaFilter>();
}

TRef<TDrawFilter> CreateTransitionFilter(const TRect& rect, const TQivEffect* effect, double duration,
                                         float softness, TDrawItem* incomingSlide) {
  if (!effect) return nullptr;
  TRef<TDrawFilter> filter =
      CreateEffectFilter(TPoint{rect.Width(), rect.Height()}, effect, duration, incomingSlide);
  if (filter)
    filter->Setup(rect, static_cast<float>(duration), static_cast<float>(double(rect.Width()) * softness));
  return filter;
}
