#include "imaging/JpegDcScans.h"

#include <cmath>

#include <gtest/gtest.h>

#include "imaging/SysJpegLoader.h"
#include "imaging/kvJpegPas.h"

#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureTestFiles.h"

namespace {

// The eighth libjpeg makes of the same file, every scan read.
TRef<TDibBitmap> LibjpegsEighth(const TBytes& jpeg) {
  TRef<TJpegLoader> loader = JpegLoaderOf(jpeg);
  loader->Options.ProgressiveDisplay = true;
  EXPECT_FALSE(loader->ReadsDcScansAt(3));
  return DecodeJpegScaled(loader.get(), 3);
}

// The first scan's data cut in its middle.
TBytes CutInFirstScan(const TBytes& jpeg) {
  size_t at = 2;
  while (at + 4 <= jpeg.size() && !(jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA))
    at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
  size_t data = at + 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]), end = data;
  while (end + 1 < jpeg.size() && !(jpeg[end] == 0xFF && jpeg[end + 1] == 0xDA)) ++end;
  return TBytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t((data + end) / 2));
}

// Colour in squares of 16 pixels, the blocks of its 2 x 2 sampled colour:
// nothing but the DC coefficients differs from 0 in the colour's blocks, so
// that libjpeg's eighth is theirs too.
uint8_t Squares(int x, int y, int c) { return uint8_t(((x / 16) * 37 + (y / 16) * 59 + c * 85) % 256); }

// Waves a few pixels of a quarter long: detail the eighth cannot show.
uint8_t FineWaves(int x, int y, int c) {
  return uint8_t(std::lround(128 + 90 * std::sin(x / 4.0 + c) * std::cos(y / 5.0 - c)));
}

// The file up to the start of its scan `scan` (1: the first), ended there.
TBytes CutBeforeScan(const TBytes& jpeg, int scan) {
  size_t at = 2;
  int seen = 0;
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA && ++seen == scan) break;
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA) {
      at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
      while (at + 1 < jpeg.size() &&
             !(jpeg[at] == 0xFF && jpeg[at + 1] != 0 && (jpeg[at + 1] < 0xD0 || jpeg[at + 1] > 0xD7)))
        ++at;
      continue;
    }
    at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
  }
  TBytes cut(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(std::min(at, jpeg.size())));
  cut.insert(cut.end(), {0xFF, 0xD9});
  return cut;
}

// The eighth, each pixel taken twice across and down: as large as the quarter.
TRef<TDibBitmap> Doubled(TDibBitmap* eighth, int32_t width, int32_t height) {
  TRef<TDibBitmap> doubled = NewDibBitmap(width, height, 24);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      doubled->Rows24(y)[x] = eighth->Rows24(std::min(y / 2, eighth->Height - 1))[std::min(x / 2, eighth->Width - 1)];
  return doubled;
}

}  // namespace

// A progressive JPEG's eighth is read from its DC scans alone: the picture
// libjpeg makes of the whole file at an eighth, within rounding (grey is
// dithered by libjpeg's output).
TEST(JpegDcScansTest, TheEighthOfTheDcScansIsLibjpegsEighth) {
  struct TCase {
    const char* Name;
    TJpegSpec Spec;
  };
  const TCase cases[] = {
      {"colour", {.Width = 203, .Height = 131, .Progressive = true, .Sample = Squares}},
      {"grey", {.Width = 203, .Height = 131, .Components = 1, .Progressive = true}},
      {"colour with restarts",
       {.Width = 160, .Height = 96, .Progressive = true, .RestartInterval = 3, .Sample = Squares}},
      {"grey, a restart each block",
       {.Width = 64, .Height = 40, .Components = 1, .Progressive = true, .RestartInterval = 1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBytes jpeg = EncodeJpeg(c.Spec);
    TRef<TJpegLoader> loader = JpegLoaderOf(jpeg);
    ASSERT_TRUE(loader->ReadsDcScansAt(3));
    TRef<TDibBitmap> eighth;
    ASSERT_NO_THROW(eighth = DecodeJpegScaled(loader.get(), 3));
    EXPECT_EQ((TPoint{eighth->Width, eighth->Height}), (TPoint{(c.Spec.Width + 7) / 8, (c.Spec.Height + 7) / 8}));
    TRef<TDibBitmap> reference = LibjpegsEighth(jpeg);
    EXPECT_LT(MeanDifference(eighth.get(), reference.get()), 1.0);
    // Not a flat picture: its waves or squares are there.
    TRef<TDibBitmap> flat = NewDibBitmap(eighth->Width, eighth->Height, 24);
    for (int32_t y = 0; y < flat->Height; ++y)
      for (int32_t x = 0; x < flat->Width; ++x) flat->Rows24(y)[x] = MakeFColor(128, 128, 128);
    EXPECT_GT(MeanDifference(eighth.get(), flat.get()), 10);
  }
}

// Only a progressive file with Huffman codes of 8-bit grey or YCbCr is read
// so; the others are libjpeg's, at every scale.
TEST(JpegDcScansTest, OnlyProgressiveGreyOrYCbCrFilesAtAnEighth) {
  TRef<TJpegLoader> progressive = JpegLoaderOf(EncodeJpeg({.Progressive = true}));
  EXPECT_TRUE(progressive->ReadsDcScansAt(3));
  EXPECT_FALSE(progressive->ReadsDcScansAt(2));
  EXPECT_FALSE(JpegLoaderOf(EncodeJpeg({}))->ReadsDcScansAt(3)) << "one scan";
  EXPECT_FALSE(JpegLoaderOf(EncodeJpeg({.Components = 4, .Progressive = true}))->ReadsDcScansAt(3)) << "CMYK";
  EXPECT_LT(JpegWorkingBytes(progressive.get(), 3) * 32, JpegWorkingBytes(progressive.get(), 2));
}

// A file cut in its first scan shows what it has (the blocks before the
// cut, their DC's last bit still to come), the rest mid-grey, as libjpeg
// leaves it.
TEST(JpegDcScansTest, AFileCutInItsFirstScanShowsWhatItHas) {
  const TBytes whole = EncodeJpeg({.Width = 203, .Height = 131, .Components = 1, .Progressive = true});
  TRef<TDibBitmap> eighth;
  ASSERT_NO_THROW(eighth = DecodeJpegScaled(JpegLoaderOf(CutInFirstScan(whole)).get(), 3));
  TRef<TDibBitmap> reference = DecodeJpegScaled(JpegLoaderOf(whole).get(), 3);
  ASSERT_EQ((TPoint{eighth->Width, eighth->Height}), (TPoint{26, 17}));
  for (int32_t x = 0; x < eighth->Width; ++x) {
    EXPECT_NEAR(eighth->Rows24(0)[x].G, reference->Rows24(0)[x].G, 2) << x;
    EXPECT_EQ(eighth->Rows24(16)[x], MakeFColor(128, 128, 128)) << x;
  }
}

// Damaged files (bytes changed anywhere, cut anywhere, restarts too) give
// an eighth of the header's size or the decoder's failure, reading nothing
// outside their bytes (the sanitizers' build looks).
TEST(JpegDcScansTest, DamagedFilesGiveAnEighthOrAFailure) {
  const TBytes whole =
      EncodeJpeg({.Width = 90, .Height = 70, .Progressive = true, .RestartInterval = 2, .Sample = Squares});
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    TBytes damaged = whole;
    if (i % 4 == 0) damaged.resize(2 + next() % (whole.size() - 2));
    for (int flips = 1 + int(next() % 4); flips > 0; --flips)
      damaged[2 + next() % (damaged.size() - 2)] ^= uint8_t(next());
    TRef<TJpegLoader> loader = New<TJpegLoader>();
    TRef<TMemoryStream> stream = MemoryStreamOf(damaged);
    try {
      loader->ReadHeader(stream.get(), INT32_MAX);
    } catch (const EAssertionFailed&) {
      continue;  // no header: never decoded
    }
    if (!loader->ReadsDcScansAt(3)) continue;
    try {
      TRef<TDibBitmap> eighth = loader->DecodeToBitmap(3);
      EXPECT_EQ(eighth->Width, (loader->GetSize().X + 7) / 8);
      EXPECT_EQ(eighth->Height, (loader->GetSize().Y + 7) / 8);
    } catch (const EAssertionFailed& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("JPEG error #")) << e.what();
    }
    // The early quarter too, or none.
    try {
      if (TRef<TDibBitmap> quarter = loader->DecodeFirstScans()) {
        EXPECT_EQ(quarter->Width, (loader->GetSize().X + 3) / 4);
        EXPECT_EQ(quarter->Height, (loader->GetSize().Y + 3) / 4);
      }
    } catch (const EAssertionFailed& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("JPEG error #")) << e.what();
    }
  }
}

// A stuffed zero (FF 00) between segments is garbage to libjpeg, passed
// over; read as a segment's marker its length would hide libjpeg's frame
// from the DC reader and show it another one, kept in a segment libjpeg
// passes over, of any size: the eighth is of the header's size.
TEST(JpegDcScansTest, AStuffedZeroBetweenSegmentsHidesNoFrame) {
  const TBytes plain = EncodeJpeg({.Progressive = true});
  const int at = FindJpegSegment(plain, 0xC2);
  ASSERT_GT(at, 0);
  const size_t frameLength = 2 + (size_t(plain[size_t(at) + 2]) << 8 | plain[size_t(at) + 3]);
  TBytes frame(plain.begin() + at, plain.begin() + at + std::ptrdiff_t(frameLength));
  TBytes hidden = frame;  // 4000 x 4000
  hidden[5] = hidden[7] = 0x0F, hidden[6] = hidden[8] = 0xA0;
  // The stuffed zero's "length" reaches into the comment, where the other
  // frame is followed by a stuffed zero whose "length" passes over the real
  // frame.
  TBytes comment = hidden;
  comment.insert(comment.end(), {0xFF, 0x00, 0x00, uint8_t(frameLength + 2)});
  TBytes jpeg(plain.begin(), plain.begin() + at);
  jpeg.insert(jpeg.end(), {0xFF, 0x00, 0x00, 0x06, 0xFF, 0xFE, 0x00, uint8_t(comment.size() + 2)});
  jpeg.insert(jpeg.end(), comment.begin(), comment.end());
  jpeg.insert(jpeg.end(), plain.begin() + at, plain.end());

  TRef<TJpegLoader> loader = JpegLoaderOf(jpeg);
  ASSERT_EQ(loader->GetSize(), (TPoint{64, 48}));
  ASSERT_TRUE(loader->ReadsDcScansAt(3));
  TRef<TDibBitmap> eighth;
  ASSERT_NO_THROW(eighth = DecodeJpegScaled(loader.get(), 3));
  EXPECT_EQ((TPoint{eighth->Width, eighth->Height}), (TPoint{8, 6}));
  EXPECT_LT(MeanDifference(eighth.get(), DecodeJpegScaled(JpegLoaderOf(plain).get(), 3).get()), 1.0);
}

// A progressive file's first scans (the DC and the first of each
// component's lowest other coefficients) give a quarter of its size nearer
// libjpeg's quarter of the whole file than its eighth, enlarged, is: the
// detail between the eighth's pixels shows before the other scans are read.
TEST(JpegDcScansTest, TheFirstScansGiveAQuarterNearerThanTheEighth) {
  struct TCase {
    const char* Name;
    TJpegSpec Spec;
  };
  const TCase cases[] = {
      {"colour", {.Width = 203, .Height = 131, .Progressive = true, .Sample = FineWaves}},
      {"colour 4:4:4", {.Width = 96, .Height = 64, .Progressive = true, .LumaH = 1, .LumaV = 1, .Sample = FineWaves}},
      {"grey", {.Width = 203, .Height = 131, .Components = 1, .Progressive = true, .Sample = FineWaves}},
      {"colour with restarts",
       {.Width = 160, .Height = 96, .Progressive = true, .RestartInterval = 3, .Sample = FineWaves}},
      {"grey, a restart each block",
       {.Width = 64, .Height = 40, .Components = 1, .Progressive = true, .RestartInterval = 1, .Sample = FineWaves}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBytes jpeg = EncodeJpeg(c.Spec);
    TRef<TJpegLoader> loader = JpegLoaderOf(jpeg);
    EXPECT_GT(loader->FirstScansWorkingBytes(), 0);
    TRef<TDibBitmap> early;
    ASSERT_NO_THROW(early = loader->DecodeFirstScans());
    ASSERT_TRUE(early);
    early = ExpandJpegColors(loader.get(), early);
    ASSERT_EQ((TPoint{early->Width, early->Height}), (TPoint{(c.Spec.Width + 3) / 4, (c.Spec.Height + 3) / 4}));
    TRef<TDibBitmap> quarter = DecodeJpegScaled(JpegLoaderOf(jpeg).get(), 2);
    TRef<TDibBitmap> eighth = Doubled(DecodeJpegScaled(loader.get(), 3).get(), early->Width, early->Height);
    const double fromEarly = MeanDifference(early.get(), quarter.get());
    const double fromEighth = MeanDifference(eighth.get(), quarter.get());
    EXPECT_LT(fromEarly * 2, fromEighth) << fromEarly << " " << fromEighth;
  }
}

// The early quarter needs no more of the file than its first scans: cut
// after them (its refinements and higher coefficients never came, as in a
// download cut short) it is of the whole size and near the whole file's;
// cut after its DC scan alone, there is no early quarter (its eighth is as
// good); no progressive file, no early quarter.
TEST(JpegDcScansTest, AFileCutAfterItsFirstScansGivesItsEarlyQuarter) {
  const TBytes whole =
      EncodeJpeg({.Width = 203, .Height = 131, .Components = 1, .Progressive = true, .Sample = FineWaves});
  TRef<TDibBitmap> fromWhole = ExpandJpegColors(JpegLoaderOf(whole).get(), JpegLoaderOf(whole)->DecodeFirstScans());
  // Grey: its DC, then its luma's coefficients 1 to 5.
  TRef<TJpegLoader> cut = JpegLoaderOf(CutBeforeScan(whole, 3));
  TRef<TDibBitmap> early;
  ASSERT_NO_THROW(early = cut->DecodeFirstScans());
  ASSERT_TRUE(early);
  early = ExpandJpegColors(cut.get(), early);
  ASSERT_EQ((TPoint{early->Width, early->Height}), (TPoint{51, 33}));
  // Only the DC's last bit, a later scan's, is missing.
  EXPECT_LT(MeanDifference(early.get(), fromWhole.get()), 3.0);
  EXPECT_FALSE(JpegLoaderOf(CutBeforeScan(whole, 2))->DecodeFirstScans());
  EXPECT_FALSE(JpegLoaderOf(EncodeJpeg({}))->DecodeFirstScans());
  EXPECT_EQ(JpegLoaderOf(EncodeJpeg({}))->FirstScansWorkingBytes(), 0);
}
