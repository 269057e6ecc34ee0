/*
 * Checks that CreateEffectFilter turns an effect record (kind, flag indices, integer and float
 * parameters) into the expected filter class with the expected fields, and that
 * CreateTransitionFilter also sets that filter up for a rectangle, duration and softness. Records
 * come from Effect. CheckRows builds each row's filter and compares the class name before running
 * the row's own check. The hook test swaps the global SlideTransitionHook and puts the saved one
 * back at its end. The last test asks each family's filter, half-way through, what the transition
 * drawer needs to know.
 */
#include "effects/kvEffectFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "effects/kvClockEffect.h"
#include "effects/kvMaskFilters.h"
#include "effects/kvOverturnEffect.h"
#include "effects/kvRollEffect2.h"
#include "effects/kvShapeFilters.h"
#include "show/container/kvQivTypes2.h"

namespace {

// Each entry of flags is an index whose flag is set to 1. Flags grows as needed, so lower indices
// that were not named are value-initialised to zero. For example, {0, 4} gives Flags {1, 0, 0, 0,
// 1}. The parameter vectors are moved in unchanged, so a parameter that is not given is simply
// absent from the record.
TRef<TQivEffect> Effect(int32_t kind, std::vector<int> flags = {}, std::vector<int32_t> p = {},
                        std::vector<float> f = {}) {
  TRef<TQivEffect> effect = New<TQivEffect>(kind);
  for (int i : flags) {
    // The vector only grows, so a repeated or smaller index just sets its flag again.
    if (effect->Flags.size() <= size_t(i)) effect->Flags.resize(size_t(i) + 1);
    effect->Flags[size_t(i)] = 1;
  }
  effect->IntParams = std::move(p);
  effect->FloatParams = std::move(f);
  return effect;
}

template <class T>
T* As(TDrawFilter* filter) {
  // A non-fatal expectation: on a class mismatch the failure is recorded and the caller still
  // receives the null result.
  auto* t = dynamic_cast<T*>(filter);
  EXPECT_NE(t, nullptr);
  return t;
}

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

// One table row. A null Class means the factory must return no filter. Check runs only when it is
// set and a filter was made.
struct TFactoryCase {
  const char* Name;
  TRef<TQivEffect> Record;
  const char* Class;  // nullptr: no filter
  std::function<void(TDrawFilter*)> Check;
};

// Each row's filter is made for a 1000 x 600 view and a 1000 ms span.
void CheckRows(std::span<const TFactoryCase> cases) {
  for (const TFactoryCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // No slide is passed, so only the record decides the class.
    TRef<TDrawFilter> filter = CreateEffectFilter(TPoint{1000, 600}, c.Record.get(), 1000, nullptr);
    if (!c.Class) {
      EXPECT_EQ(filter, nullptr);
      continue;
    }
    // Fatal inside a void helper, so a missing filter ends CheckRows and the rows after it go
    // unchecked.
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->ClassName(), c.Class);
    if (c.Check) c.Check(filter.get());
  }
}

TEST(kvEffectFactory, RowsOfTheFadeShapeGateAndPageFamilies) {
  // Kinds 0, 13 and -1, the dissolve and the custom row as written all come back as TAlphaFilter.
  // A family whose selecting flags are all absent gives no filter.
  const TFactoryCase cases[] = {
      {"kind 0", Effect(0), "TAlphaFilter", nullptr},
      {"kind 13", Effect(13), "TAlphaFilter", nullptr},
      {"kind -1", Effect(-1), "TAlphaFilter", nullptr},
      {"dissolve", Effect(ekDissolve, {0}), "TAlphaFilter", nullptr},
      {"circle", Effect(ekShapes, {0, 2}, {25, 150}), "TCircleFilter",
       [](TDrawFilter* f) {
         // Shape rows read p as percentages of the view: {25, 150} becomes centre (0.25, 1.5). F0
         // turns the shape round; the rhomb row, without F0, keeps Reverse 0.
         auto* c = As<TCircleFilter>(f);
         EXPECT_FLOAT_EQ(c->CenterX, 0.25f);
         EXPECT_FLOAT_EQ(c->CenterY, 1.5f);
         EXPECT_EQ(c->Reverse, 1);
       }},
      {"rhomb", Effect(ekShapes, {3}, {50, 50}), "TRhombFilter", [](TDrawFilter* f) { EXPECT_EQ(f->Reverse, 0); }},
      {"square reversed", Effect(ekShapes, {0, 4}, {10}), "TSquareFilter",
       [](TDrawFilter* f) {
         EXPECT_EQ(f->Reverse, 1);
         EXPECT_FLOAT_EQ(As<TSquareFilter>(f)->CenterX, 0.1f);
         // With only p[0] given, the square's centre is (0.1, 0).
         EXPECT_FLOAT_EQ(As<TSquareFilter>(f)->CenterY, 0) << "a missing p[1] reads 0";
       }},
      {"shapes without a shape", Effect(ekShapes, {0, 1}), nullptr, nullptr},
      {"gates F0 before F4", Effect(ekGates, {0, 4}), "THLines", [](TDrawFilter* f) { EXPECT_EQ(f->Reverse, 1); }},
      {"gates F1", Effect(ekGates, {1}), "TVLines", [](TDrawFilter* f) { EXPECT_EQ(f->Reverse, 1); }},
      {"gates F2", Effect(ekGates, {2}), "TDiagLines",
       [](TDrawFilter* f) {
         // Gates map F0–F3 to horizontal, vertical, diagonal and mirrored diagonal, all reversed,
         // and F4–F7 to the same four unreversed. When F0 and F4 are both set, the lower flag
         // decides.
         EXPECT_EQ(As<TDiagLines>(f)->Mode, 1);
         EXPECT_EQ(f->Reverse, 1);
         EXPECT_EQ(As<TDiagLines>(f)->Mirror, 0);
       }},
      {"gates F3", Effect(ekGates, {3}), "TDiagLines", [](TDrawFilter* f) { EXPECT_EQ(As<TDiagLines>(f)->Mirror, 1); }},
      {"gates F4", Effect(ekGates, {4}), "THLines", [](TDrawFilter* f) { EXPECT_EQ(f->Reverse, 0); }},
      {"gates F5", Effect(ekGates, {5}), "TVLines", [](TDrawFilter* f) { EXPECT_EQ(f->Reverse, 0); }},
      {"gates F7", Effect(ekGates, {7}), "TDiagLines",
       [](TDrawFilter* f) {
         // F7 mirrors the diagonal just as F3 does, but leaves it unreversed.
         EXPECT_EQ(f->Reverse, 0);
         EXPECT_EQ(As<TDiagLines>(f)->Mirror, 1);
       }},
      {"gates without flags", Effect(ekGates), nullptr, nullptr},
      {"page F0", Effect(ekPage, {0}), "TDiagLines",
       [](TDrawFilter* f) {
         // Page F0 gives diagonal mode 2, while the F7 row gives mode 0, so the page family's
         // diagonals differ from the gates' mode 1.
         EXPECT_EQ(As<TDiagLines>(f)->Mode, 2);
         EXPECT_EQ(As<TDiagLines>(f)->Mirror, 0);
       }},
      {"page F1", Effect(ekPage, {1}), "TVLines",
       [](TDrawFilter* f) {
         // Page F1 anchors a vertical line filter at (0, 1) and F3 a horizontal one at x 1. Flag 8
         // alone selects nothing.
         EXPECT_FLOAT_EQ(As<TVLines>(f)->CenterX, 0);
         EXPECT_FLOAT_EQ(As<TVLines>(f)->CenterY, 1);
       }},
      {"page F3", Effect(ekPage, {3}), "THLines", [](TDrawFilter* f) { EXPECT_FLOAT_EQ(As<THLines>(f)->CenterX, 1); }},
      {"page F7", Effect(ekPage, {7}), "TDiagLines", [](TDrawFilter* f) { EXPECT_EQ(As<TDiagLines>(f)->Mode, 0); }},
      {"page without flags", Effect(ekPage, {8}), nullptr, nullptr},
      {"custom without the hook", Effect(ekCustom, {0}), "TAlphaFilter", nullptr},
  };
  CheckRows(cases);
}

TEST(kvEffectFactory, RowsOfTheMosaicPushAndSlideFamilies) {
  const TFactoryCase cases[] = {
      {"mosaic spread 99", Effect(ekMosaic, {0}, {10, 20, 99, 7}), "TRandomFilter",
       [](TDrawFilter* f) {
         // Mosaic reads p as {columns, rows, spread, seed}. A spread of 99 is kept as it is, while
         // 100 becomes 1000.
         auto* m = As<TRandomFilter>(f);
         EXPECT_FLOAT_EQ(m->Spread, 99);
         EXPECT_EQ(m->Columns, 10);
         EXPECT_EQ(m->Rows, 20);
         EXPECT_EQ(m->Seed, 7);
       }},
      {"mosaic spread 100", Effect(ekMosaic, {0}, {10, 20, 100}), "TRandomFilter",
       [](TDrawFilter* f) { EXPECT_FLOAT_EQ(As<TRandomFilter>(f)->Spread, 1000); }},
      {"mosaic without parameters", Effect(ekMosaic), "TRandomFilter",
       [](TDrawFilter* f) {
         // Without parameters the grid falls back to 1 × 1 and the spread to 0. A large negative
         // spread, in the next row, is also clamped to 0.
         auto* m = As<TRandomFilter>(f);
         EXPECT_EQ(m->Columns, 1);
         EXPECT_EQ(m->Rows, 1);
         EXPECT_FLOAT_EQ(m->Spread, 0);
       }},
      {"mosaic negative spread", Effect(ekMosaic, {0}, {4, 4, -2000000000}), "TRandomFilter",
       [](TDrawFilter* f) { EXPECT_FLOAT_EQ(As<TRandomFilter>(f)->Spread, 0); }},
      {"push F0", Effect(ekPush, {0}), "TPushFilter",
       [](TDrawFilter* f) {
         // Push F0 gives direction 2 and asks for extended edges; F3 gives direction 3. In the
         // slide rows, {1, 2} gives direction 4, so F1 wins over F2.
         EXPECT_EQ(As<TPushFilter>(f)->Direction, 2);
         EXPECT_EQ(f->ExtendEdges, 1);
       }},
      {"push F3", Effect(ekPush, {3}), "TPushFilter",
       [](TDrawFilter* f) { EXPECT_EQ(As<TPushFilter>(f)->Direction, 3); }},
      {"push without flags", Effect(ekPush), nullptr, nullptr},
      {"slide F1", Effect(ekSlide, {1, 2}), "TSlideFilter",
       [](TDrawFilter* f) { EXPECT_EQ(As<TSlideFilter>(f)->Direction, 4); }},
      {"slide F2", Effect(ekSlide, {2}), "TSlideFilter",
       [](TDrawFilter* f) { EXPECT_EQ(As<TSlideFilter>(f)->Direction, 1); }},
      {"slide without flags", Effect(ekSlide), nullptr, nullptr},
  };
  CheckRows(cases);
}

TEST(kvEffectFactory, RowsOfTheThreeDFamilies) {
  const TFactoryCase cases[] = {
      {"curling without flags", Effect(ekCurling), "TRollEffect2",
       [](TDrawFilter* f) {
         // Curling without flags is still made: mode 14, direction 1, no radius, no full turn.
         auto* r = As<TRollEffect2>(f);
         EXPECT_EQ(r->Mode, 14);
         EXPECT_EQ(r->Direction, 1);
         EXPECT_EQ(r->Radius, 0);
         EXPECT_EQ(r->FullTurn, 0);
       }},
      {"curling F1 and F6", Effect(ekCurling, {1, 6}), "TRollEffect2",
       [](TDrawFilter* f) {
         // F1 with F6 gives direction 5 and reverses the curl. In the next rows, F7 and F4 each
         // switch to mode 15, whatever lower flag is also set.
         EXPECT_EQ(As<TRollEffect2>(f)->Mode, 14);
         EXPECT_EQ(As<TRollEffect2>(f)->Direction, 5);
         EXPECT_EQ(f->Reverse, 1);
       }},
      {"curling F7", Effect(ekCurling, {7}), "TRollEffect2",
       [](TDrawFilter* f) {
         EXPECT_EQ(As<TRollEffect2>(f)->Mode, 15);
         EXPECT_EQ(As<TRollEffect2>(f)->Direction, 2);
       }},
      {"curling F3 before F4", Effect(ekCurling, {3, 4}), "TRollEffect2",
       [](TDrawFilter* f) {
         EXPECT_EQ(As<TRollEffect2>(f)->Mode, 15) << "F4 still makes it diagonal";
         EXPECT_EQ(As<TRollEffect2>(f)->Direction, 4);
       }},
      {"curling properties", Effect(ekCurling, {10, 11}, {1, 0x00332211}, {0.15f, 0.75f}), "TRollEffect2",
       [](TDrawFilter* f) {
         // Flags 10 and 11 with p {1, 0x00332211} and f {0.15, 0.75} give radius 150, a full turn,
         // a painted back and depth. The colour's low byte is red, then green, then blue.
         auto* r = As<TRollEffect2>(f);
         EXPECT_EQ(r->Radius, 150);
         EXPECT_EQ(r->FullTurn, 1);
         EXPECT_EQ(r->PaintBack, 1);
         EXPECT_EQ(r->BackColor.Red, 0x11);
         EXPECT_EQ(r->BackColor.Green, 0x22);
         EXPECT_EQ(r->BackColor.Blue, 0x33);
         EXPECT_EQ(r->Depth, 1);
         EXPECT_FLOAT_EQ(r->DepthScale, 0.75f);
       }},
      {"curling radius not a number", Effect(ekCurling, {}, {}, {NaN, Inf}), "TRollEffect2",
       [](TDrawFilter* f) {
         // Non-finite floats read as 0. The next two rows show that finite values beyond the int32
         // range saturate to its maximum or minimum instead.
         EXPECT_EQ(As<TRollEffect2>(f)->Radius, 0);
         EXPECT_FLOAT_EQ(As<TRollEffect2>(f)->DepthScale, 0);
       }},
      {"curling radius beyond the integers", Effect(ekCurling, {}, {}, {1e30f}), "TRollEffect2",
       [](TDrawFilter* f) { EXPECT_EQ(As<TRollEffect2>(f)->Radius, std::numeric_limits<int32_t>::max()); }},
      {"curling negative huge radius", Effect(ekCurling, {}, {}, {-1e30f}), "TRollEffect2",
       [](TDrawFilter* f) { EXPECT_EQ(As<TRollEffect2>(f)->Radius, std::numeric_limits<int32_t>::min()); }},
      {"hourhand F6 before F2: the clock", Effect(ekHourhand, {1, 2, 6}), "TClockEffect",
       [](TDrawFilter* f) {
         // With F6 set, the clock is made even though F2 would otherwise choose a broom. It is
         // centred on the view and mirrored.
         auto* c = As<TClockEffect>(f);
         EXPECT_FLOAT_EQ(c->CenterX, 0.5f);
         EXPECT_FLOAT_EQ(c->CenterY, 0.5f);
         EXPECT_EQ(c->Mirror, 1);
       }},
      {"hourhand only F1: nothing", Effect(ekHourhand, {1}), nullptr, nullptr},
      {"hourhand F2: broom 8", Effect(ekHourhand, {2}, {}, {0.25f}), "TBroomEffect",
       [](TDrawFilter* f) {
         auto* b = As<TBroomEffect>(f);
         EXPECT_EQ(b->Kind, 8);
         EXPECT_EQ(b->Reverse, 0);
         // The broom size is half of the view's width plus height, times f[0]: (1000 + 600) × 0.5
         // × 0.25 = 200.
         EXPECT_FLOAT_EQ(b->Size, 200) << "(1000 + 600) × 0.5 × 0.25";
       }},
      {"hourhand F1 and F9: broom 3 + 8", Effect(ekHourhand, {1, 9}), "TBroomEffect",
       [](TDrawFilter* f) {
         // F1 alone gives no filter, but together with F9 it gives broom kind 3, reversed.
         EXPECT_EQ(As<TBroomEffect>(f)->Kind, 3);
         EXPECT_EQ(f->Reverse, 1);
         EXPECT_FLOAT_EQ(As<TBroomEffect>(f)->Size, 0) << "a missing f[0] reads 0";
       }},
      {"hourhand F10: broom 6", Effect(ekHourhand, {10}, {}, {NaN}), "TBroomEffect",
       [](TDrawFilter* f) {
         // F10 gives broom kind 6. A NaN size, like a missing f[0], reads as 0.
         EXPECT_EQ(As<TBroomEffect>(f)->Kind, 6);
         EXPECT_FLOAT_EQ(As<TBroomEffect>(f)->Size, 0);
       }},
      {"flip F1 with both options", Effect(ekFlip, {1, 4, 5}, {}, {0.3f}), "TOverturnEffect",
       [](TDrawFilter* f) {
         auto* o = As<TOverturnEffect>(f);
         // F1 selects the flip. Flags 4 and 5 only add options: the symmetric turn (+4 to the
         // direction) and easing. Without F1 no filter is made.
         EXPECT_EQ(o->Direction, 8) << "4, plus 4 for the symmetric turn";
         EXPECT_EQ(o->Eased, 1);
         EXPECT_FLOAT_EQ(o->Depth, 0.3f);
       }},
      {"flip without flags", Effect(ekFlip, {4, 5}), nullptr, nullptr},
      {"swap F3", Effect(ekSwap, {3}, {}, {0.1f, 0.2f, 90}), "TTwoSlidesEffect",
       [](TDrawFilter* f) {
         auto* t = As<TTwoSlidesEffect>(f);
         // Swap reads f as depth, shift and tilt. The tilt is given in degrees, so 90 becomes π/2
         // ≈ 1.5707964.
         EXPECT_EQ(t->Direction, 3);
         EXPECT_FLOAT_EQ(t->Depth, 0.1f);
         EXPECT_FLOAT_EQ(t->Shift, 0.2f);
         EXPECT_NEAR(t->Tilt, 1.5707964f, 1e-6);
       }},
      {"swap without flags", Effect(ekSwap), nullptr, nullptr},
  };
  CheckRows(cases);
}

TEST(kvEffectFactory, TransitionFiltersAreSetUpForTheirRectangle) {
  // A null record gives no filter.
  EXPECT_EQ(CreateTransitionFilter(TRect{0, 0, 1920, 1080}, nullptr, 1000, 0.1f, nullptr), nullptr);
  TRef<TQivEffect> dissolve = Effect(ekDissolve, {0});
  TRef<TDrawFilter> filter = CreateTransitionFilter(TRect{0, 0, 1920, 1080}, dissolve.get(), 1500, 0.1f, nullptr);
  ASSERT_NE(filter, nullptr);
  // The softness is 0.1 of the 1920-wide rectangle, which is 192. The duration is the one passed
  // in, and the time starts at 0.
  EXPECT_FLOAT_EQ(filter->Softness, 192);
  EXPECT_FLOAT_EQ(filter->Duration, 1500);
  EXPECT_EQ(filter->Rect, (TRect{0, 0, 1920, 1080}));
  EXPECT_EQ(filter->Time, 0);
  TRef<TQivEffect> none = Effect(ekPush);
  // When the record yields no filter, the transition factory passes that null on.
  EXPECT_EQ(CreateTransitionFilter(TRect{0, 0, 1920, 1080}, none.get(), 1500, 0.1f, nullptr), nullptr);
}

// The hook's answer is the filter, null included.
TEST(kvEffectFactory, SlideTransitionsComeFromTheHook) {
  // The hook is a plain function pointer, so its lambda cannot capture anything. These statics
  // carry its inputs and its answer instead.
  static TRefObject* seenDescription = nullptr;
  static TDrawItem* seenSlide = nullptr;
  static bool answerNull;
  answerNull = false;  // a second run finds the first one's answer
  auto* saved = SlideTransitionHook;
  SlideTransitionHook = [](TDrawItem* slide, TRefObject* description) -> TRef<TDrawFilter> {
    seenSlide = slide;
    seenDescription = description;
    if (answerNull) return nullptr;
    return New<TPushFilter>(3);
  };
  TRef<TQivEffect> custom = Effect(ekCustom, {0});
  custom->Data = New<TRefObject>();
  auto* slide = reinterpret_cast<TDrawItem*>(&seenSlide);  // passed on, never used
  // A custom record with the hook installed: the hook receives the slide and the record's Data
  // object, and its push filter is returned as is.
  TRef<TDrawFilter> filter = CreateEffectFilter(TPoint{800, 600}, custom.get(), 1000, slide);
  EXPECT_NE(dynamic_cast<TPushFilter*>(filter.get()), nullptr);
  EXPECT_EQ(seenSlide, slide);
  EXPECT_EQ(seenDescription, custom->Data.get());
  answerNull = true;
  EXPECT_EQ(CreateEffectFilter(TPoint{800, 600}, custom.get(), 1000, nullptr), nullptr);
  // Everything between the swap and this restore is a non-fatal expectation, so the global hook is
  // always put back.
  SlideTransitionHook = saved;
}

}  // namespace

// What the transition drawer asks of each family's filter, half-way
// through: the order of its slides, whether only a part of a rendered
// slide shows, and whether an opaque incoming slide may be drawn straight.
TEST(kvEffectFactory, EachFamilyAnswersTheTransitionDrawersQuestions) {
  const struct {
    const char* Name;
    TRef<TQivEffect> Record;
    TSlideOrder Order;
    bool ShowsAPart;
    // nullopt means the incoming slide must not be drawn straight. The dissolve's 127 is the
    // half-way fade of 255 (127.5) brought to an integer.
    std::optional<uint8_t> Straight;
  } cases[] = {
      {"dissolve", Effect(ekDissolve, {0}), TSlideOrder::Mask, false, 127},
      {"shapes", Effect(ekShapes, {3}, {50, 50}), TSlideOrder::Mask, true, std::nullopt},
      {"gates", Effect(ekGates, {4}), TSlideOrder::Mask, true, std::nullopt},
      {"mosaic", Effect(ekMosaic, {0}, {10, 20, 99, 7}), TSlideOrder::Mask, false, std::nullopt},
      {"push", Effect(ekPush, {0}), TSlideOrder::Push, true, std::nullopt},
      {"slide: rendered whole", Effect(ekSlide, {2}), TSlideOrder::Mask, false, std::nullopt},
      {"curling", Effect(ekCurling), TSlideOrder::Mask, false, std::nullopt},
      {"hourhand", Effect(ekHourhand, {10}, {}, {NaN}), TSlideOrder::Mask, false, std::nullopt},
      {"flip", Effect(ekFlip, {1}), TSlideOrder::Overturn, false, std::nullopt},
      {"swap", Effect(ekSwap, {3}, {}, {0.1f, 0.2f, 90}), TSlideOrder::TwoSlides, false, std::nullopt},
  };
  const TRect view{0, 0, 1000, 600};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TDrawFilter> filter = CreateTransitionFilter(view, c.Record.get(), 1000, 0.1f, nullptr);
    ASSERT_NE(filter, nullptr);
    filter->DrawRect = view;
    // 500 of the 1000 ms span is the half-way point named in the table.
    filter->SetTime(500);
    EXPECT_EQ(filter->SlideOrder(), c.Order);
    EXPECT_EQ(filter->ShownPart(view).has_value(), c.ShowsAPart);
    EXPECT_EQ(filter->StraightAlpha(), c.Straight);
    EXPECT_EQ(filter->PartBesideFlat(view, view), std::nullopt) << "nothing flat before the first draw";
    EXPECT_EQ(filter->AsSlideEffect(), nullptr);
    // Turned round, a fade hides the incoming slide's alpha in the target.
    filter->Reverse = 1;
    EXPECT_EQ(filter->StraightAlpha(), std::nullopt);
  }
}
