/*
 * Builds icon files in memory for four stock pictures, drawn from shapes in a unit square rather
 * than loaded from files. StockIconKindOfLocation turns a shell icon location into a kind from 1
 * to 4. StockIconFile then draws that kind at five sizes with DrawEntry and puts the entries
 * behind an icon directory. Each pixel takes 4 × 4 samples: the share inside the background gives
 * alpha, and the share of those also on the mark blends the mark colour over the background
 * colour.
 */
#include "platform/win/winStockIcons.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/kvCaseFolding.h"

namespace {

struct TColor {
  uint8_t R, G, B;
};

// Little-endian, as the icon and bitmap headers need.
void PutWord(TBytes& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void PutDWord(TBytes& out, uint32_t v) {
  PutWord(out, v & 0xFFFF);
  PutWord(out, v >> 16);
}

// Shapes in a unit square (0..1 both ways, y down): true inside.
using TShape = std::function<bool(double x, double y)>;

bool InCircle(double x, double y, double cx, double cy, double r) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}
bool InBar(double x, double y, double x0, double y0, double x1, double y1, double halfWidth) {
  // Distance from the segment (x0, y0)-(x1, y1).
  double dx = x1 - x0, dy = y1 - y0;
  // t is the projection of the point onto the segment, clamped to the ends. This rounds the bar's
  // tips, and a zero-length segment gives no valid t.
  double t = std::clamp(((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  double px = x0 + t * dx - x, py = y0 + t * dy - y;
  return px * px + py * py <= halfWidth * halfWidth;
}
bool InTriangle(double x, double y) {
  // Apex at the top, base at the bottom, rounded by staying inside a margin.
  double top = 0.06, bottom = 0.92;
  if (y < top || y > bottom) return false;
  // The half-width grows from 0 at the apex to 0.46 at the base.
  double half = 0.46 * (y - top) / (bottom - top);
  return std::abs(x - 0.5) <= half;
}
bool InQuestionArc(double x, double y) {
  double cx = 0.5, cy = 0.40, r = 0.17, w = 0.065;
  double d = std::hypot(x - cx, y - cy);
  if (std::abs(d - r) > w) return false;
  // The arc from the left over the top to the lower right.
  double angle = std::atan2(y - cy, x - cx) * 180 / M_PI;  // y down: -90 is the top
  // Keeps a ring of radius 0.17 ± 0.065, except angles between 60 and 165 degrees. That gap, in
  // the lower left, opens the curve.
  return angle <= 60 || angle >= 165;
}

// The kind's picture: background shape and colour, mark shape and colour.
void KindShapes(int32_t kind, TShape& background, TColor& backColor, TShape& mark, TColor& markColor) {
  auto disc = [](double x, double y) { return InCircle(x, y, 0.5, 0.5, 0.47); };
  switch (kind) {
    case 1:
      background = disc;
      backColor = {0xD3, 0x2F, 0x2F};
      mark = [](double x, double y) {
        return InBar(x, y, 0.32, 0.32, 0.68, 0.68, 0.065) || InBar(x, y, 0.68, 0.32, 0.32, 0.68, 0.065);
      };
      markColor = {0xFF, 0xFF, 0xFF};
      break;
    case 2:
      background = InTriangle;
      backColor = {0xF9, 0xA8, 0x25};
      mark = [](double x, double y) {
        return InBar(x, y, 0.5, 0.36, 0.5, 0.64, 0.055) || InCircle(x, y, 0.5, 0.78, 0.06);
      };
      markColor = {0x20, 0x20, 0x20};
      break;
    case 3:
      background = disc;
      backColor = {0x19, 0x76, 0xD2};
      mark = [](double x, double y) {
        return InQuestionArc(x, y) || InBar(x, y, 0.585, 0.545, 0.5, 0.62, 0.065) || InCircle(x, y, 0.5, 0.77, 0.065);
      };
      markColor = {0xFF, 0xFF, 0xFF};
      break;
    default:
      background = disc;
      backColor = {0x19, 0x76, 0xD2};
      mark = [](double x, double y) {
        return InCircle(x, y, 0.5, 0.27, 0.07) || InBar(x, y, 0.5, 0.43, 0.5, 0.75, 0.065);
      };
      markColor = {0xFF, 0xFF, 0xFF};
      break;
  }
}

// One 32-bit colour-plus-mask entry of side × side pixels; edges are
// smoothed by 4 × 4 samples a pixel.
TBytes DrawEntry(int32_t kind, int32_t side) {
  TShape background, mark;
  TColor backColor{}, markColor{};
  KindShapes(kind, background, backColor, mark, markColor);
  TBytes out;
  // The header is 40 bytes. Its height is twice the side because the colour rows and the mask are
  // counted together. It has one plane, 32 bits a pixel, and six zero fields.
  PutDWord(out, 40);
  PutDWord(out, uint32_t(side));
  PutDWord(out, uint32_t(side * 2));
  PutWord(out, 1);
  PutWord(out, 32);
  for (int i = 0; i < 6; ++i) PutDWord(out, 0);
  // Rows run from the bottom up as the bitmap expects, while y grows downward. So the last row of
  // the picture is written first.
  for (int32_t row = side - 1; row >= 0; --row) {  // bottom-up
    for (int32_t col = 0; col < side; ++col) {
      int inside = 0, onMark = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          // Sample centres fall at 1/8, 3/8, 5/8 and 7/8 of the pixel.
          double x = (col + (sx + 0.5) / 4) / side, y = (row + (sy + 0.5) / 4) / side;
          if (!background(x, y)) continue;
          ++inside;
          if (mark(x, y)) ++onMark;
        }
      double m = inside ? double(onMark) / inside : 0;
      auto mix = [m](uint8_t a, uint8_t b) { return uint8_t(std::lround(a * (1 - m) + b * m)); };
      out.push_back(mix(backColor.B, markColor.B));
      out.push_back(mix(backColor.G, markColor.G));
      out.push_back(mix(backColor.R, markColor.R));
      // 16 inside samples give 255 and 8 give 127. Outside pixels are fully transparent.
      out.push_back(uint8_t(inside * 255 / 16));
    }
  }
  // Each mask row is padded to 4 bytes: a 16-pixel side gives 4 × 16 = 64 zero bytes. A 16 × 16
  // entry totals 40 + 1024 + 64 = 1128 bytes.
  out.resize(out.size() + size_t((side + 31) / 32 * 4 * side), 0);  // the mask: alpha decides
  return out;
}

}  // namespace

TBytes StockIconFile(int32_t kind) {
  // Any other kind gives an empty byte array.
  if (kind < 1 || kind > 4) return {};
  static constexpr int32_t Sides[] = {16, 24, 32, 48, 64};
  std::vector<TBytes> images;
  for (int32_t side : Sides) images.push_back(DrawEntry(kind, side));
  TBytes out;
  // The directory header is reserved 0, type 1 (icon) and the entry count.
  PutWord(out, 0);
  PutWord(out, 1);
  PutWord(out, uint16_t(images.size()));
  // The first image follows the 6-byte header and the 16-byte entries: 6 + 16 × 5 = 86.
  uint32_t offset = uint32_t(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    // Width and height take one byte each, which the largest side, 64, fits. A zero colour count
    // and reserved byte follow.
    out.push_back(uint8_t(Sides[i]));
    out.push_back(uint8_t(Sides[i]));
    out.push_back(0);
    out.push_back(0);
    PutWord(out, 1);
    PutWord(out, 32);
    PutDWord(out, uint32_t(images[i].size()));
    PutDWord(out, offset);
    offset += uint32_t(images[i].size());
  }
  for (const TBytes& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

int32_t StockIconKindOfLocation(const UnicodeString& location) {
  static const char16_t* const Locations[] = {
      u"%SystemRoot%\\system32\\imageres.dll,-98", u"%SystemRoot%\\system32\\imageres.dll,-84",
      u"%SystemRoot%\\system32\\imageres.dll,-99", u"%SystemRoot%\\system32\\imageres.dll,-81"};
  // Compared with SameText, so case does not matter. Position i gives kind i + 1, and an unknown
  // location gives 0.
  for (int32_t i = 0; i < 4; ++i)
    if (SameText(location, Locations[i])) return i + 1;
  return 0;
}
