// A picture's smaller level made from its rows as a decoder gives them, by
// the same filtered halving as the levels halved in memory (HalveBitmap),
// one halving after another: level r read from the file equals level r
// halved from the whole picture, so fine detail such as lines two pixels
// apart is averaged away instead of kept as stripes a plain block mean
// leaves. Colours with alpha are halved premultiplied, as in memory. Each
// halving holds three of its input rows, never the picture.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/SysPixelFormat.h"

enum class TRowOrder { TopDown, BottomUp };

// Rows of an opaque picture given as the bytes the averager halves, without
// a conversion on the way: B, G, R, or one grey byte a pixel (a grey
// picture's three channels are one, so it is halved a byte a pixel, a
// third of the work, and written as R8G8B8).
enum class TOpaqueRows { Bgr, Grey };

// The rectangle of a picture of size a level's part is averaged from (the
// part clipped to the level; empty when nothing of it is inside).
TRect LevelPartSource(TPoint size, int32_t level, const TRect& part);

class TLevelAverager {
 public:
  // A picture of width x height whose rows come in the given order; the
  // level is "A8R8G8B8" (straight alpha) with alpha, else "R8G8B8". With a
  // part, only that rectangle of the level (clipped to it) is made, with
  // the same pixels as the whole level's: the picture's rows are then
  // needed only within SourcePart, each given as its SourcePart columns.
  TLevelAverager(int32_t width, int32_t height, int32_t level, bool alpha, TRowOrder order = TRowOrder::TopDown,
                 std::optional<TRect> part = std::nullopt);
  // An opaque picture whose rows come as bytes (AddOpaqueRow); the level is
  // "R8G8B8".
  TLevelAverager(int32_t width, int32_t height, int32_t level, TOpaqueRows rows,
                 TRowOrder order = TRowOrder::TopDown, std::optional<TRect> part = std::nullopt);
  // The rectangle of the picture the level (or its part) is made from:
  // rows outside it are ignored, and need not be read.
  const TRect& SourcePart() const { return Source; }

  // Row y of the picture, its SourcePart columns (the whole width unless a
  // part is made). Rows skipped or never given count as black and
  // transparent; a row given again, or out of order, is ignored.
  void AddRow(int32_t y, const TFColorA* row);
  // Row y of an averager made for opaque rows, in its layout.
  void AddOpaqueRow(int32_t y, const uint8_t* row);
  // The level (or its part), its last rows written.
  TRef<TSysBitmap> Finish();

  int32_t Width() const { return SourceWidth; }

 private:
  // One halving: its input rows as they come, its output rows as soon as
  // their three input rows are held.
  // Rows and columns of its input and output levels are counted from the
  // levels' corners: In and Out are the parts it reads and makes (In from
  // an even column, so that the halving of In's columns alone gives Out's).
  struct THalving {
    TRect In, Out;
    int32_t InHeight = 0;  // of the whole input level, whose last row is repeated
    int32_t Next = 0;      // the input row expected next
    bool Started = false;
    std::array<std::vector<uint8_t>, 3> Rows;  // input row y in slot y % 3
    std::array<int32_t, 3> Held = {-1, -1, -1};
    std::vector<uint8_t> OutRow;  // output columns from In.Left / 2
  };

  void Push(size_t stage, int32_t y, const uint8_t* row);
  void Take(size_t stage, int32_t y, const uint8_t* row);
  void TryOutput(size_t stage, int32_t y);
  void WriteLevelRow(int32_t y, const uint8_t* row);
  bool Ahead(int32_t a, int32_t b) const { return Order == TRowOrder::TopDown ? a > b : a < b; }
  // The level and the halvings' rows, once the layout is known.
  void Start(std::optional<TRect> part);

  int32_t SourceWidth, SourceHeight, Level;
  TRect Part, Source;  // of the level and of the picture
  bool Alpha;
  TRowOrder Order;
  int32_t Bytes;  // per pixel while halving: 4 premultiplied, 3, or 1 grey
  TRef<TSysBitmap> Target;
  TPixelConverter* Premultiply = nullptr;
  TPixelConverter* Unpremultiply = nullptr;
  std::vector<THalving> Halvings;
  std::vector<uint8_t> Input, Zeros;
  std::vector<uint16_t> Sums;
};
