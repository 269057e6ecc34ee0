#include "show/container/kvQivSource2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/sxFileUtils.h"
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

std::string SpanText(const TTransitionSpan& span) {
  auto number = [](double v) { return std::to_string(int64_t(v)); };
  return "[" + number(span.Start) + "," + number(span.Stop) + "] in " + number(span.InLength) + " out " +
         number(span.OutLength);
}

TEST(kvQivSource2, TimingsOfThreeSlides) {
  TRef<TQivSource> source = SourceOf(ProjectText({4000, 9000, 12000}, {}, DissolveEnabled));
  ASSERT_EQ(source->SlideCount, 3);
  EXPECT_EQ(source->ShowLength, 12000);
  struct TCase {
    int32_t Index;
    int32_t Repeats;
    std::string Span;
  };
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
    EXPECT_EQ(source->GetSlideTimes(c.Index, span), c.Repeats) << c.Index;
    EXPECT_EQ(SpanText(span), c.Span) << c.Index;
  }
}

TEST(kvQivSource2, SlideAtTime) {
  TRef<TQivSource> source = SourceOf(ProjectText({4000, 9000, 12000}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct TCase {
    double Time;
    int32_t Slide;
  };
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
    EXPECT_EQ(source->GetSlideTimes(-1, span), -1);
    EXPECT_EQ(SpanText(span), "[-1073741823,0] in 0 out 0");
    for (int32_t index : {0, 5, 2147483647}) {
      EXPECT_EQ(source->GetSlideTimes(index, span), -1);
      EXPECT_EQ(SpanText(span), "[-2147483647,-1073741823] in 0 out 0");
    }
    for (double time : {-1.0, 0.0, 5.0, 1e12}) EXPECT_EQ(source->GetSlideAtTime(time), -1) << time;
    double time;
    float softness;
    EXPECT_EQ(AssertionText([&] { source->ReadTransition(0, time, softness); }),
              "Assertion failed (kvQivSource2, line 735)");
    double pause = 1;
    EXPECT_FALSE(source->GetEndAction(0, pause));
  }
  TRef<TQivSource> instant = SourceOf(ProjectText({0, 0}));
  EXPECT_EQ(instant->ShowLength, 0);
  for (double time : {-1.0, 0.0, 5.0}) EXPECT_EQ(instant->GetSlideAtTime(time), -1) << time;
}

TEST(kvQivSource2, TransitionLengthsFollowTheSpansAndTheRepeatMode) {
  // Slide 1 lasts 500 ms: its incoming transition of 1000 ms is cut to it.
  TRef<TQivSource> source = SourceOf(ProjectText({4000, 4500, 9000}, {}, DissolveEnabled));
  EXPECT_EQ(source->Timings[1].InLength, 500);
  EXPECT_EQ(source->Timings[0].OutLength, 1000);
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
  EXPECT_FALSE(source->ScreenSaver);
  EXPECT_EQ(source->MainSection->ReadString(u"opt_ssaver", u"?"), u"0");
  // The screen sizes are created empty when missing.
  EXPECT_NE(source->MainSection->FindKey(u"opt_scr_width"), nullptr);
  EXPECT_EQ(source->EffectManager->GetScreenWidth(), 1920);

  UnicodeString exeName = ExeName;
  ExeName = u"C:\\Shows\\Show.SCR";
  TRef<TQivSource> saver = SourceOf(ProjectText({1000}, {}, "opt_repeat=stop"));
  ExeName = exeName;
  EXPECT_TRUE(saver->ScreenSaver);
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
  EXPECT_EQ(source->Timings[1].Name, u"Beach.Day");
  EXPECT_EQ(source->Timings[2].Name, u"");

  struct TCase {
    int32_t Slide;
    bool Result;
    double Pause;
  };
  for (TCase c : {TCase{0, true, 4000}, TCase{1, false, 0}, TCase{2, false, 0}}) {
    double pause = -1;
    EXPECT_EQ(source->GetEndAction(c.Slide, pause), c.Result) << c.Slide;
    EXPECT_EQ(pause, c.Pause) << c.Slide;
  }
  TRef<TQivSource> manual = SourceOf(ProjectText({5000}, {}, "opt_manualshow=1"));
  double pause;
  EXPECT_TRUE(manual->GetEndAction(0, pause));

  UnicodeString program = u"unchanged";
  EXPECT_TRUE(source->GetRunAppFileName(1, program));
  EXPECT_EQ(program, u"C:\\Tools\\viewer.exe");
  program = u"unchanged";
  EXPECT_FALSE(source->GetRunAppFileName(2, program));  // on, but no file
  EXPECT_EQ(program, u"");
  program = u"unchanged";
  EXPECT_FALSE(source->GetRunAppFileName(0, program));
  EXPECT_EQ(program, u"unchanged");
}

}  // namespace
