// Nine-patch drawing: a picture cut by four margins into a 3 x 3 grid is
// drawn into a rectangle of another picture. Corners keep their size, edges
// stretch along one axis and the centre along both; scaling is bilinear in
// 16.16 fixed point and every pixel is blended "over" the destination.
// Pictures are "A8R8G8B8" with straight alpha.
#pragma once

#include <cstdint>

#include "core/sxTypes.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvColors.h"

struct TNinePatchMargins {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  friend bool operator==(const TNinePatchMargins&, const TNinePatchMargins&) = default;
};

// Flags of a nine-patch.
enum : uint32_t {
  npUniformCentre = 1,  // the centre cell of the source is one colour: filled, not scaled
};

struct T9Patch {
  // Replaces the picture by a private "A8R8G8B8" copy of sourceRect of
  // source (none when source is null or sourceRect is empty or too large).
  // Negative margins count as 0. A source made at a level of the picture
  // the margins are designed for (each side halved level times) is cut at
  // the margins halved as often, and drawn with them as designed.
  void Set(TBitmap* source, const TRect& sourceRect, int32_t left, int32_t top, int32_t right, int32_t bottom,
           int32_t level = 0);
  // Set with the whole of source.
  void SetFromBitmap(TBitmap* source, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t level = 0);
  void Clear() { SetFromBitmap(nullptr, 0, 0, 0, 0); }

  TRef<TDirectBitmap> Bitmap;
  TRect SourceRect;  // (0, 0, width, height) of Bitmap; empty without one
  TNinePatchMargins Margins;  // as drawn
  TNinePatchMargins SourceMargins;  // in Bitmap
  uint32_t Flags = 0;
};

// Grid line k (0..3) of one axis from lo to hi with that axis's margins.
// When the margins together exceed the length, lines 1 and 2 meet in the
// middle: the centre vanishes and both sides shrink equally.
int32_t NinePatchLine(int32_t k, int32_t lo, int32_t hi, int32_t marginStart, int32_t marginEnd);
// Cell (col, row), each 0..2, of the grid of rect.
void NinePatchCell(TRect& cell, int32_t col, int32_t row, const TRect& rect, const TNinePatchMargins& margins);

// Blends the part of source starting at sourceOrigin over dest at
// destRect, touching only pixels inside clip and reading only inside
// source. Both are "A8R8G8B8"; source is a system or a direct bitmap.
template <class TSource>
void BlendClippedPart(TSysBitmap* dest, const TRect& destRect, const TRect& clip, TSource* source, TPoint sourceOrigin) {
  TRect area = IntersectRects(destRect, clip);
  for (int32_t y = area.Top; y < area.Bottom; ++y) {
    int32_t sy = sourceOrigin.Y + (y - destRect.Top);
    if (sy < 0 || sy >= source->Height) continue;
    TFColorA* row = dest->Rows32(y);
    const TFColorA* from = source->Rows32(sy);
    for (int32_t x = area.Left; x < area.Right; ++x) {
      int32_t sx = sourceOrigin.X + (x - destRect.Left);
      if (sx >= 0 && sx < source->Width) BlendPixelOver(row[x], FColorAToARGB(from[sx]));
    }
  }
}

// Draws patch into destRect of dest, touching only pixels inside clip (and
// inside dest). dest and the patch's picture must be "A8R8G8B8".
void DrawNinePatchClipped(TSysBitmap* dest, const TRect& destRect, const TRect& clip, const T9Patch& patch);
void DrawNinePatch(TSysBitmap* dest, const TRect& destRect, const T9Patch& patch);
