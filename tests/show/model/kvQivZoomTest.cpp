#include "show/model/kvQivZoom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/SteadyClock.h"
#include "imaging/PictureCost.h"
#include "imaging/SysImage.h"
#include "imaging/sxLoadCallBack.h"
#include "render3d/Dev3DExt2.h"
#include "render3d/Dev3DTexStore.h"
#include "render3d/DrawManager3D3.h"
#include "show/model/kvQivImage.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/render3d/Render3DTestUtils.h"
#include "tests/show/model/QivObjectTestUtils.h"
#include "tests/show/model/QivPictureTestUtils.h"
#include "tests/support/AssertionText.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StandInLevelStore.h"

namespace {

class kvQivZoom : public PictureSlideTest {};

// A picture zooming in from a tenth of its size to the whole is drawn from
// the level its first frame needs, not from the level of its largest size:
// the finer level is made on a worker of the slide as the zoom reaches it,
// and drawn from once made, the coarser one until then.
TEST_F(kvQivZoom, AZoomMakesFinerLevelsAsItReachesThem) {
  const int64_t start = DecodedPictures().InUse();
  Rig->Load(
      Obj("Image", "a", "ImageName=big.png\r\nFitMode=None\r\n",
          KeyPoint("Time=0\r\nScaleX=10\r\nScaleY=10\r\n") + KeyPoint("Time=4000\r\nScaleX=100\r\nScaleY=100\r\n")));
  Rig->Slide->UpdateAtTime(0, true);
  TQivImage* image = Image(0);
  EXPECT_NEAR(image->NeededSize.Width, 1024, 1e-3) << "its largest size";
  image->CreateResources(Drawer.get());
  EXPECT_EQ(image->Level, 2) << "1024 halved twice still exceeds 4/3 of 102.4";
  EXPECT_LT(DecodedPictures().InUse() - start, int64_t(1024) * 1024 * 3) << "the whole picture is not made";
  Frame();
  EXPECT_EQ(image->Level, 2) << "nothing finer needed yet";

  Rig->Slide->UpdateAtTime(4000, true);
  // The level each frame drew from: the frame that finds the zoom finer
  // asks for the level and draws from the one it has.
  std::vector<int32_t> drawn;
  for (int i = 0; i < 500 && (drawn.empty() || drawn.back() != 0); ++i) {
    EXPECT_FALSE(Frame().empty());
    drawn.push_back(image->Level);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(drawn.front(), 2);
  EXPECT_EQ(drawn.back(), 0) << "the whole picture, once the zoom reached it and it was made";
  EXPECT_EQ(image->MinLevel, 0);
  TTexStore* textures = GetTexStore(image->Picture.get(), false);
  ASSERT_TRUE(textures);
  EXPECT_EQ(textures->ItemCount(), 1) << "the coarser levels' textures went";
}

// Three pictures zooming in on one slide, in a textures' budget that holds
// their first frames' levels and the whole of one of them: a finer level
// is made only where its texture has room, that room taken before the
// level is decoded, so that the levels the zooms hold decoded beyond their
// first frames' never pass what their textures hold (before, each picture
// decoded its whole level, two of them for textures refused, and fell back
// to its first frame's level).
TEST_F(kvQivZoom, ZoomsOnOneSlideMakeNoLevelForATextureWithoutRoom) {
  TPngSpec big;
  big.Width = 1024;
  big.Height = 1024;
  std::string body;
  for (int i = 0; i < 3; ++i) {
    // Files of their own: no picture shares another's levels or textures.
    const std::string name = "zoom" + std::to_string(i) + ".png";
    Write(name, EncodePng(big));
    body +=
        Obj("Image", "z" + std::to_string(i), "ImageName=" + name + "\r\nFitMode=None\r\n",
            KeyPoint("Time=0\r\nScaleX=10\r\nScaleY=10\r\n") + KeyPoint("Time=4000\r\nScaleX=100\r\nScaleY=100\r\n"));
  }
  Rig->Load(body);
  Rig->Slide->UpdateAtTime(0, true);
  for (int i = 0; i < 3; ++i) {
    Image(i)->CreateResources(Drawer.get());
    ASSERT_EQ(Image(i)->Level, 2) << i;
  }
  TPictureBudget& textures = PictureTextures();
  DropIdleTiles();
  const int64_t texturesBase = textures.InUse();
  const int64_t wholeCharge = ZoomTextureCharge(0);
  ASSERT_GT(wholeCharge, 0);
  ASSERT_EQ(textures.InUse(), texturesBase);
  const int64_t limit = textures.GetLimit();
  textures.SetLimit(texturesBase + wholeCharge + wholeCharge / 8);
  const int64_t decodedBase = DecodedPictures().InUse();
  DecodedPictures().ResetPeak();

  Rig->Slide->UpdateAtTime(4000, true);
  auto settled = [this] { return Image(0)->HoldsStill() && Image(1)->HoldsStill() && Image(2)->HoldsStill(); };
  for (int i = 0; i < 500 && !(i > 0 && settled()); ++i) {
    Frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int64_t texturesHeld = textures.InUse() - texturesBase;
  textures.SetLimit(limit);
  EXPECT_TRUE(settled());
  EXPECT_LE(DecodedPictures().Peak() - decodedBase, texturesHeld) << "no level was made for a texture that had no room";
  int32_t whole0 = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(Image(i)->LoadErrorShown) << i;
    EXPECT_LE(Image(i)->Level, 2) << i << ": never coarser than its first frame's level";
    if (Image(i)->Level == 0) ++whole0;
  }
  EXPECT_EQ(whole0, 1) << "the budget holds one whole picture's texture";
}

// A progressive JPEG zooming in while another decode holds the memory its
// coefficients would need (a camera picture's take hundreds of megabytes
// and seconds): its eighth, read from its DC scans, is made before the
// first frame and drawn from it, the level drawn first where a finer one
// is needed; a CMYK one, whose eighth needs its coefficients too, is made
// after the first frame and drawn once made. Either way its zoom then goes
// on to the whole picture.
TEST_F(kvQivZoom, AProgressivePictureIsDrawnFromItsFirstFrameOrOnceMadeAndZooms) {
  const struct {
    const char* Name;
    int Scale;  // % of its size at the first frame
    int Components;
    int32_t FirstLevel;
    bool MadeAfterTheFirstFrame;
  } cases[] = {{"drawn at an eighth", 5, 3, 3, false},
               {"drawn at a quarter", 10, 3, 3, false},
               {"CMYK drawn at a quarter", 10, 4, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "progressive" + std::to_string(c.Scale) + "-" + std::to_string(c.Components) + ".jpg";
    Write(name, EncodeJpeg({.Width = 1024, .Height = 1024, .Components = c.Components, .Progressive = true}));
    // The rig before goes first: it puts back the kinds' factory it found,
    // which would otherwise undo the new rig's.
    Rig.reset();
    Rig = std::make_unique<TSlideRig>(Accessor.get(), &ShowFactory);
    const std::string scale = std::to_string(c.Scale);
    Rig->Load(Obj("Image", "a", "ImageName=" + name + "\r\nFitMode=None\r\n",
                  KeyPoint("Time=0\r\nScaleX=" + scale + "\r\nScaleY=" + scale + "\r\n") +
                      KeyPoint("Time=4000\r\nScaleX=100\r\nScaleY=100\r\n")));
    Rig->Slide->UpdateAtTime(0, true);
    // The other decode leaves a megabyte: the picture's coefficients (3-8
    // MiB) do not fit beside it.
    std::optional<TWorkingMemoryCharge> other(std::in_place,
                                              DecodedPictures().GetLimit() - DecodedPictures().InUse() - (1 << 20));
    ASSERT_TRUE(other->Held());
    Rig->Slide->CreateResources(Drawer.get());
    TQivImage* image = Image(0);
    ASSERT_TRUE(image && image->Picture);
    EXPECT_EQ(image->Level, c.FirstLevel);
    EXPECT_EQ(image->LevelDeferred(), c.MadeAfterTheFirstFrame);
    // A frame draws the picture: it draws a texture.
    auto drawsThePicture = [this] {
      const std::vector<TRecDraw> draws = Frame();
      return std::any_of(draws.begin(), draws.end(), [](const TRecDraw& d) { return !d.Textures.empty(); });
    };
    EXPECT_NE(drawsThePicture(), c.MadeAfterTheFirstFrame) << "drawn at its first frame";
    other.reset();
    for (int i = 0; i < 1000 && image->LevelDeferred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(image->LevelDeferred());
    EXPECT_TRUE(drawsThePicture()) << "drawn once made";

    Rig->Slide->UpdateAtTime(4000, true);
    for (int i = 0; i < 500 && image->Level != 0; ++i) {
      Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(image->Level, 0) << "its zoom reached the whole picture";
  }
}

// A copy of a slide drawn only so that the driver builds its code (the
// warm-up ahead of a slide, at a moment late in the motion) asks for no
// finer level: the level and its texture would be made for a copy nobody
// sees, beside the shown copy's.
TEST_F(kvQivZoom, AnUnseenDrawOfAZoomStartsNoFinerLevel) {
  const int64_t start = DecodedPictures().InUse();
  Rig->Load(
      Obj("Image", "a", "ImageName=big.png\r\nFitMode=None\r\n",
          KeyPoint("Time=0\r\nScaleX=10\r\nScaleY=10\r\n") + KeyPoint("Time=4000\r\nScaleX=100\r\nScaleY=100\r\n")));
  Rig->Slide->UpdateAtTime(0, true);
  TQivImage* image = Image(0);
  image->CreateResources(Drawer.get());
  ASSERT_EQ(image->Level, 2);
  const int64_t firstLevel = DecodedPictures().InUse() - start;
  Rig->Slide->UpdateAtTime(4000, true);
  for (int i = 0; i < 30; ++i) {
    Drawer->DrawFrame(Rig->Slide.get(), Window, TFramePurpose::CodeOnly);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(image->Level, 2) << "drawn from the level it has";
  EXPECT_EQ(DecodedPictures().InUse() - start, firstLevel) << "no finer level made";
  TTexStore* textures = GetTexStore(image->Picture.get(), false);
  ASSERT_TRUE(textures);
  EXPECT_EQ(textures->ItemCount(), 1) << "no finer texture made";
  // Shown, the same moment asks for the finest level.
  for (int i = 0; i < 500 && image->Level != 0; ++i) {
    Frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(image->Level, 0);
}

// The show's clock as a stand-in decoder sees it: a level decoded off the
// test's thread by a picture's store takes the time it is given of it, as
// a large JPEG's levels take seconds. Everything else takes no time of it:
// the test waits for the workers to come to rest before each frame. The
// steady clock follows it while it lives, so that what waits in steady
// time (a texture refused, asked for again later) waits in show time.
class TDecodeClock {
 public:
  TDecodeClock() {
    Current = this;
    Previous = SetSteadySource([] { return Current->NowMs(); });
  }
  ~TDecodeClock() {
    SetSteadySource(Previous);
    Restart();
  }
  // A level decoded for picture, on its worker, in ms of the clock.
  void Decode(const void* picture, double ms) {
    TDecodingThread::Mark();
    std::unique_lock lock(Lock);
    const uint64_t run = Run;
    auto waiting = Untils.insert({picture, {Now + ms, ms}});
    Changed.wait(lock, [&] { return !Waits(waiting->second) || Run != run; });
    Untils.erase(waiting);
  }
  void Advance(double now) {
    {
      std::lock_guard guard(Lock);
      // Decodes that share the cores go as fast as so many share them.
      const double active =
          double(std::count_if(Untils.begin(), Untils.end(), [this](const auto& u) { return Waits(u.second); }));
      const double share = Cores > 0 && active > Cores ? Cores / active : 1;
      for (auto& u : Untils) u.second.Left -= (now - Now) * share;
      Now = now;
    }
    Changed.notify_all();
  }
  // Decodes from now on share so many cores (0: each has a core of its own).
  void ShareCores(int32_t cores) {
    std::lock_guard guard(Lock);
    Cores = cores;
  }
  double NowMs() {
    std::lock_guard guard(Lock);
    return Now;
  }
  // A decode of picture waits for a time still ahead.
  bool DecodeWaits(const void* picture) {
    std::lock_guard guard(Lock);
    auto [first, last] = Untils.equal_range(picture);
    return std::any_of(first, last, [this](const auto& u) { return Waits(u.second); });
  }
  // The decodes waiting end at once, the threads that decoded end (as the
  // slides that started them have let them go), and the clock starts again
  // at 0: nothing of a show before is left to wake in the next.
  void Restart() {
    {
      std::lock_guard guard(Lock);
      ++Run;
      Now = 0;
      Cores = 0;
    }
    Changed.notify_all();
    for (int i = 0; i < 2000 && TDecodingThread::Running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  // Counts the threads that decoded until they end.
  struct TDecodingThread {
    bool Counted = false;
    ~TDecodingThread() {
      if (Counted) --Count;
    }
    static void Mark() {
      thread_local TDecodingThread self;
      if (!self.Counted) ++Count;
      self.Counted = true;
    }
    static int32_t Running() { return Count.load(); }
    static inline std::atomic<int32_t> Count{0};
  };

  static inline TDecodeClock* Current = nullptr;
  TSteadySource Previous = nullptr;
  std::mutex Lock;
  std::condition_variable Changed;
  // A decode's end on the clock, and the time it still needs where the
  // decodes share the cores.
  struct TUntil {
    double At = 0;
    double Left = 0;
  };
  bool Waits(const TUntil& u) const { return Cores > 0 ? u.Left > 1e-6 : u.At > Now; }
  double Now = 0;
  uint64_t Run = 0;
  int32_t Cores = 0;
  std::multimap<const void*, TUntil> Untils;
};

// The milliseconds the stand-in decoder takes for a level of a picture of
// the zoom tests: those of the photo it stands for, a 9000 x 9000 one, or
// for a panorama (wider than 4 : 1) one 18000 pixels across, at the same
// fraction of it. Larger photos take longer than the player's whole levels
// can follow: with 10000 x 10000 the top of three stacked zooms is drawn
// two levels coarse for two frames; with 15000 x 15000 a lone zoom is so
// at 1.2-1.5 s, and the fast zooms end a level short.
constexpr double DecodeMsOf(TPoint whole, TPoint level) {
  const double scale = whole.X > 4 * whole.Y ? 18000.0 / whole.X : 9000.0 / std::max(whole.X, whole.Y);
  return JpegLevelMs({int32_t(whole.X * scale), int32_t(whole.Y * scale)},
                     {int32_t(level.X * scale), int32_t(level.Y * scale)});
}

// ... a part of the level (its pixels), read from the file.
inline double PartDecodeMsOf(TPoint whole, TPoint level, const TRect& part) {
  const double scale = whole.X > 4 * whole.Y ? 18000.0 / whole.X : 9000.0 / std::max(whole.X, whole.Y);
  auto scaled = [scale](int32_t x) { return int32_t(x * scale); };
  return JpegPartMs({scaled(whole.X), scaled(whole.Y)}, {scaled(level.X), scaled(level.Y)},
                    TRect{scaled(part.Left), scaled(part.Top), scaled(part.Right), scaled(part.Bottom)});
}

// A 1024 x 1024 picture zooming from a tenth of its size to the whole over
// 4 s, its levels made by the stand-in decoder in the times a photo's
// levels take.
class kvQivZoomSlow : public kvQivZoom {
 protected:
  // The window shows the whole 1920 x 1080 slide, as the player's does: a
  // zoom drawn from a part of a level is drawn so where the window shows
  // no more of the picture than the part.
  void SetUp() override {
    kvQivZoom::SetUp();
    Window.LogicalSize = TFloatPoint{1920, 1080};
  }
  // The longest a level of the zooming picture takes: its whole, 1.05 s.
  static constexpr double DecodeMs = DecodeMsOf({1024, 1024}, {1024, 1024});
  static constexpr double FrameMs = 40;
  // The zooms of a slide that make their levels at once: the stand-in
  // decoder's times do not share cores, as the player's do.
  int32_t ZoomWorkersAtOnce = 4;
  // The stand-in decoder reads levels past this one as cheaply as it, as
  // a JPEG's past its eighth.
  int32_t LargestReduction = 30;
  // Where set, the first part read takes this long (other reads shared its
  // cores).
  double FirstPartMs = -1;
  std::string ZoomingPicture(const char* guid) {
    return Obj(
        "Image", guid, "ImageName=big.png\r\nFitMode=None\r\n",
        KeyPoint("Time=0\r\nScaleX=10\r\nScaleY=10\r\n") + KeyPoint("Time=4000\r\nScaleX=100\r\nScaleY=100\r\n"));
  }
  // The rig's picture, loaded, given the stand-in decoder's store and its
  // first frame's level.
  TQivImage* Prepare(TSlideRig& rig) { return Prepare(rig, ZoomingPicture("a"), {1024, 1024}); }
  // ... the picture of body, whose file is of size, on a slide stopping at
  // stop.
  TQivImage* Prepare(TSlideRig& rig, const std::string& body, TPoint size, double stop = 10000) {
    return PrepareAll(rig, body, size, stop)[0];
  }
  // ... each picture of body (one over another), with a store of its own.
  // Their first frames' levels are made here: the slide would decode
  // several side by side on threads of its own, where the stand-in decoder
  // waits.
  std::vector<TQivImage*> PrepareAll(TSlideRig& rig, const std::string& body, TPoint size, double stop = 10000) {
    rig.Load(body, 0, stop);
    rig.Host->ZoomWorkersAtOnce = ZoomWorkersAtOnce;
    rig.Slide->UpdateAtTime(0, true);
    std::vector<TQivImage*> images;
    for (TQivObject* child : rig.Slide->Children) {
      auto* image = dynamic_cast<TQivImage*>(child);
      image->Picture =
          New<TImage>(New<TStandInLevelStore>(
                          size, [this, image, size](TPoint level) { Clock.Decode(image, DecodeMsOf(size, level)); },
                          [this, image, size](TPoint level, const TRect& part) {
                            const double ms = FirstPartMs >= 0 ? FirstPartMs : PartDecodeMsOf(size, level, part);
                            FirstPartMs = -1;
                            Clock.Decode(image, ms);
                          },
                          LargestReduction)
                          .get());
      image->Zoom.StartLevel();
      image->DecodeDrawnLevel();
      images.push_back(image);
      Zooms.push_back({&rig, image});
    }
    rig.Slide->CreateResources(Drawer.get());
    return images;
  }
  // A black picture of width x height written as file.
  void WriteBlack(const char* file, int32_t width, int32_t height) {
    TPngSpec spec;
    spec.Width = width;
    spec.Height = height;
    spec.ColorType = PNG_COLOR_TYPE_GRAY;
    spec.Pixel = [](int, int) { return 0u; };
    Write(file, EncodePng(spec));
  }
  // The room the texture of the picture's level takes in the budget.
  int64_t LevelRoom(TQivImage* image, int32_t level) {
    TImageDrawParams params;
    params.Level = level;
    return Drawer->TextureRoom(image->Picture.get(), params);
  }
  // The level a picture drawn at its size now needs, as a still picture
  // of that size is given (counted from its full size).
  int32_t NeededLevel(TSlideRig& rig, TQivImage* image) {
    const double headroom = rig.Host->TextureHeadroom;
    const TSingleSize size = image->DrawnSizeNow();
    return MipLevelForSize(image->Picture->Info.Size, size.Width * headroom, size.Height * headroom);
  }
  // The workers of the slides shown come to rest: each level being made
  // waits in its decode for a time ahead, or was made (its texture too).
  void Rest() {
    auto busy = [this] {
      return std::any_of(Zooms.begin(), Zooms.end(), [this](const TShownZoom& zoom) {
        return zoom.Image->Zoom.MakesLevel() && !Clock.DecodeWaits(zoom.Image) && !zoom.Image->Zoom.WaitsItsTurn();
      });
    };
    for (int i = 0; i < 2000 && busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The show's clock moves to t, a level asked for at the frame before
  // starting at that frame's time; the workers come to rest before the
  // rig's frame at t. Whatever the workers' speed, a frame sees the same.
  void AdvanceTo(double t) {
    Rest();
    Clock.Advance(t);
    Rest();
  }
  void DrawAt(TSlideRig& rig, double t) {
    rig.Slide->UpdateAtTime(t, true);
    Drawer->DrawItemAt(rig.Slide.get(), Window);
  }
  void FrameAt(TSlideRig& rig, double t) {
    AdvanceTo(t);
    DrawAt(rig, t);
  }
  // The rig's slide leaves the view, its zooms no longer followed.
  void Leave(TSlideRig& rig) {
    rig.Slide->LeftView(Drawer.get());
    std::erase_if(Zooms, [&rig](const TShownZoom& zoom) { return zoom.Rig == &rig; });
  }
  // The next show starts at 0, nothing of the one before waking in it.
  void StartAgain() {
    Zooms.clear();
    Clock.Restart();
  }

  // The levels the picture is drawn from, in order, over frames from 0 to
  // until; eachFrame runs after each frame, once the workers it started
  // have come to rest (a level asked for has its room, its decode begun).
  std::vector<int32_t> LevelsDrawn(TSlideRig& rig, TQivImage* image, double until,
                                   const std::function<void()>& eachFrame = {}) {
    std::vector<int32_t> drawn;
    for (double t = 0; t <= until; t += FrameMs) {
      FrameAt(rig, t);
      Rest();
      if (eachFrame) eachFrame();
      if (drawn.empty() || drawn.back() != image->DrawnLevel()) drawn.push_back(image->DrawnLevel());
    }
    return drawn;
  }
  // A test that narrows the textures' budget never leaves it narrowed for
  // the next, also when an assertion ends it early; no worker of its slides
  // outlives it.
  void TearDown() override {
    PictureTextures().SetLimit(TexturesLimit);
    StartAgain();
    kvQivZoom::TearDown();
  }

  struct TShownZoom {
    TSlideRig* Rig;
    TQivImage* Image;
  };
  std::vector<TShownZoom> Zooms;
  TDecodeClock Clock;
  const int64_t TexturesLimit = PictureTextures().GetLimit();
};

// Its levels are made ahead along its key frames: after the first second
// no frame is drawn from a level more than one step coarser than its size
// needs (made as the zoom reached them, the finer level came a decode too
// late, the picture drawn two steps too coarse), and the zoom ends at the
// whole picture.
TEST_F(kvQivZoomSlow, AZoomIsDrawnAtMostOneLevelCoarserThanItNeedsAfterItsFirstSecond) {
  TQivImage* image = Prepare(*Rig);
  ASSERT_EQ(image->DrawnLevel(), 2);
  std::string late;
  for (double t = 0; t <= 5000; t += FrameMs) {
    FrameAt(*Rig, t);
    const int32_t needed = NeededLevel(*Rig, image);
    if (t >= 1000 && image->DrawnLevel() > needed + 1 && late.size() < 200)
      late += " at " + std::to_string(int(t)) + " ms level " + std::to_string(image->DrawnLevel()) + " for " +
              std::to_string(needed) + ";";
  }
  EXPECT_EQ(late, "");
  EXPECT_EQ(image->DrawnLevel(), 0);
}

// A zoom whose decoder reads its first frame's level as cheaply as the
// next finer one (a JPEG's level past its eighth, halved from the eighth)
// starts from that finer one where its texture fits beside the textures
// held, and goes on to its whole picture; where it does not fit, from the
// level its first frame needs, no load error shown.
TEST_F(kvQivZoomSlow, AZoomStartsFromTheFinerLevelReadAsCheaplyWhereItsTextureFits) {
  const struct {
    const char* Case;
    bool Room;
    int32_t First;
  } cases[] = {{"room", true, 1}, {"no room", false, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    StartAgain();
    TPictureBudget& budget = PictureTextures();
    DropIdleTiles();
    // The room of a level of a picture of that size.
    TRef<TSysBitmap> pixels = NewSysBitmap(1024, 1024, PixelFormatA8R8G8B8);
    TRef<TImage> other = SysImageFromBitmap(pixels.get(), false, u"o.png");
    TImageDrawParams level2;
    level2.Level = 2;
    budget.SetLimit(c.Room ? TexturesLimit : budget.InUse() + Drawer->TextureRoom(other.get(), level2));
    LargestReduction = 1;
    TSlideRig rig(Accessor.get(), &ShowFactory);
    TQivImage* image = Prepare(rig);
    LargestReduction = 30;
    EXPECT_EQ(image->DrawnLevel(), c.First);
    EXPECT_FALSE(image->LoadErrorShown);
    budget.SetLimit(TexturesLimit);
    const std::vector<int32_t> drawn = LevelsDrawn(rig, image, 4000 + 3 * DecodeMs);
    EXPECT_EQ(drawn.back(), 0) << ::testing::PrintToString(drawn);
    EXPECT_TRUE(std::is_sorted(drawn.rbegin(), drawn.rend())) << ::testing::PrintToString(drawn);
    Leave(rig);
  }
}

// Zooms whose levels, made a step at a time, would each come too late: a
// panorama (15 : 1) zoomed from a twenty-third of its size to 1:1 in 3 s,
// also where the textures' budget holds its finest level beside the level
// two steps coarser but not beside the next, and two slides joined by a
// transition, each zooming from a twentieth of its picture to the whole in
// 3 s. Each zoom makes the levels that leave it drawn least two levels
// coarser than its size needs, by how long they take: after its slide's
// first second no frame is drawn two levels coarser than its size needs,
// counted from the full size, and each ends at the whole picture (a step
// at a time, the panorama was drawn three levels coarser for a second,
// each of the two slides two, and in the budget the level between left
// the finest no room).
TEST_F(kvQivZoomSlow, FastZoomsSkipTheStepsThatWouldComeTooLate) {
  WriteBlack("panorama.png", 8160, 544);
  auto zoom = [](const std::string& file, const std::string& from) {
    return Obj("Image", "a", "ImageName=" + file + "\r\nFitMode=None\r\n",
               KeyPoint("Time=0\r\nScaleX=" + from + "\r\nScaleY=" + from + "\r\n") +
                   KeyPoint("Time=3000\r\nScaleX=100\r\nScaleY=100\r\n"));
  };
  struct TShownSlide {
    std::string Body;
    TPoint Size;
    double Begin, End;  // show time
  };
  const struct {
    const char* Show;
    std::vector<TShownSlide> Slides;
    bool FinestFillsTheBudget;
  } cases[] = {
      {"a panorama", {{zoom("panorama.png", "4.3"), {8160, 544}, 0, 5000}}, false},
      {"a panorama whose finest texture fills the budget", {{zoom("panorama.png", "4.3"), {8160, 544}, 0, 5000}}, true},
      {"two slides in a transition",
       {{zoom("big.png", "5"), {1024, 1024}, 0, 4000}, {zoom("big.png", "5"), {1024, 1024}, 3000, 7000}},
       false},
  };
  TPictureBudget& budget = PictureTextures();
  const int64_t limit = budget.GetLimit();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Show);
    const size_t count = c.Slides.size();
    std::vector<std::unique_ptr<TSlideRig>> rigs(count);
    std::vector<TQivImage*> images(count, nullptr);
    std::string late;
    StartAgain();
    for (double t = 0; t <= c.Slides.back().End; t += FrameMs) {
      AdvanceTo(t);
      for (size_t s = 0; s < count; ++s) {
        const TShownSlide& slide = c.Slides[s];
        if (t < slide.Begin || (rigs[s] && !images[s])) continue;
        if (!rigs[s]) {
          rigs[s] = std::make_unique<TSlideRig>(Accessor.get(), &ShowFactory);
          images[s] = Prepare(*rigs[s], slide.Body, slide.Size, slide.End - slide.Begin);
          if (c.FinestFillsTheBudget) {
            DropIdleTiles();
            budget.SetLimit(budget.InUse() + LevelRoom(images[s], 0) + LevelRoom(images[s], 1) / 2);
          }
        }
        TQivImage* image = images[s];
        if (t >= slide.End) {
          EXPECT_EQ(image->DrawnLevel(), 0) << "slide " << s << " at its end";
          Leave(*rigs[s]);
          images[s] = nullptr;
          continue;
        }
        DrawAt(*rigs[s], t - slide.Begin);
        const int32_t needed = NeededLevel(*rigs[s], image);
        if (t - slide.Begin >= 1000 && image->DrawnLevel() > needed + 1 && late.size() < 300)
          late += " slide " + std::to_string(s) + " at " + std::to_string(int(t - slide.Begin)) + " ms level " +
                  std::to_string(image->DrawnLevel()) + " for " + std::to_string(needed) + ";";
      }
    }
    budget.SetLimit(limit);
    EXPECT_EQ(late, "");
  }
}

// Two zooming slides joined by a transition, the textures' budget holding
// the first slide's finest level and the second's first but not its next
// beside them: the second slide's finer level is refused while the first
// is drawn, and made once the first has left the view and given its
// textures back; the second zoom ends at the whole picture.
TEST_F(kvQivZoomSlow, TheNextSlideGetsItsLevelsOnceTheSlideBeforeHasGone) {
  TQivImage* first = Prepare(*Rig);
  for (double t = 0; t <= 4000 + 2 * DecodeMs + 2 * FrameMs; t += FrameMs) FrameAt(*Rig, t);
  ASSERT_EQ(first->DrawnLevel(), 0);
  // The budget, as the textures now hold it, with room for a level-2
  // texture only: the next slide's first one.
  TPictureBudget& budget = PictureTextures();
  const int64_t limit = budget.GetLimit();
  budget.SetLimit(budget.InUse() + TileTextureBytes(258, 258) * 2);
  TSlideRig next(Accessor.get(), &ShowFactory);
  TQivImage* second = Prepare(next);
  ASSERT_EQ(second->DrawnLevel(), 2);
  // The transition: both slides drawn, the first at its end, the show's
  // clock the second's.
  for (double t = 0; t < 1000; t += FrameMs) {
    AdvanceTo(t);
    DrawAt(*Rig, 4000 + 2 * DecodeMs);
    DrawAt(next, t);
  }
  EXPECT_EQ(second->DrawnLevel(), 2) << "no room while the first slide holds its level";
  Leave(*Rig);
  std::vector<int32_t> drawn;
  for (double t = 1000; t <= 10000 && second->DrawnLevel() != 0; t += FrameMs) {
    FrameAt(next, t);
    // A refused texture is asked for again after a while of the show's
    // clock.
    drawn.push_back(second->DrawnLevel());
  }
  budget.SetLimit(limit);
  EXPECT_EQ(second->DrawnLevel(), 0) << "levels drawn: " << ::testing::PrintToString(drawn);
  EXPECT_FALSE(second->LoadErrorShown);
}

// Two zooming slides joined by a transition, the textures' budget holding,
// beside the first slide's finest level, the second's finest and its step
// but not the step beside the room its finest needs while the first slide
// is drawn: the second takes its step during the transition, the first
// slide's room counted as coming back once it has gone, and is drawn from
// it while its finest is made (it went straight for the finest, its first
// frame's level drawn until then, as a second slide's 15000 x 15000 zoom
// was drawn two levels coarse at its third second).
TEST_F(kvQivZoomSlow, ASlideDrawnInByATransitionStepsInTheRoomTheSlideDrawnOutGivesBack) {
  TQivImage* first = Prepare(*Rig);
  for (double t = 0; t <= 4000 + 2 * DecodeMs + 2 * FrameMs; t += FrameMs) FrameAt(*Rig, t);
  ASSERT_EQ(first->DrawnLevel(), 0);
  TSlideRig next(Accessor.get(), &ShowFactory);
  TQivImage* second = Prepare(next);
  ASSERT_EQ(second->DrawnLevel(), 2);
  auto room = [&](int32_t level) { return LevelRoom(second, level); };
  TPictureBudget& budget = PictureTextures();
  DropIdleTiles();
  budget.SetLimit(budget.InUse() + room(1) + room(0) - room(2) - room(2) / 2);
  std::vector<int32_t> drawn{second->DrawnLevel()};
  for (double t = 0; t <= 4000 + 3 * DecodeMs; t += FrameMs) {
    AdvanceTo(t);
    if (t < 1000) {
      // The transition: both drawn, the first at its end.
      Drawer->TransitionOutgoing = Rig->Slide.get();
      DrawAt(*Rig, 4000 + 2 * DecodeMs);
      DrawAt(next, t);
      Drawer->TransitionOutgoing = nullptr;
    } else {
      if (t == 1000) Leave(*Rig);
      DrawAt(next, t);
    }
    Rest();
    if (drawn.back() != second->DrawnLevel()) drawn.push_back(second->DrawnLevel());
  }
  budget.SetLimit(TexturesLimit);
  EXPECT_EQ(drawn, (std::vector<int32_t>{2, 1, 0}));
  EXPECT_FALSE(second->LoadErrorShown);
  Leave(next);
}

// The turns of a slide's zoom workers, one at a time: of three pictures
// one over another the top one's goes first whatever the order they were
// asked in, then the next below it as the turn is given back; a picture
// apart from them does not wait; a worker stopped while it waits holds no
// turn and keeps none from the others.
TEST(kvQivZoomTurns, OverlappingPicturesTakeTurnsTheTopOneFirst) {
  TZoomTurns turns(1);
  std::atomic<bool> waits[4];
  const uint64_t bottom = turns.Ask(0, {1, 2}, waits[0]), middle = turns.Ask(1, {0, 2}, waits[1]),
                 top = turns.Ask(2, {0, 1}, waits[2]), apart = turns.Ask(3, {}, waits[3]);
  EXPECT_TRUE(waits[0] && waits[1] && waits[2] && waits[3]);
  turns.GrantFree();
  EXPECT_TRUE(waits[0] && waits[1]);
  EXPECT_FALSE(waits[2] || waits[3]);
  EXPECT_TRUE(turns.Wait(top, nullptr));
  EXPECT_TRUE(turns.Wait(apart, nullptr));
  turns.Give(top);
  EXPECT_TRUE(waits[0]);
  EXPECT_FALSE(waits[1]);
  EXPECT_TRUE(turns.Wait(middle, nullptr));
  EXPECT_FALSE(turns.Wait(bottom, [] { return true; }));
  EXPECT_FALSE(waits[0]);
  turns.Give(middle);
  turns.Give(apart);
  std::atomic<bool> later;
  const uint64_t next = turns.Ask(0, {1, 2}, later);
  turns.GrantFree();
  EXPECT_TRUE(turns.Wait(next, nullptr));
  turns.Give(next);
}

// Zooms on one slide in a textures' budget that holds neither all their
// finer levels nor each one's finest beside the others' steps. Three, one
// over another, the budget holding the top one's whole picture beside the
// others' first frames' levels (and a next finer level of one of them),
// but neither beside all their next finer levels nor beside its own next
// finer one: the top one, the one seen, ends at its finest level (all
// three stayed a step coarser: each took its next finer level, and the top
// one's finest found no room beside them). Two side by side, never
// overlapping, the budget holding one's finest and step beside the first
// frames: neither keeps room from the other, and after their first second
// both are drawn at most a level coarser than they need (the first stayed
// at its first frame's level, two coarser, while the room of the second's
// finest and step was kept from it, until the second had its finest).
// Levels drawn never become coarser.
TEST_F(kvQivZoomSlow, ZoomsOnOneSlideKeepRoomOnlyForTheZoomsThatCoverThem) {
  // A picture zooming in beside the slide's middle, growing away from it.
  auto beside = [](const char* guid, const std::string& side) {
    const std::string place = "Position=" + side + "2,0\r\nCenterPos=" + (side == "-" ? "" : "-") + "100,0\r\n";
    return Obj("Image", guid, "ImageName=big.png\r\nFitMode=None\r\n",
               KeyPoint("Time=0\r\nScaleX=10\r\nScaleY=10\r\n" + place) +
                   KeyPoint("Time=4000\r\nScaleX=100\r\nScaleY=100\r\n" + place));
  };
  const std::string stacked = ZoomingPicture("z0") + ZoomingPicture("z1") + ZoomingPicture("z2");
  const struct {
    const char* Layout;
    std::string Body;
    // The budget beside what the textures hold once the first frames are
    // made: so many textures of one picture's levels 0 and 1, and halves
    // of its level 2's.
    int32_t Room[3];
    // The coarsest level each picture may end at (2: its first frame's);
    // one that must end finer is drawn at most a level coarser than it
    // needs after its first second.
    std::vector<int32_t> EndsAtMost;
    // The cores the decodes share (0: a core each), and the zooms making
    // their levels at once.
    int32_t Cores = 0, AtOnce = 4;
    // The largest reduction the decoder reads at (levels past it cost
    // what it does).
    int32_t Largest = 30;
  } cases[] = {
      {"three stacked, room for the others' first frames", stacked, {1, 0, 1}, {2, 2, 0}},
      {"three stacked, room for another's step too", stacked, {1, 1, 1}, {2, 2, 0}},
      {"two side by side", beside("a", "-") + beside("b", ""), {1, 1, 1}, {1, 1}},
      // The drawing thread on the other core: the top one's levels first.
      {"three stacked on a core", stacked, {3, 3, 3}, {2, 2, 0}, 1, 1},
      {"two side by side on a core", beside("a", "-") + beside("b", ""), {1, 1, 1}, {1, 1}, 1, 1},
      // Each first frame's level read as cheaply as the next finer one:
      // the two below, which have no room for finer, are drawn from that
      // one from their first frames on (they stayed two levels coarse
      // until the top one's turns were over).
      {"three stacked on a core, their first levels halved from the next", stacked, {1, 0, 0}, {1, 1, 0}, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Layout);
    StartAgain();
    Clock.ShareCores(c.Cores);
    ZoomWorkersAtOnce = c.AtOnce;
    LargestReduction = c.Largest;
    TSlideRig rig(Accessor.get(), &ShowFactory);
    const std::vector<TQivImage*> images = PrepareAll(rig, c.Body, {1024, 1024});
    LargestReduction = 30;
    ASSERT_EQ(images.size(), c.EndsAtMost.size());
    TQivImage* top = images.back();
    ASSERT_LE(top->DrawnLevel(), 2);
    ASSERT_LT(LevelRoom(top, 2) + LevelRoom(top, 1), LevelRoom(top, 0));
    DropIdleTiles();
    PictureTextures().SetLimit(PictureTextures().InUse() + c.Room[0] * LevelRoom(top, 0) +
                               c.Room[1] * LevelRoom(top, 1) + c.Room[2] * LevelRoom(top, 2) / 2);
    std::vector<std::vector<int32_t>> drawn(images.size());
    std::string late;
    for (double t = 0; t <= 4000 + 4 * DecodeMs; t += FrameMs) {
      FrameAt(rig, t);
      for (size_t i = 0; i < images.size(); ++i) {
        const int32_t level = images[i]->DrawnLevel(), needed = NeededLevel(rig, images[i]);
        if (drawn[i].empty() || drawn[i].back() != level) drawn[i].push_back(level);
        if (c.EndsAtMost[i] < 2 && t >= 1000 && level > needed + 1 && late.size() < 300)
          late += " picture " + std::to_string(i) + " at " + std::to_string(int(t)) + " ms level " +
                  std::to_string(level) + " for " + std::to_string(needed) + ";";
      }
    }
    PictureTextures().SetLimit(TexturesLimit);
    EXPECT_EQ(late, "");
    for (size_t i = 0; i < images.size(); ++i) {
      EXPECT_LE(drawn[i].back(), c.EndsAtMost[i]) << "picture " << i << ": " << ::testing::PrintToString(drawn[i]);
      EXPECT_TRUE(std::is_sorted(drawn[i].rbegin(), drawn[i].rend())) << ::testing::PrintToString(drawn[i]);
      EXPECT_FALSE(images[i]->LoadErrorShown) << i;
    }
    Leave(rig);
  }
}

// A picture zoomed to its whole size in 400 ms and then held still, its
// frames drawn only while its slide asks for one, as the player draws: the
// zoom still reaches its finest level (the step drawn once the motion had
// ended asked for no frame, so the finest was never asked for: a photo
// zoomed to 1:1 in 1.5 s stayed a level coarser to its slide's end).
TEST_F(kvQivZoomSlow, AZoomWhoseMotionHasEndedStillReachesItsFinestLevel) {
  const std::string body =
      Obj("Image", "a", "ImageName=big.png\r\nFitMode=None\r\n",
          KeyPoint("Time=0\r\nScaleX=10\r\nScaleY=10\r\n") + KeyPoint("Time=400\r\nScaleX=100\r\nScaleY=100\r\n"));
  TQivImage* image = Prepare(*Rig, body, {1024, 1024});
  ASSERT_EQ(image->DrawnLevel(), 2);
  std::vector<int32_t> drawn{image->DrawnLevel()};
  int32_t frames = 0;
  for (double t = 0; t <= 400 + 6 * DecodeMs; t += FrameMs) {
    AdvanceTo(t);
    Rig->Slide->UpdateAtTime(t, true);
    if (Rig->Slide->NeedsRedraw()) {
      Drawer->DrawItemAt(Rig->Slide.get(), Window);
      ++frames;
    }
    Rest();
    if (drawn.back() != image->DrawnLevel()) drawn.push_back(image->DrawnLevel());
  }
  EXPECT_EQ(image->DrawnLevel(), 0) << "levels drawn: " << ::testing::PrintToString(drawn) << " in " << frames
                                    << " frames";
  EXPECT_FALSE(image->LoadErrorShown);
}

// The slide after a zoom, its own picture zoomed in 400 ms and then held
// still, comes in by a transition while the first slide's finest level
// leaves it room for its first frame's level only: its finer level is
// refused. Its frames are drawn only when its slide asks for one, as the
// player draws: while no room comes it asks for none after the refusal,
// and once the first slide has given its textures back it asks for one and
// its zoom reaches its finest level (the retry waited for a frame, and a
// still slide draws none: it stayed at its first frame's level). A picture
// no longer drawn by then (its time on the slide over) asks for that one
// frame only, not for one at every tick.
TEST_F(kvQivZoomSlow, AStillZoomRefusedForRoomIsAskedAgainWhenRoomComes) {
  const struct {
    const char* Case;
    const char* Props;  // of the picture
    bool Drawn;         // when room comes
  } cases[] = {{"drawn", "", true}, {"no longer drawn", "DeltaTime2=8000\r\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    StartAgain();
    PictureTextures().SetLimit(TexturesLimit);
    TSlideRig before(Accessor.get(), &ShowFactory);
    TQivImage* first = Prepare(before);
    const double firstEnd = 4000 + 2 * DecodeMs + 2 * FrameMs;
    for (double t = 0; t <= firstEnd; t += FrameMs) FrameAt(before, t);
    ASSERT_EQ(first->Level, 0);
    TPictureBudget& budget = PictureTextures();
    budget.SetLimit(budget.InUse() + TileTextureBytes(258, 258) * 2);
    TSlideRig next(Accessor.get(), &ShowFactory);
    TQivImage* second = Prepare(
        next,
        Obj("Image", "b", std::string("ImageName=big.png\r\nFitMode=None\r\n") + c.Props,
            KeyPoint("Time=0\r\nScaleX=10\r\nScaleY=10\r\n") + KeyPoint("Time=400\r\nScaleX=100\r\nScaleY=100\r\n")),
        {1024, 1024});
    ASSERT_EQ(second->Level, 2);
    // Frames of the second slide only where it asks for one.
    int32_t frames = 0;
    auto framesUntil = [&](double from, double until) {
      for (double t = from; t < until; t += FrameMs) {
        AdvanceTo(t);
        next.Slide->UpdateAtTime(t, true);
        if (next.Slide->NeedsRedraw()) {
          Drawer->DrawItemAt(next.Slide.get(), Window);
          ++frames;
        }
        Rest();
      }
    };
    // The transition: both drawn, past the end of the second one's motion.
    for (double t = 0; t < 1000; t += FrameMs) {
      AdvanceTo(t);
      DrawAt(before, firstEnd);
      DrawAt(next, t);
    }
    framesUntil(1000, 1000 + 2 * FrameMs);
    ASSERT_EQ(second->Level, 2) << "no room while the first slide holds its level";
    frames = 0;
    framesUntil(1000 + 2 * FrameMs, 1800);
    EXPECT_EQ(frames, 0) << "no room came: no frame";
    // Past the time the second case's picture is drawn until.
    framesUntil(1800, 2200);
    frames = 0;
    Leave(before);
    framesUntil(2200, 2200 + 6 * DecodeMs);
    if (c.Drawn) {
      EXPECT_EQ(second->Level, 0) << frames << " frames";
    } else {
      EXPECT_EQ(second->Level, 2);
      EXPECT_LE(frames, 1);
    }
    EXPECT_FALSE(second->LoadErrorShown);
    Leave(next);
  }
}

// The textures' budget holds the finest level's texture beside the first
// frame's but not beside the next coarser one: the level drawn is never
// given back for a coarser one while the zoom goes in (it was, the first
// frame's level drawn while the finest was made in its room); the finest
// waits for room.
TEST_F(kvQivZoomSlow, TheLevelDrawnNeverBecomesCoarserWhileTheZoomGoesIn) {
  TQivImage* image = Prepare(*Rig);
  ASSERT_EQ(image->DrawnLevel(), 2);
  auto room = [&](int32_t level) { return LevelRoom(image, level); };
  ASSERT_LT(room(2), room(1) / 2) << "the finest does not fit beside the next coarser one alone either";
  TPictureBudget& budget = PictureTextures();
  budget.SetLimit(budget.InUse() + room(0) + room(1) / 2);
  const std::vector<int32_t> drawn = LevelsDrawn(*Rig, image, 4000 + 3 * DecodeMs);
  EXPECT_TRUE(std::is_sorted(drawn.rbegin(), drawn.rend())) << ::testing::PrintToString(drawn);
  EXPECT_LT(drawn.back(), 2) << "a finer level than the first frame's";
  EXPECT_FALSE(image->LoadErrorShown);
}

// The textures' budget holds the finest level's texture beside the next
// coarser one but not beside the first frame's too: the first frame's
// goes and the one drawn stays, so the zoom is never drawn from its first
// frame's level (two steps too coarse) while the finest one is made.
TEST_F(kvQivZoomSlow, AFinestTextureThatFitsOnlyWithoutTheFirstFramesKeepsTheOneDrawn) {
  TQivImage* image = Prepare(*Rig);
  ASSERT_EQ(image->DrawnLevel(), 2);
  auto room = [&](int32_t level) { return LevelRoom(image, level); };
  TPictureBudget& budget = PictureTextures();
  budget.SetLimit(budget.InUse() + room(1) + room(0) - room(2) / 2);
  EXPECT_EQ(LevelsDrawn(*Rig, image, 4000 + 3 * DecodeMs), (std::vector<int32_t>{2, 1, 0}));
}

// As above, and the next slide is made ready (its first frame's texture
// made ahead of its transition) while the step is being made, in room the
// finest had beside the step: the step is not drawn, where it would have
// stayed to the end (the level drawn is not given back while shown), but
// the finest is made in its room.
TEST_F(kvQivZoomSlow, AStepWhoseFinestLostItsRoomMeanwhileIsNotDrawn) {
  TQivImage* image = Prepare(*Rig);
  ASSERT_EQ(image->DrawnLevel(), 2);
  auto room = [&](int32_t level) { return LevelRoom(image, level); };
  TPictureBudget& budget = PictureTextures();
  budget.SetLimit(budget.InUse() + room(1) + room(0) - room(2) / 2);
  TSlideRig next(Accessor.get(), &ShowFactory);
  TQivImage* second = nullptr;
  const std::vector<int32_t> drawn = LevelsDrawn(*Rig, image, 4000 + 3 * DecodeMs, [&] {
    if (!second && image->Zoom.MakesLevel()) second = Prepare(next);
  });
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->LoadErrorShown) << "the next slide's first frame has its texture";
  EXPECT_EQ(drawn, (std::vector<int32_t>{2, 0}));
  EXPECT_FALSE(image->LoadErrorShown);
}

// The same slide built again for the show's next pass, its picture the
// same and so its textures (one for each level): made ready while the
// first copy zooms, its first frame's texture then let go by that zoom,
// and drawn while the zoom's levels leave the budget no room for it (a
// transition's warm-up draw, or the next pass coming in). It is no load
// error (the placeholder stayed for its whole slide): it is drawn from the
// level the device holds, and from its own once the first copy has gone
// (its zoom may take the finest level, made for the first).
TEST_F(kvQivZoomSlow, ACopyOfTheSlideWhoseLevelFindsNoRoomIsDrawnFromALevelHeld) {
  TQivImage* image = Prepare(*Rig);
  ASSERT_EQ(image->DrawnLevel(), 2);
  TSlideRig next(Accessor.get(), &ShowFactory);
  next.Load(ZoomingPicture("a"), 0, 10000);
  next.Slide->UpdateAtTime(0, true);
  auto* copy = dynamic_cast<TQivImage*>(next.Slide->GetChild(0));
  ASSERT_TRUE(copy);
  copy->Picture = image->Picture;
  copy->Zoom.StartLevel();
  copy->DecodeDrawnLevel();
  next.Slide->CreateResources(Drawer.get());
  Zooms.push_back({&next, copy});
  ASSERT_EQ(copy->DrawnLevel(), 2);
  ASSERT_FALSE(copy->LoadErrorShown);
  const std::vector<int32_t> drawn = LevelsDrawn(*Rig, image, 4000 + 3 * DecodeMs);
  ASSERT_EQ(drawn, (std::vector<int32_t>{2, 1, 0}));
  // The device textures of the picture's level, where it holds them.
  auto tilesOf = [&](int32_t level) {
    std::set<T3DTexture*> tiles;
    TTexKey key;
    key.Level = level;
    key.Premultiplied = image->DrawsPremultiplied();
    // The copy's zoom drawn from a part of the level.
    if (copy->Zoom.PartDrawn && level == copy->Zoom.PartLevel) key.Part = copy->Zoom.Part;
    TTexStore* store = GetTexStore(image->Picture.get(), false);
    TTexItem* item = store ? store->Find(Drawer->TextureSource->Manager.get(), key) : nullptr;
    if (item && item->Texture)
      for (const TRef<TTextureTile>& tile : item->Texture->Tiles) tiles.insert(tile->DeviceTexture.get());
    return tiles;
  };
  auto drawnFrom = [&](double t) {
    AdvanceTo(t);
    Engine->Draws.clear();
    DrawAt(next, t);
    std::set<T3DTexture*> textures;
    for (const TRecDraw& draw : Engine->Draws) textures.insert(draw.Textures.begin(), draw.Textures.end());
    for (int32_t level = 0; level <= 4; ++level) {
      const std::set<T3DTexture*> tiles = tilesOf(level);
      if (!tiles.empty() && std::includes(textures.begin(), textures.end(), tiles.begin(), tiles.end())) return level;
    }
    return -1;
  };
  DropIdleTiles();
  TPictureBudget& budget = PictureTextures();
  budget.SetLimit(budget.InUse() + LevelRoom(image, 2) / 2);
  EXPECT_EQ(drawnFrom(0), 0) << "the level the first copy holds";
  EXPECT_FALSE(copy->LoadErrorShown);
  EXPECT_EQ(copy->Picture, image->Picture);
  Leave(*Rig);
  // The level it draws from is known once drawn.
  const int32_t drawnAfter = drawnFrom(FrameMs);
  EXPECT_EQ(drawnAfter, copy->DrawnLevel()) << "its own, once the first copy gave its levels back";
  EXPECT_FALSE(copy->LoadErrorShown);
}

// What of a picture its key frames show, and the part of a level made for
// it. A 1024 x 1024 picture drawn at four times its size in the middle of
// the 1920 x 1080 slide shows 480 x 270 of it; zooming in, it shows the
// most at the start of a span; moved right by half the slide's half width,
// 120 columns more on its left by the end. The part is the level's pixels
// shown, 64 more on each side, out to a grid of 256; none where it would
// take over three quarters of the level (the whole level is made). Turned
// a tenth of a right angle, it shows the bounds of the view turned back onto
// it (a turned picture was given all of it, and its zoom whole levels).
TEST_F(kvQivZoomSlow, APartOfALevelCoversWhatItsKeyFramesShow) {
  const std::string zoomIn = "Time=0\r\nScaleX=100\r\nScaleY=100\r\n";
  const std::string big = "Time=0\r\nScaleX=400\r\nScaleY=400\r\n";
  const std::string zoomed = "Time=4000\r\nScaleX=400\r\nScaleY=400\r\n";
  const std::string panned = "Time=4000\r\nScaleX=400\r\nScaleY=400\r\nPosition=50,0\r\n";
  const std::string turned = "Time=4000\r\nScaleX=400\r\nScaleY=400\r\nAngle=10\r\n";
  const struct {
    const char* Name;
    std::string First, Last;
    double From, To;
    TFloatRect Seen;
    int32_t Level;
    TRect Part;
  } cases[] = {
      {"zoomed in", zoomIn, zoomed, 4000, 4000, {272, 377, 752, 647}, 0, {0, 256, 1024, 768}},
      {"zooming in", zoomIn, zoomed, 3000, 4000, {216.6f, 345.8f, 807.4f, 678.2f}, 0, {0, 256, 1024, 768}},
      {"half of it at level 1", zoomIn, zoomed, 4000, 4000, {272, 377, 752, 647}, 1, {}},
      {"most of it", zoomIn, zoomed, 0, 4000, {0, 0, 1024, 1024}, 0, {}},
      {"panned", big, panned, 0, 4000, {152, 377, 752, 647}, 0, {0, 256, 1024, 768}},
      {"panning", big, panned, 1000, 3000, {182, 377, 722, 647}, 0, {0, 256, 1024, 768}},
      {"turned", zoomIn, turned, 4000, 4000, {252.2f, 337.4f, 771.8f, 686.6f}, 0, {0, 256, 1024, 768}},
  };
  for (const auto& c : cases) {
    StartAgain();
    TSlideRig rig(Accessor.get(), &ShowFactory);
    TQivImage* image =
        Prepare(rig, Obj("Image", "a", "ImageName=big.png\r\nFitMode=None\r\n", KeyPoint(c.First) + KeyPoint(c.Last)),
                {1024, 1024});
    const TFloatRect seen = image->Zoom.SeenUntil(c.From, c.To);
    EXPECT_NEAR(seen.Left, c.Seen.Left, 1) << c.Name;
    EXPECT_NEAR(seen.Top, c.Seen.Top, 1) << c.Name;
    EXPECT_NEAR(seen.Right, c.Seen.Right, 1) << c.Name;
    EXPECT_NEAR(seen.Bottom, c.Seen.Bottom, 1) << c.Name;
    EXPECT_EQ(image->Zoom.PartOf(c.Level, seen), c.Part) << c.Name;
    StartAgain();
  }
}

// A zoom's first part, its time not known yet, covers the frames from
// ZoomFirstPartLeadMs on (a part of a large JPEG takes half a second to a
// second on two cores) where that makes it at most a quarter larger than
// covering those from the look-ahead on: a panorama zoomed in from its
// fitted width and then panned, the pan widening the part either way (its
// part covered only the frames from 1.5 s, came at 0.9 s and waited 0.4 s
// for the frames to narrow to it), but not a photo zooming in from a fifth
// of its size, whose frames show much more of it at 0.75 s than at 1.5 s
// (its part, 4096 x 2560 in place of 2560 x 1536, came a second later).
TEST_F(kvQivZoomSlow, AZoomsFirstPartCoversTheFramesFromWhenItMayCome) {
  WriteBlack("panorama.png", 8160, 544);
  WriteBlack("square.png", 4096, 4096);
  const struct {
    const char* Name;
    std::string Body;
    TPoint Size;
    int32_t Level;
    TRect Part;
    bool CoversFromTheLead;
  } cases[] = {
      {"a panorama",
       Obj("Image", "a", "ImageName=panorama.png\r\nFitMode=None\r\n",
           KeyPoint("Time=0\r\nScaleX=23.5\r\nScaleY=23.5\r\n") +
               KeyPoint("Time=3000\r\nScaleX=100\r\nScaleY=100\r\n") +
               KeyPoint("Time=7000\r\nScaleX=100\r\nScaleY=100\r\nPosition=400,0\r\n")),
       {8160, 544},
       0,
       {1536, 0, 6656, 544},
       true},
      {"a photo from a fifth of its size",
       Obj("Image", "a", "ImageName=square.png\r\nFitMode=None\r\n",
           KeyPoint("Time=0\r\nScaleX=20\r\nScaleY=20\r\n") + KeyPoint("Time=4000\r\nScaleX=200\r\nScaleY=200\r\n")),
       {4096, 4096},
       0,
       {768, 1280, 3328, 2816},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StartAgain();
    TSlideRig rig(Accessor.get(), &ShowFactory);
    TQivImage* image = Prepare(rig, c.Body, c.Size);
    FrameAt(rig, 0);
    ASSERT_TRUE(image->Zoom.Job) << "a finer level asked for at once";
    EXPECT_EQ(image->Zoom.Job->Level, c.Level);
    const TRect part = image->Zoom.Job->Part;
    EXPECT_EQ(part, c.Part);
    const double s = std::ldexp(1.0, -image->Zoom.Job->Level);
    const TFloatRect seen = image->Zoom.SeenUntil(TQivZoom::FirstPartLeadMs, TQivZoom::FirstPartLeadMs);
    EXPECT_EQ(part.Left <= seen.Left * s && part.Top <= seen.Top * s && part.Right >= seen.Right * s &&
                  part.Bottom >= seen.Bottom * s,
              c.CoversFromTheLead);
    Leave(rig);
  }
}

// A panorama zoomed to 1:1 and then panned along: each part of its finest
// level is made ahead of the frames, and the part drawn stays until the
// frame shows the picture only within the next one, which is then handed
// over, the log saying so. The first part's read shares its cores and takes
// long, so that the next, covering the frames from as long on, comes before
// they reach it: there the part drawn was let go at once, and the frames
// until then were drawn from the whole coarse level.
TEST_F(kvQivZoomSlow, APanDrawsEachPartUntilTheNextIsDrawn) {
  WriteBlack("panorama.png", 8160, 1632);
  TCapturedLog log;
  TSlideRig rig(Accessor.get(), &ShowFactory);
  FirstPartMs = 2500;
  TQivImage* image = Prepare(
      rig,
      Obj("Image", "a", "ImageName=panorama.png\r\nFitMode=None\r\n",
          KeyPoint("Time=0\r\nScaleX=23.5\r\nScaleY=23.5\r\n") + KeyPoint("Time=3000\r\nScaleX=100\r\nScaleY=100\r\n") +
              KeyPoint("Time=9000\r\nScaleX=100\r\nScaleY=100\r\nPosition=320,0\r\n")),
      {8160, 1632});
  std::set<int32_t> parts;  // where each part drawn begins
  int32_t partBefore = -1;  // the level of the part the frame before was drawn from
  for (double t = 0; t <= 9000; t += FrameMs) {
    FrameAt(rig, t);
    if (partBefore >= 0) {
      EXPECT_LE(image->DrawnLevel(), partBefore) << "at " << t << " ms";
    }
    partBefore = image->Zoom.PartDrawn ? image->Zoom.PartLevel : -1;
    if (image->Zoom.PartDrawn && image->Zoom.PartLevel == 0) parts.insert(image->Zoom.Part.Left);
  }
  EXPECT_EQ(image->DrawnLevel(), 0);
  EXPECT_GE(parts.size(), 2u) << "the pan went on to a part further on";
  EXPECT_EQ(log.With("handed over from its part of").size(), parts.size() - 1) << "each hand-over said";
}

// A zoom to four times the picture's size whose finest level's texture does
// not fit in the textures' budget beside the level before it, where the
// part of it its frames show does: that part is made, its texture charged
// by its own size, and the picture drawn from it once the frame shows no
// more of the picture than it (the whole finest never fitted, and the zoom
// stayed a level coarse to its end), upright or turned (a turned picture
// got no part). The slide leaving the view lets the part's texture go, with
// the level under it.
TEST_F(kvQivZoomSlow, AZoomIsDrawnFromThePartOfItsFinestLevelThatItsFramesShow) {
  for (const std::string turned : {"", "Angle=10\r\n"}) {
    SCOPED_TRACE(turned.empty() ? "upright" : "turned");
    StartAgain();
    TSlideRig rig(Accessor.get(), &ShowFactory);
    TQivImage* image = Prepare(rig,
                               Obj("Image", "a", "ImageName=big.png\r\nFitMode=None\r\n",
                                   KeyPoint("Time=0\r\nScaleX=10\r\nScaleY=10\r\n" + turned) +
                                       KeyPoint("Time=4000\r\nScaleX=400\r\nScaleY=400\r\n" + turned)),
                               {1024, 1024});
    ASSERT_EQ(image->Level, 2);
    TPictureBudget& budget = PictureTextures();
    // What the textures take (the pools' idle tiles counted free).
    auto used = [&] { return budget.GetLimit() - Drawer->TextureRoomLeft(); };
    DropIdleTiles();
    // Level 1 beside level 2, then 60 % of level 0 beside level 1.
    budget.SetLimit(used() + LevelRoom(image, 1) + std::max(LevelRoom(image, 2), LevelRoom(image, 0) * 3 / 5));
    TImageDrawParams part;
    for (double t = 0; t <= 4000 + 4 * DecodeMs; t += FrameMs) {
      FrameAt(rig, t);
      if (image->Zoom.PartDrawn) {
        part.Level = image->Zoom.PartLevel;
        part.Part = image->Zoom.Part;
      }
    }
    EXPECT_EQ(image->Level, 1) << "the whole finest level does not fit";
    EXPECT_EQ(image->Zoom.PartLevel, 0);
    EXPECT_TRUE(image->Zoom.PartDrawn) << "drawn from the part at the end";
    ASSERT_FALSE(part.Part.IsEmpty());
    // What shows at the end lies within it.
    const TFloatRect seen = image->Zoom.SeenUntil(4000, 4000);
    EXPECT_TRUE(part.Part.Left <= seen.Left && part.Part.Top <= seen.Top && part.Part.Right >= seen.Right &&
                part.Part.Bottom >= seen.Bottom);
    TTexStore* store = GetTexStore(image->Picture.get(), false);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->ItemCount(), 2) << "level 1 and the part";
    const int64_t drawn = used();
    Leave(rig);
    EXPECT_EQ(store->ItemCount(), 0);
    EXPECT_EQ(drawn - used(), LevelRoom(image, 1) + Drawer->TextureRoom(image->Picture.get(), part))
        << "the part's texture was charged by its own size, and goes";
    EXPECT_FALSE(image->LoadErrorShown);
    budget.SetLimit(TexturesLimit);
  }
}

// A zoom whose level is read for seconds (a progressive JPEG's first read
// of every scan) is drawn meanwhile from an approximate picture of that
// level, read first in a small part of the time (the file's first scans),
// a texture of its own: drawn from the first frame after it, never before
// the level drawn from its first frame, and given up for the level as soon
// as that is drawn; the zoom goes on to its whole picture and keeps no
// texture of it. A slide that leaves while it is drawn lets it go.
TEST_F(kvQivZoomSlow, ALevelReadForSecondsIsDrawnFromAnApproximatePictureMeanwhile) {
  for (bool leaves : {false, true}) {
    SCOPED_TRACE(leaves ? "the slide leaves" : "the zoom goes on");
    StartAgain();
    TSlideRig rig(Accessor.get(), &ShowFactory);
    TQivImage* image = Prepare(rig);
    ASSERT_EQ(image->DrawnLevel(), 2);
    auto* store = dynamic_cast<TStandInLevelStore*>(image->Picture->Store.get());
    ASSERT_TRUE(store);
    store->ReadEarly(1, [this, image](TPoint) { Clock.Decode(image, DecodeMs / 20); });
    // Per frame: the level drawn, and whether from the approximate picture.
    std::vector<std::pair<int32_t, bool>> drawn;
    for (double t = 0; t <= 4000 + 3 * DecodeMs; t += FrameMs) {
      FrameAt(rig, t);
      const std::pair<int32_t, bool> now{image->DrawnLevel(), image->Zoom.PartApproximate && image->Zoom.PartDrawn};
      if (drawn.empty() || drawn.back() != now) drawn.push_back(now);
      if (leaves && now.second) break;
    }
    EXPECT_TRUE(store->EarlyRead.load());
    const auto early = std::find(drawn.begin(), drawn.end(), std::pair<int32_t, bool>{1, true});
    ASSERT_NE(early, drawn.end()) << "drawn from the approximate level";
    EXPECT_TRUE(std::all_of(drawn.begin(), early, [](const auto& d) { return d.first == 2 && !d.second; }))
        << "nothing finer before it";
    TTexStore* textures = GetTexStore(image->Picture.get(), false);
    ASSERT_NE(textures, nullptr);
    // The levels of the picture's textures (-1 for a part's).
    auto levelsHeld = [textures] {
      std::vector<int32_t> levels;
      for (const TRef<TTexItem>& bucket : textures->Buckets)
        for (TTexItem* item = bucket.get(); item; item = item->Next.get())
          levels.push_back(item->Key.Part.IsEmpty() ? item->Key.Level : -1);
      return levels;
    };
    if (leaves) {
      Leave(rig);
      Rest();
      EXPECT_EQ(levelsHeld(), std::vector<int32_t>{2}) << "the first frame's level alone, as the slide's";
      continue;
    }
    ASSERT_NE(early + 1, drawn.end());
    EXPECT_FALSE(early[1].second) << "then the level read";
    EXPECT_LE(early[1].first, 1);
    EXPECT_EQ(drawn.back(), (std::pair<int32_t, bool>{0, false})) << "its zoom reached the whole picture";
    EXPECT_EQ(levelsHeld(), std::vector<int32_t>{0}) << "the whole picture's alone";
    EXPECT_FALSE(image->LoadErrorShown);
  }
}

// A part made as its slide leaves the view, before a frame took it: its
// texture goes, once, with the slide (it was let go by the whole level's
// key, the part's texture kept for as long as the picture lived).
TEST_F(kvQivZoomSlow, APartMadeAsItsSlideLeavesGoesWithTheSlide) {
  TQivImage* image = Prepare(
      *Rig,
      Obj("Image", "a", "ImageName=big.png\r\nFitMode=None\r\n",
          KeyPoint("Time=0\r\nScaleX=10\r\nScaleY=10\r\n") + KeyPoint("Time=4000\r\nScaleX=400\r\nScaleY=400\r\n")),
      {1024, 1024});
  // As above: the whole finest level does not fit, its part does.
  TPictureBudget& budget = PictureTextures();
  budget.SetLimit(budget.GetLimit() - Drawer->TextureRoomLeft() + LevelRoom(image, 1) +
                  std::max(LevelRoom(image, 2), LevelRoom(image, 0) * 3 / 5));
  TRef<TZoomLevelJob> made;
  for (double t = 0; t <= 4000 + 4 * DecodeMs; t += FrameMs) {
    AdvanceTo(t);
    if (image->Zoom.Job && image->Zoom.Job->Outcome.load() == TZoomOutcome::Made && !image->Zoom.Job->Part.IsEmpty()) {
      made = image->Zoom.Job;
      break;
    }
    DrawAt(*Rig, t);
  }
  ASSERT_TRUE(made) << "a part made";
  TTexKey key;
  key.Level = made->Level;
  key.Premultiplied = image->DrawsPremultiplied();
  key.Part = made->Part;
  TTexStore* store = GetTexStore(image->Picture.get(), false);
  ASSERT_NE(store, nullptr);
  ASSERT_NE(store->Find(Drawer->TextureSource->Manager.get(), key), nullptr);
  Leave(*Rig);
  EXPECT_EQ(store->Find(Drawer->TextureSource->Manager.get(), key), nullptr);
  EXPECT_TRUE(made->Released.load()) << "let go by one side";
  EXPECT_EQ(store->ItemCount(), 0);
}

}  // namespace
