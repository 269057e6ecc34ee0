#include "media/FFMpegVideoSource2.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/SysLock.h"
#include "imaging/PictureLimits.h"
#include "imaging/SysBitmap.h"
#include "media/FFApi.h"
#include "tests/media/MediaTestFiles.h"
#include "tests/media/MemoryYUV.h"
#include "tests/support/PlatformFakes.h"

namespace {

// Frame n of index.mp4 has the luma 5 n; lossy coding keeps it within 2.
int32_t FrameIndexOfLuma(int32_t luma) { return int32_t(std::lround(luma / 5.0)); }

TRef<TVideoSource2> OpenSource(TStream* stream, const UnicodeString& name, bool hardware = false,
                               bool threads = false) {
  TRef<TFrameSource> source = OpenFrameSource(stream, true, name, hardware, threads);
  return TRef<TVideoSource2>::Share(dynamic_cast<TVideoSource2*>(source.get()));
}

// The frame index the source's current frame shows.
int32_t ShownFrame(TVideoSource2* source) {
  auto image = New<TMemoryYUV>(160, 120, true);
  if (!source->ReadFrameYUV(image.get())) return -1;
  return FrameIndexOfLuma(FirstSample(image.get()));
}

TEST(FFMpegVideoSource2, Parameters) {
  auto source = OpenSource(FixtureStream("index.mp4").get(), u"index.mp4");
  ASSERT_TRUE(source);
  const TVideoParams& p = source->GetParams();
  EXPECT_EQ(p.Width, 160);
  EXPECT_EQ(p.Height, 120);
  EXPECT_EQ(p.FrameRate, 25.0);
  EXPECT_EQ(p.FrameCount, 50);
  EXPECT_EQ(p.CodecName, u"H264");
  EXPECT_EQ(p.AspectCode, va4x3);
  EXPECT_EQ(p.IsBGRA, 0);
  EXPECT_EQ(p.TotalMs, 0);
  EXPECT_EQ(source->GetPixelFormatName(), u"YUV420P");
  EXPECT_EQ(source->GetCurrentFrame(), 0);
  EXPECT_EQ(ShownFrame(source.get()), 0);

  auto wide = OpenSource(FixtureStream("wide.mpg").get(), u"wide.mpg");
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->GetParams().AspectCode, va16x9);
  EXPECT_EQ(wide->GetParams().CodecName, u"MPEG2");
  auto rotated = OpenSource(FixtureStream("rotated-90.mp4").get(), u"rotated-90.mp4");
  ASSERT_TRUE(rotated);
  EXPECT_EQ(rotated->GetParams().Rotation, 90);
}

TEST(FFMpegVideoSource2, PositionsOnTheRequestedFrame) {
  auto source = OpenSource(FixtureStream("index.mp4").get(), u"index.mp4");
  ASSERT_TRUE(source);
  // At 25 frames per second up to 25 frames ahead are stepped to, more
  // seek; backwards always seeks; past the end gives the last frame from
  // then on.
  struct {
    int32_t Request, Shown;
  } steps[] = {{1, 1}, {3, 3}, {6, 6}, {30, 30}, {12, 12}, {13, 13}, {49, 49}, {80, 49}, {60, 49}, {0, 0}, {-5, 0}};
  for (const auto& s : steps) {
    ASSERT_TRUE(source->SeekToFrame(s.Request)) << s.Request;
    EXPECT_EQ(source->GetCurrentFrame(), s.Shown) << s.Request;
    EXPECT_EQ(ShownFrame(source.get()), s.Shown) << s.Request;
  }
  EXPECT_EQ(source->GetFrameLimit(), 49);
}

TEST(FFMpegVideoSource2, WritesBitmapsAndRefusesFramesOfAnotherSize) {
  auto source = OpenSource(FixtureStream("index.mp4").get(), u"index.mp4");
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->SeekToFrame(20));
  auto bitmap = New<TDirectBitmap>(160, 120, PixelFormatR8G8B8);
  std::vector<uint8_t*> rows;
  for (int32_t y = 0; y < 120; ++y) rows.push_back(bitmap->Row(y));
  auto view = New<TSysBitmap>(TPoint{160, 120}, PixelFormatR8G8B8, rows, 160 * 3);
  ASSERT_TRUE(source->ReadFrameBitmap(view.get()));
  // Luma 100 in video range is grey 98 in full range.
  EXPECT_NEAR(bitmap->Row(60)[80 * 3], 98, 3);

  // Planes are copied at the image's size: a larger image would read past
  // the frame.
  auto large = New<TMemoryYUV>(320, 240, true);
  EXPECT_FALSE(source->ReadFrameYUV(large.get()));
  auto small = New<TDirectBitmap>(80, 60, PixelFormatR8G8B8);
  std::vector<uint8_t*> smallRows;
  for (int32_t y = 0; y < 60; ++y) smallRows.push_back(small->Row(y));
  auto smallView = New<TSysBitmap>(TPoint{80, 60}, PixelFormatR8G8B8, smallRows, 80 * 3);
  EXPECT_FALSE(source->ReadFrameBitmap(smallView.get()));
}

TEST(FFMpegVideoSource2, ClipsOfFramesBeyondTheLimitAreRefused) {
  // 6016 x 6016 frames, a few hundred kilobytes of MJPEG.
  TRef<TStream> huge = FixtureStream("huge-frames.avi");
  ASSERT_TRUE(huge);
  EXPECT_FALSE(ClipFrameSizeAllowed(6016, 6016));
  EXPECT_FALSE(OpenSource(huge.get(), u"huge-frames.avi"));
  for (auto [width, height] : {std::pair{7680, 4320}, {8192, 4352}, {1920, 1080}})
    EXPECT_TRUE(ClipFrameSizeAllowed(width, height)) << width << " x " << height;
  EXPECT_FALSE(ClipFrameSizeAllowed(8192, 8192));
}

TEST(FFMpegVideoSource2, DamagedFilesFailCleanly) {
  std::vector<uint8_t> whole = ReadMediaFixture("index.mp4");
  ASSERT_FALSE(whole.empty());
  // Nothing that is no video opens.
  for (size_t size : {size_t(0), size_t(100), size_t(1000)}) {
    std::vector<uint8_t> bytes(whole.begin(), whole.begin() + std::min(size, whole.size()));
    EXPECT_FALSE(OpenSource(MemoryStreamOf(bytes).get(), u"cut.mp4")) << size;
  }
  EXPECT_FALSE(OpenSource(MemoryStreamOf(std::vector<uint8_t>(5000, 0x47)).get(), u"noise.mp4"));
  EXPECT_FALSE(OpenFrameSource(nullptr, true, u"index.mp4", false, false));

  // A clip cut in its last group of frames opens. Frames before the cut
  // show; a seek into the lost group fails (it shows no frame 0 instead),
  // and the source still serves the frames before it afterwards.
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + whole.size() * 9 / 10);
  auto source = OpenSource(MemoryStreamOf(cut).get(), u"cut.mp4");
  ASSERT_TRUE(source);
  struct {
    int32_t Request;
    bool Ok;
  } steps[] = {{5, true}, {49, false}, {45, false}, {30, true}, {48, false}, {12, true}};
  for (const auto& s : steps) {
    EXPECT_EQ(source->SeekToFrame(s.Request), s.Ok) << s.Request;
    if (s.Ok) {
      EXPECT_EQ(ShownFrame(source.get()), s.Request);
    }
  }
}

// Played frame after frame: the frames before the damage show, those
// after it show in their time (the decoder conceals what it can of the
// frames that lean on lost ones), never a frame before its time; the clip
// goes on to its end.
TEST(FFMpegVideoSource2, ADamagedClipPlaysItsDecodableFrames) {
  auto source =
      OpenSource(MemoryStreamOf(DamagedInTheMiddle(ReadMediaFixture("indexsound.mp4"))).get(), u"damaged.mp4");
  ASSERT_TRUE(source);
  int32_t exact = 0;
  for (int32_t f = 0; f < 50; ++f) {
    if (!source->SeekToFrame(f)) {
      EXPECT_TRUE(f >= 10 && f < 40) << "frame " << f << " is far from the damage";
      continue;
    }
    const int32_t shown = ShownFrame(source.get());
    EXPECT_LE(shown, f) << "a later frame shows at frame " << f;
    if (f < 10 || f >= 40) {
      EXPECT_EQ(shown, f);
    }
    if (shown == f) ++exact;
  }
  EXPECT_GE(exact, 30) << "of 50 frames";
}

TEST(FFMpegVideoSource2, HardwareBudgetAndThreads) {
  // Hardware only where it pays: a small clip gives its slot back at once.
  auto small = OpenSource(FixtureStream("index.mp4").get(), u"index.mp4", true);
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->UsesHardwareDecoder());
  EXPECT_EQ(HardwareDecodersInUse(), 0);

  // With the budget spent, an eleventh decoder is refused its slot.
  for (int32_t i = 0; i < MaxHardwareDecoders; ++i) EXPECT_TRUE(AcquireHardwareDecoder());
  EXPECT_FALSE(AcquireHardwareDecoder());
  EXPECT_EQ(HardwareDecodersInUse(), MaxHardwareDecoders);
  for (int32_t i = 0; i < MaxHardwareDecoders; ++i) ReleaseHardwareDecoder();
  EXPECT_EQ(HardwareDecodersInUse(), 0);

  // Frame threads for H.264 when asked for, one per core the process may
  // use (8 give 6; unknown: the machine's); MPEG-2 decodes on one.
  struct TCores : TFakeProcessAPI {
    int32_t UsableProcessorCount() override { return Usable; }
    int32_t Usable = 0;
  } cores;
  const int32_t machine = GetCpuCount() == 8 ? 6 : GetCpuCount();
  struct {
    const char* File;
    bool Threads;
    int32_t Usable;
    int32_t Expected;
  } cases[] = {{"index.mp4", true, 2, 2},   {"index.mp4", true, 3, 3},         {"index.mp4", true, 8, 6},
               {"index.mp4", true, 0, machine}, {"index.mp4", false, 2, 1}, {"wide.mpg", true, 2, 1}};
  for (const auto& c : cases) {
    cores.Usable = c.Usable;
    auto source = OpenSource(FixtureStream(c.File).get(), StdUtf8ToUnicode(c.File), false, c.Threads);
    ASSERT_TRUE(source) << c.File;
    EXPECT_EQ(source->GetDecoder()->ThreadCount, c.Expected) << c.File << " on " << c.Usable << " cores";
    ASSERT_TRUE(source->SeekToFrame(7));
  }
}

}  // namespace
