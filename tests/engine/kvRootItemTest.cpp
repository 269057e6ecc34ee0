/*
 * Tests how the root item chooses a slide, or a pair in transition, from a stack of slide entries
 * and a shared clock, and what it draws. Every fake entry reads the same time source. Its
 * container is named so that the recording composer can log each draw call by name. DrawAt sets
 * the clock, calls Prepare on the entries and an optional overlay, and then calls DrawWith. A
 * Prepare that fails is logged as the single call "none". The cases cover slide boundaries,
 * transitions with and without a filter, notices that a slide has left the view, filter frame
 * preparation, the last slide holding still, sharpening, letterboxing and redraw needs.
 */
#include "engine/kvRootItem.h"

#include <gtest/gtest.h>

#include "effects/kvDrawFilter.h"
#include "tests/support/FakeSlideSupplier.h"
#include "tests/support/RecordingComposer.h"

namespace {

using TCalls = std::vector<std::string>;

class kvRootItem : public ::testing::Test {
 protected:
  void SetUp() override {
    Time = New<TSharedTime>(0.0);
    Root = New<TRootItem>(true);
    Root->DrawParams.ViewRect = TFloatRect{0, 0, 800, 600};
    Root->DrawParams.LogicalSize = TFloatPoint{800, 600};
    Overlay = New<TFakeContainer>("O");
    Composer.Names[Overlay.get()] = "O";
  }
  // Entries keeps only raw pointers for Prepare, so Held owns each entry to keep it alive for the
  // whole test.
  TRef<TFakeSlideEntry> Slide(const std::string& name, TTransitionSpan span, TQivFilter* transition = nullptr) {
    TRef<TFakeSlideEntry> e = New<TFakeSlideEntry>(name, span, transition);
    e->TimeSource = Time;
    Composer.Names[e->GetContainer()] = name;
    Entries.push_back(e.get());
    Held.push_back(e);
    return e;
  }
  TCalls DrawAt(double t, bool overlay = true) {
    Time->Set(t);
    Composer.Calls.clear();
    // Prepare fails when no entry covers the time, as at -1 or with no entries at all; nothing is
    // drawn then.
    if (!Root->Prepare(Entries.data(), int32_t(Entries.size()), overlay ? Overlay.get() : nullptr)) return {"none"};
    Root->DrawWith(&Composer);
    return Composer.Calls;
  }
  // A record without an effect keeps the outgoing slide; one with an effect
  // draws through a filter (made from the effect at the first draw).
  TRef<TQivFilter> Transition(bool withFilter) {
    TRef<TQivFilter> f = New<TQivFilter>(withFilter ? New<TQivEffect>(2).get() : nullptr, 1000, 0.0f);
    if (withFilter) f->Filter = New<TFakeContainer>("filter");
    return f;
  }

  TRef<TSharedTime> Time;
  TRef<TRootItem> Root;
  TRef<TFakeContainer> Overlay;
  TRecordingComposer Composer;
  std::vector<TSlideStackEntry*> Entries;
  std::vector<TRef<TFakeSlideEntry>> Held;
};

// The full view rectangle set in SetUp, in the form the composer logs it.
const std::string Whole = "0,0 800x600";

TEST_F(kvRootItem, TimeAtAStartSelectsThatSlide) {
  TRef<TFakeSlideEntry> a = Slide("A", Span(0, 5000));
  TRef<TFakeSlideEntry> b = Slide("B", Span(5000, 10000));
  // A span's start belongs to its own slide: 5000 selects B while 4999 still selects A, and B's
  // container is given the time 5000.
  EXPECT_EQ(DrawAt(5000), (TCalls{"item B " + Whole, "item O " + Whole}));
  EXPECT_EQ(b->Container->Times, std::vector<double>{5000});
  EXPECT_EQ(DrawAt(4999), (TCalls{"item A " + Whole, "item O " + Whole}));
  EXPECT_EQ(DrawAt(-1), TCalls{"none"});
}

TEST_F(kvRootItem, NoEffectTransitionKeepsTheOutgoingSlideUntilItsEnd) {
  TRef<TQivFilter> cut = Transition(false);
  Slide("A", Span(0, 5000, 0, 1000));
  Slide("B", Span(5000, 10000, 1000, 0), cut.get());
  // Without a filter, A is still drawn at 5500 and at 6000, and B takes over only from 6001.
  EXPECT_EQ(DrawAt(5500), (TCalls{"item A " + Whole, "item O " + Whole}));
  EXPECT_EQ(DrawAt(6000), (TCalls{"item A " + Whole, "item O " + Whole}));
  EXPECT_EQ(DrawAt(6001), (TCalls{"item B " + Whole, "item O " + Whole}));
}

TEST_F(kvRootItem, TransitionWithAFilterDrawsThePairThroughIt) {
  TRef<TQivFilter> dissolve = Transition(true);
  Slide("A", Span(0, 5000, 0, 1000));
  TRef<TFakeSlideEntry> b = Slide("B", Span(5000, 10000, 1000, 0), dissolve.get());
  // While the transition runs, both slides go to the composer in one call over the whole view,
  // together with the 800x600 logical size.
  EXPECT_EQ(DrawAt(5500), (TCalls{"transition A B " + Whole + " in 800x600", "item O " + Whole}));
  EXPECT_TRUE(Root->TransitionActive);
  EXPECT_EQ(b->Container->Times, std::vector<double>{5500});
}

// A slide the frame drew and draws no longer is told so once, at the next
// draw and before the slides drawn then (its zoom's textures go first);
// one still drawn, or drawn again, is not.
TEST_F(kvRootItem, ASlideThatLeavesTheViewIsToldSoOnceBeforeTheNextDraw) {
  TRef<TQivFilter> dissolve = Transition(true);
  Slide("A", Span(0, 5000, 0, 1000));
  Slide("B", Span(5000, 10000, 1000, 0), dissolve.get());
  struct TCase {
    double Time;
    std::vector<std::string> Left;
  } cases[] = {{4000, {}}, {5500, {}}, {5900, {}}, {6500, {"A"}}, {7000, {}}, {4000, {"B"}}, {4500, {}}};
  for (const TCase& c : cases) {
    Composer.Left.clear();
    DrawAt(c.Time);
    EXPECT_EQ(Composer.Left, c.Left) << "at " << c.Time;
  }
}

// A drawing filter that counts its frames' preparations, as a slide used
// as the transition does to hand its clips their next frames.
class TPreparedFilter : public TDrawFilter {
 public:
  void Apply(TEffController* /*controller*/) override {}
  void PrepareFrame() override { ++Prepared; }
  int32_t Prepared = 0;
};

TEST_F(kvRootItem, TheTransitionsFilterIsPreparedWithEachFrameWhileItRuns) {
  TRef<TQivFilter> dissolve = Transition(true);
  TRef<TPreparedFilter> filter = New<TPreparedFilter>();
  dissolve->Filter = filter;
  Slide("A", Span(0, 5000, 0, 1000));
  Slide("B", Span(5000, 10000, 1000, 0), dissolve.get());
  struct TCase {
    double Time;
    int32_t Prepared;  // in all, after the frame
  } cases[] = {{4000, 0}, {5500, 1}, {5600, 2}, {7000, 2}};
  for (const TCase& c : cases) {
    DrawAt(c.Time);
    // Called after every draw, but the filter counts a frame only while its transition is active.
    Root->PrepareFrame();
    EXPECT_EQ(filter->Prepared, c.Prepared) << "at " << c.Time;
  }
}

TEST_F(kvRootItem, AnEffectWhoseFilterIsNotMadeYetStillDrawsThePair) {
  // The composer makes the drawing filter at the first draw of the pair.
  TRef<TQivFilter> dissolve = Transition(true);
  dissolve->Filter.reset();
  Slide("A", Span(0, 5000, 0, 1000));
  Slide("B", Span(5000, 10000, 1000, 0), dissolve.get());
  EXPECT_EQ(DrawAt(5500), (TCalls{"transition A B " + Whole + " in 800x600", "item O " + Whole}));
}

TEST_F(kvRootItem, TopSlideFreezesAtItsEndWithoutANewerOne) {
  TRef<TFakeSlideEntry> a = Slide("A", Span(0, 5000, 0, 1000));
  EXPECT_EQ(DrawAt(8000), (TCalls{"item A " + Whole, "item O " + Whole}));
  // With no slide after it, A holds at 6000 even though the clock reads 8000, and LastTime records
  // the time it was given.
  EXPECT_EQ(a->Container->Times, std::vector<double>{6000});
  EXPECT_EQ(Root->LastTime, 6000);
}

TEST_F(kvRootItem, SharpeningNeedsAnAmountAndShaderLevelTwo) {
  Slide("A", Span(0, 5000));
  struct TCase {
    float Sharpen;
    uint8_t Level;
    bool Offscreen;
  } cases[] = {{0, 2, false}, {0.5f, 1, false}, {0.5f, 2, true}};
  for (const TCase& c : cases) {
    Root->Sharpen = c.Sharpen;
    Composer.ShaderLevel = c.Level;
    TCalls expected = c.Offscreen ? TCalls{"offscreen", "item A " + Whole, "sharpen 0.5", "item O " + Whole}
                                  : TCalls{"item A " + Whole, "item O " + Whole};
    EXPECT_EQ(DrawAt(100), expected) << c.Sharpen << " at level " << int(c.Level);
  }
}

TEST_F(kvRootItem, SmallerSlideIsCentredAndNoOverlayFillsTheLetterbox) {
  // Built by hand because Slide takes no size. Centred on 800x600, a 400x300 slide starts at
  // (800-400)/2 = 200 and (600-300)/2 = 150.
  Held.push_back(New<TFakeSlideEntry>("S", Span(0, 5000), nullptr, TFloatPoint{400, 300}));
  Held.back()->TimeSource = Time;
  Composer.Names[Held.back()->GetContainer()] = "S";
  Entries.push_back(Held.back().get());
  Root->BackColor = TFColor{3, 2, 1};
  // Without an overlay, a fill in the back colour follows the slide.
  EXPECT_EQ(DrawAt(10, false), (TCalls{"item S 200,150 400x300", "fill 1,2,3"}));
}

TEST_F(kvRootItem, RedrawOnlyWhenSlotsOrContentChange) {
  TRef<TFakeSlideEntry> a = Slide("A", Span(0, 5000));
  Slide("B", Span(5000, 10000));
  DrawAt(100);
  // The first draw needs a redraw. A second draw of the same slot does not need one, unless a
  // container is marked dirty. A move to slide B needs one again.
  EXPECT_TRUE(Root->NeedsRedraw());
  DrawAt(200);
  EXPECT_FALSE(Root->NeedsRedraw());
  a->Container->Dirty = true;
  EXPECT_TRUE(Root->NeedsRedraw());
  a->Container->Dirty = false;
  DrawAt(5000);
  EXPECT_TRUE(Root->NeedsRedraw());
}

// With no entries, Prepare fails and the draw logs "none".
TEST_F(kvRootItem, EmptyStackDrawsNothing) { EXPECT_EQ(DrawAt(0), TCalls{"none"}); }

}  // namespace
