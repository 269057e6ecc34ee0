#include "imaging/kvHSLUtils.h"

#include <algorithm>
#include <cmath>

#include "core/kvRounding.h"
#include "imaging/sxLoadCallBack.h"

namespace {

// Ties to even, as the default rounding mode does.
// One channel of the HSL to RGB conversion, for a hue h of the 0..255 turn.
double HueChannel(double m1, double m2, double h) {
  if (h > 255) h -= 255;
  if (h < 0) h += 255;
  if (h < 42.5) return m1 + (m2 - m1) * h / 42.5;
  if (h < 127.5) return m2;
  if (h < 170) return m1 + (m2 - m1) * (170 - h) / 42.5;
  return m1;
}

}  // namespace

void RGBToHSL255(int32_t& r, int32_t& g, int32_t& b) {
  int32_t max = std::max({r, g, b});
  int32_t min = std::min({r, g, b});
  double l = (max + min) * 0.5;
  double h = 0, s = 0;
  if (max != min) {
    double delta = max - min;
    if (l >= 128)
      s = delta * 255 / (511 - max - min);
    else
      s = delta * 255 / (max + min);
    if (r == max)
      h = (g - b) / delta;
    else if (g == max)
      h = (b - r) / delta + 2;
    else
      h = (r - g) / delta + 4;
    h = h * 42.5;
    if (h < 0) h += 255;
    if (h > 255) h -= 255;
  }
  r = RoundHalfEven(h);
  g = RoundHalfEven(s);
  b = RoundHalfEven(l);
}

void HSLToRGB255(int32_t& h, int32_t& s, int32_t& l) {
  if (s == 0) {
    h = s = l;
    return;
  }
  double hue = h, sat = s, light = l;
  double m2 = light >= 128 ? (light + sat - light * sat / 255) / 255 : light * (255 + sat) / 65025;
  double m1 = light * 2 / 255 - m2;
  int32_t red = RoundHalfEven(HueChannel(m1, m2, hue + 85) * 255);
  int32_t green = RoundHalfEven(HueChannel(m1, m2, hue) * 255);
  int32_t blue = RoundHalfEven(HueChannel(m1, m2, hue - 85) * 255);
  h = red;
  s = green;
  l = blue;
}

void ShiftBitmapHSL(TSysBitmap* bitmap, const TRect& rect, void* context, int32_t hueShift, int32_t satShift,
                    int32_t lightShift) {
  if (hueShift == 0 && satShift == 0 && lightShift == 0) return;
  if (!bitmap || bitmap->PixelFormat != PixelFormatA8R8G8B8) return;
  // Callers mean a rectangle inside the bitmap; nothing outside it is touched.
  TRect area = IntersectRects(rect, TRect{0, 0, bitmap->Width, bitmap->Height});
  if (area.IsEmpty()) return;
  int32_t dh = hueShift * 256 / 360;
  int32_t ds = satShift * 256 / 100;
  int32_t dl = lightShift * 256 / 100;
  // Runs of one colour are common in generated pictures: remember the last.
  TFColorA lastIn{}, lastOut{};
  bool haveLast = false;
  for (int32_t y = area.Top; y < area.Bottom; ++y) {
    TFColorA* row = bitmap->Rows32(y);
    for (int32_t x = area.Left; x < area.Right; ++x) {
      TFColorA& p = row[x];
      uint8_t alpha = p.A;
      p.A = 0;
      if (haveLast && p == lastIn) {
        p = lastOut;
      } else {
        lastIn = p;
        int32_t h = p.R, s = p.G, l = p.B;
        RGBToHSL255(h, s, l);
        // One wrap for the shifts of a half turn either way; any larger
        // shift wraps the same.
        h = ((h + dh) % 256 + 256) % 256;
        s = std::clamp(s + ds, 0, 255);
        l = std::clamp(l + dl, 0, 255);
        HSLToRGB255(h, s, l);
        p = TFColorA{uint8_t(l), uint8_t(s), uint8_t(h), 0};
        lastOut = p;
        haveLast = true;
      }
      p.A = alpha;
    }
    if (!CallLoadCallBack(context)) return;
  }
}
