// The video object on a slide: keys, time mapping, shared wrappers, clips,
// placeholders, readiness and the frames it draws.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "imaging/PictureBudget.h"
#include "media/QivVideoObject.h"
#include "render3d/DrawManager3D3.h"
#include "render3d/YUVImage.h"
#include "show/container/kvQivLoader2.h"
#include "tests/media/FakeFrameSource.h"
#include "tests/media/GifTestWriter.h"
#include "tests/media/MediaTestFiles.h"
#include "tests/media/MemoryYUV.h"
#include "tests/render3d/Render3DTestUtils.h"
#include "tests/show/model/QivObjectTestUtils.h"
#include "tests/support/FunctionItem.h"
#include "tests/support/TempFolder.h"

namespace {

std::string Path(const std::string& fixture) { return UnicodeToUtf8(SystemPathOf(MediaFixture(fixture))); }

std::string VideoObj(const std::string& guid, const std::string& keys) { return Obj("Video", guid, keys); }

// Waits (at most 10 s) until the video has its frame for t: Preload only
// asks the extractor's worker for it.
bool WaitUntilReady(TQivVideo* video, T3DDrawer* drawer, double t) {
  for (int32_t i = 0; i < 10000; ++i) {
    if (video->GetPreloadState(drawer, t) != psNotReady) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A slide of videos whose project sections come from a text; frame images
// live in memory unless a drawer makes them.
class TVideoRig : public TSlideRig {
 public:
  explicit TVideoRig(const std::string& project = "", TFileAccessor* accessor = nullptr)
      : TSlideRig(accessor, ObjectKindFactory) {
    Project = LoadIni(project.empty() ? "[Main]\r\nx=1\r\n" : project);
    Host->SectionLookup = [this](const UnicodeString& name) { return Project->FindSection(name); };
  }
  void LoadVideos(const std::string& body, int32_t slideIndex = 0, double begin = 0, bool memoryImages = true) {
    Slide->SlideIndex = slideIndex;
    Load(body, begin, begin + 10000);
    if (memoryImages)
      for (int32_t i = 0; i < Slide->GetChildCount(); ++i)
        if (TQivVideo* v = Video(i))
          v->SetImageMaker([](int32_t w, int32_t h, bool bgra) -> TRef<TYUVImage> {
            auto image = New<TMemoryYUV>(w, h, true);
            image->IsBGRA = bgra;
            return image;
          });
  }
  TQivVideo* Video(int32_t index) const { return dynamic_cast<TQivVideo*>(Slide->GetChild(index)); }

  TRef<TIniFile> Project;
};

TEST(QivVideoObjectPlay, VideoTimeFollowsTheObjectTime) {
  TVideoRig rig;
  rig.LoadVideos(
      VideoObj("a", "FileName=" + Path("index.mp4") +
                        "\r\nStartQIVTime=500\r\nFPSMultiplier=2\r\nDuration=800\r\nStartVideoTime=100\r\n") +
      VideoObj("b", "FileName=" + Path("index.mp4") + "\r\nDuration=1000\r\nDeltaTime1=1000\r\n"));
  TQivVideo* video = rig.Video(0);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->GetWrapper()->OpenState, vosOpen);
  struct {
    double Time, Video;
  } cases[] = {{0, 100}, {499, 100}, {500, 100}, {700, 500}, {900, 900}, {901, 900}, {5000, 900}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(video->VideoTimeAt(c.Time), c.Video) << c.Time;
  // Before the visibility window opens the first frame of the portion shows.
  TQivVideo* late = rig.Video(1);
  EXPECT_DOUBLE_EQ(late->VideoTimeAt(999), 0);
  EXPECT_DOUBLE_EQ(late->VideoTimeAt(1250), 1000);
  EXPECT_NE(video->GetWrapper(), late->GetWrapper());
}

TEST(QivVideoObjectPlay, KeysAreLimitedToTheVideo) {
  struct {
    std::string Keys;
    double Duration, Start;
  } cases[] = {
      {"", 0, 0},                      // no Duration: placeholder only
      {"Duration=5000\r\n", 2000, 0},  // longer than the video: all of it
      {"Duration=-1\r\n", 2000, 0},
      {"Duration=1500\r\nStartVideoTime=3000\r\n", 1500, 0},  // past the end: from the start
      {"Duration=1500\r\nStartVideoTime=-5\r\n", 1500, 0},
      {"Duration=1500\r\nStartVideoTime=400\r\n", 1500, 400},
  };
  for (const auto& c : cases) {
    TVideoRig rig;
    rig.LoadVideos(VideoObj("a", "FileName=" + Path("index.mp4") + "\r\n" + c.Keys));
    EXPECT_DOUBLE_EQ(rig.Video(0)->GetDuration(), c.Duration) << c.Keys;
    EXPECT_DOUBLE_EQ(rig.Video(0)->GetStartVideoTime(), c.Start) << c.Keys;
  }
}

TEST(QivVideoObjectPlay, LayoutKeys) {
  TVideoRig rig;
  rig.LoadVideos(
      VideoObj("a", "FileName=" + Path("rotated-90.mp4") +
                        "\r\nDuration=1000\r\nAutoRotate=1\r\nEnableCrop=1\r\nCropRect=10,20,30,40\r\n"
                        "DeinterlaceType=bobeven\r\nChromaEnable=1\r\nChromakey=0.5,0.25,0.75\r\nChromaDelta=0.1\r\n") +
      VideoObj("b", "FileName=" + Path("wide.mpg") + "\r\nDuration=1000\r\nDeinterlaceType=Sideways\r\n"));
  TQivVideo* rotated = rig.Video(0);
  // Margins seen on screen, applied to the frame as it is stored.
  EXPECT_EQ(rotated->BorderParams.CropLeft, 20);
  EXPECT_EQ(rotated->BorderParams.CropTop, 30);
  EXPECT_EQ(rotated->BorderParams.CropRight, 40);
  EXPECT_EQ(rotated->BorderParams.CropBottom, 10);
  EXPECT_EQ(rotated->DeinterlaceType, dtBobEven);
  EXPECT_TRUE(rotated->ChromaKey.Enable);
  EXPECT_EQ(rotated->ChromaKey.Key[2], 0.75f);
  TQivVideo* wide = rig.Video(1);
  EXPECT_EQ(wide->DeinterlaceType, dtAuto);
  EXPECT_NEAR(wide->PixelAspect, 576 * 1.777778 / 720, 1e-6);
  EXPECT_NEAR(wide->SourceSize.Width, 720 * wide->PixelAspect, 0.01);
  EXPECT_EQ(wide->SourceSize.Height, 576);
}

TEST(QivVideoObjectPlay, MissingAndUnreadableFilesShowTheirPlaceholder) {
  TTempFolder folder;
  std::ofstream(folder.HostPath() / "junk.mp4") << std::string(4000, 'x');
  TVideoRig rig;
  rig.LoadVideos(VideoObj("a", "FileName=C:\\nowhere\\gone.mp4\r\nDuration=1000\r\n") +
                 VideoObj("b", "FileName=" + UnicodeToUtf8(folder / u"junk.mp4") + "\r\nDuration=1000\r\n"));
  EXPECT_EQ(rig.Video(0)->GetWrapper()->OpenState, vosNoStream);
  EXPECT_EQ(rig.Video(1)->GetWrapper()->OpenState, vosNoSource);
  for (int32_t i = 0; i < 2; ++i) {
    TQivVideo* video = rig.Video(i);
    EXPECT_FALSE(video->GetWrapper()->GetExtractor());
    ASSERT_TRUE(video->GetPlaceholder());
    TPoint size = video->GetPlaceholder()->Info.Size;
    EXPECT_EQ(video->SourceSize.Width, size.X);
    // Nothing to wait for: a slide with a missing video still plays.
    EXPECT_EQ(video->GetPreloadState(nullptr, 100), psReady);
  }
}

// The files stored in a show file, by the names the show gives them.
class TStoredFiles : public TFileSource {
 public:
  TRef<TStream> OpenFile(const UnicodeString& name) override {
    auto found = Entries.find(name);
    return found == Entries.end() ? nullptr : MemoryStreamOf(found->second);
  }
  std::map<UnicodeString, std::vector<uint8_t>> Entries;
};

// A show file keeps its clips; the user's folder beside it holds a copy of
// the same name (here a damaged one). The stored clip plays; the disk copy
// only when the object asks for the disk.
TEST(QivVideoObjectPlay, StoredClipsOpenByTheirStoredName) {
  TTempFolder folder;
  std::ofstream(folder.HostPath() / "clip.mp4") << std::string(4000, 'x');
  auto files = New<TStoredFiles>();
  files->Entries[u"clip.mp4"] = ReadMediaFixture("index.mp4");
  files->Entries[u"anim.gif"] = MakeGif(4, 4, {{0, 0, 0}, {255, 0, 0}}, {FlatGifFrame(0, 0, 4, 4, 1, 10)}, 0);
  auto accessor = New<TFileAccessor>(files.get());
  accessor->BaseFolder = folder.Path();
  const std::string tracks =
      "[Main]\r\nx=1\r\n[Times]\r\nopt_slidescount=1\r\n[Tracks]\r\n"
      "object c:VideoClip\r\nClipGUID=clip1\r\nFileName=clip.mp4\r\nDuration=1000\r\nend\r\n";
  TVideoRig rig(tracks, accessor.get());
  rig.LoadVideos(VideoObj("a", "FileName=clip.mp4\r\nDuration=1000\r\n") + VideoObj("b", "ClipGUID=clip1\r\n") +
                 VideoObj("c", "FileName=anim.gif\r\nDuration=1000\r\n") +
                 VideoObj("d", "FileName=clip.mp4\r\nLoadFromDisk=1\r\nDuration=1000\r\n") +
                 VideoObj("e", "FileName=gone.mp4\r\nDuration=1000\r\n"));
  const uint8_t states[] = {vosOpen, vosOpen, vosOpen, vosNoSource, vosNoStream};
  for (int32_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(rig.Video(i) && rig.Video(i)->GetWrapper()) << i;
    EXPECT_EQ(rig.Video(i)->GetWrapper()->OpenState, states[i]) << i;
    EXPECT_EQ(rig.Video(i)->GetPlaceholder() != nullptr, states[i] != vosOpen) << i;
  }
  EXPECT_EQ(rig.Video(0)->GetWrapper()->GetParams()->Width, 160);
}

// A playlist stored as a clip names files and addresses for FFmpeg to
// fetch; the player reads only the show's own data, so the slide shows the
// clip's placeholder (the host's tests watch that nothing was reached).
TEST(QivVideoObjectPlay, PlaylistsStoredAsClipsShowTheirPlaceholder) {
  const std::string clip = Path("clip.mp4");
  auto files = New<TStoredFiles>();
  auto store = [&](const char16_t* name, const std::string& text) {
    files->Entries[name].assign(text.begin(), text.end());
  };
  store(u"clip.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + clip + "\n#EXT-X-ENDLIST\n");
  store(u"clip.ffconcat", "ffconcat version 1.0\nfile " + clip + "\n");
  auto accessor = New<TFileAccessor>(files.get());
  TVideoRig rig("", accessor.get());
  rig.LoadVideos(VideoObj("a", "FileName=clip.m3u8\r\nDuration=1000\r\n") +
                 VideoObj("b", "FileName=clip.ffconcat\r\nDuration=1000\r\n"));
  for (int32_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(rig.Video(i) && rig.Video(i)->GetWrapper()) << i;
    EXPECT_EQ(rig.Video(i)->GetWrapper()->OpenState, vosNoSource) << i;
    EXPECT_TRUE(rig.Video(i)->GetPlaceholder()) << i;
  }
}

TEST(QivVideoObjectPlay, ObjectsOfOneClipOnOneSlideShareAWrapper) {
  const std::string tracks = "[Main]\r\nx=1\r\n[Times]\r\nopt_slidescount=3\r\nopt_synchpos2=4000\r\n[Tracks]\r\n" +
                             std::string("object c:VideoClip\r\nClipGUID=clip1\r\nFileName=") + Path("index.mp4") +
                             "\r\nDuration=1000\r\nStartVideoTime=200\r\nStartSlideIdx=2\r\nend\r\n";
  TVideoRig rig(tracks);
  rig.LoadVideos(VideoObj("a", "ClipGUID=clip1\r\nDuration=99\r\n") + VideoObj("b", "ClipGUID=clip1\r\n") +
                     VideoObj("c", "ClipGUID=nothing\r\nFileName=" + Path("index.mp4") + "\r\nDuration=300\r\n"),
                 2, 5000);
  TQivVideo* a = rig.Video(0);
  ASSERT_TRUE(a->GetClip());
  EXPECT_EQ(a->GetWrapper(), rig.Video(1)->GetWrapper());
  EXPECT_EQ(a->GetWrapper()->Clips.size(), 1u);
  // The clip's values rule; it started on an earlier slide (at 4000 ms), so
  // 1000 ms of it have passed when this slide (5000 ms) begins.
  EXPECT_DOUBLE_EQ(a->GetDuration(), 1000);
  EXPECT_DOUBLE_EQ(a->Duration, 99);
  EXPECT_DOUBLE_EQ(a->VideoTimeAt(0), 1200);
  EXPECT_DOUBLE_EQ(a->VideoTimeAt(-500), 200);
  // A GUID naming no clip is dropped: the object plays its own file.
  TQivVideo* c = rig.Video(2);
  EXPECT_TRUE(c->KeyGuid.empty());
  EXPECT_FALSE(c->GetClip());
  EXPECT_DOUBLE_EQ(c->GetDuration(), 300);
  EXPECT_NE(c->GetWrapper(), a->GetWrapper());

  // The same clip on another slide has a wrapper of its own.
  TRef<TQivSlide> next = New<TQivSlide>(rig.Host.get(), 0, nullptr);
  next->SetSourceSize(1920, 1080);
  next->SlideIndex = 3;
  TRef<TIniFile> nextFile = LoadIni("object Container:Root\r\n" + VideoObj("d", "ClipGUID=clip1\r\n") + "end\r\n");
  next->RootProps->Load(nextFile->FirstObject(), TSlideTimes{10000, 0, 0});
  next->BuildChildren();
  auto* d = dynamic_cast<TQivVideo*>(next->GetChild(0));
  ASSERT_TRUE(d);
  EXPECT_NE(d->GetWrapper(), a->GetWrapper());
  EXPECT_EQ(rig.Host->Extractors.size(), 3u);

  // Clip changes are written back, limited to the file.
  TVideoClip2* clip = a->GetClip();
  clip->SetStartVideoTime(5000);
  EXPECT_EQ(clip->StartVideoTime, 0);
  TIniObject* block = FindVideoClip(rig.Project->FindSection(u"Tracks"), u"clip1");
  EXPECT_EQ(TIniItem::GetFloat(block->FindKey(u"StartVideoTime"), -1), 0);
}

TEST(QivVideoObjectPlay, WrappersLeaveTheHostWithTheirLastObject) {
  TVideoRig rig;
  rig.LoadVideos(VideoObj("a", "FileName=" + Path("index.mp4") + "\r\nDuration=1000\r\n"));
  EXPECT_EQ(rig.Host->Extractors.size(), 1u);
  rig.Slide.reset();
  EXPECT_EQ(rig.Host->Extractors.size(), 0u);
}

TEST(QivVideoObjectPlay, KindAndMediaLookup) {
  TVideoRig rig;
  rig.LoadVideos(Obj("Box", "x", "", VideoObj("a", "FileName=" + Path("index.mp4") + "\r\nImageIndex=3\r\n")));
  UnicodeString name;
  TPoint size{};
  TQivObject* found = MainImageFinder(rig.Slide.get(), name, size);
  ASSERT_TRUE(dynamic_cast<TQivVideo*>(found));
  EXPECT_EQ(name, SystemPathOf(MediaFixture("index.mp4")));
  EXPECT_EQ(size, (TPoint{160, 120}));
}

// Frames on the recording back-end.
class QivVideoObjectDrawing : public Render3DTest {
 protected:
  void SetUp() override {
    Render3DTest::SetUp();
    MakeScreen();
    Drawer = New<T3DDrawer>(Screen.get());
    Drawer->CreateShaders();
  }
  void TearDown() override {
    TQivVideoExtractor::ReleaseStoppedImages(true);
    Drawer.reset();
    Render3DTest::TearDown();
  }
  // Draws the video's content as a shown frame's draw does, once its
  // frame for the time has come (as a captured frame waits for it).
  void DrawExactFrame(TQivVideo* video) {
    video->GetWrapper()->RequestFrame(video->CurrentVideoTime(), true);
    video->DrawContent(Drawer.get());
  }
  TRef<T3DDrawer> Drawer;
};

TEST_F(QivVideoObjectDrawing, DrawsTheFrameOfTheVideoTime) {
  TVideoRig rig;
  rig.LoadVideos(VideoObj("a", "FileName=" + Path("index.mp4") + "\r\nDuration=2000\r\n"), 0, 0, false);
  TQivVideo* video = rig.Video(0);
  TQivVideoExtractor* extractor = video->GetWrapper()->GetExtractor();
  ASSERT_TRUE(extractor);
  for (double t : {0.0, 40.0, 400.0, 1000.0, 120.0, 1990.0}) {
    video->Preload(Drawer.get(), t);
    EXPECT_TRUE(WaitUntilReady(video, Drawer.get(), t)) << t;
    rig.Slide->UpdateAtTime(t, true);
    DrawExactFrame(video);
    ASSERT_TRUE(video->GetHeldFrame().Image) << t;
    EXPECT_EQ(video->GetHeldFrame().Held, extractor->FrameAtTime(t)) << t;
    // The planes (Y, and U and V interleaved) are converted although the
    // object has no colour key frames of its own: on an sRGB display by the
    // stream's matrix (BT.601, limited range), without the tables.
    ASSERT_FALSE(Engine->Draws.empty());
    const TRecDraw& draw = Engine->Draws.back();
    EXPECT_EQ(draw.Textures.size(), 2u) << t;
    EXPECT_EQ(draw.Shader, Drawer->Shaders[csVideoMatrix]->DeviceShader.get()) << t;
    EXPECT_FALSE(draw.Stages[3] || draw.Stages[4]) << t;
    const TYuvFactors bt601 = YuvFactorsOf({});
    EXPECT_FLOAT_EQ(draw.Constants[6][0], bt601.RV) << t;
    EXPECT_FLOAT_EQ(draw.Constants[5][1], bt601.YOffset) << t;
    video->PrepareFrame();
    EXPECT_FALSE(video->GetHeldFrame().Image);
    EXPECT_EQ(video->GetWrapper()->Borrows, 0);
  }
  // Once the last frame of the portion came due, the log tells what was
  // shown: frames 0, 1, 10, 25, back to 3, then 49 (the ones between two
  // draws were due too, and missed), none late; the largest step of the
  // clip's time between new frames was from frame 3 to 49, the step back
  // to frame 3 being none.
  EXPECT_TRUE(
      Logged("Video index.mp4: 73 frames due, 6 shown, 0 draws of another frame, 0 shown late, at most "
             "1870 ms of the clip between new frames (a frame lasts 40 ms)"));
}

// The engine steps at the display's pace: a clip asks to be drawn again
// only when a new frame of it comes due (at 25 frames per second, frame 1
// from 20 ms on, frame 2 from 60 ms on), not at the steps between. Played
// at 60 steps a second with every frame waited for (a decoder that keeps
// up), it shows each frame on time, at most two steps (50 ms) apart.
TEST_F(QivVideoObjectDrawing, RedrawsWhenANewFrameComesDue) {
  TVideoRig rig;
  rig.LoadVideos(VideoObj("a", "FileName=" + Path("index.mp4") + "\r\nDuration=1000\r\n"), 0, 0, false);
  TQivVideo* video = rig.Video(0);
  ASSERT_TRUE(video->GetWrapper()->GetExtractor());
  video->Preload(Drawer.get(), 0);
  auto step = [&](double t) {
    video->PrepareFrame();
    rig.Slide->UpdateAtTime(t, true);
    video->GetWrapper()->RequestFrame(video->CurrentVideoTime(), true);
  };
  // As the slide draws its objects: the content, then the frame's values.
  auto draw = [&] {
    DrawExactFrame(video);
    video->UpdateFrameValues(false);
  };
  step(0);
  draw();
  struct {
    double Time;
    bool Redraw;
  } cases[] = {{10, false}, {20, false}, {21, true}, {40, false}, {59, false}, {61, true}};
  for (const auto& c : cases) {
    step(c.Time);
    EXPECT_EQ(video->NeedsRedraw(), c.Redraw) << c.Time;
    if (c.Redraw) draw();
  }
  // The rest of the portion at 60 steps a second, drawn when asked, counted
  // anew (the cases above lie off the steps' times).
  video->PlayCounts = TVideoPlayCounts();
  for (int32_t n = 4; n <= 58; ++n) {
    step(n * 1000.0 / 60);
    if (video->NeedsRedraw()) draw();
  }
  const TVideoPlayCounts& counts = video->PlayCounts;
  EXPECT_EQ(counts.Due, 22);  // frames 3 to 24
  EXPECT_EQ(counts.Late, 0);
  EXPECT_EQ(counts.OffDraws, 0);
  EXPECT_LE(counts.LargestStepMs, 50.1);
  EXPECT_GE(counts.LargestStepMs, 33);
  EXPECT_EQ(counts.Shown, counts.Due);
}

// A draw that comes more than two frame intervals after the one before
// (the drawing thread kept from drawing) counts the frames that came due by
// it apart from the rest, whose cadence stays that of a steady play: at 60
// steps a second with the steps from 333 ms to 617 ms never drawn, frames 9
// to 16 came due by the held-up draw at 633 ms, which showed frame 16.
TEST_F(QivVideoObjectDrawing, FramesDueByAHeldUpDrawCountApart) {
  TVideoRig rig;
  rig.LoadVideos(VideoObj("a", "FileName=" + Path("index.mp4") + "\r\nDuration=1000\r\n"), 0, 0, false);
  TQivVideo* video = rig.Video(0);
  ASSERT_TRUE(video->GetWrapper()->GetExtractor());
  video->Preload(Drawer.get(), 0);
  for (int32_t n = 0; n <= 58; ++n) {
    if (n >= 20 && n < 38) continue;
    video->PrepareFrame();
    rig.Slide->UpdateAtTime(n * 1000.0 / 60, true);
    video->GetWrapper()->RequestFrame(video->CurrentVideoTime(), true);
    if (n > 0 && !video->NeedsRedraw()) continue;
    DrawExactFrame(video);
    video->UpdateFrameValues(false);
  }
  const TVideoPlayCounts& counts = video->PlayCounts;
  EXPECT_EQ(counts.HeldUpDue, 8);
  EXPECT_EQ(counts.HeldUpShown, 1);
  EXPECT_GT(counts.LargestStepMs, 300) << "the held-up draw's step";
  EXPECT_LE(counts.LargestPacedStepMs, 50.1) << "the steps of the draws that kept pace";
  EXPECT_EQ(counts.PacedLate, 0);
  EXPECT_EQ(counts.Shown, counts.Due - counts.HeldUpDue + counts.HeldUpShown);
}

// Files named "*.gated" open as the one gated source installed here.
TFakeSource* GatedSource = nullptr;
TFrameSourceFactory FactoryBeforeGated = nullptr;

TRef<TFrameSource> OpenGatedSource(TStream* stream, bool ownsStream, const UnicodeString& fileName, bool hardware,
                                   bool threads) {
  if (GatedSource && fileName.size() > 6 && fileName.substr(fileName.size() - 6) == u".gated")
    return TRef<TFrameSource>::Share(GatedSource);
  return FactoryBeforeGated ? FactoryBeforeGated(stream, ownsStream, fileName, hardware, threads) : nullptr;
}

struct TGatedSourceFactory {
  explicit TGatedSourceFactory(TFakeSource* source) {
    GatedSource = source;
    FactoryBeforeGated = FrameSourceFactory;
    FrameSourceFactory = &OpenGatedSource;
  }
  ~TGatedSourceFactory() {
    FrameSourceFactory = FactoryBeforeGated;
    FactoryBeforeGated = nullptr;
    GatedSource = nullptr;
  }
};

// While the clip's decoder is busy with its first frame, neither the
// slide's preparation nor its draws wait for it: the draw shows no frame
// and the steps ask for no redraw; the first step after the worker has the
// frame redraws, and that draw shows it.
TEST_F(QivVideoObjectDrawing, TheDrawingThreadNeverWaitsForTheDecoder) {
  TTempFolder folder;
  std::ofstream(folder.HostPath() / "clip.gated") << "frames come from the gated source";
  TRef<TFakeSource> source = New<TFakeSource>(25, 50);
  source->SetGate(false);
  TGatedSourceFactory factory(source.get());
  TVideoRig rig;
  TGateWatchdog watchdog(source.get());
  rig.LoadVideos(VideoObj("a", "FileName=" + UnicodeToUtf8(folder / u"clip.gated") + "\r\nDuration=1000\r\n"), 0, 0,
                 false);
  TQivVideo* video = rig.Video(0);
  ASSERT_TRUE(video && video->GetWrapper()->GetExtractor());
  TQivVideoExtractor* extractor = video->GetWrapper()->GetExtractor();
  video->Preload(Drawer.get(), 0);
  EXPECT_TRUE(source->WaitForSeeks(1)) << "the worker was not asked for the first frame";
  auto step = [&](double t) {
    video->PrepareFrame();
    rig.Slide->UpdateAtTime(t, true);
  };
  auto draw = [&] {
    video->DrawContent(Drawer.get());
    video->UpdateFrameValues(false);
  };
  step(0);
  draw();
  EXPECT_FALSE(video->GetHeldFrame().Image) << "a frame drawn before any was decoded";
  step(10);
  EXPECT_FALSE(video->NeedsRedraw()) << "a redraw asked for before the frame is ready";
  EXPECT_FALSE(watchdog.Fired) << "the preparation or the draw waited for the decoder";
  source->SetGate(true);
  for (int32_t i = 0; i < 10000 && extractor->IndexOfFrame(0) < 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  step(20);
  EXPECT_TRUE(video->NeedsRedraw());
  draw();
  ASSERT_TRUE(video->GetHeldFrame().Image);
  EXPECT_EQ(video->GetHeldFrame().Held, 0);
  video->PrepareFrame();
}

// A clip whose decoder runs behind: each frame of a 25 fps clip comes from
// the decoder a while after it came due (half a frame's time, or a frame
// and a half), and the engine steps 60 times a second. Each frame is drawn
// once, at the first step after it came; the steps between draw nothing
// (drawing the frame on the screen again would take the processor from the
// decoder behind it), however far behind the decoder is.
TEST_F(QivVideoObjectDrawing, AClipWhoseDecoderRunsBehindDrawsEachFrameOnceWhenItComes) {
  TTempFolder folder;
  std::ofstream(folder.HostPath() / "clip.gated") << "frames come from the gated source";
  // The portion of 1 s shows frames 0 to 25 (its end).
  constexpr int32_t LastFrame = 25;
  for (double lag : {0.5, 1.5}) {
    SCOPED_TRACE(lag);
    TRef<TFakeSource> source = New<TFakeSource>(25, 50);
    source->DeliverUpTo(-1);
    TGatedSourceFactory factory(source.get());
    TVideoRig rig;
    TGateWatchdog watchdog(source.get());
    rig.LoadVideos(VideoObj("a", "FileName=" + UnicodeToUtf8(folder / u"clip.gated") + "\r\nDuration=1000\r\n"), 0,
                   0, false);
    TQivVideo* video = rig.Video(0);
    ASSERT_TRUE(video && video->GetWrapper()->GetExtractor());
    TQivVideoExtractor* extractor = video->GetWrapper()->GetExtractor();
    video->Preload(Drawer.get(), 0);
    ASSERT_EQ(source->WaitUntilWaitingForDelivery(), 0);
    // Frame f is due from f - 0.5 frames' time on and comes lag frames' time
    // after that.
    auto comes = [lag](int32_t f) { return (f - 0.5 + lag) * 40; };
    int32_t delivered = -1, shown = -1;
    for (int32_t n = 0; n <= 66; ++n) {
      const double t = n * 1000.0 / 60;
      int32_t last = delivered;
      while (last < LastFrame && comes(last + 1) <= t) ++last;
      if (last != delivered) {
        source->DeliverUpTo(delivered = last);
        // The worker has decoded what it could and waits for a later frame.
        ASSERT_GT(source->WaitUntilWaitingForDelivery(), last) << t;
      }
      video->PrepareFrame();
      rig.Slide->UpdateAtTime(t, true);
      // The slide's first frame is drawn whatever its objects say.
      if (n > 0 && !video->NeedsRedraw()) continue;
      video->DrawContent(Drawer.get());
      video->UpdateFrameValues(false);
      const TFrameSlot& held = video->GetHeldFrame();
      if (n == 0 && !held.Image) continue;
      ASSERT_TRUE(held.Image) << "drawn without a frame at " << t << " ms";
      ASSERT_EQ(held.Held, shown + 1) << "drawn at " << t << " ms";
      shown = held.Held;
      if (lag < 1) {
        EXPECT_EQ(held.Held, extractor->FrameAtTime(video->CurrentVideoTime())) << "late at " << t;
      }
    }
    video->PrepareFrame();
    source->DeliverUpTo(std::numeric_limits<int32_t>::max());
    EXPECT_EQ(shown, LastFrame) << "every frame shown";
    EXPECT_FALSE(watchdog.Fired);
  }
}

// A draw nobody sees (the engine's warm-up ahead of a slide, which may come
// while the clip plays) draws a frame at hand, so that the renderer builds
// the clip's program, but leaves the clip's reading and its counts as its
// own frames left them: it asks the worker for nothing.
TEST_F(QivVideoObjectDrawing, AnUnseenDrawLeavesTheClipsReadingAlone) {
  TTempFolder folder;
  std::ofstream(folder.HostPath() / "clip.gated") << "frames come from the gated source";
  TRef<TFakeSource> source = New<TFakeSource>(25, 50);
  TGatedSourceFactory factory(source.get());
  TVideoRig rig;
  TGateWatchdog watchdog(source.get());
  rig.LoadVideos(VideoObj("a", "FileName=" + UnicodeToUtf8(folder / u"clip.gated") + "\r\nDuration=2000\r\n"), 0, 0,
                 false);
  TQivVideo* video = rig.Video(0);
  ASSERT_TRUE(video && video->GetWrapper()->GetExtractor());
  TQivVideoExtractor* extractor = video->GetWrapper()->GetExtractor();
  video->Preload(Drawer.get(), 0);
  rig.Slide->UpdateAtTime(0, true);
  // The clip at its start, its images read ahead; then the worker is held.
  auto settled = [&] {
    for (int32_t f = 0; f < TExtractorWrapper::FrameImages; ++f)
      if (extractor->IndexOfFrame(f) < 0) return false;
    return extractor->GetRequestedFrame() == NoVideoFrame;
  };
  for (int32_t i = 0; i < 10000 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(settled());
  video->DrawContent(Drawer.get());
  video->UpdateFrameValues(false);
  video->PrepareFrame();
  source->SetGate(false);
  const TVideoPlayCounts counts = video->PlayCounts;
  const int32_t requested = extractor->GetRequestedFrame();

  // Drawn unseen at the time of frame 37.
  rig.Slide->UpdateAtTime(1500, true);
  const size_t draws = Engine->Draws.size();
  TRef<TFunctionItem> unseen = New<TFunctionItem>([&](T3DDrawer* d) { video->DrawContent(d); });
  TDrawParams window;
  window.PixelRect = TRect{0, 0, 640, 480};
  window.ViewRect = TFloatRect{0, 0, 640, 480};
  window.LogicalSize = TFloatPoint{640, 480};
  Drawer->DrawFrame(unseen.get(), window, TFramePurpose::CodeOnly);
  EXPECT_GT(Engine->Draws.size(), draws) << "no frame drawn";
  video->PrepareFrame();
  EXPECT_EQ(extractor->GetRequestedFrame(), requested) << "the unseen draw asked for a frame";
  EXPECT_EQ(video->PlayCounts.Due, counts.Due);
  EXPECT_EQ(video->PlayCounts.Shown, counts.Shown);
  EXPECT_EQ(video->PlayCounts.OffDraws, counts.OffDraws);
  for (int32_t f = 0; f < TExtractorWrapper::FrameImages; ++f)
    EXPECT_GE(extractor->IndexOfFrame(f), 0) << "frame " << f << " given up";
  EXPECT_FALSE(watchdog.Fired);
}

// A display of another profile needs the colour table: the matrix alone
// would show the stream's sRGB colours on it.
TEST_F(QivVideoObjectDrawing, AnotherDisplayProfileConvertsThroughTheTable) {
  const bool saved = ColorManagementOff;
  ColorManagementOff = false;
  TVideoRig rig;
  rig.Host->ColorProfile = TRef<TColorProfile>::Share(AdobeRGBProfile);
  rig.LoadVideos(VideoObj("a", "FileName=" + Path("index.mp4") + "\r\nDuration=2000\r\n"), 0, 0, false);
  TQivVideo* video = rig.Video(0);
  ASSERT_TRUE(video->GetWrapper()->GetExtractor());
  video->Preload(Drawer.get(), 0);
  rig.Slide->UpdateAtTime(0, true);
  DrawExactFrame(video);
  ASSERT_FALSE(Engine->Draws.empty());
  const TRecDraw& draw = Engine->Draws.back();
  EXPECT_EQ(draw.Shader, Drawer->Shaders[csColorGradeVideo]->DeviceShader.get());
  EXPECT_TRUE(draw.Stages[3] && draw.Stages[4]) << "a planar frame drawn without its colour table";
  video->PrepareFrame();
  ColorManagementOff = saved;
}


// What a clip of big-frames.avi (2048 x 1536) drew in a view of a size: its
// frame images' size, the Y plane texture's, the drawn quad's corners and,
// with frames in memory, the first luma sample of the frame.
struct TSmallDraw {
  TPoint Image;
  TPoint Texture;
  std::vector<TVertexParams> Corners;
  int32_t Sample = -1;
};

// A clip drawn much smaller than its frames has them scaled down on its
// decoder's thread: its frame images, and so the textures the drawing
// thread makes and fills for each frame, are of about the size it is drawn
// at (the view's, with the pictures' headroom), not of its own; the frame
// covers the same place on the screen, with the same content.
TEST_F(QivVideoObjectDrawing, AClipDrawnSmallIsScaledDownBeforeItsUpload) {
  auto files = New<TStoredFiles>();
  files->Entries[u"big.avi"] = ReadMediaFixture("big-frames.avi");
  auto accessor = New<TFileAccessor>(files.get());
  auto play = [&](TPoint view, bool memory) {
    TSmallDraw result;
    TVideoRig rig("", accessor.get());
    rig.Host->ViewSizeCallback = [view] { return view; };
    rig.LoadVideos(VideoObj("a", "FileName=big.avi\r\nDuration=800\r\n"), 0, 0, memory);
    TQivVideo* video = rig.Video(0);
    EXPECT_TRUE(video && video->GetWrapper()->OpenState == vosOpen);
    if (!video || video->GetWrapper()->OpenState != vosOpen) return result;
    video->Preload(Drawer.get(), 0);
    EXPECT_TRUE(WaitUntilReady(video, Drawer.get(), 0));
    rig.Slide->UpdateAtTime(0, true);
    if (memory) {
      video->GetWrapper()->RequestFrame(0, true);
      const TFrameSlot& slot = video->GetWrapper()->AcquireFrame(0, 60);
      if (auto* image = dynamic_cast<TMemoryYUV*>(slot.Image.get())) {
        result.Image = {image->Width, image->Height};
        result.Sample = FirstSample(image);
      }
      video->GetWrapper()->ReleaseFrame();
      return result;
    }
    Engine->Draws.clear();
    DrawExactFrame(video);
    auto* yuv = dynamic_cast<T3DYUV*>(video->GetHeldFrame().Image.get());
    EXPECT_TRUE(yuv && yuv->YPlane);
    if (yuv) result.Image = {yuv->Width, yuv->Height};
    if (yuv && yuv->YPlane) result.Texture = {yuv->YPlane->PaddedWidth, yuv->YPlane->PaddedHeight};
    EXPECT_FALSE(Engine->Draws.empty());
    if (!Engine->Draws.empty()) result.Corners = Engine->Draws.back().Vertices;
    video->PrepareFrame();
    return result;
  };
  const TSmallDraw whole = play({1920, 1080}, false), small = play({320, 180}, false);
  EXPECT_EQ(whole.Image, (TPoint{2048, 1536}));
  EXPECT_EQ(whole.Texture, (TPoint{2048, 2048}));
  // 320 x 180 with a third more: 427 x 240 covered by 428 x 320.
  EXPECT_EQ(small.Image, (TPoint{428, 320}));
  EXPECT_EQ(small.Texture, (TPoint{512, 512})) << "the texture of the size drawn";
  ASSERT_EQ(small.Corners.size(), whole.Corners.size());
  ASSERT_FALSE(whole.Corners.empty());
  for (size_t i = 0; i < whole.Corners.size(); ++i) {
    EXPECT_NEAR(small.Corners[i].X, whole.Corners[i].X, 0.01) << i;
    EXPECT_NEAR(small.Corners[i].Y, whole.Corners[i].Y, 0.01) << i;
  }
  const TSmallDraw wholeFrame = play({1920, 1080}, true), smallFrame = play({320, 180}, true);
  EXPECT_EQ(smallFrame.Image, (TPoint{428, 320}));
  EXPECT_GE(wholeFrame.Sample, 0);
  // Limited range in place of full would give 126.
  EXPECT_NEAR(smallFrame.Sample, wholeFrame.Sample, 1) << "the same grey, in the same range";
}

// Log lines that name the text.
int32_t LinesNaming(const TLinesLog* log, const std::string& text) {
  return int32_t(std::count_if(log->Lines.begin(), log->Lines.end(),
                               [&text](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// A device whose textures take 1024 pixels a side: clips of longer frames
// (MP4 and GIF) are refused from their header (before FFmpeg decodes a
// frame to probe the stream) and show their placeholder with one log line.
TEST_F(QivVideoObjectDrawing, ClipsLongerThanTheDevicesTexturesAreRefusedFromTheirHeader) {
  const int32_t saved = FrameTextureSideLimit();
  std::map<std::string, int32_t>& caps = Engine->Adapters[0].Caps;
  caps["maxtexwidth"] = caps["maxtexheight"] = 1024;
  auto drawer = New<T3DDrawer>(Screen.get());
  EXPECT_EQ(FrameTextureSideLimit(), 1024) << "the drawer tells the device's limit";

  auto files = New<TStoredFiles>();
  files->Entries[u"wide.mp4"] = ReadMediaFixture("clip720.mp4");  // 1280 x 720
  files->Entries[u"tall.gif"] = MakeGif(8, 1100, {{0, 0, 0}, {255, 0, 0}}, {FlatGifFrame(0, 0, 8, 8, 1, 10)}, 0);
  files->Entries[u"fits.mp4"] = ReadMediaFixture("clip.mp4");  // 320 x 240
  auto accessor = New<TFileAccessor>(files.get());
  TVideoRig rig("", accessor.get());
  rig.LoadVideos(VideoObj("a", "FileName=wide.mp4\r\nDuration=1000\r\n") +
                 VideoObj("b", "FileName=tall.gif\r\nDuration=1000\r\n") +
                 VideoObj("c", "FileName=fits.mp4\r\nDuration=1000\r\n"));
  const struct {
    const char* Name;
    uint8_t State;
  } clips[] = {{"wide.mp4", vosNoSource}, {"tall.gif", vosNoSource}, {"fits.mp4", vosOpen}};
  for (int32_t i = 0; i < 3; ++i) {
    const auto& c = clips[i];
    ASSERT_TRUE(rig.Video(i) && rig.Video(i)->GetWrapper()) << c.Name;
    EXPECT_EQ(rig.Video(i)->GetWrapper()->OpenState, c.State) << c.Name;
    EXPECT_EQ(rig.Video(i)->GetPlaceholder() != nullptr, c.State != vosOpen) << c.Name;
    EXPECT_EQ(LinesNaming(Log.get(), c.Name), c.State == vosOpen ? 0 : 1) << c.Name;
  }
  EXPECT_TRUE(Logged("Video wide.mp4: frames of 1280 x 720 have a side longer than the device's textures take "
                     "(1024): the clip is refused"));

  caps["maxtexwidth"] = caps["maxtexheight"] = 8192;
  SetFrameTextureSideLimit(saved);
}

// A stopped clip's decoder goes with its extractor's worker, a moment
// after its slide: waits (at most 10 s) until the budget holds what it
// held before.
bool ChargesReturnTo(TPictureBudget& budget, int64_t held) {
  for (int32_t i = 0; i < 1000 && budget.InUse() != held; ++i) {
    TQivVideoExtractor::ReleaseStoppedImages(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return budget.InUse() == held;
}

// Every open clip holds a charge in the decoded pictures' budget for the
// frames its decoder keeps and the frame images it is decoded into, until
// its slide goes. A clip that does not fit in what is left is refused with
// one log line and shows its placeholder; the budget is never passed.
TEST_F(QivVideoObjectDrawing, ClipsChargeTheirFramesToTheDecodedPicturesBudget) {
  auto files = New<TStoredFiles>();
  for (const char16_t* name : {u"c0.mp4", u"c1.mp4", u"c2.mp4"}) files->Entries[name] = ReadMediaFixture("clip.mp4");
  auto accessor = New<TFileAccessor>(files.get());
  TPictureBudget& budget = DecodedPictures();
  ChargesReturnTo(budget, 0);  // the clips of earlier tests
  const int64_t saved = budget.GetLimit(), start = budget.InUse();
  int64_t cost = 0;
  {
    TVideoRig rig("", accessor.get());
    rig.LoadVideos(VideoObj("a", "FileName=c0.mp4\r\nDuration=1000\r\n"));
    ASSERT_EQ(rig.Video(0)->GetWrapper()->OpenState, vosOpen);
    cost = budget.InUse() - start;
  }
  // 320 x 240: at least its four frame images and the decoder's frame.
  ASSERT_GE(cost, 5 * 320 * 240 * 3 / 2) << "an open clip is charged for its frames";
  EXPECT_TRUE(ChargesReturnTo(budget, start)) << "the charge goes with the slide";

  budget.SetLimit(start + cost * 5 / 2);
  budget.ResetPeak();
  {
    TVideoRig rig("", accessor.get());
    rig.LoadVideos(VideoObj("a", "FileName=c0.mp4\r\nDuration=1000\r\n") +
                   VideoObj("b", "FileName=c1.mp4\r\nDuration=1000\r\n") +
                   VideoObj("c", "FileName=c2.mp4\r\nDuration=1000\r\n"));
    const uint8_t states[] = {vosOpen, vosOpen, vosNoSource};
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(rig.Video(i)->GetWrapper()->OpenState, states[i]) << i;
      EXPECT_EQ(rig.Video(i)->GetPlaceholder() != nullptr, states[i] != vosOpen) << i;
    }
    EXPECT_EQ(LinesNaming(Log.get(), "c2.mp4"), 1) << ::testing::PrintToString(Log->Lines);
    EXPECT_EQ(LinesNaming(Log.get(), "decoded pictures' budget: the clip is refused"), 1);
    EXPECT_LE(budget.Peak(), budget.GetLimit());
  }
  EXPECT_TRUE(ChargesReturnTo(budget, start));
  budget.SetLimit(saved);
}

}  // namespace
