#include "imaging/JpegSingleScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "imaging/kvJpegPas.h"

#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureTestFiles.h"

namespace {

// Every component's blocks as libjpeg reads them from a file (its own
// blocks, not the MCUs' padding), with the warnings of the read; empty
// where it fails.
struct TCoefficients {
  std::vector<std::vector<JCOEF>> Components;
  long Warnings = 0;
  bool MultipleScans = false;
};

TCoefficients ReadCoefficients(std::span<const uint8_t> file) {
  struct TError {
    jpeg_error_mgr Public;
    std::jmp_buf Jump;
  } error;
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&error.Public);
  error.Public.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<TError*>(c->err)->Jump, 1); };
  error.Public.output_message = [](j_common_ptr) {};
  TCoefficients read;
  if (setjmp(error.Jump) != 0) {
    jpeg_destroy_decompress(&info);
    return {};
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  read.MultipleScans = jpeg_has_multiple_scans(&info);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    std::vector<JCOEF>& blocks = read.Components.emplace_back();
    for (JDIMENSION y = 0; y < component.height_in_blocks; ++y) {
      JBLOCKARRAY row = info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), arrays[c], y, 1, FALSE);
      blocks.insert(blocks.end(), &row[0][0][0], &row[0][0][0] + size_t(component.width_in_blocks) * DCTSIZE2);
    }
  }
  read.Warnings = error.Public.num_warnings;
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return read;
}

void ExpectSameBitmaps(TDibBitmap* a, TDibBitmap* b) {
  ASSERT_TRUE(a && b);
  ASSERT_EQ((TPoint{a->Width, a->Height}), (TPoint{b->Width, b->Height}));
  ASSERT_EQ(a->PixelFormat->BitsPerPixel, b->PixelFormat->BitsPerPixel);
  const size_t rowBytes = size_t(a->Width) * size_t(a->PixelFormat->BitsPerPixel / 8);
  for (int32_t y = 0; y < a->Height; ++y) ASSERT_EQ(std::memcmp(a->Row(y), b->Row(y), rowBytes), 0) << "row " << y;
}

// A loader of the file that keeps it as one scan, by the band re-coder
// or by libjpeg alone (as before the re-coder); whether it kept it.
TRef<TJpegLoader> KeptLoader(const TBytes& file, bool recodes, bool& kept) {
  TRef<TJpegLoader> loader = JpegLoaderOf(file);
  loader->RecodesScans = recodes;
  kept = loader->KeepAsSingleScan();
  return loader;
}

// Detail where the blocks have many coefficients, flat where whole runs of
// blocks have none (long runs of empty blocks in the AC scans).
uint8_t Mixed(int x, int y, int c) {
  if (x > 120 || (y / 24) % 3 == 2) return uint8_t(100 + 40 * c);
  return uint8_t((x * 37 + y * 11 + c * 50) ^ (x * y));
}

std::span<const uint8_t> SpanOf(const TBytes& b) { return std::span<const uint8_t>(b.data(), b.size()); }

// Spectral selection only: the DC of all, then each component's AC whole.
const std::vector<jpeg_scan_info> SpectralScript = {
    {3, {0, 1, 2}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}, {1, {1}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0}};

// Successive approximation in several steps, the DC of the colour
// interleaved apart from the luma's, AC bands refined in turn.
const std::vector<jpeg_scan_info> ApproximationScript = {
    {1, {0}, 0, 0, 0, 2},   {2, {1, 2}, 0, 0, 0, 1}, {1, {0}, 1, 9, 0, 3},    {1, {0}, 10, 63, 0, 2},
    {1, {0}, 0, 0, 2, 1},   {1, {0}, 1, 9, 3, 2},    {1, {2}, 1, 63, 0, 1},   {1, {0}, 1, 9, 2, 1},
    {1, {0}, 10, 63, 2, 1}, {1, {1}, 1, 63, 0, 0},   {2, {1, 2}, 0, 0, 1, 0}, {1, {0}, 0, 0, 1, 0},
    {1, {0}, 1, 9, 1, 0},   {1, {0}, 10, 63, 1, 0},  {1, {2}, 1, 63, 1, 0}};

const std::vector<jpeg_scan_info> GreyScript = {{1, {0}, 0, 0, 0, 1}, {1, {0}, 1, 5, 0, 2}, {1, {0}, 6, 63, 0, 1},
                                                {1, {0}, 1, 5, 2, 1}, {1, {0}, 0, 0, 1, 0}, {1, {0}, 1, 63, 1, 0}};

// The first restart marker after the scan at `offset`, or 0.
size_t RestartAfter(const TBytes& file, size_t offset) {
  for (size_t i = offset + 2; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] >= 0xD0 && file[i + 1] <= 0xD7) return i;
  return 0;
}

std::vector<size_t> ScanStarts(const TBytes& jpeg) {
  std::vector<size_t> scans;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) scans.push_back(i);
  return scans;
}

}  // namespace

// A progressive file re-coded band by band is one sequential scan of the
// file's own coefficients, every block; the bytes are those libjpeg's
// whole read writes (the same markers, tables and padding blocks), and the
// loader's decodes of the kept scan are the file's.
TEST(JpegSingleScanTest, TheScanHoldsTheFilesCoefficients) {
  struct TCase {
    const char* Name;
    TJpegSpec Spec;
  };
  const TCase cases[] = {
      {"4:2:0", {.Width = 203, .Height = 157, .Progressive = true, .Sample = Mixed}},
      {"4:4:4", {.Width = 203, .Height = 157, .Progressive = true, .LumaH = 1, .LumaV = 1, .Sample = Mixed}},
      {"4:2:2", {.Width = 203, .Height = 157, .Progressive = true, .LumaH = 2, .LumaV = 1, .Sample = Mixed}},
      {"4:4:0", {.Width = 150, .Height = 77, .Progressive = true, .LumaH = 1, .LumaV = 2, .Sample = Mixed}},
      {"4:1:1", {.Width = 181, .Height = 45, .Progressive = true, .LumaH = 4, .LumaV = 1, .Sample = Mixed}},
      {"grey", {.Width = 203, .Height = 157, .Components = 1, .Progressive = true, .Sample = Mixed}},
      {"one pixel", {.Width = 1, .Height = 1, .Progressive = true, .Sample = Mixed}},
      {"wide and thin", {.Width = 301, .Height = 9, .Progressive = true, .Sample = Mixed}},
      {"narrow and tall", {.Width = 9, .Height = 301, .Progressive = true, .Sample = Mixed}},
      {"4:2:0, restarts", {.Width = 203, .Height = 157, .Progressive = true, .RestartInterval = 3, .Sample = Mixed}},
      {"grey, a restart each block",
       {.Width = 77, .Height = 61, .Components = 1, .Progressive = true, .RestartInterval = 1, .Sample = Mixed}},
      {"spectral selection", {.Width = 203, .Height = 157, .Sample = Mixed, .Script = SpectralScript}},
      {"successive approximation",
       {.Width = 203, .Height = 157, .Quality = 100, .Sample = Mixed, .Script = ApproximationScript}},
      {"successive approximation, 4:2:2, restarts",
       {.Width = 203,
        .Height = 157,
        .RestartInterval = 5,
        .LumaH = 2,
        .LumaV = 1,
        .Sample = Mixed,
        .Script = ApproximationScript}},
      {"grey script, restarts",
       {.Width = 203, .Height = 157, .Components = 1, .RestartInterval = 7, .Sample = Mixed, .Script = GreyScript}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBytes file = EncodeJpeg(c.Spec);
    const TCoefficients original = ReadCoefficients(SpanOf(file));
    ASSERT_TRUE(original.MultipleScans);
    ASSERT_EQ(original.Warnings, 0);
    std::vector<uint8_t> scan;
    int32_t bands = 0, total = 0;
    ASSERT_TRUE(RecodeJpegAsSingleScan(SpanOf(file), 2 * file.size() + 65536, scan, [&](int32_t done, int32_t all) {
      EXPECT_EQ(done, ++bands);
      total = all;
    }));
    EXPECT_EQ(bands, total);
    const TCoefficients recoded = ReadCoefficients(scan);
    EXPECT_FALSE(recoded.MultipleScans);
    EXPECT_EQ(recoded.Warnings, 0);
    ASSERT_EQ(recoded.Components.size(), original.Components.size());
    for (size_t i = 0; i < original.Components.size(); ++i)
      EXPECT_TRUE(recoded.Components[i] == original.Components[i]) << "component " << i;

    bool keptWhole = false, kept = false;
    TRef<TJpegLoader> whole = KeptLoader(file, false, keptWhole);
    TRef<TJpegLoader> loader = KeptLoader(file, true, kept);
    ASSERT_TRUE(keptWhole && kept);
    EXPECT_TRUE(std::ranges::equal(loader->Data->Source.Bytes(), whole->Data->Source.Bytes()));
    for (int32_t scale = 0; scale <= 2; ++scale) {
      TRef<TDibBitmap> decoded = JpegLoaderOf(file)->DecodeToBitmap(scale);
      ExpectSameBitmaps(loader->DecodeToBitmap(scale).get(), decoded.get());
      // Re-coded and decoded in one call.
      TRef<TJpegLoader> fresh = JpegLoaderOf(file);
      ExpectSameBitmaps(fresh->DecodeKeepingSingleScan(scale).get(), decoded.get());
      EXPECT_FALSE(fresh->Options.MultipleScans);
    }
  }
}

// Files whose coefficients the re-coder cannot take as libjpeg takes them
// are refused, soon and without a scan; the loader then keeps or refuses
// them as libjpeg's whole read does, the same bytes and pixels.
TEST(JpegSingleScanTest, FilesItCannotTakeAreLeftToLibjpeg) {
  const TBytes colour = EncodeJpeg({.Width = 203, .Height = 157, .Progressive = true, .Sample = Mixed});
  const TBytes restarts =
      EncodeJpeg({.Width = 203, .Height = 157, .Progressive = true, .RestartInterval = 2, .Sample = Mixed});
  const std::vector<size_t> scans = ScanStarts(colour);
  const size_t lastData = scans.back() + 4;

  TBytes cutEnded(colour.begin(), colour.begin() + std::ptrdiff_t(lastData + 60));
  cutEnded.insert(cutEnded.end(), {0xFF, 0xD9});
  TBytes wrongRestart = restarts;
  const size_t restart = RestartAfter(wrongRestart, ScanStarts(restarts)[3]);
  ASSERT_GT(restart, 0u);
  wrongRestart[restart + 1] = uint8_t(0xD0 + (wrongRestart[restart + 1] - 0xD0 + 3) % 8);
  TBytes markerInData = colour;
  const size_t middle = (scans[4] + scans[5]) / 2;
  markerInData.insert(markerInData.begin() + std::ptrdiff_t(middle), {0xFF, 0xFE, 0x00, 0x02});
  std::vector<jpeg_scan_info> unsentScript = SpectralScript;
  unsentScript.pop_back();
  // Refinements of the luma's DC's lowest bit, each no more than a header.
  TBytes emptyScans(colour.begin(), colour.end() - 2);
  const TBytes empty = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x10};
  for (int i = 0; i < 3000; ++i) emptyScans.insert(emptyScans.end(), empty.begin(), empty.end());
  emptyScans.insert(emptyScans.end(), {0xFF, 0xD9});
  // libjpeg keeps it (the same table again); the re-coder takes no table
  // after the scans began.
  TBytes tableAgain = colour;
  {
    const int dqt = FindJpegSegment(colour, 0xDB);
    ASSERT_GT(dqt, 0);
    const size_t length = 2 + (size_t(colour[size_t(dqt) + 2]) << 8 | colour[size_t(dqt) + 3]);
    tableAgain.insert(tableAgain.begin() + std::ptrdiff_t(scans[2]), colour.begin() + dqt,
                      colour.begin() + dqt + std::ptrdiff_t(length));
  }

  TBytes lastMissing(colour.begin(), colour.begin() + std::ptrdiff_t(scans.back()));
  lastMissing.insert(lastMissing.end(), {0xFF, 0xD9});

  struct TCase {
    const char* Name;
    TBytes File;
    bool ByItsMarkers = true;  // refused before any band is read
  };
  const TCase cases[] = {
      {"cut in its last scan", TBytes(colour.begin(), colour.begin() + std::ptrdiff_t(lastData + 60))},
      {"cut in its last scan and ended", cutEnded, false},
      {"no end marker", TBytes(colour.begin(), colour.end() - 2)},
      {"a restart marker out of turn", wrongRestart, false},
      {"a marker in a scan's data", markerInData},
      {"the last scan missing", lastMissing},
      {"coefficients never sent", EncodeJpeg({.Width = 203, .Height = 157, .Sample = Mixed, .Script = unsentScript})},
      {"thousands of empty scans", emptyScans},
      {"a quantisation table sent again between scans", tableAgain},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> scan{1, 2, 3};
    int32_t bands = 0;
    EXPECT_FALSE(
        RecodeJpegAsSingleScan(SpanOf(c.File), 2 * c.File.size() + 65536, scan, [&](int32_t, int32_t) { ++bands; }));
    EXPECT_TRUE(scan.empty());
    // Refused where the data fails (before the last of its 10 bands), or
    // before any band where the markers tell.
    EXPECT_LT(bands, c.ByItsMarkers ? 1 : 9);

    bool keptWhole = false, kept = false;
    TRef<TJpegLoader> whole, loader;
    try {
      whole = KeptLoader(c.File, false, keptWhole);
    } catch (const EAssertionFailed&) {
      EXPECT_THROW(KeptLoader(c.File, true, kept), EAssertionFailed);
      continue;
    }
    loader = KeptLoader(c.File, true, kept);
    EXPECT_EQ(kept, keptWhole);
    EXPECT_TRUE(std::ranges::equal(loader->Data->Source.Bytes(), whole->Data->Source.Bytes()));
    ExpectSameBitmaps(loader->DecodeToBitmap(0).get(), JpegLoaderOf(c.File)->DecodeToBitmap(0).get());
  }
}

// Past its limit the scan is refused, nothing kept.
TEST(JpegSingleScanTest, AScanPastTheLimitIsRefused) {
  const TBytes file = EncodeJpeg({.Width = 203, .Height = 157, .Progressive = true, .Sample = Mixed});
  std::vector<uint8_t> scan;
  ASSERT_TRUE(RecodeJpegAsSingleScan(SpanOf(file), 2 * file.size(), scan));
  const size_t size = scan.size();
  EXPECT_TRUE(RecodeJpegAsSingleScan(SpanOf(file), size, scan));
  EXPECT_FALSE(RecodeJpegAsSingleScan(SpanOf(file), size - 1, scan));
  EXPECT_TRUE(scan.empty());
}
