// Videos as a viewer sees them: the player plays a show of videos (made by
// tests/fixtures/make-video-show.py) in this process under SDL's offscreen
// video and disk sound, and prints a frame at every step. Each frame of the
// clip and of the GIF carries its index in a strip of black and white cells,
// read back from the prints; the sound is read from the disk driver's
// capture. One show runs per process: ctest runs each test on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/kvApplication.h"
#include "core/kvTimer2.h"
#include "engine/MainUnit.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvImage.h"
#include "show/container/kvQivLoader2.h"
#include "tests/engine/play/PlayTestUtils.h"
#include "tests/support/SanitizerSlowdown.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToneLevel.h"

namespace {

// The show's timeline (ms) and where its pictures lie in the 640 x 360
// window: a 4:3 picture fitted into the 16:9 slide, 480 x 360 from x = 80.
constexpr double ClipSlide = 1000, GifSlide = 4000, MissingSlide = 6000, DamagedSlide = 7000, ShowEnd = 9000;
constexpr double ClipStartMs = 1000, ClipDurationMs = 2000, DamagedFrames = 50;
constexpr int32_t ClipRate = 25, GifFrames = 8, GifDelayMs = 100;
// The tones of the music, the clip and the damaged clip.
constexpr double MusicHz = 330, ClipHz = 523, DamagedHz = 784;
constexpr int32_t PictureLeft = 80, PictureWidth = 480, PictureHeight = 360;

// The test pattern's colour bars (at y = 150 of the window) and their
// colours in the clip.
struct TBar {
  int32_t X;
  uint8_t R, G, B;
};
constexpr TBar Bars[] = {{170, 0, 255, 255}, {210, 255, 0, 255}, {290, 0, 0, 255},
                         {330, 255, 255, 0}, {410, 0, 255, 0},   {450, 255, 0, 0}};
constexpr int32_t BarY = 150;

// A sanitizer's tree draws a few frames a second: it judges each print it
// gets, but not how many came nor when the sounds start.
constexpr bool Instrumented = SanitizerSlowdown > 1;
// A loaded machine prints about half as often as a quiet one (a print is
// asked for when the last one arrived); the counts asked for leave room.
size_t EnoughPrints(size_t count) { return Instrumented ? 0 : count; }

struct TPrint {
  double Time = -1;    // the show time the picture holds
  int32_t Index = -1;  // the index in the strip; -1 when unreadable
  TFColorA Left{}, Centre{};
  std::vector<TFColorA> Bars;
};

// The mean colour of a 9 x 9 block around (x, y).
TFColorA MeanBitmapColour(TBitmap* bitmap, int32_t x, int32_t y) {
  std::vector<TFColorA> row(9);
  int32_t r = 0, g = 0, b = 0;
  for (int32_t j = y - 4; j <= y + 4; ++j) {
    bitmap->GetPixels32(row, 0, x - 4, j, 9);
    for (const TFColorA& p : row) {
      r += p.R;
      g += p.G;
      b += p.B;
    }
  }
  return TFColorA{uint8_t(b / 81), uint8_t(g / 81), uint8_t(r / 81), 255};
}

// The index in the strip of eight cells across the top eighth of the
// picture; -1 when a cell is neither clearly black nor clearly white (no
// picture, a blend of two frames, colours gone wrong).
int32_t ReadStrip(TBitmap* bitmap) {
  int32_t index = 0;
  const int32_t cell = PictureWidth / 8, y = PictureHeight / 16;
  for (int32_t k = 0; k < 8; ++k) {
    TFColorA c = MeanBitmapColour(bitmap, PictureLeft + cell * k + cell / 2, y);
    const int32_t low = std::min({c.R, c.G, c.B}), high = std::max({c.R, c.G, c.B});
    if (low > 190)
      index |= 1 << k;
    else if (high > 60)
      return -1;
  }
  return index;
}

class MainUnitVideo : public TMainFormTest {
 protected:
  void SetUp() override {
    if (ShowRanBefore()) GTEST_SKIP() << "one show per process";
  }
  // switchName: "exename" for a show file, "filename" for a loose project.
  void Start(const std::string& switchName, const std::string& show) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", Sound.c_str(), 1);
    ASSERT_TRUE(std::filesystem::exists(show)) << show;
    ASSERT_TRUE(MakeForm(u"ostrel -" + StdUtf8ToUnicode(switchName) + u" \"" + StdUtf8ToUnicode(show) + u"\""));
    ASSERT_TRUE(Form->Start());
  }

  // Plays the show to its end, printing a frame at every step; onTick runs
  // after each tick.
  void PlayAndPrint(const std::function<void()>& onTick = nullptr) {
    TQivShowViewer* viewer = Form->Viewer.get();
    bool waiting = false;
    double asked = 0;
    viewer->OnPrint = [&](TImage* image) {
      waiting = false;
      TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
      if (!bitmap || bitmap->Width != 640 || bitmap->Height != 360) return;
      TPrint print;
      print.Time = asked;
      print.Index = ReadStrip(bitmap);
      print.Left = MeanBitmapColour(bitmap, PictureLeft / 2, 180);
      print.Centre = MeanBitmapColour(bitmap, 320, 180);
      for (const TBar& bar : Bars) print.Bars.push_back(MeanBitmapColour(bitmap, bar.X, BarY));
      Prints.push_back(print);
    };
    AfterEachTick(viewer, [&] {
      if (onTick) onTick();
      if (waiting) return;
      waiting = true;
      asked = viewer->Engine->LoaderTime();
      viewer->Print();
    });
    PlayedMs = Play();
    EXPECT_EQ(RunTimeExitCode, 0);
    EXPECT_GE(viewer->Time, ShowEnd - 100) << "the show ended before its length";
  }

  std::vector<TPrint> Between(double from, double to) const {
    std::vector<TPrint> result;
    for (const TPrint& p : Prints)
      if (p.Time >= from && p.Time < to) result.push_back(p);
    return result;
  }

  // The clip's frames at its own rate from 1 s into it for 2 s, then its
  // last frame held; bars left and right of the fitted picture.
  void ExpectClipFrames() {
    // The show waits at a slide's start, on the slide before, until the
    // slide is ready: prints at the very start may show either.
    std::vector<TPrint> prints = Between(ClipSlide + 1, GifSlide);
    ASSERT_GE(prints.size(), EnoughPrints(10));
    int32_t wrong = 0, exact = 0;
    for (const TPrint& p : prints) {
      const double video = ClipStartMs + std::min(p.Time - ClipSlide, ClipDurationMs);
      const int32_t expected = int32_t(std::nearbyint(video * ClipRate / 1000));
      if (p.Index == expected) ++exact;
      if (std::abs(p.Index - expected) > 1) {
        ++wrong;
        ADD_FAILURE() << "at " << p.Time << " ms the clip shows frame " << p.Index << ", not " << expected;
      }
      EXPECT_LT(std::max({p.Left.R, p.Left.G, p.Left.B}), 16) << "the bar beside the picture at " << p.Time;
      for (size_t i = 0; i < std::size(Bars); ++i) {
        const TBar& want = Bars[i];
        const TFColorA& got = p.Bars[i];
        const int32_t off = std::max({std::abs(got.R - want.R), std::abs(got.G - want.G), std::abs(got.B - want.B)});
        if (off > 40) {
          ++wrong;
          ADD_FAILURE() << "at " << p.Time << " ms the bar at x " << want.X << " is " << int(got.R) << "," << int(got.G)
                        << "," << int(got.B);
        }
      }
      if (wrong > 5) return;
    }
    std::printf("[ video ] clip: %zu prints, %d at the exact frame\n", prints.size(), exact);
  }

  // The GIF's frames in order, frame 0 at the start of every pass. Two
  // prints less than a frame's delay apart cannot both miss a frame
  // between them: a frame skipped there was not shown (on a busy machine
  // prints come further apart).
  void ExpectGifFrames() {
    std::vector<TPrint> prints = Between(GifSlide + 50, MissingSlide - 50);
    ASSERT_GE(prints.size(), EnoughPrints(10));
    int32_t passes = 0, judged = 0;
    for (size_t i = 0; i < prints.size(); ++i) {
      const TPrint& p = prints[i];
      ASSERT_GE(p.Index, 0) << "unreadable GIF frame at " << p.Time;
      const int32_t expected = int32_t(std::nearbyint((p.Time - GifSlide) / GifDelayMs)) % GifFrames;
      const int32_t off = std::abs(p.Index - expected);
      EXPECT_LE(std::min(off, GifFrames - off), 1) << "at " << p.Time << " ms the GIF shows " << p.Index;
      if (i == 0 || p.Index == prints[i - 1].Index) continue;
      const TPrint& before = prints[i - 1];
      if (p.Index < before.Index) ++passes;
      if (p.Time - before.Time >= GifDelayMs) continue;
      ++judged;
      if (p.Index < before.Index) {
        EXPECT_EQ(p.Index, 0) << "a pass of the GIF starts with frame " << p.Index << " at " << p.Time;
      } else {
        EXPECT_EQ(p.Index, before.Index + 1) << "the GIF skipped from frame " << before.Index << " at " << p.Time;
      }
    }
    if (Instrumented) return;
    EXPECT_EQ(passes, 2) << "2 s of an 800 ms animation";
    EXPECT_GT(judged, 4) << "too few prints close enough to judge the GIF's order";
  }

  // A clip that does not exist: the grey placeholder, not a black slide.
  void ExpectPlaceholder() {
    std::vector<TPrint> prints = Between(MissingSlide + 100, DamagedSlide - 50);
    ASSERT_GE(prints.size(), EnoughPrints(1));
    for (const TPrint& p : prints) {
      const TFColorA& c = p.Centre;
      EXPECT_GT(c.G, 60) << "at " << p.Time;
      EXPECT_LT(std::abs(c.R - c.B), 12) << "at " << p.Time;
    }
  }

  // The damaged clip from its start: its frames before the damage in their
  // time, and after it from the next key frame on; never a frame before its
  // time (the frames leaning on lost ones may show concealed, or the last
  // good frame stays).
  void ExpectDamagedClipFrames() {
    std::vector<TPrint> prints = Between(DamagedSlide + 1, ShowEnd - 50);
    ASSERT_GE(prints.size(), EnoughPrints(11));
    int32_t before = 0, after = 0;
    for (const TPrint& p : prints) {
      const double ms = p.Time - DamagedSlide;
      const int32_t expected = int32_t(std::min(std::nearbyint(ms * ClipRate / 1000), DamagedFrames - 1));
      if (ms < DamageStartsMs || ms >= DamageEndsMs) {
        EXPECT_LE(std::abs(p.Index - expected), 1) << "at " << p.Time << " ms the damaged clip shows " << p.Index;
        ++(ms < DamageStartsMs ? before : after);
      } else {
        EXPECT_LE(p.Index, expected + 1) << "at " << p.Time << " ms a later frame shows";
      }
    }
    EXPECT_GE(before, int32_t(EnoughPrints(3)));
    EXPECT_GE(after, int32_t(EnoughPrints(3))) << "the clip did not come back after the damage";
  }

  // The sound of each clip in step with its slide, and none where no clip
  // plays: the clip's sound starts with its slide within StartsWithinMs and
  // lasts its stretch within a frame; the damaged clip's sound plays and comes back
  // after the damage. The music starts the show and marks its time on the
  // capture. On a busy machine the disk driver can fall behind real
  // time (it captures less than the play lasted): the show's clock, which
  // follows the sound card's pace by at most a tenth, then drifts from the
  // capture, and only what sounds is judged, not when.
  void ExpectSoundInStep() {
    const std::vector<float> mono = ReadDiskAudioMono(Sound);
    size_t start = 0;
    while (start < mono.size() && std::fabs(mono[start]) < 0.002f) ++start;
    ASSERT_LT(start, mono.size()) << "no sound was captured";
    const double capturedMs = double(mono.size()) * 1000 / DiskAudioRate;
    // The device opens before the play and closes after it.
    const bool paced = capturedMs >= double(PlayedMs) + 50;
    const size_t window = size_t(0.01 * DiskAudioRate), steady = size_t(0.1 * DiskAudioRate);
    auto level = [&](double ms, double hz, size_t count) {
      return ToneLevel(mono, start + size_t(std::max(ms, 0.0) * DiskAudioRate / 1000), count, hz);
    };
    // Where a tone first rises over (or falls under) half its level, in 5 ms
    // steps from `from` (ms); a window's middle.
    auto edge = [&](double hz, double from, double to, double half, bool rising) {
      for (double ms = from; ms < to; ms += 5)
        if ((level(ms, hz, window) > half) == rising) return ms + 5;
      return -1.0;
    };
    // A tone's level where it is strongest between from and to (ms).
    auto strongest = [&](double hz, double from, double to) {
      double most = 0;
      for (double ms = from; ms < to; ms += 50) most = std::max(most, level(ms, hz, steady));
      return most;
    };
    const double music = level(300, MusicHz, steady);
    const double clip = strongest(ClipHz, 500, 3500), damaged = strongest(DamagedHz, 4000, 8000);
    std::printf(
        "[ video ] %.0f ms of sound captured in %lld ms of play, from %.3f s: %g Hz %.3f, %g Hz %.3f, %g Hz %.3f\n",
        capturedMs, static_cast<long long>(PlayedMs), double(start) / DiskAudioRate, MusicHz, music, ClipHz, clip,
        DamagedHz, damaged);
    ASSERT_GT(music, 0.01);
    ASSERT_GT(clip, 0.01) << "the clip's sound does not play";
    ASSERT_GT(damaged, 0.01) << "the damaged clip's sound does not play";
    const double damagedStarts = edge(DamagedHz, 4000, 8000, damaged / 2, true);
    ASSERT_GT(damagedStarts, 0);
    EXPECT_GT(level(damagedStarts + DamageEndsMs + 200, DamagedHz, steady), damaged / 2)
        << "the damaged clip's sound did not come back after the damage";
    if (!paced || Instrumented) {
      std::printf("[ video ] when the sounds start is not judged: %s\n",
                  paced ? "an instrumented tree" : "the disk driver fell behind the play");
      return;
    }
    const double frame = 1000.0 / ClipRate;
    // Searched from where the music (800 ms) has gone: its tone leaks into
    // the clip's in 10 ms windows, most as it fades.
    const double clipStarts = edge(ClipHz, MusicEndsMs + 50, 1500, clip / 2, true),
                 clipStops = edge(ClipHz, 2500, 3500, clip / 2, false);
    // The show's time 0 on the capture: the music keeps to the clock, and
    // ends on it, where its start may come late.
    const double zero = edge(MusicHz, 300, MusicEndsMs + 200, music / 2, false) - MusicEndsMs;
    std::printf("[ video ] from the show's time 0 (%g ms into the capture) the clip sounds from %g to %g ms, the "
                "damaged clip from %g ms\n",
                zero, clipStarts - zero, clipStops - zero, damagedStarts - zero);
    EXPECT_NEAR(clipStarts - zero, ClipSlide + EdgeLagMs, StartsWithinMs) << "the clip's sound starts";
    EXPECT_NEAR(clipStops - clipStarts, ClipDurationMs, frame) << "the clip's sound lasts its length";
    EXPECT_NEAR(damagedStarts - zero, DamagedSlide + EdgeLagMs, StartsWithinMs) << "the damaged clip's sound starts";
    for (double hz : {ClipHz, DamagedHz})
      EXPECT_LT(level(GifSlide + 500, hz, steady), clip / 20) << hz << " Hz under the GIF";
  }

  // The stretch of the damaged clip (ms) its lost bytes held, and a frame
  // either side; made with the fixture's damage (35 % - 50 % of the file).
  static constexpr double DamageStartsMs = 500, DamageEndsMs = 1300;
  // A clip's sound starts on its slide's time, from the device's mix on.
  // Read in 5 ms steps through 10 ms fades, a start on time shows 5-15 ms
  // late against the music's end; a busy machine's capture strays from
  // the clock by some 20 ms more. (A stall of the sound thread longer than
  // that before a clip moves the capture off the clock unseen: the clock
  // follows the device's pace by at most a tenth.)
  static constexpr double EdgeLagMs = 10, StartsWithinMs = 35, MusicEndsMs = 800;

  int64_t PlayedMs = 0;  // the play's length on the wall clock
  TTempFolder Temp;
  std::filesystem::path Sound = Temp.HostPath() / "sound.raw";
  std::vector<TPrint> Prints;
};

std::string VideoShow(const std::string& name) { return std::string(OSTREL_VIDEO_SHOW) + "/" + name; }

TEST_F(MainUnitVideo, StoredClipsPlay) {
  Start("exename", VideoShow("video.qivshow"));
  PlayAndPrint();
  ExpectClipFrames();
  ExpectGifFrames();
  ExpectPlaceholder();
  ExpectDamagedClipFrames();
  ExpectSoundInStep();
}

// Paused in the clip for 600 ms, the show time stands and the clip goes on
// from the frame it stood on; a jump later in the clip shows the frames of
// the new time from there on, none of those jumped over.
TEST_F(MainUnitVideo, TheClipFollowsPauseAndJumps) {
  Start("exename", VideoShow("video.qivshow"));
  TQivShowViewer* viewer = Form->Viewer.get();
  enum { Playing, Paused, Resumed, Jumped } stage = Playing;
  double pausedAt = -1, resumedAt = -1;
  TMultiTimerEvent* resume = nullptr;
  PlayAndPrint([&] {
    if (stage == Playing && viewer->Time >= 1500) {
      viewer->SetPaused(true);
      pausedAt = viewer->Engine->LoaderTime();
      stage = Paused;
      // The pump stops while the show is paused: a timer resumes it.
      resume = AddMultiTimerEvent(
          [&](TTimerEvent*) {
            RemoveMultiTimerEvent(resume);
            resumedAt = viewer->Engine->LoaderTime();
            viewer->SetPaused(false);
            stage = Resumed;
          },
          600, 0);
    } else if (stage == Resumed && viewer->Time >= 2000) {
      viewer->GoTo(2600, false);
      stage = Jumped;
    }
  });
  ASSERT_EQ(stage, Jumped);
  EXPECT_NEAR(resumedAt, pausedAt, 50) << "the show time went on while paused";
  // Past the jump, no print shows the frames jumped over.
  bool jumped = false;
  for (const TPrint& p : Prints) {
    if (p.Time >= 2600 && p.Time < GifSlide) jumped = true;
    if (jumped && p.Time < GifSlide) {
      EXPECT_GE(p.Index, 64) << "at " << p.Time;
    }
  }
  // An instrumented tree may print nothing after the jump.
  EXPECT_TRUE(jumped || Instrumented);
  ExpectClipFrames();
  ExpectGifFrames();
}

TEST_F(MainUnitVideo, LooseClipsPlay) {
  Start("filename", VideoShow("loose/Project.qiv"));
  PlayAndPrint();
  ExpectClipFrames();
  ExpectGifFrames();
  ExpectPlaceholder();
  ExpectDamagedClipFrames();
  ExpectSoundInStep();
}

}  // namespace
