/*
 * Tests the libjpeg-based picture loader: its in-memory stream, header reading, decoding at four
 * scale steps, grey output through an indexed map, progress reports, deferral on a thread asked to
 * stop, and how libjpeg errors surface. Each picture test gets a loader from JpegLoaderOf, whose
 * size and colour space are already known, then calls DecodeToBitmap or DecodePartToBitmap on it.
 * Input bytes come from EncodeJpeg with a TJpegSpec or from fixture files. Failures are checked by
 * catching EAssertionFailed and comparing its text with the "JPEG error #N" form of a libjpeg
 * error code.
 */
#include "imaging/kvJpegPas.h"

#include <gtest/gtest.h>

#include <jerror.h>

#include <chrono>
#include <optional>
#include <thread>

#include "core/sxThreads2.h"
#include "imaging/PictureCost.h"

#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureTestFiles.h"

namespace {

// Runs the action and returns the message of any EAssertionFailed it raises, or an empty string
// when it finishes. Other exception types pass on to the test.
std::string JpegFailure(const std::function<void()>& action) {
  try {
    action();
  } catch (const EAssertionFailed& e) {
    return e.what();
  }
  return "";
}

// Builds the expected error text as std::string so it compares directly with what(); code 53 gives
// "JPEG error #53".
std::string ErrorText(int code) { return "JPEG error #" + std::to_string(code); }

// Reads stop at Size: from position 3 of 4 bytes, an 8-byte read returns 1 byte ('d'), and the
// next read at the end returns 0. SetPosition clamps into 0..Size, so -5 becomes 0 and 99 becomes
// 4.
TEST(kvJpegPasTest, JStreamReadsWithinItsSize) {
  TJStream stream;
  stream.SetSize(4);
  std::copy_n("abcd", 4, stream.Memory());
  char buffer[8] = {};
  stream.SetPosition(3);
  EXPECT_EQ(stream.Read(buffer, 8), 1);
  EXPECT_EQ(buffer[0], 'd');
  EXPECT_EQ(stream.Read(buffer, 8), 0);
  stream.SetPosition(-5);
  EXPECT_EQ(stream.GetPosition(), 0);
  stream.SetPosition(99);
  EXPECT_EQ(stream.GetPosition(), 4);
  stream.SetSize(2);  // shrinking keeps the bytes, only Size moves
  // Shrinking Size to 2 pulls the position, then 4, back to the new end.
  EXPECT_EQ(stream.GetPosition(), 2);
  // Growing back to 4 shows that the old fourth byte is still there.
  stream.SetSize(4);
  stream.SetPosition(3);
  EXPECT_EQ(stream.Read(buffer, 1), 1);
  EXPECT_EQ(buffer[0], 'd');
  stream.SetSize(0);
  EXPECT_EQ(stream.GetSize(), 0);
}

// The code appears in the text as the plain decimal number.
TEST(kvJpegPasTest, ErrorTextCarriesTheCode) {
  EXPECT_EQ(JpegErrorText(53), u"JPEG error #53");
}

// A progressive file sets Options.MultipleScans and a one-component file sets Data->Grey; a
// baseline colour file leaves both false.
TEST(kvJpegPasTest, HeaderGivesSizeAndColourSpace) {
  TRef<TJpegLoader> colour = JpegLoaderOf(EncodeJpeg({.Width = 150, .Height = 103}));
  EXPECT_EQ(colour->GetSize(), (TPoint{150, 103}));
  EXPECT_FALSE(colour->Data->Grey);
  EXPECT_FALSE(colour->Options.MultipleScans);

  TRef<TJpegLoader> grey = JpegLoaderOf(EncodeJpeg({.Components = 1, .Progressive = true}));
  EXPECT_TRUE(grey->Data->Grey);
  EXPECT_TRUE(grey->Options.MultipleScans);

  // A new loader, and one whose header read met an empty stream, both report 0 by 0 without
  // raising anything.
  TRef<TJpegLoader> none = New<TJpegLoader>();
  EXPECT_EQ(none->GetSize(), (TPoint{0, 0}));
  TRef<TMemoryStream> empty = New<TMemoryStream>();
  none->ReadHeader(empty.get(), INT32_MAX);
  EXPECT_EQ(none->GetSize(), (TPoint{0, 0}));
}

// ReadHeader copies from the stream's current position into Data->Source, up to maxBytes, and
// leaves the stream after what it copied. Here the 3 leading bytes are skipped, Source holds
// exactly the JPEG, and the stream ends at shifted.size().
TEST(kvJpegPasTest, HeaderReadsFromTheStreamPositionUpToMaxBytes) {
  TBytes jpeg = EncodeJpeg({});
  TBytes shifted = {1, 2, 3};
  shifted.insert(shifted.end(), jpeg.begin(), jpeg.end());
  TRef<TMemoryStream> stream = MemoryStreamOf(shifted);
  stream->SetPosition(3);
  TRef<TJpegLoader> loader = New<TJpegLoader>();
  loader->ReadHeader(stream.get(), INT32_MAX);
  EXPECT_EQ(loader->GetSize(), (TPoint{64, 48}));
  EXPECT_EQ(loader->Data->Source.GetSize(), int32_t(jpeg.size()));
  EXPECT_EQ(stream->GetPosition(), int64_t(shifted.size()));

  stream->SetPosition(3);
  // With maxBytes 10 short of the file's length, Source is cut to that many bytes, yet the header,
  // which lies before the cut, still gives 64 by 48.
  loader->ReadHeader(stream.get(), int64_t(jpeg.size()) - 10);
  EXPECT_EQ(loader->Data->Source.GetSize(), int32_t(jpeg.size()) - 10);
  EXPECT_EQ(loader->GetSize(), (TPoint{64, 48}));
}

TEST(kvJpegPasTest, HeaderFailuresRaiseTheJpegErrorText) {
  TBytes notJpeg(100, 0x42);
  // Bytes lacking the start-of-image marker fail with JERR_NO_SOI.
  EXPECT_EQ(JpegFailure([&] { JpegLoaderOf(notJpeg); }), ErrorText(JERR_NO_SOI));
  // Tables only, no picture.
  TBytes jpeg = EncodeJpeg({});
  // Keeps everything before the first 0xC0 segment (the baseline frame header) and appends the
  // end-of-image marker, so libjpeg finds tables but no frame.
  TBytes tablesOnly(jpeg.begin(), jpeg.begin() + FindJpegSegment(jpeg, 0xC0));
  tablesOnly.insert(tablesOnly.end(), {0xFF, 0xD9});
  EXPECT_EQ(JpegFailure([&] { JpegLoaderOf(tablesOnly); }), ErrorText(JERR_NO_IMAGE));
}

// Scale n divides each side by 2^n, rounding up: 150x103 gives 75x52, 38x26 and 19x13 (103/8 =
// 12.9, so 13). Colour output is a 24-bit DIB, ColorCount stays 0, and Options.Scale is put back
// to 0 after each call.
TEST(kvJpegPasTest, DecodesAtFourScales) {
  TRef<TJpegLoader> loader = JpegLoaderOf(EncodeJpeg({.Width = 150, .Height = 103}));
  const TPoint sizes[] = {{150, 103}, {75, 52}, {38, 26}, {19, 13}};
  TRef<TSysBitmap> full = loader->DecodeToBitmap(0);
  for (int32_t scale = 0; scale < 4; ++scale) {
    SCOPED_TRACE(scale);
    TRef<TSysBitmap> bitmap = loader->DecodeToBitmap(scale);
    EXPECT_EQ(bitmap->PixelFormat, PixelFormatR8G8B8);
    EXPECT_TRUE(bitmap->IsInstanceOf(&TDibBitmap::Class));
    EXPECT_EQ((TPoint{bitmap->Width, bitmap->Height}), sizes[scale]);
    EXPECT_EQ(loader->ColorCount, 0);
    EXPECT_EQ(loader->Options.Scale, 0);  // restored
    // Pixel (x, y) of the scaled picture shows the block at (x, y) << scale.
    int32_t x = bitmap->Width / 2, y = bitmap->Height / 2;
    TFColor scaled = bitmap->Rows24(y)[x];
    TFColor source = full->Rows24(y << scale)[x << scale];
    // The tolerance doubles with each scale step (4, 8, 16, 32), since a scaled pixel covers a
    // larger block of the source.
    EXPECT_NEAR(scaled.R, source.R, 4 << scale);
    EXPECT_NEAR(scaled.G, source.G, 4 << scale);
    EXPECT_NEAR(scaled.B, source.B, 4 << scale);
  }
}

TEST(kvJpegPasTest, FullSizePixelsFollowTheSource) {
  TJpegSpec spec{.Width = 80, .Height = 60, .Quality = 100};
  TRef<TJpegLoader> loader = JpegLoaderOf(EncodeJpeg(spec));
  TRef<TSysBitmap> bitmap = loader->DecodeToBitmap(0);
  // Sums the absolute difference over every channel of every pixel against the values the spec
  // encoded; at quality 100 the mean must stay under 2.
  double error = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      TFColor c = bitmap->Rows24(y)[x];
      error += std::abs(c.R - spec.Sample(x, y, 0)) + std::abs(c.G - spec.Sample(x, y, 1)) +
               std::abs(c.B - spec.Sample(x, y, 2));
    }
  EXPECT_LT(error / (80 * 60 * 3), 2.0);  // bytes B, G, R in the right order
}

// A one-component 64x48 file decoded at scale 1 gives a 32x24 8-bit indexed bitmap, with a
// 236-entry map whose entries are pure grey and run from 0 to 255.
TEST(kvJpegPasTest, GreyFilesDecodeThroughA236EntryGreyMap) {
  TJpegSpec spec{.Components = 1, .Sample = [](int x, int y, int) { return uint8_t(x * 3 + y); }};
  TRef<TJpegLoader> loader = JpegLoaderOf(EncodeJpeg(spec));
  TRef<TSysBitmap> bitmap = loader->DecodeToBitmap(1);
  EXPECT_EQ(bitmap->PixelFormat, PixelFormatY8);
  EXPECT_EQ((TPoint{bitmap->Width, bitmap->Height}), (TPoint{32, 24}));
  ASSERT_EQ(loader->ColorCount, 236);
  for (int32_t i = 0; i < loader->ColorCount; ++i) {
    EXPECT_EQ(loader->ColorMap[i].R, loader->ColorMap[i].G);
    EXPECT_EQ(loader->ColorMap[i].R, loader->ColorMap[i].B);
  }
  EXPECT_EQ(loader->ColorMap[0].R, 0);
  EXPECT_EQ(loader->ColorMap[235].R, 255);
  // The indexed grey stays close to the source.
  TFColor mid = loader->ColorMap[bitmap->Rows8(10)[10]];
  EXPECT_NEAR(mid.R, 20 * 3 + 20, 6);
}

// Options.Grayscale on a colour file gives the same 8-bit output and 236-entry grey map as a grey
// file.
TEST(kvJpegPasTest, GreyscaleOptionTurnsColourIntoGrey) {
  TRef<TJpegLoader> loader = JpegLoaderOf(EncodeJpeg({}));
  loader->Options.Grayscale = true;
  TRef<TSysBitmap> bitmap = loader->DecodeToBitmap(0);
  EXPECT_EQ(bitmap->PixelFormat, PixelFormatY8);
  EXPECT_EQ(loader->ColorCount, 236);
}

// With ProgressiveDisplay the bitmap it ends with equals the plain decode exactly, so no
// intermediate pass leaves a trace.
TEST(kvJpegPasTest, ProgressiveDisplayEndsWithTheWholePicture) {
  TRef<TJpegLoader> loader = JpegLoaderOf(EncodeJpeg({.Width = 90, .Height = 70, .Progressive = true}));
  TRef<TSysBitmap> plain = loader->DecodeToBitmap(0);
  loader->Options.ProgressiveDisplay = true;
  TRef<TSysBitmap> passes = loader->DecodeToBitmap(0);
  EXPECT_EQ(MeanDifference(plain.get(), passes.get()), 0.0);
}

// Only the ends are fixed, 0 first and 100 last; the number of reports between them may vary.
TEST(kvJpegPasTest, ProgressIsReportedFromZeroToHundred) {
  TRef<TJpegLoader> loader = JpegLoaderOf(EncodeJpeg({}));
  std::vector<int32_t> reports;
  loader->OnProgress = [&](int32_t percent) { reports.push_back(percent); };
  loader->DecodeToBitmap(0);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front(), 0);
  EXPECT_EQ(reports.back(), 100);
}

// A worker asked to stop (its slide gone) while it decodes a picture.
class TStoppedDecode : public TThread {
 public:
  // With a part, that part is decoded instead of the whole picture.
  void Create(TJpegLoader* loader, std::optional<TRect> part = std::nullopt) {
    // Only stores the loader and part; Execute reads them after the test's Start.
    TThread::Create(u"decoding");
    Loader = loader;
    Part = part;
  }
  std::string Outcome;

 protected:
  // Spins until Terminate is called, so the decode always starts on a thread already asked to
  // stop. EDecodeDeferred is recorded as "put off"; a finished decode records its width, and other
  // exceptions are not caught.
  void Execute() override {
    while (!GetTerminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    try {
      TRef<TSysBitmap> bitmap = Part ? Loader->DecodePartToBitmap(0, *Part) : Loader->DecodeToBitmap(0);
      Outcome = "decoded, " + std::to_string(bitmap->Width) + " wide";
    } catch (const EDecodeDeferred&) {
      Outcome = "put off";
    }
  }

 private:
  // Not owned: the test's TRef keeps the loader alive until after the thread has been waited for.
  TJpegLoader* Loader = nullptr;
  std::optional<TRect> Part;
};

// Its decode stops at libjpeg's first progress call, nothing made, and
// the loader decodes the picture whole where nobody asked to stop.
TEST(kvJpegPasTest, ADecodeOnAWorkerAskedToStopIsPutOff) {
  // Covers baseline and progressive files, each decoded whole and as the 50-by-30 part from
  // (40,50) to (90,80).
  for (bool progressive : {false, true})
    for (std::optional<TRect> part : {std::optional<TRect>{}, std::optional<TRect>{TRect{40, 50, 90, 80}}}) {
      SCOPED_TRACE(std::string(progressive ? "progressive" : "baseline") + (part ? ", a part" : ""));
      TRef<TJpegLoader> loader = JpegLoaderOf(EncodeJpeg({.Width = 256, .Height = 128, .Progressive = progressive}));
      TRef<TStoppedDecode> worker = New<TStoppedDecode>(loader.get(), part);
      ASSERT_TRUE(worker->Start());
      worker->Terminate();
      // Waits up to 10 s for Execute to finish; its Outcome is read only after that.
      ASSERT_TRUE(worker->WaitForTimeout(10000));
      EXPECT_EQ(worker->Outcome, "put off");
      // Back on the test thread, which nobody asked to stop, the same loader decodes fully: the
      // part is 50 wide and the whole 256, so a deferral leaves the loader usable.
      EXPECT_EQ(part ? loader->DecodePartToBitmap(0, *part)->Width : loader->DecodeToBitmap(0)->Width,
                part ? 50 : 256);
    }
}

TEST(kvJpegPasTest, DecodingFailuresRaiseTheJpegErrorText) {
  // The header reads without quantisation tables; the decode needs them.
  TRef<TJpegLoader> loader = JpegLoaderOf(RemoveJpegSegments(EncodeJpeg({}), 0xDB));
  EXPECT_EQ(loader->GetSize(), (TPoint{64, 48}));
  EXPECT_EQ(JpegFailure([&] { loader->DecodeToBitmap(0); }), ErrorText(JERR_NO_QUANT_TABLE));
  // The loader stays usable after a failure.
  EXPECT_EQ(JpegFailure([&] { loader->DecodeToBitmap(2); }), ErrorText(JERR_NO_QUANT_TABLE));
  // Even after a failed decode at scale 2, Options.Scale is back to 0.
  EXPECT_EQ(loader->Options.Scale, 0);
}

TEST(kvJpegPasTest, TruncatedDataStillGivesAPicture) {
  TBytes jpeg = EncodeJpeg({.Width = 120, .Height = 90});
  // Cutting the file to two thirds still yields a bitmap of the full 120 by 90, with no exception.
  jpeg.resize(jpeg.size() * 2 / 3);
  TRef<TJpegLoader> loader = JpegLoaderOf(jpeg);
  TRef<TSysBitmap> bitmap = loader->DecodeToBitmap(0);
  EXPECT_EQ((TPoint{bitmap->Width, bitmap->Height}), (TPoint{120, 90}));
}

// Debian's copies of the Go image test files: every chroma subsampling,
// progressive, CMYK and RGB files against the reference decodes beside them.
TEST(kvJpegPasTest, RealFilesMatchTheirReferenceDecodes) {
  // MaxMean is the largest accepted mean difference from the reference PNG; the quality-50 files
  // are allowed 8.
  struct TCase {
    const char* Jpeg;
    const char* Reference;
    double MaxMean;
  };
  const TCase cases[] = {
      {"video-001.jpeg", "video-001.png", 2.5},
      {"video-001.progressive.jpeg", "video-001.png", 2.5},
      {"video-001.cmyk.jpeg", "video-001.cmyk.png", 2.5},
      {"video-001.rgb.jpeg", "video-001.rgb.png", 5},  // other chroma upsampling
      {"video-001.221212.jpeg", "video-001.221212.png", 2.5},
      {"video-001.progressive.truncated.jpeg", "video-001.progressive.truncated.png", 2.5},
      {"video-001.q50.410.jpeg", "video-001.png", 8},
      {"video-001.q50.411.jpeg", "video-001.png", 8},
      {"video-001.q50.420.jpeg", "video-001.png", 8},
      {"video-001.q50.422.jpeg", "video-001.png", 8},
      {"video-001.q50.440.jpeg", "video-001.png", 8},
      {"video-001.q50.444.jpeg", "video-001.png", 8},
      {"video-001.q50.420.progressive.jpeg", "video-001.png", 8},
      {"video-001.separate.dc.progression.progressive.jpeg", "video-001.png", 8},
  };
  // Skips the test when the fixture files are absent.
  SKIP_WITHOUT_FIXTURE(FixturePath("go-image/video-001.jpeg"));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Jpeg);
    TRef<TJpegLoader> loader = JpegLoaderOf(ReadFileBytes(FixturePath(std::string("go-image/") + c.Jpeg)));
    TRef<TSysBitmap> decoded = loader->DecodeToBitmap(0);
    TRef<TSysBitmap> reference = ReadReferencePng(FixturePath(std::string("go-image/") + c.Reference));
    ASSERT_TRUE(reference);
    EXPECT_LT(MeanDifference(decoded.get(), reference.get()), c.MaxMean);
  }
}

}  // namespace
