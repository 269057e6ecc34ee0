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
