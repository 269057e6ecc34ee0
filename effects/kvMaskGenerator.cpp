/*
 * Builds, names and parses preset masks. FormatMaskKey writes the key that ParseMaskKey reads
 * back, and Generate names its picture with that key. Each pixel's grey comes from MaskEdgeColor,
 * which eases from white inside to black past the edge. Generate reports after each row through
 * Progress and stops early when asked, and the rows it has not reached are left as the new bitmap
 * had them.
 */
#include "effects/kvMaskGenerator.h"

#include <cmath>

#include "core/sxExceptions.h"
#include "effects/kvKeyFields.h"

UnicodeString FormatMaskKey(const TMaskParams& params) {
  return u"PresetedMask:" + IntToStr(params.Width) + u":" + IntToStr(params.Height) + u":" + IntToStr(params.Kind) +
         u":" + FloatToStrTrim(params.Softness, 16) + u":" + FloatToStrTrim(params.Radius, 16);
}

void ParseMaskKey(UnicodeStringView key, TMaskParams& params) {
  // 13 is the length of "PresetedMask:"; the prefix is skipped without being checked.
  constexpr size_t PrefixLength = 13;
  std::vector<UnicodeString> fields = SplitKeyFields(key.size() > PrefixLength ? key.substr(PrefixLength) : u"");
  auto field = [&](size_t i) -> const UnicodeString* { return i < fields.size() ? &fields[i] : nullptr; };
  int32_t number = 0;
  double decimal = 0;
  if (auto f = field(0)) params.Width = TryKeyInt(*f, number) ? number : 512;
  if (auto f = field(1)) params.Height = TryKeyInt(*f, number) ? number : 512;
  if (auto f = field(2)) params.Kind = TryKeyInt(*f, number) && number == 1 ? 1 : 0;
  if (auto f = field(3)) params.Softness = TryKeyFloat(*f, decimal) ? float(decimal) : 0.0f;
  if (auto f = field(4)) params.Radius = TryKeyFloat(*f, decimal) ? float(decimal) : 0.0f;
}

float EaseInOutQuad(float a) {
  if (a < 0.5f) return 2.0f * a * a;
  float b = 1.0f - a;
  return 1.0f - 2.0f * b * b;
}

uint8_t MaskEdgeColor(float d, float e, float s) {
  // Without a soft width the edge is hard: 0 / 0 on the edge itself.
  if (s <= 0.0f) return d <= e ? 255 : 0;
  if (d < e - s) return 255;
  if (d > e) return 0;
  // Inside the soft band the fraction runs from 0 at e − s to 1 at e, then eases; e.g. d = e − s/2
  // gives 0.5, 127.5 rounds to 128, and the grey is 127.
  float k = EaseInOutQuad((d - e + s) / s);
  return uint8_t(255 - int32_t(std::nearbyint(k * 255.0f)));
}

namespace {
float Distance(float x, float y, float cx, float cy) { return std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)); }

void PutGrey(TFColor* row, int32_t x, uint8_t grey) { row[x] = TFColor{grey, grey, grey}; }
}  // namespace

TRef<TImage> TMaskGenerator::Generate(const TMaskParams& params) {
  Assert(params.Kind <= 1, u"", "kvMaskGenerator", 120);
  const int32_t w = params.Width, h = params.Height;
  // Sides below 1, or more than 2^28 pixels, return null before any bitmap is made; the product is
  // taken in double so it cannot overflow.
  if (w < 1 || h < 1 || double(w) * double(h) > double(1 << 28)) return nullptr;
  TRef<TSysBitmap> bitmap = NewSysBitmap(w, h, PixelFormatR8G8B8);
  // Centre of the pixel grid; e.g. w 512 gives 255.5.
  const float cx = float(w - 1) * 0.5f, cy = float(h - 1) * 0.5f;
  // m is half the shorter side; Radius and Softness are percentages of it.
  const int32_t m = std::min(w / 2, h / 2);

  // Rounded rectangle: quarter circles of radius u centred u pixels in from
  // both sides, straight edges fading over t pixels.
  const int32_t u = int32_t(float(m) * params.Radius / 100.0f);
  const float t = float(u) * params.Softness / 100.0f + 1.0f;
  // a and v are the last column and row before the right and bottom corner circles; e.g. w 512
  // with u 50 gives a = 461.
  const int32_t a = w - u - 1, v = h - u - 1;
  // The ellipse fades over s. The rectangle fades over t, which adds 1, so Softness 0 still leaves
  // a one-pixel fade.
  const float s = float(m) * params.Softness / 100.0f;

  for (int32_t y = 0; y < h; ++y) {
    TFColor* row = bitmap->Rows24(y);
    const float fy = float(y);
    for (int32_t x = 0; x < w; ++x) {
      const float fx = float(x);
      uint8_t grey;
      if (params.Kind == 1) {
        // Scaling dy by w/h turns the ellipse into a circle of radius cx; e.g. for 400 × 200, a
        // row 50 above the centre counts as 100.
        float dy = (fy - cy) * float(w) / float(h);
        grey = MaskEdgeColor(std::sqrt(dy * dy + (fx - cx) * (fx - cx)), cx, s);
      } else if (y < u || y > v) {
        float centreY = y < u ? float(u) : float(v);
        if (x < u)
          grey = MaskEdgeColor(Distance(fx, fy, float(u), centreY), float(u), t);
        else if (x > a)
          grey = MaskEdgeColor(Distance(fx, fy, float(a), centreY), float(u), t);
        else
          grey = MaskEdgeColor(std::fabs(fy - cy), cy, t);
      } else if (x < u || x > a) {
        grey = MaskEdgeColor(std::fabs(fx - cx), cx, t);
      } else {
        grey = 255;
      }
      PutGrey(row, x, grey);
    }
    bool stop = false;
    // Setting stop ends the loop, but the partly filled picture is still named and returned.
    if (Progress) Progress(this, stop);
    if (stop) break;
  }
  return ImageFromBitmap(bitmap.get(), true, FormatMaskKey(params));
}
