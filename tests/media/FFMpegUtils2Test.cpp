/*
 * Tests how decoded frame planes reach images and bitmaps. NV12 and YUV420P planes are copied
 * straight into a TMemoryYUV image, with planar U and V rows interleaved into its chroma plane. A
 * single-plane image gets grey values from GreyTableEntry. Any other format, or a frame larger
 * than the image, goes through a TFFVideoFormatConvertor that the caller holds in a TRef: it stays
 * null after a plain copy and is set once a conversion runs. Flat-coloured frames let one sample
 * at each end of a plane show that the whole plane was filled.
 */
#include "media/FFMpegUtils2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/kvYUVImage.h"
#include "media/FFApi.h"
#include "media/FFMpegDll2.h"
#include "tests/media/MemoryYUV.h"

namespace {

// NV12's chroma is the interleaved plane as it stands; YUV420P's U and V
// rows are interleaved into it.
TEST(FFMpegUtils2, ChromaIsWrittenAsInterleavedPairs) {
  // A 4 x 2 image has 4:2:0 chroma of 2 x 1 pairs, so its UV plane holds 4 bytes, the same count
  // as the uv vector.
  auto image = New<TMemoryYUV>(4, 2, true);
  std::vector<uint8_t> y{1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> uv{10, 20, 30, 40};
  TFFFramePlanes planes;
  planes.Data[0] = y.data();
  planes.LineSize[0] = 4;
  planes.Data[1] = uv.data();
  planes.LineSize[1] = 4;
  TRef<TFFVideoFormatConvertor> convertor;
  ASSERT_TRUE(WriteFrameToYUVImage(image.get(), &planes, AV_PIX_FMT_NV12, convertor));
  EXPECT_EQ(image->Memory[yuvPlaneY], y);
  EXPECT_EQ(image->Memory[yuvPlaneUV], (std::vector<uint8_t>{10, 20, 30, 40}));
  // Two unlocks show that the Y plane and the UV plane were each locked and released once.
  EXPECT_EQ(image->Unlocks, 2);

  auto planar = New<TMemoryYUV>(4, 2, true);
  // Interleaving U {10, 30} with V {20, 40} gives 10, 20, 30, 40, so both paths are checked
  // against the same expected bytes.
  std::vector<uint8_t> u{10, 30}, v{20, 40};
  planes.Data[1] = u.data();
  // Each planar chroma row is half the luma width of 4, hence a line size of 2.
  planes.LineSize[1] = 2;
  planes.Data[2] = v.data();
  planes.LineSize[2] = 2;
  ASSERT_TRUE(WriteFrameToYUVImage(planar.get(), &planes, AV_PIX_FMT_YUV420P, convertor));
  EXPECT_EQ(planar->Memory[yuvPlaneY], y);
  EXPECT_EQ(planar->Memory[yuvPlaneUV], (std::vector<uint8_t>{10, 20, 30, 40}));
  EXPECT_FALSE(convertor);  // copied, not converted
}

// The three cases pin the grey table at both ends of the luma range and in its middle.
TEST(FFMpegUtils2, GreyModeWritesVideoRangeGreys) {
  struct {
    uint8_t Luma;
    uint16_t Grey;
  } cases[] = {{0, 0x1082}, {128, 0x7BEF}, {255, 0xEF5D}};
  for (const auto& c : cases) EXPECT_EQ(GreyTableEntry(c.Luma), c.Grey) << int(c.Luma);

  auto image = New<TMemoryYUV>(4, 2, true);
  // With SinglePlane set, only the Y plane is read and the chroma pointers in planes stay unset.
  image->SinglePlane = 1;
  std::vector<uint8_t> y{0, 128, 255, 0, 0, 0, 0, 0};
  TFFFramePlanes planes;
  planes.Data[0] = y.data();
  planes.LineSize[0] = 4;
  TRef<TFFVideoFormatConvertor> convertor;
  ASSERT_TRUE(WriteFrameToYUVImage(image.get(), &planes, AV_PIX_FMT_YUV420P, convertor));
  auto* grey = reinterpret_cast<const uint16_t*>(image->Memory[yuvPlaneGrey].data());
  EXPECT_EQ(grey[0], 0x1082);
  EXPECT_EQ(grey[1], 0x7BEF);
  EXPECT_EQ(grey[2], 0xEF5D);
  // Only the grey plane is locked, so the count is 1.
  EXPECT_EQ(image->Locks, 1);
}

TEST(FFMpegUtils2, UnknownFormatsAndMissingPlanesAreNeverWritten) {
  auto image = New<TMemoryYUV>(4, 2, true);
  TFFFramePlanes planes;
  TRef<TFFVideoFormatConvertor> convertor;
  // Both calls must fail before any plane is locked, which the zero lock count checks.
  EXPECT_FALSE(WriteFrameToYUVImage(image.get(), &planes, AV_PIX_FMT_NONE, convertor));
  EXPECT_FALSE(WriteFrameToYUVImage(image.get(), nullptr, AV_PIX_FMT_YUV420P, convertor));
  EXPECT_EQ(image->Locks, 0);
}

// A flat 4:2:2 frame: Y 100, U 50, V 200.
struct TFlat422 {
  // At 16 x 8, each 4:2:2 chroma plane is half width and full height: 8 bytes per row, 64 bytes in
  // all.
  static constexpr int32_t W = 16, H = 8;
  std::vector<uint8_t> Y = std::vector<uint8_t>(W * H, 100);
  std::vector<uint8_t> U = std::vector<uint8_t>(W / 2 * H, 50);
  std::vector<uint8_t> V = std::vector<uint8_t>(W / 2 * H, 200);
  TFFFramePlanes Planes() {
    TFFFramePlanes planes;
    planes.Data = {Y.data(), U.data(), V.data()};
    planes.LineSize = {W, W / 2, W / 2};
    return planes;
  }
};

TEST(FFMpegUtils2, OtherFormatsGoThroughTheScalerAndReuseItsContext) {
  ASSERT_TRUE(InitFFmpeg());
  // Each layout is run with its own convertor, so the context count below belongs to that layout
  // alone.
  for (bool pitched : {true, false}) {
    SCOPED_TRACE(pitched ? "into the planes" : "through the own picture");
    TFlat422 frame;
    TFFFramePlanes planes = frame.Planes();
    TRef<TFFVideoFormatConvertor> convertor;
    // Two frames through one convertor show that its scaling context is built once and then
    // reused.
    for (int32_t i = 0; i < 2; ++i) {
      auto image = New<TMemoryYUV>(TFlat422::W, TFlat422::H, pitched);
      ASSERT_TRUE(WriteFrameToYUVImage(image.get(), &planes, AV_PIX_FMT_YUV422P, convertor));
      EXPECT_EQ(image->Memory[yuvPlaneY][0], 100);
      // Pairs of U and V.
      EXPECT_EQ(image->Memory[yuvPlaneUV][10], 50);
      EXPECT_EQ(image->Memory[yuvPlaneUV][63], 200);
    }
    ASSERT_TRUE(convertor);
    EXPECT_EQ(convertor->ContextBuilds(), 1);
  }
}

// A flat frame of 32 x 16 in a format: Y 100, U 50, V 200 (BGRA 10, 20,
// 30, 255).
struct TFlatFrame {
  static constexpr int32_t W = 32, H = 16;
  explicit TFlatFrame(int32_t format) {
    switch (format) {
      case AV_PIX_FMT_BGRA:
        for (int32_t i = 0; i < W * H; ++i) Bytes[0].insert(Bytes[0].end(), {10, 20, 30, 255});
        Pitches = {W * 4};
        break;
      case AV_PIX_FMT_NV12:
        Bytes[0].assign(W * H, 100);
        // NV12 interleaves 16 x 8 chroma pairs into a plane with the same pitch as luma, 32 bytes.
        for (int32_t i = 0; i < W / 2 * H / 2; ++i) Bytes[1].insert(Bytes[1].end(), {50, 200});
        Pitches = {W, W};
        break;
      default:  // planar, chroma halved across (4:2:0 also down)
        // For YUV420P at 32 x 16, chroma is 16 x 8, so each of U and V holds 128 bytes; 4:2:2
        // keeps all 16 rows.
        const int32_t chromaRows = format == AV_PIX_FMT_YUV422P ? H : H / 2;
        Bytes[0].assign(W * H, 100);
        Bytes[1].assign(W / 2 * chromaRows, 50);
        Bytes[2].assign(W / 2 * chromaRows, 200);
        Pitches = {W, W / 2, W / 2};
    }
  }
  TFFFramePlanes Planes() {
    TFFFramePlanes planes;
    for (size_t i = 0; i < Pitches.size(); ++i) {
      planes.Data[i] = Bytes[i].data();
      planes.LineSize[i] = Pitches[i];
    }
    return planes;
  }
  // Pitches decides how many of these planes Planes() hands out: one for BGRA, two for NV12, three
  // otherwise.
  std::vector<uint8_t> Bytes[3];
  std::vector<int32_t> Pitches;
};

// A frame larger than its image (a clip drawn small) is scaled down into
// it, in every layout the images take, into the planes or through the
// convertor's own picture: flat colours stay as they are (planar 4:2:0 in
// its own range, full for the JPEG kind), every plane filled to its end.
TEST(FFMpegUtils2, FramesLargerThanTheirImageAreScaledDownIntoIt) {
  ASSERT_TRUE(InitFFmpeg());
  const struct {
    int32_t Format;
    const char* Name;
    bool Bgra, Grey;
  } cases[] = {{AV_PIX_FMT_YUV420P, "yuv420p", false, false}, {AV_PIX_FMT_YUVJ420P, "yuvj420p", false, false},
               {AV_PIX_FMT_NV12, "nv12", false, false},       {AV_PIX_FMT_YUV422P, "yuv422p", false, false},
               {AV_PIX_FMT_BGRA, "bgra", true, false},        {AV_PIX_FMT_YUV420P, "grey", false, true}};
  for (const auto& c : cases) {
    for (bool pitched : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (pitched ? " into the planes" : " through the own picture"));
      TFlatFrame frame(c.Format);
      TFFFramePlanes planes = frame.Planes();
      TRef<TFFVideoFormatConvertor> convertor;
      // An 8 x 4 image is a quarter of the frame's width and height; the frame size is passed as
      // the last argument of the write call.
      auto image = New<TMemoryYUV>(8, 4, pitched);
      image->IsBGRA = c.Bgra;
      image->SinglePlane = c.Grey;
      ASSERT_TRUE(WriteFrameToYUVImage(image.get(), &planes, c.Format, convertor, {TFlatFrame::W, TFlatFrame::H}));
      if (c.Bgra) {
        const std::vector<uint8_t>& bgra = image->Memory[yuvPlaneBGRA];
        // 8 x 4 pixels of 4 bytes each give 128 bytes.
        ASSERT_EQ(bgra.size(), 8u * 4 * 4);
        EXPECT_EQ(std::vector<uint8_t>(bgra.end() - 4, bgra.end()), (std::vector<uint8_t>{10, 20, 30, 255}));
        continue;
      }
      if (c.Grey) {
        auto* grey = reinterpret_cast<const uint16_t*>(image->Memory[yuvPlaneGrey].data());
        EXPECT_EQ(grey[0], GreyTableEntry(100));
        // Index 31 is the last of the 8 x 4 grey pixels, so it shows the plane was filled to its
        // end.
        EXPECT_EQ(grey[8 * 4 - 1], GreyTableEntry(100));
        continue;
      }
      const std::vector<uint8_t>& y = image->Memory[yuvPlaneY];
      const std::vector<uint8_t>& uv = image->Memory[yuvPlaneUV];
      ASSERT_EQ(y.size(), 8u * 4);
      // The chroma of an 8 x 4 image is 4 x 2 pairs, 16 bytes.
      ASSERT_EQ(uv.size(), 4u * 2 * 2);
      EXPECT_EQ(y.front(), 100);
      EXPECT_EQ(y.back(), 100);
      EXPECT_EQ(std::vector<uint8_t>(uv.begin(), uv.begin() + 2), (std::vector<uint8_t>{50, 200}));
      EXPECT_EQ(std::vector<uint8_t>(uv.end() - 2, uv.end()), (std::vector<uint8_t>{50, 200}));
    }
  }
}

TEST(FFMpegUtils2, FramesBecome24BitBitmaps) {
  ASSERT_TRUE(InitFFmpeg());
  TFlat422 frame;
  // Luma 235 with neutral chroma 128 is video-range white; expanded to full range it should land
  // near 255.
  std::fill(frame.Y.begin(), frame.Y.end(), 235);
  std::fill(frame.U.begin(), frame.U.end(), 128);
  std::fill(frame.V.begin(), frame.V.end(), 128);
  TFFFramePlanes planes = frame.Planes();
  for (bool pitched : {true, false}) {
    // The pixels start at zero, so a row left unwritten would fail the checks below.
    std::vector<uint8_t> pixels(TFlat422::W * TFlat422::H * 3, 0);
    std::vector<uint8_t*> rows;
    for (int32_t y = 0; y < TFlat422::H; ++y) rows.push_back(pixels.data() + y * TFlat422::W * 3);
    auto bitmap = New<TSysBitmap>(TPoint{TFlat422::W, TFlat422::H}, PixelFormatB8G8R8, rows,
                                  pitched ? TFlat422::W * 3 : 0);
    TRef<TFFVideoFormatConvertor> convertor;
    ASSERT_TRUE(WriteFrameToBitmap(bitmap.get(), &planes, AV_PIX_FMT_YUV422P, convertor));
    EXPECT_GE(pixels[0], 250);
    EXPECT_GE(pixels.back(), 250);
  }
}

TEST(FFMpegUtils2, ErrorTexts) {
  struct {
    const char16_t* Name;
    int32_t Code;
    const char16_t* Text;
  } cases[] = {
      {u"", -2, u"No such file or directory"},
      {u"", 123456, u"Error number 123456 occurred"},
      // The C library's own numbers: 36 is ENAMETOOLONG on Linux.
      {u"", -36, u"File name too long"},
      {u"", -10060, u"Connection timed out"},
      {u"", AVERROR_INVALIDDATA, u"Invalid data found when processing input"},
      {u"clip.mp4", AVERROR_EOF, u"clip.mp4: End of file"},
  };
  // The case with a name shows it written before the message, separated by a colon.
  for (const auto& c : cases) EXPECT_EQ(FFmpegErrorText(c.Name, c.Code), c.Text) << c.Code;
}

TEST(FFMpegUtils2, AspectRatioClasses) {
  struct {
    float Ratio;
    int32_t Class;
  } cases[] = {{1.7783f, 1}, {1.7790f, 0}, {1.3333f, 2}, {0, 0}, {1.0f, 0}};
  for (const auto& c : cases) EXPECT_EQ(ClassifyAspectRatio(c.Ratio), c.Class) << c.Ratio;
}

}  // namespace
