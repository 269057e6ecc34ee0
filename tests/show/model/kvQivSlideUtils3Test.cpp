/*
 * Tests the slide producer and slide cache against small project specs built in memory: how a
 * slide is sized and placed in a view, how play indexes map to time spans across looping passes,
 * and which index a given time falls in. Each test builds a TProducerRig from a TProjectSpec, then
 * either calls the producer directly or drives a TSlideCache whose clock, sleep and callbacks the
 * fixture replaces. The cache tests depend on call order: when following time, each Update builds
 * one container, while a view change rebuilds the kept containers in a single Update, with a rate
 * limit. Later tests cover dialogs, effect slides, a loader thread racing a drawing thread, and
 * how dialogs are drawn.
 */
#include "show/model/kvQivSlideUtils3.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <cmath>
#include <limits>
#include <utility>

#include "core/kvTimer2.h"
#include "core/sxLog.h"
#include "tests/render3d/Render3DTestUtils.h"
#include "tests/show/model/SlideProducerTestUtils.h"
#include "tests/support/AssertionText.h"

namespace {

// Three slides ending at 4000, 9000 and 12000; slide 2 comes in by a
// 1000 ms dissolve.
TProjectSpec ThreeSlides() {
  TProjectSpec spec;
  spec.Stops = {4000, 9000, 12000};
  spec.Slides = {SlideTree({"a"}), Dissolve(1000) + SlideTree({"b1", "b2"}), SlideTree({"c"})};
  return spec;
}

// Log sink that keeps each output line as UTF-8, so a test can compare exactly what was logged.
class TLines : public TLog {
 public:
  void Output(const UnicodeString& text) override { Lines.push_back(UnicodeToStdUtf8(text)); }
  std::vector<std::string> Lines;
};

// Lists the play indexes of the cache's containers in storage order, the form the cache tests
// compare against.
std::vector<int32_t> Indexes(const TSlideCache* cache) {
  std::vector<int32_t> indexes;
  for (int32_t i = 0; i < cache->GetCount(); ++i) indexes.push_back(cache->GetItem(i)->Index);
  return indexes;
}

// The expected sizes follow from a 1920×1080 design screen. Fitting into 1000×1000 keeps the
// width, so the height is 1000×1080/1920 = 562.5, kept as 562. A view 1001 wide gives 563.06; 563
// is odd, so it becomes 564. Cover mode takes the side that fills the view: 1000×1920/1080 =
// 1777.8, giving 1778 wide.
TEST(kvQivSlideUtils3, SlideSizeInTheView) {
  struct {
    const char* Name;
    std::string Main;
    TPoint View;
    float Scale;
    bool Cover;
    TPoint Expected;
  } cases[] = {
      {"fit: the height of 16:9 in a square", "", {1000, 1000}, 100, false, {1000, 562}},
      {"an odd height below the view's is made even", "", {1001, 1000}, 100, false, {1001, 564}},
      {"an odd width below the view's is made even", "", {1000, 501}, 100, false, {892, 501}},
      {"cover: the view's height", "", {1000, 1000}, 100, true, {1778, 1000}},
      {"cover: a narrow slide takes the view's width", "opt_scr_width=1000\r\nopt_scr_height=1000\r\n",
       {1920, 1080}, 100, true, {1920, 1920}},
      {"fixed size shrinks the design screen", "opt_scr_fullfixedsize=1\r\n", {1000, 1000}, 100, false, {1000, 562}},
      {"fixed size never enlarges", "opt_scr_fullfixedsize=1\r\n", {3000, 3000}, 100, false, {1920, 1080}},
      {"older projects: opt_scr_ratio", "MinorVersion=12\r\nopt_scr_ratio=1\r\n", {1000, 500}, 100, false,
       {500, 500}},
      {"older projects without a ratio fill the view", "MinorVersion=12\r\n", {1000, 500}, 100, false, {1000, 500}},
      {"a damaged screen height gives 4:3", "opt_scr_height=0\r\n", {1000, 1000}, 100, false, {1000, 750}},
      {"half scale", "", {1000, 1000}, 50, false, {1000, 562}},
      {"an empty view", "", {0, 0}, 100, false, {0, 0}},
      {"an empty view in cover mode", "", {0, 0}, 100, true, {0, 0}},
  };
  for (const auto& c : cases) {
    TProjectSpec spec = ThreeSlides();
    spec.Main = c.Main;
    TProducerRig rig(spec);
    // Both scale arguments get the same value; the half-scale case shows that scale leaves the
    // pixel size unchanged.
    rig.Producer->SetViewSize(c.View, c.Scale, c.Scale, c.Cover);
    EXPECT_EQ(rig.Producer->SlideSize, c.Expected) << c.Name;
  }
}

// Slide units are the pixel size divided by the scale, so 1000×562 at 50 % is 2000×1124. When the
// pixel size is too small, GetSlideSize returns false and fills a fallback 32 units wide. A 20×10
// view fits as 18×10 pixels, so the height becomes 32×10/18; with no pixels at all the 16:9
// fallback 32×18 is used.
TEST(kvQivSlideUtils3, SlideSizeInSlideUnits) {
  TProducerRig rig(ThreeSlides());
  struct {
    TPoint View;
    float Scale;
    bool Valid;
    TSingleSize Expected;
  } cases[] = {
      {{1920, 1080}, 100, true, {1920, 1080}},
      {{1000, 1000}, 50, true, {2000, 1124}},
      {{20, 10}, 100, false, {32, 32 * 10 / 18.0f}},  // 18 × 10 pixels: the aspect is kept
      {{0, 0}, 100, false, {32, 18}},                   // no pixels at all
  };
  for (const auto& c : cases) {
    // The same producer is reused across cases, so each SetViewSize overwrites the size left by
    // the previous case.
    rig.Producer->SetViewSize(c.View, c.Scale, c.Scale, false);
    TSingleSize size;
    EXPECT_EQ(rig.Producer->GetSlideSize(size), c.Valid) << c.View.X;
    EXPECT_FLOAT_EQ(size.Width, c.Expected.Width) << c.View.X;
    EXPECT_FLOAT_EQ(size.Height, c.Expected.Height) << c.View.X;
  }
}

// Rectangles centre the slide. Fitting a 1000×562 slide in 1000×1000 leaves (1000−562)/2 = 219
// above, so it spans 219..781. In cover mode the 1778-wide slide starts at (1000−1778)/2 = −389,
// and a 1920×1920 slide in 1920×1080 starts at (1080−1920)/2 = −420.
TEST(kvQivSlideUtils3, ViewAndSlideRectangles) {
  TProjectSpec wide = ThreeSlides(), narrow = ThreeSlides();
  narrow.Main = "opt_scr_width=1000\r\nopt_scr_height=1000\r\n";
  TProducerRig w(wide), n(narrow);
  TRect r;
  // No SetViewSize has been made on this producer yet; the rectangle is measured against the view
  // size passed here and matches the fit case.
  w.Producer->GetViewRect(r, {1000, 1000});
  EXPECT_EQ(r, (TRect{0, 219, 1000, 781})) << "fit";
  w.Producer->SetViewSize({1000, 1000}, 100, 100, true);
  w.Producer->GetViewRect(r, {1000, 1000});
  EXPECT_EQ(r, (TRect{-389, 0, 1389, 1000})) << "cover: a wide slide reaches left of the view";
  n.Producer->SetViewSize({1920, 1080}, 100, 100, true);
  n.Producer->GetViewRect(r, {1920, 1080});
  EXPECT_EQ(r, (TRect{0, -420, 1920, 1500})) << "cover: a narrow slide reaches above the view";
  // A zero view gives an empty rectangle rather than a centred one.
  w.Producer->GetViewRect(r, {0, 0});
  EXPECT_EQ(r, (TRect{0, 0, 0, 0}));

  // GetSlideRect uses the size set by SetViewSize, while the host's view size callback reports the
  // slide's pixel size, not the view's.
  w.Producer->SetViewSize({1000, 1000}, 100, 100, false);
  EXPECT_EQ(w.Producer->GetSlideRect(), (TRect{0, 219, 1000, 781}));
  EXPECT_EQ(w.Producer->SlideHost->ViewSizeCallback(), (TPoint{1000, 562})) << "the host's view size";
  // In cover mode the slide rectangle is cut to the view, unlike GetViewRect's result above.
  w.Producer->SetViewSize({1000, 1000}, 100, 100, true);
  EXPECT_EQ(w.Producer->GetSlideRect(), (TRect{0, 0, 1000, 1000})) << "clipped to the view";
}

// A span's OutLength is the next slide's in-transition length, so slide 0 ends with the 1000 ms
// dissolve that begins slide 1 at 4000. Indexes past the last slide wrap: index 5 is slide 5 − 3 =
// 2 in the second pass, moved by the 12000 ms show length to 21000..24000. Negative indexes lie
// before the show.
TEST(kvQivSlideUtils3, SpansOfPlayIndexes) {
  TProducerRig rig(ThreeSlides());
  struct {
    int32_t Index;
    TTransitionSpan Expected;
  } cases[] = {
      {-1, {-1073741823, 0, 0, 0}},  // the pre-roll: slide 0 comes in by a cut
      {-2, {-2147483647, -1073741823, 0, 0}},
      {0, {0, 4000, 0, 1000}},
      {1, {4000, 9000, 1000, 0}},
      {5, {12000 + 9000, 12000 + 12000, 0, 0}},  // the second pass moved by the show length
  };
  for (const auto& c : cases) {
    TTransitionSpan span = rig.Producer->GetSlideSpan(c.Index);
    EXPECT_EQ(span.Start, c.Expected.Start) << c.Index;
    EXPECT_EQ(span.Stop, c.Expected.Stop) << c.Index;
    EXPECT_EQ(span.InLength, c.Expected.InLength) << c.Index;
    EXPECT_EQ(span.OutLength, c.Expected.OutLength) << c.Index;
  }
}

// The cases behave as if the time is rounded to the nearest millisecond: 0.4 gives 0, still the
// pre-roll, while 0.6 gives 1, slide 0. A slide also covers the next slide's transition, so slide
// 0 holds up to 4000 + 1000 = 5000. The time 30000 lies 6000 ms into the third pass, so it maps to
// 2 × 3 + 1 = 7. NaN gives 0.
TEST(kvQivSlideUtils3, FindingTheSlideAtATime) {
  TProducerRig rig(ThreeSlides());
  // Slide 0's span ends with slide 1's transition at 5000.
  struct {
    double Time;
    int32_t Expected;
  } cases[] = {{-2e9, -1}, {-5, -1}, {0, -1}, {0.4, -1}, {0.6, 0}, {4500, 0}, {5000, 0}, {5001, 1},
               {9000, 1}, {12000, 2}, {12001, 3}, {24000 + 6000, 7}, {1, 0}, {std::nan(""), 0}};
  for (const auto& c : cases) EXPECT_EQ(rig.Producer->FindSlideAtTime(c.Time), c.Expected) << c.Time;

  // Far seeks in a looping show skip whole passes, forwards and back.
  const double far = 12000.0 * 100000000 + 4500;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.Producer->FindSlideAtTime(far), 300000000);
  // A time beyond every pass gives the largest index the test expects the cache can hold, rather
  // than overflowing.
  EXPECT_EQ(rig.Producer->FindSlideAtTime(1e300), 2147483643) << "the last index the cache can hold";
  // A near time still finds slide 1 after the far seeks, so those seeks leave no state that
  // misleads a later search.
  EXPECT_EQ(rig.Producer->FindSlideAtTime(8000), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// The slide loader rests while the time stays strictly between the times of
// the index it found: the search finds that index there and another one
// just outside.
TEST(kvQivSlideUtils3, TheTimesOfAnIndexBoundWhereTheSearchFindsIt) {
  // A show with stops {0, 0} has no length, so it does not loop and its last slide is open-ended.
  TProducerRig rig(ThreeSlides());
  TProjectSpec two;
  two.Stops = {0, 0};
  TProducerRig once(two);
  struct TCase {
    TSlideProducer* Producer;
    int32_t Index;
  } cases[] = {{rig.Producer.get(), -1}, {rig.Producer.get(), 0}, {rig.Producer.get(), 1},
               {rig.Producer.get(), 2},  {rig.Producer.get(), 7}, {once.Producer.get(), 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Index);
    // TimesOfIndex gives the open interval around the index; an infinite end marks a side with no
    // neighbour and is not probed.
    double from = 0, to = 0;
    c.Producer->TimesOfIndex(c.Index, from, to);
    ASSERT_LT(from, to);
    if (std::isfinite(from)) {
      // 0.6 ms inside each bound must find the index and 1 ms outside must not, which matches the
      // millisecond rounding seen in the search.
      EXPECT_EQ(c.Producer->FindSlideAtTime(from + 0.6), c.Index);
      EXPECT_NE(c.Producer->FindSlideAtTime(from - 1), c.Index);
    }
    if (std::isfinite(to)) {
      EXPECT_EQ(c.Producer->FindSlideAtTime(to - 0.6), c.Index);
      EXPECT_NE(c.Producer->FindSlideAtTime(to + 1), c.Index);
    }
  }
  double from = 0, to = 0;
  rig.Producer->TimesOfIndex(-1, from, to);
  EXPECT_EQ(from, -std::numeric_limits<double>::infinity()) << "nothing comes before the pre-roll";
  once.Producer->TimesOfIndex(1, from, to);
  EXPECT_EQ(to, std::numeric_limits<double>::infinity()) << "nothing comes after the last slide of a show that ends";
}

// With a zero show length no pass repeats, so any time after the stops falls to the last slide,
// index 1. A spec with nothing set has only the pre-roll, so even 5000 gives −1.
TEST(kvQivSlideUtils3, AWalkWithoutAShowLengthEndsAtTheLastSlide) {
  TProjectSpec zero;
  zero.Stops = {0, 0};
  TProducerRig rig(zero);
  EXPECT_EQ(rig.Producer->FindSlideAtTime(5000), 1);
  EXPECT_EQ(rig.Producer->FindSlideAtTime(-10), -1);
  TProjectSpec none;
  TProducerRig empty(none);
  EXPECT_EQ(empty.Producer->FindSlideAtTime(5000), -1);
}

// Only the pre-roll: without it nothing would ever cover the show's time
// and the show would wait for slides for good.
TEST(kvQivSlideUtils3, AShowWithoutSlidesGivesOnlyItsPreRoll) {
  TProducerRig rig(TProjectSpec{});
  // Even index 3 gets a span that ends before the show begins.
  TTransitionSpan span = rig.Producer->GetSlideSpan(3);
  EXPECT_EQ(span.Stop, -1073741823) << "before the show";
  // Slide indexes get no container, while −1 still yields a pre-roll container whose slide ends at
  // 0 with no outgoing transition.
  EXPECT_EQ(rig.Producer->CreateContainer(0), nullptr);
  TRef<TDrawContainer> preRoll = rig.Producer->CreateContainer(-1);
  ASSERT_TRUE(preRoll && preRoll->Slide);
  EXPECT_EQ(preRoll->Stop, 0);
  EXPECT_EQ(preRoll->OutLength, 0);
  // CreateSlide asserts instead of returning null when the project has no slides; AssertionText
  // captures the message.
  EXPECT_EQ(AssertionText([&] { rig.Producer->CreateSlide(0, 0); }),
            "No Slides in Presentation (kvQivSlideUtils3, line 425)");
  // The first Update builds the pre-roll and the second finds nothing more to build, so the cache
  // holds one container although two were wanted.
  TRef<TSlideCache> cache = New<TSlideCache>(rig.Producer.get(), false, 2);
  EXPECT_TRUE(cache->Update(1000));
  EXPECT_FALSE(cache->Update(1000));
  ASSERT_EQ(cache->GetCount(), 1);
}

TEST(kvQivSlideUtils3, ContainersOfPlayIndexes) {
  TProducerRig rig(ThreeSlides());
  // The log is set only around the CreateContainer call, so the captured lines come from that call
  // alone.
  auto log = New<TLines>();
  SetLog(log);
  TRef<TDrawContainer> looped = rig.Producer->CreateContainer(5);  // slide 2 in the second pass
  SetLog(nullptr);
  ASSERT_TRUE(looped && looped->Slide);
  // Creating the container writes exactly one line: a row of dots followed by the play index.
  EXPECT_EQ(log->Lines, std::vector<std::string>{"....................................... 5"});
  // The container carries the pass shift, LoopOffset 12000 with a span of 21000..24000. The slide
  // keeps its unshifted times, 9000..12000, and records slide 2 in loop 1.
  EXPECT_EQ(looped->LoopOffset, 12000);
  EXPECT_EQ(looped->Start, 21000);
  EXPECT_EQ(looped->Stop, 24000);
  EXPECT_EQ(looped->Slide->SlideIndex, 2);
  EXPECT_EQ(looped->Slide->LoopIndex, 1);
  EXPECT_EQ(looped->Slide->SlideBegin, 9000) << "the slide keeps its own times";
  EXPECT_EQ(looped->Timing, rig.Producer->CurrentTiming);
  EXPECT_EQ(looped->SlideSize, (TSingleSize{1920, 1080}));
  EXPECT_EQ(looped->Slide->Producer, rig.Producer.get());
  // SetTime passes the time minus the loop offset to the slide: 21500 − 12000 = 9500.
  looped->SetTime(21500);
  EXPECT_EQ(looped->Slide->LastUpdateTime, 9500) << "moved back by the loop offset";

  // Slide 1 comes in by a dissolve, so its container points at the slide's own transition object.
  TRef<TDrawContainer> second = rig.Producer->CreateContainer(1);
  ASSERT_TRUE(second->Transition);
  EXPECT_EQ(second->Transition, second->Slide->Transition.get());
  EXPECT_EQ(second->Transition->Duration, 1000);
  ASSERT_TRUE(second->Transition->Effect);
  EXPECT_EQ(second->Transition->Effect->Kind, ekDissolve);
  // The transition clock counts from the slide start: 4400 − 4000 = 400.
  second->SetTime(4400);
  EXPECT_EQ(second->Transition->CurrentTime, 400);
  EXPECT_EQ(second->Slide->GetChildCount(), 2);

  // The pre-roll container holds an empty slide spanning from the pre-roll start to 0, with no
  // next effect.
  TRef<TDrawContainer> preRoll = rig.Producer->CreateContainer(-1);
  ASSERT_TRUE(preRoll->Slide);
  EXPECT_EQ(preRoll->Slide->SlideBegin, -1073741823);
  EXPECT_EQ(preRoll->Slide->SlideStop, 0);
  EXPECT_EQ(preRoll->Slide->NextEffectLength, 0);
  EXPECT_EQ(preRoll->Slide->GetChildCount(), 0);
  EXPECT_EQ(preRoll->Start, -1073741823);

  // Without CurrentTiming, CreateContainer asserts rather than making a container.
  rig.Producer->CurrentTiming.reset();
  EXPECT_EQ(AssertionText([&] { rig.Producer->CreateContainer(0); }),
            "TSlideProducer.CurrentTiming not Assigned (kvQivSlideUtils3, line 529)");
}

// At 20×10 the slide fits as 18×10 pixels, which is too small, so the slide is laid out in the
// 32-unit fallback. Its scale maps those units back to pixels: 18 × 100 / 32 = 56.25 across, and
// 10 × 100 divided by 32×10/18 down.
TEST(kvQivSlideUtils3, TheSlidesScaleFollowsTheFallbackSize) {
  TProducerRig rig(ThreeSlides());
  rig.Producer->SetViewSize({20, 10}, 100, 100, false);  // 18 × 10 pixels, 32 units wide
  TRef<TQivSlide> slide = rig.Producer->CreateSlide(0, 0);
  ASSERT_TRUE(slide);
  EXPECT_FLOAT_EQ(slide->SourceSize.Width, 32);
  EXPECT_FLOAT_EQ(slide->ScaleX(), 18 * 100 / 32.0f);
  EXPECT_FLOAT_EQ(slide->ScaleY(), 10 * 100 / (32 * 10 / 18.0f));
}

// A slide whose text is just "-" still gets a container, but one with no slide and a zero size, so
// callers must check Slide.
TEST(kvQivSlideUtils3, MissingSectionsAndFailedLoadsGiveNoSlide) {
  TProjectSpec spec = ThreeSlides();
  spec.Slides[2] = "-";
  TProducerRig rig(spec);
  TRef<TDrawContainer> container = rig.Producer->CreateContainer(2);
  ASSERT_TRUE(container);
  EXPECT_EQ(container->Slide, nullptr);
  EXPECT_EQ(container->SlideSize, (TSingleSize{0, 0}));

  // The factory given here throws for any object kind, and the test expects loading slide 0 to
  // fail because of it.
  TBlockKinds failing([](uint8_t, TQivObject*, TQivObjectProps*) -> TRef<TQivObject> {
    throw EAssertionFailed(u"object kind");
  });
  // CreateContainer absorbs the load failure and returns a container without a slide.
  container = rig.Producer->CreateContainer(0);
  ASSERT_TRUE(container);
  EXPECT_EQ(container->Slide, nullptr) << "the failure is not passed on";
}

// The cache with its callbacks recorded and a clock the test moves.
class kvQivSlideUtils3Cache : public ::testing::Test {
 protected:
  // Each Make replaces the cache and rewires its clock, sleep and callbacks; wanted is how many
  // containers the cache keeps.
  void Make(int32_t wanted) {
    Cache = New<TSlideCache>(Rig.Producer.get(), false, wanted);
    // The clock reads Now, so a test can step time in exact milliseconds to hit the rebuild limit.
    Cache->Clock = [this] { return Now; };
    // Sleeps are recorded instead of waited out.
    Cache->Sleep = [this](uint32_t ms) { Sleeps.push_back(ms); };
    // The count logged here shows how many containers the cache already held when the new one was
    // announced.
    Cache->OnAdd = [this](TSlideCache* cache, TDrawContainer* container) {
      Events.push_back("add " + std::to_string(container->Index) + " at " + std::to_string(cache->GetCount()));
    };
    // OnChange gets the full item list after each change; in every call these tests make, high
    // must be 2.
    Cache->OnChange = [this](TSlideCache*, const TRef<TDrawContainer>* items, int32_t high, int32_t count) {
      std::string text = "change";
      for (int32_t i = 0; i < count; ++i) text += " " + std::to_string(items[i]->Index);
      EXPECT_EQ(high, 2);
      Events.push_back(text);
    };
  }
  // Returns the events so far and clears them for the next step.
  std::vector<std::string> TakeEvents() { return std::exchange(Events, {}); }

  // Rig is declared before Cache, so it is built before the cache that points at its producer and
  // destroyed after it.
  TProducerRig Rig{ThreeSlides()};
  TRef<TSlideCache> Cache;
  int64_t Now = 1000;
  std::vector<uint32_t> Sleeps;
  std::vector<std::string> Events;
};

// With one wanted container, the cache keeps the old one until the new one exists. At 6000 slide 1
// is added beside slide 0, and only the next Update drops slide 0. At 4600 the search still gives
// 0, so nothing changes.
TEST_F(kvQivSlideUtils3Cache, WantedOneKeepsTheSlideAtTheTime) {
  Make(1);
  EXPECT_TRUE(Cache->Update(500));
  EXPECT_EQ(Indexes(Cache.get()), std::vector<int32_t>{0});
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"add 0 at 0", "change 0"})) << "added before it is stored";
  EXPECT_FALSE(Cache->Update(4600)) << "slide 1's transition has begun";
  EXPECT_EQ(Indexes(Cache.get()), std::vector<int32_t>{0});
  EXPECT_TRUE(Cache->Update(6000));
  EXPECT_EQ(Indexes(Cache.get()), (std::vector<int32_t>{0, 1})) << "the single container stays until the next exists";
  EXPECT_FALSE(Cache->Update(6000));
  EXPECT_EQ(Indexes(Cache.get()), std::vector<int32_t>{1});
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"add 1 at 1", "change 0 1", "change 1"}));
}

// Each Update builds one container toward the wanted count, starting at the slide for the time and
// going forward. Wanting 3 at 6000 gives slides 1, 2 and 3, the last being slide 0 of the second
// pass.
TEST_F(kvQivSlideUtils3Cache, WantedSlidesFollowTheTime) {
  struct {
    int32_t Wanted;
    double Time;
    std::vector<int32_t> Expected;
  } cases[] = {
      {2, 500, {0, 1}},
      {3, 500, {0, 1, 2}},
      {3, 6000, {1, 2, 3}},
      {1, -5, {-1}},  // the pre-roll
      {2, -5, {-1, 0}},
      {1, 12500, {3}},  // slide 0 of the second pass
  };
  for (const auto& c : cases) {
    // Cursor is reset so that no case inherits producer state from the one before.
    Rig.Producer->Cursor = 0;
    Make(c.Wanted);
    for (int32_t i = 0; i < c.Wanted; ++i) EXPECT_TRUE(Cache->Update(c.Time)) << c.Time << " " << i;
    EXPECT_FALSE(Cache->Update(c.Time)) << "one build per update";
    EXPECT_EQ(Indexes(Cache.get()), c.Expected) << c.Wanted << " at " << c.Time;
  }
  // The last case left one container at 12500, slide 0 of the second pass, moved by the 12000 ms
  // show length.
  EXPECT_EQ(Cache->GetItem(0)->LoopOffset, 12000);
  // Going back drops the later containers and builds the earlier one.
  Make(2);
  // Two updates fill both wanted slots before the time jumps back.
  Cache->Update(6000);
  Cache->Update(6000);
  EXPECT_EQ(Indexes(Cache.get()), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(Cache->Update(500));
  EXPECT_EQ(Indexes(Cache.get()), (std::vector<int32_t>{0, 1}));
}

// After a view size change, the cache rebuilds its kept containers in one Update. Each one
// replaces its old container in place, so both adds report two held containers, and two 50 ms
// sleeps are recorded. A further change is honoured only 100 ms after LastRebuild: 1149 − 1050 =
// 99 is refused, 1150 is taken.
TEST_F(kvQivSlideUtils3Cache, ViewChangesRebuildAtMostEvery100Ms) {
  Make(2);
  Cache->Update(500);
  Cache->Update(500);
  TakeEvents();
  Rig.Producer->SetViewSize({1000, 1000}, 100, 100, false);
  Now = 1050;
  EXPECT_TRUE(Cache->Update(500)) << "the first rebuild";
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"add 0 at 2", "change 0 1", "add 1 at 2", "change 0 1"}));
  EXPECT_EQ(Sleeps, (std::vector<uint32_t>{50, 50}));
  // The rebuilt container has the new 1000×562 pixel size.
  EXPECT_EQ(Cache->GetItem(1)->SlideSize, (TSingleSize{1000, 562}));
  EXPECT_EQ(Cache->LastRebuild, 1050);

  Rig.Producer->SetViewSize({800, 800}, 100, 100, false);
  Now = 1149;
  EXPECT_FALSE(Cache->Update(500)) << "99 ms after the last rebuild";
  Now = 1150;
  EXPECT_TRUE(Cache->Update(500));
  EXPECT_FALSE(Cache->Update(500)) << "the sizes agree";

  // Too small a view gives the stand-in size: nothing is rebuilt for it.
  TDrawContainer* kept = Cache->GetItem(0);
  // Now is set far past the limit, so the refusal comes from the fallback size and not from the
  // timing.
  Rig.Producer->SetViewSize({0, 0}, 100, 100, false);
  Now = 5000;
  EXPECT_FALSE(Cache->Update(500));
  EXPECT_EQ(Cache->GetItem(0), kept);
}

// The cache needs a producer and a wanted count from 1 to 3; 0 and 4 both trip the same assertion.
TEST(kvQivSlideUtils3, CacheArguments) {
  TProducerRig rig(ThreeSlides());
  EXPECT_EQ(AssertionText([] { New<TSlideCache>(nullptr, false, 1); }), "Assertion failed (kvQivSlideUtils3, line 639)");
  for (int32_t wanted : {0, 4})
    EXPECT_EQ(AssertionText([&] { New<TSlideCache>(rig.Producer.get(), false, wanted); }),
              "Assertion failed (kvQivSlideUtils3, line 640)")
        << wanted;
}

// Dialogs: HELP is a custom name, Info another; dialog_2_ is the help.
TProjectSpec WithDialogs(const std::string& firstHelp = "0") {
  // firstHelp sets dialog_1_'s help flag. dialog_2_ is always marked help and turns pausing off,
  // and dialog_About has no custom name.
  TProjectSpec spec = ThreeSlides();
  spec.Main = "opt_customdialogscount=2\r\ncustom_dialog1=HELP\r\ncustom_dialog2=Info\r\n";
  spec.Extra = "[dialog_1_]\r\nhelp=" + firstHelp + "\r\n" + SlideTree({"d1"}) +
               "[dialog_2_]\r\nhelp=1\r\nDialogPause=0\r\n" + SlideTree({"d2a", "d2b"}) + "[dialog_About]\r\n" +
               SlideTree({"about"});
  return spec;
}

// The first two cases show that the exact name "help" goes to the first section marked help,
// whereas "Help" matches the custom name HELP without case. Dialogs pause unless their section
// sets DialogPause=0, and a name with neither a custom entry nor a dialog_ section gives null.
TEST(kvQivSlideUtils3, DialogsByName) {
  TProducerRig rig(WithDialogs());
  struct {
    const char* Name;
    const char16_t* Section;  // null: no dialog
    bool Pause;
  } cases[] = {
      {"help", u"dialog_2_", false},  // the first section marked help
      {"Help", u"dialog_1_", true},   // a custom name, compared without case
      {"info", u"dialog_2_", false},
      {"About", u"dialog_About", true},  // no custom name: dialog_ + name
      {"Missing", nullptr, true},
  };
  for (const auto& c : cases) {
    TRef<TQivDialog> dialog = rig.Producer->CreateDialog(AsciiToUnicode(c.Name));
    if (!c.Section) {
      EXPECT_EQ(dialog, nullptr) << c.Name;
      continue;
    }
    ASSERT_TRUE(dialog) << c.Name;
    // The object's own name is the section, while the dialog's Name is the name that was asked
    // for.
    EXPECT_EQ(dialog->TQivObject::Name.ToUnicode(), c.Section) << c.Name;
    EXPECT_EQ(dialog->Name, AsciiToUnicode(c.Name));
    EXPECT_EQ(dialog->DialogPause, c.Pause) << c.Name;
    // A dialog starts fully transparent, and GetSlideOpacity reports whatever Opacity is set to.
    EXPECT_EQ(dialog->Opacity, 0);
    dialog->Opacity = 40;
    EXPECT_EQ(dialog->GetSlideOpacity(), 40);
    // Dialogs are not play slides: they have index −1 and a zero span, and are shown at their own
    // time 0 in the design size.
    EXPECT_EQ(dialog->SlideIndex, -1);
    EXPECT_EQ(dialog->SlideBegin, 0);
    EXPECT_EQ(dialog->SlideStop, 0);
    EXPECT_EQ(dialog->LastUpdateTime, 0) << "shown at its time 0";
    EXPECT_EQ(dialog->SourceSize, (TSingleSize{1920, 1080}));
  }
  // Clearing dialog_2_'s flag leaves no section marked help, and "help" then gives null rather
  // than falling back to the custom HELP name.
  TProducerRig unmarked(WithDialogs("0"));
  unmarked.File->FindSection(u"dialog_2_")->ForceKey(u"help")->SetString(u"0");
  EXPECT_EQ(unmarked.Producer->CreateDialog(u"help"), nullptr) << "no section marked help";
}

// An effect slide runs from 0 for its section's CustomEffTime, 3000 here, or 2000 without one. It
// has index −1, and a null section gives null.
TEST(kvQivSlideUtils3, EffectSlides) {
  TProjectSpec spec = ThreeSlides();
  spec.Extra = "[effect_{1}]\r\nCustomEffTime=3000\r\n" + SlideTree({"e"}) + "[effect_{2}]\r\n" + SlideTree({});
  TProducerRig rig(spec);
  EXPECT_EQ(rig.Producer->CreateEffectSlide(nullptr), nullptr);
  TRef<TQivSlide> slide = rig.Producer->CreateEffectSlide(rig.File->FindSection(u"effect_{1}"));
  ASSERT_TRUE(slide);
  EXPECT_EQ(slide->SlideBegin, 0);
  EXPECT_EQ(slide->SlideStop, 3000);
  EXPECT_EQ(slide->SlideIndex, -1);
  EXPECT_EQ(slide->GetChildCount(), 1);
  EXPECT_EQ(rig.Producer->CreateEffectSlide(rig.File->FindSection(u"effect_{2}"))->SlideStop, 2000);
  // Slide units without the 32-unit minimum.
  rig.Producer->SetViewSize({20, 10}, 100, 100, false);
  EXPECT_EQ(rig.Producer->CreateEffectSlide(rig.File->FindSection(u"effect_{2}"))->SourceSize,
            (TSingleSize{18, 10}));
}


// The engine's arrangement: the cache builds on a loader thread while
// another thread makes the slides' resources, draws them and asks for the
// view rectangle.
class kvQivSlideUtils3Threads : public ComposerTest {};

// Four stops with two slide texts; the second slide has a dissolve and a keyframed box, so drawing
// it does real work. OnAdd hands each new container to the drawing thread through a mutex-guarded
// queue. The loader changes the view size at steps 20, 60, 100 and 140, so rebuilds happen while
// containers are being drawn.
TEST_F(kvQivSlideUtils3Threads, LoaderBuildsWhileTheDrawingThreadUsesTheSlides) {
  TProjectSpec spec;
  spec.Stops = {1000, 2000, 3000, 4000};
  const std::string box = Obj("Box", "box", "Color1=#336699\r\n", KeyPoint("Time=0\r\n") + KeyPoint("Time=900\r\n"));
  spec.Slides = {SlideTree({"a"}), Dissolve(300) + "object Container:Root\r\nGUID=root\r\n" + box + "end\r\n"};
  TProducerRig rig(spec, &ShowFactory);
  TRef<TSlideCache> cache = New<TSlideCache>(rig.Producer.get(), false, 3);
  // Sleep is made a real 1 ms delay, so the loader actually yields instead of only recording the
  // sleep.
  cache->Sleep = [](uint32_t) { DelayMs(1); };
  std::mutex lock;
  std::deque<TRef<TDrawContainer>> handed;
  cache->OnAdd = [&](TSlideCache*, TDrawContainer* container) {
    std::lock_guard<std::mutex> guard(lock);
    handed.push_back(TRef<TDrawContainer>::Share(container));
  };
  std::atomic<bool> done = false;
  std::thread loader([&] {
    for (int step = 0; step <= 160; ++step) {
      if (step % 40 == 20) rig.Producer->SetViewSize(step % 80 == 20 ? TPoint{800, 600} : TPoint{1920, 1080}, 100,
                                                      100, false);
      // 161 steps of 50 ms cover 0..8000, which is two passes of the 4000 ms show.
      cache->Update(step * 50.0);
      DelayMs(1);  // the drawing thread works meanwhile
    }
    done = true;
  });
  int32_t drawn = 0;
  for (;;) {
    TRef<TDrawContainer> container;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (!handed.empty()) {
        container = std::move(handed.front());
        handed.pop_front();
      }
    }
    // With the queue empty, this thread asks for a view rectangle, so GetViewRect runs alongside
    // the loader's SetViewSize calls.
    if (!container) {
      if (done) break;
      TRect r;
      rig.Producer->GetViewRect(r, {640, 480});
      DelayMs(1);
      continue;
    }
    // Containers without a slide are taken from the queue but neither drawn nor counted.
    if (!container->Slide) continue;
    container->Slide->CreateResources(Drawer.get());
    // Each slide is set 100 ms into its span before it is drawn.
    container->SetTime(container->Start + 100);
    Drawer->DrawItemAt(container->Slide.get(), Window);
    ++drawn;
  }
  loader.join();
  EXPECT_GE(drawn, 8) << "every slide of two passes";
  // The cache still holds exactly its wanted 3 containers when the loader ends.
  EXPECT_EQ(cache->GetCount(), 3);
}


// Dialogs are drawn over the show: their objects only, faded by Opacity.
class kvQivSlideUtils3Drawing : public kvQivSlideUtils3Threads {};

// Even with a background style and colour set in the main section, the dialog's background style
// is 0 and drawing it sends nothing to the engine, while its block child is drawn once.
TEST_F(kvQivSlideUtils3Drawing, ADialogDrawsNoBackground) {
  TProjectSpec spec = WithDialogs();
  spec.Main += "opt_bstyle=1\r\nopt_bcolor=255\r\n";
  TProducerRig rig(spec);
  TRef<TQivDialog> dialog = rig.Producer->CreateDialog(u"About");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->Background.Style, 0);
  Engine->Draws.clear();
  Drawer->DrawItemAt(dialog.get(), Window);
  EXPECT_TRUE(Engine->Draws.empty()) << "no background";
  auto* block = dynamic_cast<TBlockObject*>(dialog->GetChild(0));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->Draws, 1);
  dialog->Opacity = 0;
  EXPECT_EQ(dialog->GetSlideOpacity(), 0) << "the overlay fades it in";
}

}  // namespace
