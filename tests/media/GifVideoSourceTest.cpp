#include "media/GifVideoSource.h"

#include <gtest/gtest.h>

#include "imaging/PictureLimits.h"
#include "media/FFMpegVideoSource2.h"
#include "tests/media/GifTestWriter.h"
#include "tests/media/MediaTestFiles.h"
#include "tests/media/MemoryYUV.h"

namespace {

// Palette index i is the colour (B = i, G = 100, R = 200).
std::vector<TFColor> Palette() {
  std::vector<TFColor> palette(256);
  for (int32_t i = 0; i < 256; ++i) palette[size_t(i)] = TFColor{uint8_t(i), 100, 200};
  return palette;
}

TRef<TGifVideoSource> OpenGif(const std::vector<uint8_t>& bytes, const UnicodeString& name = u"anim.gif") {
  TRef<TFrameSource> source = OpenFrameSource(MemoryStreamOf(bytes).get(), true, name, false, false);
  return TRef<TGifVideoSource>::Share(dynamic_cast<TGifVideoSource*>(source.get()));
}

// Full-screen frames whose palette index is their number (plus 1).
std::vector<uint8_t> Numbered(int32_t count, int32_t loopCount) {
  std::vector<TGifTestFrame> frames;
  for (int32_t i = 0; i < count; ++i) frames.push_back(FlatGifFrame(0, 0, 8, 6, uint8_t(i + 1)));
  return MakeGif(8, 6, Palette(), frames, loopCount);
}

// The blue byte of the pixel (x, y) of frame index's composite: the
// palette index shown there (0 for transparent).
int32_t ShownAt(TGifVideoSource* source, int32_t index, int32_t x = 0, int32_t y = 0) {
  auto image = New<TMemoryYUV>(source->GetParams().Width, source->GetParams().Height, true);
  image->IsBGRA = 1;
  EXPECT_TRUE(source->SeekToFrame(index));
  if (!source->ReadFrameYUV(image.get())) return -1;
  const TFColorA pixel = image->Bitmaps[yuvPlaneBGRA]->Rows32(y)[x];
  return pixel.A == 0 ? 0 : pixel.B;
}

TEST(GifVideoSource, TimingFromTheDelays) {
  std::vector<TGifTestFrame> frames{FlatGifFrame(0, 0, 4, 4, 1, 0), FlatGifFrame(0, 0, 4, 4, 2, 10),
                                    FlatGifFrame(0, 0, 4, 4, 3, 5)};
  // Delay 0 counts as 50 ms: frames of 50, 100 and 50 ms.
  auto endless = OpenGif(MakeGif(4, 4, Palette(), frames, 0));
  ASSERT_TRUE(endless);
  const TVideoParams& p = endless->GetParams();
  EXPECT_EQ(p.TotalMs, 200);
  EXPECT_EQ(p.FrameRate, 20.0);
  EXPECT_EQ(p.FrameCount, 1000000);
  EXPECT_EQ(p.IsBGRA, 1);
  EXPECT_EQ(p.CodecName, u"GIF");
  EXPECT_EQ(endless->GetPixelFormatName(), u"PF_BGRA8");
  EXPECT_FALSE(endless->UsesHardwareDecoder());

  auto once = OpenGif(MakeGif(4, 4, Palette(), frames, 1));
  ASSERT_TRUE(once);
  EXPECT_EQ(once->GetParams().FrameCount, 4);
  auto twice = OpenGif(MakeGif(4, 4, Palette(), frames, 2));
  ASSERT_TRUE(twice);
  // Index i is at 50 i ms; an endless animation starts over with frame 0
  // at every whole pass (200 ms), one that plays once stays on its last
  // frame, one that plays twice starts over once.
  struct {
    int32_t Index, Endless, Once, Twice;
  } cases[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 1, 1, 1}, {3, 2, 2, 2},  {4, 0, 2, 0},      {5, 1, 2, 1},
               {7, 2, 2, 2}, {8, 0, 2, 2}, {9, 1, 2, 2}, {12, 0, 2, 2}, {400000, 0, 2, 2}, {400001, 1, 2, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(endless->FrameOfIndex(c.Index), c.Endless) << c.Index;
    EXPECT_EQ(once->FrameOfIndex(c.Index), c.Once) << c.Index;
    EXPECT_EQ(twice->FrameOfIndex(c.Index), c.Twice) << c.Index;
    EXPECT_EQ(ShownAt(endless.get(), c.Index), c.Endless + 1) << c.Index;
  }
}

TEST(GifVideoSource, FramesComeFromTheNearestKeyComposite) {
  auto source = OpenGif(Numbered(30, 0));
  ASSERT_TRUE(source);
  // Stepping forward decodes one frame per step.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(ShownAt(source.get(), i), i + 1);
  EXPECT_EQ(source->DecodedFrames(), 3);
  // A jump rebuilds the key composites up to frame 20 on the way ...
  EXPECT_EQ(ShownAt(source.get(), 25), 26);
  EXPECT_EQ(source->DecodedFrames(), 3 + 25);
  // ... so a later jump starts at frame 20's composite.
  EXPECT_EQ(ShownAt(source.get(), 2), 3);
  int32_t before = source->DecodedFrames();
  EXPECT_EQ(ShownAt(source.get(), 24), 25);
  EXPECT_EQ(source->DecodedFrames(), before + 4);
  EXPECT_EQ(ShownAt(source.get(), 20), 21);
  EXPECT_EQ(source->DecodedFrames(), before + 4);
}

// On a large screen fewer frames keep a key composite: together they stay
// within the picture decode budget (ten of a 8192 x 4096 screen would take
// over a gigabyte), and frames still compose right from them.
TEST(GifVideoSource, KeyCompositesStayWithinTheDecodeBudget) {
  std::vector<TGifTestFrame> frames;
  for (int32_t i = 0; i < 30; ++i) frames.push_back(FlatGifFrame(i, 0, 1, 1, uint8_t(i + 1)));
  auto source = OpenGif(MakeGif(8192, 4096, Palette(), frames, 0));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->GetKeyFrameStep(), 15);
  // A jump rebuilds the key composites on its way: frame 15's here (one of
  // every ten would have kept frames 10 and 20 too).
  auto image = New<TMemoryYUV>(8192, 4096, true);
  image->IsBGRA = 1;
  ASSERT_TRUE(source->SeekToFrame(20));
  ASSERT_TRUE(source->ReadFrameYUV(image.get()));
  const TFColorA* row = image->Bitmaps[yuvPlaneBGRA]->Rows32(0);
  EXPECT_EQ(row[20].B, 21);
  EXPECT_EQ(row[3].B, 4) << "earlier frames stay";
  EXPECT_EQ(row[21].A, 0) << "later frames not yet";
  EXPECT_EQ(source->KeptCompositePixels(), 2 * 8192 * 4096);
  EXPECT_LE(source->KeptCompositePixels(), PictureDecodeBudget);

  // A small screen keeps every tenth.
  EXPECT_EQ(OpenGif(Numbered(30, 0))->GetKeyFrameStep(), 10);
}

TEST(GifVideoSource, Disposal) {
  TGifTestFrame clearing = FlatGifFrame(2, 2, 2, 2, 2, 10, 2);
  TGifTestFrame sparse = FlatGifFrame(0, 0, 6, 6, 0);
  sparse.Transparent = 0;
  sparse.Pixels[5 * 6 + 5] = 3;  // its one pixel, at (5, 5)
  auto source = OpenGif(MakeGif(6, 6, Palette(), {FlatGifFrame(0, 0, 6, 6, 1), clearing, sparse}, 0));
  ASSERT_TRUE(source);
  EXPECT_EQ(ShownAt(source.get(), 1, 2, 2), 2);
  EXPECT_EQ(ShownAt(source.get(), 1, 0, 0), 1);
  // After a frame restored to the background its place stays clear where
  // the next frame has no pixels of its own; elsewhere the old picture shows.
  struct {
    int32_t X, Y, Shown;
  } pixels[] = {{2, 2, 0}, {3, 3, 0}, {0, 0, 1}, {4, 4, 1}, {5, 5, 3}};
  for (const auto& p : pixels) EXPECT_EQ(ShownAt(source.get(), 2, p.X, p.Y), p.Shown) << p.X << "," << p.Y;
  // The same frame rebuilt from frame 0 after a jump.
  EXPECT_EQ(ShownAt(source.get(), 0), 1);
  EXPECT_EQ(ShownAt(source.get(), 2, 2, 2), 0);
  EXPECT_EQ(ShownAt(source.get(), 2, 5, 5), 3);
}

TEST(GifVideoSource, NamesAndDamagedFiles) {
  std::vector<uint8_t> gif = Numbered(12, 0);
  EXPECT_TRUE(OpenGif(gif, u"C:\\Show\\ANIM.GIF"));
  // Other names go down the chain (FFmpeg reads GIFs too).
  TRef<TFrameSource> other = OpenFrameSource(MemoryStreamOf(gif).get(), true, u"anim.bin", false, false);
  EXPECT_TRUE(dynamic_cast<TVideoSource2*>(other.get()));

  EXPECT_FALSE(OpenGif(std::vector<uint8_t>(300, 0x47)));
  EXPECT_FALSE(OpenGif(std::vector<uint8_t>(gif.begin(), gif.begin() + 20)));
  // A cut file keeps the frames before the cut.
  auto cut = OpenGif(std::vector<uint8_t>(gif.begin(), gif.end() - 60));
  ASSERT_TRUE(cut);
  EXPECT_LT(cut->GetFrameTotal(), 12);
  EXPECT_GE(cut->GetFrameTotal(), 10);
  EXPECT_EQ(ShownAt(cut.get(), 9), 10);
  // A plane smaller than the screen is not written.
  auto small = New<TMemoryYUV>(4, 4, true);
  small->IsBGRA = 1;
  EXPECT_FALSE(cut->ReadFrameYUV(small.get()));
}

}  // namespace
