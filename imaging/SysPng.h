// The PNG codec: a whole PNG picture decoded by libpng into rows the
// conversion to the program's bitmaps reads (SysPngUtils), and the scan
// for an embedded ICC profile.
//
// Rows, by the file's colour type, one byte per sample (16-bit samples
// keep their high byte):
// - 0 grey: the sample as stored (0 .. 2^BitDepth - 1); with a tRNS colour
//   key, grey scaled to 8 bits and alpha;
// - 2 RGB: blue, green, red; with a tRNS colour key, alpha after them;
// - 3 palette: the index;
// - 4 grey + alpha: grey, alpha;
// - 6 RGB + alpha: blue, green, red, alpha.
// libpng's failures leave it by longjmp into this unit and are raised
// from here as EPNGError; no C++ exception crosses libpng's frames.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/SysObj.h"
#include "core/kvStream.h"
#include "imaging/kvColors.h"

OSTREL_COMMON_EXCEPTION(EPNGError, TCommonException);
// A header whose picture is refused for its size: beyond the decode
// budget, or more rows than the rest of the file can hold.
OSTREL_COMMON_EXCEPTION(EPNGSizeRefused, EPNGError);

enum TPngTransparencyMode : uint8_t {
  ptmNone = 0,
  ptmBit = 1,      // single transparent entries or a colour key
  ptmPartial = 2,  // alpha channel or partial palette alphas
};

enum : uint8_t {
  pctGrey = 0,
  pctRGB = 2,
  pctPalette = 3,
  pctGreyAlpha = 4,
  pctRGBAlpha = 6,
};

class TPNGObject : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  // Decodes the picture from the stream's position. Raises EPNGError when
  // the data is not a complete, decodable PNG, EPNGSizeRefused when it is
  // larger than the decoders allow; the stream's own read errors pass as
  // they are.
  void LoadFromStream(TStream* stream);

  // Asked once the header is read, with the picture's size, the bytes per
  // pixel of its rows and whether it is interlaced: the reduction r to
  // decode it at, each side 1 / 2^r (every 2^r-th pixel of every 2^r-th
  // row), or a negative value to refuse the picture (EPNGError). Unset:
  // the whole picture.
  std::function<int32_t(int32_t width, int32_t height, int32_t sampleBytes, bool interlaced)> ChooseReduction;
  // The reduction the picture was decoded at; Width and Height are its
  // size after it.
  int32_t Reduction = 0;
  // Set: LoadFromStream reads the header only (its checks included).
  bool HeaderOnly = false;
  // Set: the rows of a picture that is not interlaced are handed over one
  // at a time as they are decoded, y from the top, and none is kept.
  std::function<void(int32_t y, const uint8_t* row)> RowSink;
  // With RowSink: the rows from this one on are not read, nor the rest of
  // the file (the sink may set it as the rows come).
  int32_t RowSinkEnd = INT32_MAX;
  bool Interlaced = false;

  const uint8_t* Scanline(int32_t y) const { return Pixels.get() + size_t(y) * RowBytes; }
  uint8_t* MutableScanline(int32_t y) { return Pixels.get() + size_t(y) * RowBytes; }
  size_t GetRowBytes() const { return RowBytes; }
  // Bytes per pixel of the rows.
  int32_t SampleBytes() const { return RowSampleBytes; }
  // A tRNS colour key of a grey or RGB picture, carried as alpha in the rows.
  bool HasColorKey() const { return ColorKey; }
  bool HasAlphaInRows() const { return ColorKey || ColorType == pctGreyAlpha || ColorType == pctRGBAlpha; }

  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t BitDepth = 0;  // of the grey and palette samples in the rows: 1, 2, 4 or 8
  uint8_t ColorType = 0;
  TPngTransparencyMode TransparencyMode = ptmNone;
  // PLTE entries (PaletteCount of them; the rest black) and the tRNS
  // alphas of palette pictures (255 past the table).
  std::array<TFColor, 256> Palette{};
  int32_t PaletteCount = 0;
  std::array<uint8_t, 256> PaletteAlpha{};
  // Display correction of the grey, red, green and blue samples for the file's
  // gAMA; the identity without one, or when an ICC or sRGB chunk describes
  // the colours.
  std::array<uint8_t, 256> GammaTable{};
  bool HasGamma = false;

 private:
  void ReadReducedRows(void* session, int32_t passes);

  std::unique_ptr<uint8_t[]> Pixels;  // every byte is written by the decoder
  size_t RowBytes = 0;
  int32_t RowSampleBytes = 0;
  bool ColorKey = false;
};

// The display table of a file gamma (gAMA × 100000): entry i =
// round((i / 255)^(1 / (gamma × 2.2)) × 255).
void BuildPngGammaTable(uint32_t fileGamma, std::array<uint8_t, 256>& table);

// The inflated ICC profile of the first iCCP chunk from the stream's
// position, or empty: no PNG signature, no iCCP chunk, a damaged one, or a
// profile above 64 MiB. Chunk CRCs are not checked.
TBytes ReadPngIccProfile(TStream* stream);
