// Pixel operations on system bitmaps: the filtered half-size copy behind the
// smaller levels of a picture, quarter turns, greying, black-to-alpha,
// straight-alpha compositing, tiling and alpha fills. Each checks the pixel
// sizes it supports; the long ones report progress through the destination's
// OnProgress and stop, keeping what is done, when it answers false.
#pragma once

#include <vector>

#include "imaging/SysBitmap.h"

// Sets the alpha byte of every pixel of rect (clipped); 4 bytes per pixel.
void SetAlphaRect(TSysBitmap* bitmap, const TRect& rect, uint8_t alpha);
// Dest pixel (x, y) is the 1 2 1 / 2 4 2 / 1 2 1 weighted average of the
// source pixels around (2x, 2y), divided by 16 and rounded to the nearest
// (halves up); coordinates outside the source are clamped to its edges. 24
// bits per pixel, or 4 bytes per pixel with alpha filtered like the colours.
void HalveBitmap24(TSysBitmap* source, TSysBitmap* dest);
void HalveBitmap(TSysBitmap* source, TSysBitmap* dest);
// The same for a source of another format: each source row is converted to
// dest's format (3 or 4 bytes per pixel) as dest->CopyFrom would convert
// it, three rows at a time instead of a whole converted copy.
void HalveBitmapConverted(TSysBitmap* source, TSysBitmap* dest);
// One dest row of that halving, destWidth pixels, from the source rows
// 2y - 1, 2y and 2y + 1 (clamped), sourceWidth pixels of 1, 3 or 4
// bytes: for halving rows as they come. sums is scratch space kept between calls.
void HalveRow(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int32_t sourceWidth, int32_t destWidth,
              int32_t bytesPerPixel, std::vector<uint16_t>& sums, uint8_t* dest);
// False for null; true without an alpha channel or when every alpha is full.
bool IsBitmapOpaque(TSysBitmap* bitmap);
// Turns an "A8R8G8B8" picture drawn on black into a light picture with
// alpha: alpha = max(R, G, B), greys become white, saturated colours keep
// their hue.
void BlackToAlpha(TSysBitmap* bitmap);
// Half turns in place, 32 and 24 bits per pixel.
void Rotate180(TSysBitmap* bitmap);
void Rotate180Rgb(TSysBitmap* bitmap);
// Quarter turns into a dest of the swapped size, 24 and 32 bits per pixel.
void RotateClockwise24(TSysBitmap* source, TSysBitmap* dest);
void RotateClockwise32(TSysBitmap* source, TSysBitmap* dest);
void RotateCounterClockwise24(TSysBitmap* source, TSysBitmap* dest);
void RotateCounterClockwise32(TSysBitmap* source, TSysBitmap* dest);
// B, G and R become (R + G + B) div 3; 4 bytes per pixel, others and null
// are left alone. The disabled look also divides alpha by 4.
void GrayscaleBitmap(TSysBitmap* bitmap);
void MakeDisabledBitmap(TSysBitmap* bitmap);
// Fills destRect ∩ clipRect with copies of sourceRect laid from destRect's
// top-left corner; 4 bytes per pixel.
void TileBitmapRect(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect, const TRect& sourceRect,
                    const TRect& clipRect);
// Composites the straight-alpha source over the straight-alpha dest at
// (x, y), w × h, clipped to both.
void AlphaBlendBitmap(TSysBitmap* dest, int32_t x, int32_t y, int32_t w, int32_t h, TSysBitmap* source,
                      int32_t sourceX, int32_t sourceY);

// Unit end: frees the compositing table.
void DoneSysBitmapUtils();
