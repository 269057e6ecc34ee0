/*
 * Tests TQivSource, which reads a project (Main options, Times ends, SlideN sections and the
 * TheEffect transition definitions) into slide timings, options and transition records. SourceOf
 * and SpanText build a source from project text and print a span. The cases cover timings that
 * wrap when a show repeats, slide lookup by time, empty and damaged counts, how far a claimed
 * count is believed, transition lengths and repeat modes, options and keys written back to Main,
 * slide names, end actions and programs. After those come the transition cases: custom variants,
 * the default pool, fixed seeds and the variant picker.
 */
#include "show/container/kvQivSource2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/sxFileUtils.h"
#include "show/container/kvQivSlideRandom.h"
#include "tests/show/container/ContainerTestFiles.h"
#include "tests/show/container/ProjectTestFiles.h"
#include "tests/support/AssertionText.h"

namespace {

// One enabled definition, so that "default" slides change in the default
// time (1000 ms).
const std::string DissolveEnabled =
    "object TheEffect:AnEffect\r\ntime=1000\r\nobject dissolve\r\nkey=checked\r\nchecked=1\r\nstdidx=2\r\nend\r\nend";

TRef<TQivSource> SourceOf(const std::string& text) {
  TRef<TIniFile> project = Project(text);
  return New<TQivSource>(DefaultAccessor.get(), project.get());
}

// Each value is cut to a whole number, so fractions of a millisecond do not show in the text.
std::string SpanText(const TTransitionSpan& span) {
  auto number = [](double v) { return std::to_string(int64_t(v)); };
  return "[" + number(span.Start) + "," + number(span.Stop) + "] in " + number(span.InLength) + " out " +
         number(span.OutLength);
}

// The ends 4000, 9000 and 12000 give slides running from the previous end to their own end. The
// dissolve definition gives every slide 1000 ms in and 1000 ms out.
TEST(kvQivSource2, TimingsOfThreeSlides) {
  TRef<TQivSource> source = SourceOf(ProjectText({4000, 9000, 12000}, {}, DissolveEnabled));
  ASSERT_EQ(source->SlideCount, 3);
  EXPECT_EQ(source->ShowLength, 12000);
  struct TCase {
    int32_t Index;
    int32_t Repeats;
    std::string Span;
  };
  // Index 4 is slide 1 of the second pass: its span [4000,9000] is moved by the 12000 ms show
  // length and it reports one repeat. Negative indexes fall before the show and report -1: index
  // -1 ends at 0 and keeps an out length, while index -2 ends where -1 starts.
  const TCase cases[] = {
      {0, 0, "[0,4000] in 1000 out 1000"},
      {1, 0, "[4000,9000] in 1000 out 1000"},
      {2, 0, "[9000,12000] in 1000 out 1000"},  // repeating: the next slide is slide 0
      {4, 1, "[16000,21000] in 1000 out 1000"},
      {-1, -1, "[-1073741823,0] in 0 out 1000"},
      {-2, -1, "[-2147483647,-1073741823] in 0 out 0"},
  };
  for (const TCase& c : cases) {
    TTransitionSpan span;
    // GetSlideTimes returns the pass an index falls in (0 for the first, 1 for the second) or -1
    // outside the show, and fills the span either way.
    EXPECT_EQ(source->GetSlideTimes(c.Index, span), c.Repeats) << c.Index;
    EXPECT_EQ(SpanText(span), c.Span) << c.Index;
  }
}

// The count is the key's value, whatever lines Times holds: a missing end
// reads 0.
TEST(kvQivSource2, TheSlideCountIsTheProjects) {
  struct TCase {
    std::string Times;
    int32_t Count;
    double Length;
    std::vector<std::string> Spans;
    std::vector<std::pair<double, int32_t>> SlideAt;
  };
  // First case: only slide 3 has an end, so slides 1 and 2 end at 0, and times up to and including
  // 5000 land on slide index 2. Second case: there are no ends, so the show length is 0 and even
  // time 1 finds no slide. Third case: slide 3 has no end and so ends at 0, before slide 2's 1000,
  // which stops construction. No definitions are given, so every in and out length is 0.
  const TCase cases[] = {
      {"opt_slidescount=3\r\nopt_synchpos3=5000\r\n",
       3,
       5000,
       {"[0,0] in 0 out 0", "[0,0] in 0 out 0", "[0,5000] in 0 out 0"},
       {{0, -1}, {1, 2}, {2500, 2}, {5000, 2}}},
      {"opt_slidescount=2\r\n", 2, 0, {"[0,0] in 0 out 0", "[0,0] in 0 out 0"}, {{1, -1}}},
      {"opt_slidescount=4\r\nopt_synchpos1=1000\r\nopt_synchpos2=1000\r\nopt_synchpos4=3000\r\n",
       -1,  // the third slide ends at 0, before the second: damaged
       0,
       {},
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Times);
    // With opt_repeat=close the show does not wrap, so the last slide has no outgoing transition.
    TRef<TIniFile> project = Project("[Main]\r\nopt_repeat=close\r\n[Times]\r\n" + c.Times);
    // A negative expected count marks a project whose construction must stop with the Incorrect
    // time message.
    if (c.Count < 0) {
      EXPECT_EQ(AssertionText([&] { New<TQivSource>(DefaultAccessor.get(), project.get()); }),
                "Incorrect time (kvQivSource2, line 851)");
      continue;
    }
    TRef<TQivSource> source = New<TQivSource>(DefaultAccessor.get(), project.get());
    EXPECT_EQ(source->SlideCount, c.Count);
    EXPECT_EQ(source->ShowLength, c.Length);
    for (size_t i = 0; i < c.Spans.size(); ++i) {
      TTransitionSpan span;
      source->GetSlideTimes(int32_t(i), span);
      EXPECT_EQ(SpanText(span), c.Spans[i]) << i;
    }
    for (const auto& [time, slide] : c.SlideAt) EXPECT_EQ(source->GetSlideAtTime(time), slide) << time;
  }

  // A large show: every slide counts.
  std::vector<int> stops(50000);
  // Slides end every 1000 ms, so time 49999500 lies inside the last slide, [49999000, 50000000].
  for (size_t i = 0; i < stops.size(); ++i) stops[i] = int(i + 1) * 1000;
  TRef<TQivSource> large = SourceOf(ProjectText(stops));
  EXPECT_EQ(large->SlideCount, 50000);
  EXPECT_EQ(large->ShowLength, 50000000);
  EXPECT_EQ(large->GetSlideAtTime(49999500), 49999);
}

TEST(kvQivSource2, SlideAtTime) {
  TRef<TQivSource> source = SourceOf(ProjectText({4000, 9000, 12000}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct TCase {
    double Time;
    int32_t Slide;
  };
  // A time equal to a slide's end belongs to that slide, and any later fraction belongs to the
  // next. Indexes keep counting across passes as pass*3 + slide, so 12500 is index 3 and 24000,
  // the end of the second pass, is index 5. NaN, infinities and times at or before 0 give -1.
  const TCase cases[] = {
      {4000, 0},    {4000.5, 1},   {0, -1},       {-5, -1},      {12000, 2},  {12500, 3},    {1, 0},
      {24000, 5},   {24000.5, 6},  {-2e9, -1},    {nan, -1},     {inf, -1},   {-inf, -1},
      {1e12, 249999999},      // 83333333 whole shows and 4000 ms: on slide 0's end
      {1e12 + 1, 250000000},  // just past it
      {1e15, -1},             // an index beyond 32 bits
  };
  for (const TCase& c : cases) EXPECT_EQ(source->GetSlideAtTime(c.Time), c.Slide) << c.Time;
}

TEST(kvQivSource2, ShowsWithoutSlidesAnswerBeforeTheShow) {
  // A negative count behaves as no slides; so does a show of length 0 for
  // times.
  for (const char* count : {"0", "-3"}) {
    SCOPED_TRACE(count);
    TRef<TQivSource> source =
        SourceOf("[Main]\r\n" + DissolveEnabled + "\r\n[Times]\r\nopt_slidescount=" + count + "\r\n");
    EXPECT_EQ(source->SlideCount, 0);
    EXPECT_TRUE(source->Timings.empty());
    EXPECT_EQ(source->ShowLength, 0);
    TTransitionSpan span;
    // Index -1 still gets its before-the-show span, but with no out length because nothing
    // follows.
    EXPECT_EQ(source->GetSlideTimes(-1, span), -1);
    EXPECT_EQ(SpanText(span), "[-1073741823,0] in 0 out 0");
    // Any index from 0 up, even the largest int32, has no slide; it gets the same far-negative
    // span as index -2 and reports -1.
    for (int32_t index : {0, 5, 2147483647}) {
      EXPECT_EQ(source->GetSlideTimes(index, span), -1);
      EXPECT_EQ(SpanText(span), "[-2147483647,-1073741823] in 0 out 0");
    }
    for (double time : {-1.0, 0.0, 5.0, 1e12}) EXPECT_EQ(source->GetSlideAtTime(time), -1) << time;
    double time;
    float softness;
    // Reading a transition for a slide that does not exist fails an assertion.
    EXPECT_EQ(AssertionText([&] { source->ReadTransition(0, time, softness); }),
              "Assertion failed (kvQivSource2, line 735)");
    // With no slides, GetEndAction reports no end action.
    double pause = 1;
    EXPECT_FALSE(source->GetEndAction(0, pause));
  }
  // A damaged count far above any show sizes its tables by the entries the
  // project holds (two sections, two lines): the missing ends stop the
  // source as any slide ending too early does.
  TRef<TIniFile> damaged = Project("[Main]\r\n[Times]\r\nopt_slidescount=2000000000\r\nopt_synchpos1=4000\r\n");
  EXPECT_EQ(AssertionText([&] { New<TQivSource>(DefaultAccessor.get(), damaged.get()); }),
            "Incorrect time (kvQivSource2, line 851)");
  // The effect manager built from the same project does not stop on the missing ends, and it
  // reports the entry-bounded count of 4.
  TRef<TQIVEffectManager> manager = New<TQIVEffectManager>(damaged.get(), 0, 0);
  EXPECT_EQ(manager->GetSlideCount(), 4);
  // Without ends to stop it, a few damaged lines claiming 53009 slides made
  // as many empty slides (seconds of work): the source has one slide per
  // entry (three sections, two lines of Times).
  TRef<TQivSource> claimed = SourceOf(
      "[Main]\r\nPr\r\nPers_RunApp=1ath=\r\n[Times]\r\nopt_slidescount=53009\r\nopt_syncehpos2=4000\r\n"
      "[Slide1]\r\n");
  // The misspelled key opt_syncehpos2 is no end, so every slide ends at 0. That is no earlier than
  // its predecessor, so nothing stops the source and the show length stays 0.
  EXPECT_EQ(claimed->SlideCount, 5);
  EXPECT_EQ(claimed->ShowLength, 0);

  // Two slides ending at 0 make a show of length 0, so no time finds a slide.
  TRef<TQivSource> instant = SourceOf(ProjectText({0, 0}));
  EXPECT_EQ(instant->ShowLength, 0);
  for (double time : {-1.0, 0.0, 5.0}) EXPECT_EQ(instant->GetSlideAtTime(time), -1) << time;
}

// A count up to the highest slide the project names (a section SlideN or an
// end opt_synchposN) stands, however few lines the project has: the slides
// between are empty and end at 0 as their missing ends say. Only a count
// beyond both that and the entries is taken as the larger of the two.
TEST(kvQivSource2, TheCountStandsUpToTheHighestSlideTheProjectNames) {
  // For the leading-zero case no slide is named, so the count falls back to the entries: three
  // sections and one line of Times make 4. For the 90000 case the larger of the highest name
  // (50000) and the entries (4) is taken. A name above MaxProjectSlides is held to that limit.
  struct TCase {
    const char* Name;
    std::string Text;
    int32_t Count;
  } cases[] = {
      {"a section names the last slide", "opt_slidescount=50000\r\n[Slide1]\r\nslideid=first\r\n[Slide50000]\r\n",
       50000},
      {"an end names the last slide", "opt_slidescount=50000\r\nopt_synchpos50000=0\r\n", 50000},
      {"names in any case", "opt_slidescount=70000\r\nOPT_SYNCHPOS60000=0\r\n[SLIDE70000]\r\n", 70000},
      {"beyond the highest name", "opt_slidescount=90000\r\n[Slide50000]\r\n", 50000},
      {"a leading zero is no name", "opt_slidescount=50000\r\n[Slide050000]\r\n", 4},
      {"a name beyond the most a project may have", "opt_slidescount=2000000000\r\n[Slide1500000]\r\n",
       MaxProjectSlides},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TQivSource> source = SourceOf("[Main]\r\n[Times]\r\n" + c.Text);
    ASSERT_EQ(source->SlideCount, c.Count);
    ASSERT_EQ(source->Timings.size(), size_t(c.Count));
    EXPECT_EQ(source->ShowLength, 0);
    TTransitionSpan span;
    // The last counted slide is also empty, with a span of [0,0].
    source->GetSlideTimes(c.Count - 1, span);
    EXPECT_EQ(SpanText(span), "[0,0] in 0 out 0");
  }
  TRef<TQivSource> named = SourceOf("[Main]\r\n[Times]\r\n" + cases[0].Text);
  // The slideid of Slide1 becomes the name of timing 0.
  EXPECT_EQ(named->Timings[0].Name, u"first");
}

TEST(kvQivSource2, TransitionLengthsFollowTheSpansAndTheRepeatMode) {
  // Slide 1 lasts 500 ms: its incoming transition of 1000 ms is cut to it.
  TRef<TQivSource> source = SourceOf(ProjectText({4000, 4500, 9000}, {}, DissolveEnabled));
  EXPECT_EQ(source->Timings[1].InLength, 500);
  // Slide 0's out length keeps the full 1000 ms even though the next slide's in length is cut to
  // 500.
  EXPECT_EQ(source->Timings[0].OutLength, 1000);
  // Close and stop are matched without regard to case. In either mode the last slide has nothing
  // after it, so its out length is 0.
  for (const char* mode : {"close", "CLOSE", "Stop"}) {
    TRef<TQivSource> closing =
        SourceOf(ProjectText({4000, 9000}, {}, std::string("opt_repeat=") + mode + "\r\n" + DissolveEnabled));
    EXPECT_NE(closing->RepeatMode, rmRepeat) << mode;
    EXPECT_EQ(closing->Timings[1].OutLength, 0) << mode;
  }
  EXPECT_EQ(SourceOf(ProjectText({1}, {}, "opt_repeat=forever"))->RepeatMode, rmRepeat);
}

TEST(kvQivSource2, SlidesEndingBeforeTheirPredecessorStopTheSource) {
  TRef<TIniFile> project = Project(ProjectText({4000, 3000}));
  EXPECT_EQ(AssertionText([&] { New<TQivSource>(DefaultAccessor.get(), project.get()); }),
            "Incorrect time (kvQivSource2, line 851)");
  EXPECT_EQ(AssertionText([&] { New<TQivSource>(nullptr, project.get()); }),
            "Assertion failed (kvQivSource2, line 410)");
  EXPECT_EQ(AssertionText([&] { New<TQivSource>(DefaultAccessor.get(), nullptr); }),
            "Assertion failed (kvQivSource2, line 411)");
}

TEST(kvQivSource2, OptionsAndWrittenKeys) {
  TRef<TQivSource> source =
      SourceOf(ProjectText({1000}, {},
                           "opt_scr_hidercolor=3351057\r\nopt_scr_unsharpamount=0.25\r\nopt_motion_blur_frames=3\r\n"
                           "opt_motion_blur_fade=40\r\nopt_pausewheninactive=0"));
  EXPECT_EQ(source->HiderColor, (TFColor{0x33, 0x22, 0x11}));  // 0x00332211: blue 0x33, red 0x11
  EXPECT_FLOAT_EQ(source->UnsharpAmount, 0.25f);
  EXPECT_EQ(source->MotionBlurFrames, 3);
  EXPECT_EQ(source->MotionBlurFade, 40);
  EXPECT_FALSE(source->PauseWhenInactive);
  // ExeName does not end in .SCR here, so the source is no screen saver and writes opt_ssaver=0
  // back to Main.
  EXPECT_FALSE(source->ScreenSaver);
  EXPECT_EQ(source->MainSection->ReadString(u"opt_ssaver", u"?"), u"0");
  // The screen sizes are created empty when missing.
  EXPECT_NE(source->MainSection->FindKey(u"opt_scr_width"), nullptr);
  // The width key is created empty, and the effect manager then reads a width of 1920.
  EXPECT_EQ(source->EffectManager->GetScreenWidth(), 1920);

  UnicodeString exeName = ExeName;
  // An ExeName ending in .SCR makes the source a screen saver. The name is restored straight after
  // construction so that later tests see the original.
  ExeName = u"C:\\Shows\\Show.SCR";
  TRef<TQivSource> saver = SourceOf(ProjectText({1000}, {}, "opt_repeat=stop"));
  ExeName = exeName;
  EXPECT_TRUE(saver->ScreenSaver);
  // A screen saver repeats even though the project says stop, and it writes the listed keys into
  // Main.
  EXPECT_EQ(saver->RepeatMode, rmRepeat);
  for (auto [key, value] : {std::pair{u"opt_ssaver", u"1"}, {u"opt_fcp", u"0"}, {u"opt_hidecursor", u"1"},
                            {u"opt_scr_full", u"1"}, {u"opt_repeat", u"repeat"}})
    EXPECT_EQ(saver->MainSection->ReadString(key, u"?"), value) << Utf8(key);
}

TEST(kvQivSource2, SlideNamesEndActionsAndPrograms) {
  TRef<TQivSource> source = SourceOf(
      ProjectText({5000, 9000, 12000, 13000}, {}, DissolveEnabled,
                  "[Slide1]\r\nslideid=Intro\r\nPers_EndAction=loop\r\n"
                  "[Slide2]\r\nPicture=C:\\Pics\\Beach.Day.jpg\r\nPers_EndAction=Timer\r\nPers_RunApp=1\r\n"
                  "RunAppFN=C:\\Tools\\viewer.exe\r\n"
                  "[Slide3]\r\nPers_RunApp=1\r\n"));
  EXPECT_EQ(source->Timings[0].Name, u"Intro");
  // Without a slideid, the name is the picture's file name without its last extension; with no
  // picture it is empty.
  EXPECT_EQ(source->Timings[1].Name, u"Beach.Day");
  EXPECT_EQ(source->Timings[2].Name, u"");

  struct TCase {
    int32_t Slide;
    bool Result;
    double Pause;
  };
  // A loop end action returns true with a pause of 4000 ms for the 5000 ms slide. A timer action
  // or no action returns false with a pause of 0.
  for (TCase c : {TCase{0, true, 4000}, TCase{1, false, 0}, TCase{2, false, 0}}) {
    double pause = -1;
    EXPECT_EQ(source->GetEndAction(c.Slide, pause), c.Result) << c.Slide;
    EXPECT_EQ(pause, c.Pause) << c.Slide;
  }
  TRef<TQivSource> manual = SourceOf(ProjectText({5000}, {}, "opt_manualshow=1"));
  double pause;
  // A manual show reports an end action even without a per-slide setting.
  EXPECT_TRUE(manual->GetEndAction(0, pause));

  UnicodeString program = u"unchanged";
  // With Pers_RunApp on and a file given, the file name is returned. With it on but no file, the
  // result is false and the name is cleared. With it off, the name is left untouched.
  EXPECT_TRUE(source->GetRunAppFileName(1, program));
  EXPECT_EQ(program, u"C:\\Tools\\viewer.exe");
  program = u"unchanged";
  EXPECT_FALSE(source->GetRunAppFileName(2, program));  // on, but no file
  EXPECT_EQ(program, u"");
  program = u"unchanged";
  EXPECT_FALSE(source->GetRunAppFileName(0, program));
  EXPECT_EQ(program, u"unchanged");
}

// ---- Transitions

std::string FlagText(const TQivEffect* effect) {
  // Gives one digit per flag, and an empty text for a null effect.
  std::string text;
  if (effect)
    for (uint8_t flag : effect->Flags) text += char('0' + flag);
  return text;
}

// A project whose slides all use the given references, with definitions.
TRef<TQivSource> TransitionSource(const std::string& definitions, const std::vector<std::string>& slides,
                                  const std::string& extra = "") {
  // Slides end every 5000 ms. TheEffect sets a default time of 1200 ms, and extra is added as
  // further sections.
  std::vector<int> stops;
  for (size_t i = 0; i < slides.size(); ++i) stops.push_back(int(5000 * (i + 1)));
  return SourceOf(ProjectText(stops, slides, "object TheEffect:AnEffect\r\ntime=1200\r\n" + definitions + "end", extra));
}

// The custom definition has two fields, a with three options and b with two. Each key
// slide_<a>_<b> names the section of one variant, and a variant without such a key has no
// transition.
const std::string SourceCustomDefinition =
    "object custom\r\nkey=checked\r\nchecked=1\r\nsectionfield=a,b\r\na=011\r\nb=10\r\n"
    "slide_010_10=v2\r\nslide_100_01=v1\r\nslide_100_10=v0\r\nslide_001_10=v4\r\nend\r\n";
const std::string SourceCustomSections =
    "[effect_v0]\r\nname=zero\r\n[effect_v1]\r\nname=one\r\n[effect_v2]\r\nname=two\r\n[effect_v4]\r\nname=four\r\n";

TEST(kvQivSource2, CustomTransitionsTakeTheirFirstCheckedVariant) {
  struct TCase {
    std::string Slide;
    std::string Section;  // empty: no transition
  };
  const TCase cases[] = {
      {"ref=custom\r\ntime=800", "effect_v0"},           // no overrides: variant 0 of the definition
      {"ref=custom\r\nb=01\r\ntime=800", "effect_v1"},   // only b overridden, its option 1
      {"ref=custom\r\nb=00\r\ntime=800", ""},            // nothing checked: played without a transition
      {"ref=custom\r\nb=11\r\na=001\r\ntime=800", "effect_v4"},  // both overridden: variant 4
      {"ref=custom\r\nb=01\r\na=001\r\ntime=800", ""},  // variant 5 checked, but no key slide_001_01
      {"ref=sparkle\r\ntime=800", ""},                   // a name no definition has and no variants
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Slide);
    TRef<TQivSource> source = TransitionSource(SourceCustomDefinition, {c.Slide}, SourceCustomSections);
    double time = -1;
    float softness = -1;
    TRef<TQivEffect> effect = source->ReadTransition(0, time, softness);
    // No transition means a null record and a time of 0.
    if (c.Section.empty()) {
      EXPECT_FALSE(effect);
      EXPECT_EQ(time, 0);
      continue;
    }
    ASSERT_TRUE(effect);
    EXPECT_EQ(effect->Kind, ekCustom);
    // A custom record carries a single flag and a variant count of 1. Its Data is the effect
    // section named by the variant's key.
    EXPECT_EQ(FlagText(effect.get()), "1");
    EXPECT_EQ(effect->VariantCount, 1);
    EXPECT_EQ(time, 800);
    auto* description = dynamic_cast<TIniSection*>(effect->Data.get());
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(Utf8(description->GetName()), c.Section);
  }
}

TEST(kvQivSource2, DefaultPoolHoldsTheEnabledTransitions) {
  TRef<TQivSource> source =
      TransitionSource("object push\r\nkey=direction\r\ndirection=1100\r\nstdidx=9\r\nend\r\n"
                       "object hourhand\r\nkey=action,direction\r\naction=10\r\ndirection=011\r\nstdidx=4\r\nend\r\n"
                       "object dissolve\r\nkey=checked\r\nchecked=0\r\nstdidx=2\r\nend\r\n"
                       "object gates\r\nkey=checked\r\nchecked=1\r\ndirection=0\r\nstdidx=6\r\nend\r\n" +
                           SourceCustomDefinition,
                       {"ref=default", "ref=defowntime\r\ntime=300", "ref=default"}, SourceCustomSections);
  // The default time comes from TheEffect's time=1200.
  EXPECT_EQ(source->DefaultTime, 1200);
  // push, hourhand and the two checked custom variants with sections;
  // dissolve is off and gates allows no variant.
  ASSERT_EQ(source->DefaultPool.size(), 4u);
  // PoolOrder must be a permutation of the pool indexes 0 to 3.
  std::vector<int32_t> order = source->PoolOrder;
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3}));
  std::string kinds;
  for (const auto& effect : source->DefaultPool) kinds += std::to_string(effect->Kind) + " ";
  // The pool keeps the definition order: push, hourhand, then the two custom variants.
  EXPECT_EQ(kinds, "7 2 12 12 ");

  double time;
  float softness;
  TRef<TQivEffect> picked = source->ReadTransition(0, time, softness);
  ASSERT_TRUE(picked);
  EXPECT_EQ(time, 1200);
  picked = source->ReadTransition(1, time, softness);
  ASSERT_TRUE(picked);
  EXPECT_EQ(time, 300);  // defowntime keeps the slide's own time
}

TEST(kvQivSource2, FixedSeedPicksTheSameTransitionsAgain) {
  TRef<TQivSource> source =
      TransitionSource("object push\r\nkey=direction\r\ndirection=1111\r\nstdidx=9\r\nend\r\n"
                       "object mosaic\r\nkey=checked\r\nchecked=1\r\nstdidx=8\r\nend\r\n"
                       "object flip\r\nkey=direction\r\ndirection=1011\r\nspin_center=1\r\nstdidx=12\r\nend\r\n",
                       std::vector<std::string>(6, "ref=default"));
  // With FixedSeed set, reading the same slides a second time must give the same picks.
  source->FixedSeed = true;
  auto describe = [&](int32_t index) {
    double time;
    float softness;
    TRef<TQivEffect> effect = source->ReadTransition(index, time, softness);
    std::string text = std::to_string(effect->Kind) + ":" + FlagText(effect.get());
    for (int32_t p : effect->IntParams) text += "," + std::to_string(p);
    return text;
  };
  std::vector<std::string> first, second;
  for (int32_t i = 0; i < 6; ++i) first.push_back(describe(i));
  for (int32_t i = 0; i < 6; ++i) second.push_back(describe(i));
  EXPECT_EQ(first, second);
  for (int32_t i = 0; i < 6; ++i) {
    std::string text = first[size_t(i)];
    // Each pick keeps a single set flag out of its allowed variants. The flip record's four
    // direction flags keep exactly one, and its last two flags, which include spin_center, are
    // left as defined.
    if (text.rfind("6:", 0) == 0) {
      EXPECT_EQ(text, "6:1,1,1,0," + std::to_string(i)) << "the mosaic seed is the slide index";
    } else if (text.rfind("10:", 0) == 0) {
      EXPECT_EQ(std::count(text.begin() + 3, text.begin() + 7, '1'), 1) << text;
      EXPECT_EQ(text.substr(7), "10") << "spin_center stays";
    } else {
      EXPECT_EQ(std::count(text.begin(), text.end(), '1'), 1) << text;
    }
  }
}

TEST(kvQivSource2, PickerKeepsOneVariant) {
  struct TCase {
    std::string Definition;
    int32_t Index;
    std::string Flags;
  };
  // Each case gives the expected flags after a fixed-seed pick for that slide index; the curling
  // case's note covers its reversed directions.
  const TCase cases[] = {
      {"object hourhand\r\nkey=action\r\naction=10\r\ndirection=011\r\nstdidx=4\r\nend\r\n", 1, "10001000000"},
      {"object hourhand\r\nkey=action\r\naction=10\r\ndirection=011\r\nstdidx=4\r\nend\r\n", 0, "10010000000"},
      {"object hourhand\r\nkey=action\r\naction=11\r\ndirection=1\r\nstdidx=4\r\nend\r\n", 1, "01100000000"},
      {"object curling\r\nkey=action\r\naction=1\r\ndirection=11000000\r\nusecolor=1\r\nstdidx=11\r\nend\r\n",
       0, "100000001010"},  // directions reversed: char 2 is F8
      {"object shapes\r\nkey=action\r\naction=11\r\ndirection=011\r\nstdidx=5\r\nend\r\n", 3, "01001"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Definition);
    TRef<TQivSource> source = TransitionSource(c.Definition, std::vector<std::string>(4, "ref=default"));
    source->FixedSeed = true;
    TRef<TQivEffect> effect = source->PickDefaultEffect(c.Index);
    ASSERT_TRUE(effect);
    EXPECT_EQ(FlagText(effect.get()), c.Flags);
    // A picked record holds one concrete variant, so its variant count drops to 0.
    EXPECT_EQ(effect->VariantCount, 0);
  }
}

TEST(kvQivSource2, RandomPicksAlternateOddAndEvenVariants) {
  TRef<TQivSource> source = TransitionSource("object slide\r\nkey=direction\r\ndirection=1111\r\nstdidx=10\r\nend\r\n",
                                             {"ref=default"});
  // Successive random picks land alternately on odd and even flag positions, starting with odd,
  // and PickCounter counts every pick.
  for (int32_t pick = 0; pick < 12; ++pick) {
    TRef<TQivEffect> effect = source->PickDefaultEffect(0);
    std::string flags = FlagText(effect.get());
    ASSERT_EQ(std::count(flags.begin(), flags.end(), '1'), 1) << flags;
    EXPECT_EQ(flags.find('1') % 2, size_t(pick % 2 == 0 ? 1 : 0)) << pick << " " << flags;
  }
  EXPECT_EQ(source->PickCounter, 12);
}

}  // namespace
