// Decoded PNG pictures turned into the program's 24- and 32-bit bitmaps.
#pragma once

#include <optional>
#include <vector>

#include "imaging/LevelAverager.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPng.h"

// The natural format of a decoded picture: "A8R8G8B8" when it has any
// transparency (palette, alpha channel or colour key), else "R8G8B8";
// want32 asks for "A8R8G8B8" in every case.
TPixelFormat* PngPixelFormat(const TPNGObject* png, bool want32);

// Fills bitmap with the picture: false, leaving it untouched, unless it has
// the picture's size and the format PngPixelFormat(png, bitmap is 32-bit).
// Grey samples below 8 bits are scaled to 0..255; then grey, and the red,
// green and blue of truecolour and palette pictures, pass the picture's
// gamma table (alpha does not); a palette entry with alpha 0 gives a pixel of four
// zero bytes.
bool PngToBitmap(const TPNGObject* png, TSysBitmap* bitmap);

// The colours PngToBitmap makes of a decoded row, as "A8R8G8B8" pixels
// (straight alpha; 255 without transparency).
class TPngRowColors {
 public:
  explicit TPngRowColors(const TPNGObject* png);
  void Convert(const uint8_t* row, TFColorA* out) const { Convert(row, out, 0, WholeWidth()); }
  // Pixels first to first + count of the row (which holds the whole width).
  void Convert(const uint8_t* row, TFColorA* out, int32_t first, int32_t count) const;
  // How the rows reach a level averager without being made colours first:
  // B, G, R as decoded (truecolour without gamma), one grey byte a pixel
  // (grey without a colour key, its samples through the grey table), or
  // neither (null: Convert them).
  const TOpaqueRows* OpaqueRows() const { return Opaque ? &*Opaque : nullptr; }
  // A grey row's bytes as Convert makes their colours.
  void GreyBytes(const uint8_t* row, uint8_t* out) const { GreyBytes(row, out, 0, WholeWidth()); }
  void GreyBytes(const uint8_t* row, uint8_t* out, int32_t first, int32_t count) const;
  // Bytes of a pixel in the decoded rows.
  int32_t RowPixelBytes() const { return Bytes; }

 private:
  int32_t WholeWidth() const;

  const TPNGObject* Png;
  std::array<uint8_t, 256> Grey;
  std::array<TFColorA, 256> Colors;
  int32_t Bytes;
  std::optional<TOpaqueRows> Opaque;
};

// Level level of the picture (each side halved level times, rounded up)
// from its decoded rows as they come, halved as the levels are halved in
// memory (TLevelAverager): opaque grey and truecolour rows as the bytes
// they are, the others converted as PngToBitmap converts and halved
// premultiplied, so that transparent pixels lend no colour; in the natural
// format. No whole-size bitmap is made for it.
class TPngLevelRows {
 public:
  // With a part, only that rectangle of the level (TLevelAverager): the
  // rows outside RowsNeeded need not be read.
  TPngLevelRows(const TPNGObject* png, int32_t level, std::optional<TRect> part = std::nullopt);
  void Add(int32_t y, const uint8_t* row);
  TRef<TSysBitmap> Finish() { return Averager.Finish(); }
  // The rows of the picture the level is made from (top, bottom).
  std::pair<int32_t, int32_t> RowsNeeded() const {
    return {Averager.SourcePart().Top, Averager.SourcePart().Bottom};
  }

 private:
  TPngRowColors Colors;
  TLevelAverager Averager;
  std::vector<TFColorA> Row;
  std::vector<uint8_t> Grey;
};
// The same from the picture's whole decoded rows.
TRef<TSysBitmap> PngLevelFromRows(const TPNGObject* png, int32_t level);

// When the decoded rows already are the pixels of the natural format
// (truecolour without gamma: bytes B, G, R or B, G, R, A), a bitmap showing
// them that keeps the picture alive; otherwise null.
TRef<TSysBitmap> PngRowsAsBitmap(TPNGObject* png);
