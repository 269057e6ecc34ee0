#include "imaging/JpegEntropy.h"

#include <gtest/gtest.h>

#include <chrono>

#include "imaging/JpegDcScans.h"
#include "imaging/JpegSingleScan.h"
#include "imaging/PictureCost.h"
#include "imaging/SysImage.h"
#include "imaging/kvImage.h"
#include "imaging/kvJpegPas.h"

#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/support/RepeatedScanJpeg.h"

namespace {

TBytes RepeatedBytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

std::span<const uint8_t> ScanBytes(const TBytes& b) { return std::span<const uint8_t>(b.data(), b.size()); }

// The offsets of the file's scan headers (FF DA), in order.
std::vector<size_t> ScanHeaders(const TBytes& jpeg) {
  std::vector<size_t> scans;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) scans.push_back(i);
  return scans;
}

// The file with the header of its scan `scan` (0: the first) sending Ss to
// Se, bits Ah to Al.
TBytes WithScanBand(TBytes jpeg, size_t scan, int ss, int se, int ah, int al) {
  const size_t at = ScanHeaders(jpeg).at(scan);
  const size_t tail = at + 4 + 1 + 2 * size_t(jpeg[at + 4]);
  jpeg[tail] = uint8_t(ss), jpeg[tail + 1] = uint8_t(se), jpeg[tail + 2] = uint8_t(ah << 4 | al);
  return jpeg;
}

// A grey progressive script of `count` scans, every one sound: the DC sent
// from its bit 10 (the most libjpeg's writer takes) a bit at a time (11
// scans), each AC coefficient's first scan from bit 1 (63), then the
// refinements of coefficients 1, 2, ...
std::vector<jpeg_scan_info> LongScript(int count) {
  std::vector<jpeg_scan_info> script;
  script.push_back({1, {0}, 0, 0, 0, 10});
  for (int bit = 10; bit > 0; --bit) script.push_back({1, {0}, 0, 0, bit, bit - 1});
  for (int k = 1; k <= 63; ++k) script.push_back({1, {0}, k, k, 0, 1});
  for (int k = 1; int(script.size()) < count; ++k) script.push_back({1, {0}, k, k, 1, 0});
  return script;
}

uint8_t ScanDetail(int x, int y, int c) { return uint8_t((x * 29 + y * 13 + c * 70) ^ (x * y / 3)); }

}  // namespace

// A file whose scans break a progression's rules (bits refined out of their
// order, a scan sent again: libjpeg warns at each and reads every block all
// the same) or that holds more scans than any encoder writes is refused on
// every path: the loader's header, with the reason for the log; the DC
// reader; the band re-coder; and libjpeg's own read where the header's
// check is not made. A file at the bound is read.
TEST(JpegScansTest, ScansOutOfOrderOrPastTheBoundAreRefusedOnEveryPath) {
  const TBytes grey =
      EncodeJpeg({.Width = 64, .Height = 48, .Components = 1, .Progressive = true, .Sample = ScanDetail});
  const TBytes colour = EncodeJpeg({.Width = 64, .Height = 48, .Progressive = true, .Sample = ScanDetail});
  // The DC's first scan sent again at the end: libjpeg takes it silently.
  TBytes firstAgain(grey.begin(), grey.end() - 2);
  {
    const std::vector<size_t> scans = ScanHeaders(grey);
    firstAgain.insert(firstAgain.end(), grey.begin() + std::ptrdiff_t(scans[0]),
                      grey.begin() + std::ptrdiff_t(scans[1]));
    firstAgain.insert(firstAgain.end(), {0xFF, 0xD9});
  }
  // Refinements of the luma's DC's lowest bit, each no more than a header.
  TBytes emptyScans(colour.begin(), colour.end() - 2);
  const TBytes empty = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x10};
  for (int i = 0; i < 2000; ++i) emptyScans.insert(emptyScans.end(), empty.begin(), empty.end());
  emptyScans.insert(emptyScans.end(), {0xFF, 0xD9});
  const size_t lastScan = ScanHeaders(grey).size() - 1;

  struct TCase {
    const char* Name;
    TBytes File;
    TJpegScansFault Fault;
    bool LibjpegWarns;  // libjpeg's own read finds it too
  };
  const TCase cases[] = {
      {"the last refinement repeated", RepeatedBytes(RepeatedScanJpeg::Make(64, 3)), TJpegScansFault::OutOfOrder, true},
      {"thousands of empty refinements", emptyScans, TJpegScansFault::OutOfOrder, true},
      {"the DC's first scan again", firstAgain, TJpegScansFault::OutOfOrder, false},
      {"AC before the DC", WithScanBand(grey, 0, 1, 5, 0, 1), TJpegScansFault::OutOfOrder, true},
      {"refined past the bit sent", WithScanBand(grey, lastScan, 1, 63, 2, 1), TJpegScansFault::OutOfOrder, true},
      {"bits two at a time", WithScanBand(grey, lastScan, 1, 63, 2, 0), TJpegScansFault::Bad, true},
      {"an AC band past 63", WithScanBand(grey, lastScan, 1, 64, 1, 0), TJpegScansFault::Bad, true},
      {"101 sound scans",
       EncodeJpeg({.Width = 64, .Height = 48, .Components = 1, .Sample = ScanDetail, .Script = LongScript(101)}),
       TJpegScansFault::TooMany, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FindJpegScansFault(ScanBytes(c.File)), c.Fault);
    TRef<TJpegLoader> loader = New<TJpegLoader>();
    TRef<TMemoryStream> stream = MemoryStreamOf(c.File);
    EXPECT_THROW(loader->ReadHeader(stream.get(), INT32_MAX), EAssertionFailed);
    EXPECT_EQ(UnicodeToStdUtf8(loader->Data->ScansRefusal), UnicodeToStdUtf8(JpegScansFaultText(c.Fault)));
    {
      TLoadRefusal refusal;
      TRef<TMemoryStream> again = MemoryStreamOf(c.File);
      EXPECT_FALSE(LoadBitmapStore(again.get(), u"scans.jpg", false, DefaultLoadParams));
      EXPECT_NE(UnicodeToStdUtf8(refusal.Reason()).find(UnicodeToStdUtf8(JpegScansFaultText(c.Fault))),
                std::string::npos)
          << UnicodeToStdUtf8(refusal.Reason());
    }
    EXPECT_THROW(DecodeJpegDcScans(ScanBytes(c.File)), EAssertionFailed);
    EXPECT_THROW(DecodeJpegFirstScans(ScanBytes(c.File)), EAssertionFailed);
    std::vector<uint8_t> scan;
    EXPECT_FALSE(RecodeJpegAsSingleScan(ScanBytes(c.File), 2 * c.File.size() + 65536, scan));
    if (!c.LibjpegWarns) continue;
    // libjpeg's read alone, as a loader whose header was read before the
    // check: it stops at the first scan out of order or past the bound.
    TRef<TJpegLoader> unchecked = JpegLoaderOf(grey);
    unchecked->Data->Source.Assign(std::vector<uint8_t>(c.File.begin(), c.File.end()));
    EXPECT_THROW(unchecked->DecodeToBitmap(0), EAssertionFailed);
  }

  // At the bound: read by all, the DC reader's eighth libjpeg's.
  const TBytes bound = EncodeJpeg(
      {.Width = 64, .Height = 48, .Components = 1, .Sample = ScanDetail, .Script = LongScript(MaxJpegScans)});
  EXPECT_EQ(FindJpegScansFault(ScanBytes(bound)), TJpegScansFault::None);
  TRef<TJpegLoader> loader = JpegLoaderOf(bound);
  EXPECT_TRUE(loader->DecodeToBitmap(0));
  EXPECT_TRUE(DecodeJpegDcScans(ScanBytes(bound)));
}

// The files the player took minutes over (a flat grey 4096 x 4096 picture
// whose last refinement is repeated 10,000 times) are refused at their
// header, before libjpeg reads a scan, and by the DC reader and the
// re-coder at the first repeat.
TEST(JpegScansTest, ALargeFileOfRepeatedScansIsRefusedAtOnce) {
  const TBytes file = RepeatedBytes(RepeatedScanJpeg::Make(4096, 10000));
  TRef<TJpegLoader> loader = New<TJpegLoader>();
  TRef<TMemoryStream> stream = MemoryStreamOf(file);
  EXPECT_THROW(loader->ReadHeader(stream.get(), INT32_MAX), EAssertionFailed);
  EXPECT_FALSE(loader->Data->ScansRefusal.empty());
  EXPECT_THROW(DecodeJpegDcScans(ScanBytes(file)), EAssertionFailed);
  std::vector<uint8_t> scan;
  EXPECT_FALSE(RecodeJpegAsSingleScan(ScanBytes(file), 2 * file.size() + 65536, scan));
}

namespace {

// The file with a fill byte (0xFF) more before every data byte of 0xFF in
// its scans (FF 00 becomes FF FF 00), which libjpeg reads as the same
// data; none where a scan's data holds no 0xFF.
TBytes WithFillBytes(const TBytes& jpeg) {
  TBytes filled;
  bool inScan = false;
  for (size_t i = 0; i < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && i + 1 < jpeg.size()) {
      const uint8_t next = jpeg[i + 1];
      if (next == 0xDA) {
        // The header, then the data.
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        filled.insert(filled.end(), jpeg.begin() + std::ptrdiff_t(i), jpeg.begin() + std::ptrdiff_t(i + 2 + length));
        i += 1 + length;
        inScan = true;
        continue;
      }
      if (inScan && next == 0x00) filled.push_back(0xFF);
      if (next != 0x00 && (next < 0xD0 || next > 0xD7)) inScan = false;
    }
    filled.push_back(jpeg[i]);
  }
  return filled;
}

// Each square of 16 pixels (an MCU of 2 x 2 sampled colour) of its own
// colour, with fine detail in its brightness alone: the colour's blocks
// hold their DC alone, so that libjpeg's eighth is the DC's within
// rounding, and the detail makes data bytes of 0xFF.
uint8_t FlatSquares(int x, int y, int c) {
  const int colour = int(((x / 16) * 2654435761u ^ (y / 16) * 40503u ^ uint32_t(c) * 977u) >> 7 & 127) + 64;
  return uint8_t(colour + ((x * 29 + y * 13) ^ (x * y / 3)) % 61 - 30);
}

const std::vector<jpeg_scan_info> RefinedColourScript = {
    {1, {0}, 0, 0, 0, 2},   {2, {1, 2}, 0, 0, 0, 1}, {1, {0}, 1, 9, 0, 3},    {1, {0}, 10, 63, 0, 2},
    {1, {0}, 0, 0, 2, 1},   {1, {0}, 1, 9, 3, 2},    {1, {2}, 1, 63, 0, 1},   {1, {0}, 1, 9, 2, 1},
    {1, {0}, 10, 63, 2, 1}, {1, {1}, 1, 63, 0, 0},   {2, {1, 2}, 0, 0, 1, 0}, {1, {0}, 0, 0, 1, 0},
    {1, {0}, 1, 9, 1, 0},   {1, {0}, 10, 63, 1, 0},  {1, {2}, 1, 63, 1, 0}};

}  // namespace

// Sound progressive files (samplings, restarts, scripts refined in steps,
// fill bytes in their data) are read by both readers as libjpeg reads
// them: the DC reader's eighth is libjpeg's within rounding and the same
// with fill bytes or without; the re-coder keeps the scan libjpeg's whole
// read writes. None is refused.
TEST(JpegScansTest, SoundFilesAreReadAsLibjpegReadsThem) {
  struct TCase {
    const char* Name;
    TJpegSpec Spec;
  };
  const TCase cases[] = {
      {"4:2:0, 512 x 384", {.Width = 512, .Height = 384, .Progressive = true, .Sample = FlatSquares}},
      {"4:4:4", {.Width = 203, .Height = 157, .Progressive = true, .LumaH = 1, .LumaV = 1, .Sample = FlatSquares}},
      {"4:2:2", {.Width = 203, .Height = 157, .Progressive = true, .LumaH = 2, .LumaV = 1, .Sample = FlatSquares}},
      {"4:1:1", {.Width = 181, .Height = 45, .Progressive = true, .LumaH = 4, .LumaV = 1, .Sample = FlatSquares}},
      {"grey", {.Width = 203, .Height = 157, .Components = 1, .Progressive = true, .Sample = FlatSquares}},
      {"4:2:0, restarts",
       {.Width = 203, .Height = 157, .Progressive = true, .RestartInterval = 3, .Sample = FlatSquares}},
      {"grey, a restart each block",
       {.Width = 77, .Height = 61, .Components = 1, .Progressive = true, .RestartInterval = 1, .Sample = FlatSquares}},
      {"refined in steps", {.Width = 203, .Height = 157, .Sample = FlatSquares, .Script = RefinedColourScript}},
      {"refined in steps, 4:2:2, restarts",
       {.Width = 203,
        .Height = 157,
        .RestartInterval = 5,
        .LumaH = 2,
        .LumaV = 1,
        .Sample = FlatSquares,
        .Script = RefinedColourScript}},
  };
  for (const TCase& c : cases) {
    const TBytes plain = EncodeJpeg(c.Spec);
    const TBytes filled = WithFillBytes(plain);
    ASSERT_GT(filled.size(), plain.size()) << c.Name << ": no data byte of 0xFF to fill before";
    TRef<TDibBitmap> plainEighth = DecodeJpegDcScans(ScanBytes(plain));
    for (const TBytes* file : {&plain, &filled}) {
      SCOPED_TRACE(std::string(c.Name) + (file == &filled ? ", fill bytes" : ""));
      EXPECT_EQ(FindJpegScansFault(ScanBytes(*file)), TJpegScansFault::None);
      TRef<TJpegLoader> loader = JpegLoaderOf(*file);
      ASSERT_TRUE(loader->ReadsDcScansAt(3));
      TRef<TDibBitmap> eighth = DecodeJpegDcScans(ScanBytes(*file));
      EXPECT_EQ(MeanDifference(eighth.get(), plainEighth.get()), 0.0);
      TRef<TJpegLoader> whole = JpegLoaderOf(*file);
      whole->Options.ProgressiveDisplay = true;  // libjpeg reads every scan
      EXPECT_LT(MeanDifference(DecodeJpegScaled(loader.get(), 3).get(), DecodeJpegScaled(whole.get(), 3).get()), 1.0);

      TRef<TJpegLoader> recoded = JpegLoaderOf(*file), written = JpegLoaderOf(*file);
      written->RecodesScans = false;
      ASSERT_TRUE(recoded->KeepAsSingleScan());
      ASSERT_TRUE(written->KeepAsSingleScan());
      EXPECT_TRUE(std::ranges::equal(recoded->Data->Source.Bytes(), written->Data->Source.Bytes()));
    }
  }
}
