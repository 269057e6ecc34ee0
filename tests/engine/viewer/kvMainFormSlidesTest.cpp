/*
 * Checks how slide times come out of a show source: where each slide starts, where the next and
 * previous slide commands jump from a given time, whether an index lies past the last slide, and
 * lookup by slide id. Each test builds a fresh three-slide show with Show, so the cut, fade and
 * repeat cases differ only in its two parameters.
 */
#include "engine/kvMainFormSlides.h"

#include <gtest/gtest.h>

#include "show/container/kvQivSource2.h"
#include "tests/media/MusicTestProjects.h"

namespace {
// Three slides of 3 s that close the show at its end; with fade, the second
// comes in with a 500 ms dissolve.
TRef<TQivSource> Show(bool fade, const std::string& repeat = "close") {
  // Slides end at 3000, 6000 and 9000 ms, and opt_repeat decides whether the show closes or
  // repeats after the last one.
  TMusicShow show({3000, 6000, 9000},
                  "opt_repeat=" + repeat +
                      "\r\nobject TheEffect:AnEffect\r\ntime=0\r\nobject dissolve:dissolve\r\nstdidx=2\r\nchecked=1\r\n"
                      "end\r\nend\r\n");
  show.Slides[1] = "object TheEffect:AnEffect\r\nref=dissolve\r\ntime=0\r\nend\r\n";
  // The slide id "second" is what FindSlideByName matches below; fade switches only this slide's
  // dissolve between 500 and 0 ms.
  show.Slides[2] = "slideid=second\r\nobject TheEffect:AnEffect\r\nref=dissolve\r\ntime=" +
                   std::string(fade ? "500" : "0") + "\r\nend\r\n";
  show.Slides[3] = "object TheEffect:AnEffect\r\nref=dissolve\r\ntime=0\r\nend\r\n";
  return show.Source();
}
}  // namespace

TEST(kvMainFormSlides, CutsStartOneMillisecondIn) {
  TRef<TQivSource> source = Show(false);
  // A negative index gives the first slide's start, 1 ms in like every cut.
  EXPECT_EQ(SlideStartTime(source.get(), -2), 1);
  EXPECT_EQ(SlideStartTime(source.get(), 0), 1);
  EXPECT_EQ(SlideStartTime(source.get(), 1), 3001);
  EXPECT_TRUE(IsPastLastSlide(source.get(), 3));
  // Past the last slide of a closing show the result is the end itself (9000), without the extra
  // millisecond.
  EXPECT_EQ(SlideStartTime(source.get(), 3), 9000);  // the end of the show
  EXPECT_EQ(NextSlideTime(source.get(), 1000, false), 3001);
  EXPECT_EQ(NextSlideTime(source.get(), 7000, false), 9000);  // from the last slide: the end
  EXPECT_EQ(PrevSlideTime(source.get(), 7000), 3000);
  EXPECT_EQ(PrevSlideTime(source.get(), 4000), 0);
  EXPECT_EQ(PrevSlideTime(source.get(), 1000), 0);
  // At exactly 6000 the time still counts as slide two, so going back lands on slide one at 3000.
  EXPECT_EQ(PrevSlideTime(source.get(), 6000), 3000);  // a boundary belongs to the earlier slide
  EXPECT_EQ(FindSlideByName(source.get(), u"second"), 1);
  // Lookup is case-sensitive; no match gives -1.
  EXPECT_EQ(FindSlideByName(source.get(), u"Second"), -1);
}

TEST(kvMainFormSlides, IncomingTransitions) {
  TRef<TQivSource> source = Show(true);
  // With a 500 ms dissolve the slide starts at 3000 itself, not one millisecond in.
  EXPECT_EQ(SlideStartTime(source.get(), 1), 3000);
  EXPECT_EQ(NextSlideTime(source.get(), 1000, false), 3000);
  EXPECT_EQ(NextSlideTime(source.get(), 1000, true), 3500);  // paused: after the transition
  EXPECT_EQ(PrevSlideTime(source.get(), 7000), 3500);
  // 3300 lies inside slide two's transition, so going back goes to the first slide.
  EXPECT_EQ(PrevSlideTime(source.get(), 3300), 0);
}

TEST(kvMainFormSlides, RepeatingShowsGoOnPastTheEnd) {
  TRef<TQivSource> source = Show(false, "repeat");
  EXPECT_FALSE(IsPastLastSlide(source.get(), 3));
  // In a repeating show index 3 is a normal cut start, 9000 + 1.
  EXPECT_EQ(SlideStartTime(source.get(), 3), 9001);
  EXPECT_EQ(NextSlideTime(source.get(), 7000, false), 9001);
}
