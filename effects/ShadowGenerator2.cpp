/*
 * Builds, names, parses and draws soft shadow pictures. The TShadowParams setters clear the cached
 * Key whenever a value changes, so GetCacheKey rebuilds the text that BuildShadowKey writes and
 * ParseKey reads back. CreateImageShadow and CreateBoxShadow make a TShadow whose Image is fetched
 * from the file accessor under that text. BuildShadowBitmap makes the picture: a mask shrunk by
 * HalveSize's factor, then blurred by the generator's producer. TShadow::Draw repeats the same
 * halving and Level scaling to place the picture over its object.
 */
#include "effects/ShadowGenerator2.h"

#include <cmath>
#include <numbers>

#include "core/sxExceptions.h"
#include "effects/kvKeyFields.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/sxLoadCallBack.h"

namespace {
// Shared by the scalar setters: setting the value a field already has keeps Key, so nothing is
// rebuilt.
template <class T>
void SetValue(TShadowParams& p, T& field, T value) {
  if (field == value) return;
  field = value;
  p.Key.clear();
}

// Rounds to nearest in the current rounding mode, which is ties-to-even by default: 2.5 gives 2
// and 3.5 gives 4.
int32_t Rnd(double v) { return int32_t(std::nearbyint(v)); }

UnicodeString Dec2(float v) { return FloatToStrTrim(v, 2); }
}  // namespace

// The whole rectangle is compared at once, so Key is cleared only when some side actually changes.
void TShadowParams::SetRect(float left, float top, float right, float bottom) {
  TFloatRect r{left, top, right, bottom};
  if (Rect == r) return;
  Rect = r;
  Key.clear();
}
void TShadowParams::SetBlur(float value) { SetValue(*this, Blur, value); }
void TShadowParams::SetOpacity(uint8_t value) { SetValue(*this, Opacity, value); }
void TShadowParams::SetSpread(float x, float y) {
  TFloatPoint s{x, y};
  if (Spread == s) return;
  Spread = s;
  Key.clear();
}
// Stores into CurveIndex, the preset number that BuildShadowBitmap loads into the producer's
// curves.
void TShadowParams::SetSpreadIndex(int32_t value) { SetValue(*this, CurveIndex, value); }
void TShadowParams::SetStartAlpha(uint8_t value) { SetValue(*this, StartAlpha, value); }
void TShadowParams::SetEndAlpha(uint8_t value) { SetValue(*this, EndAlpha, value); }
void TShadowParams::SetGradientKind(uint8_t value) { SetValue(*this, GradientKind, value); }
void TShadowParams::SetLevel(int32_t value) { SetValue(*this, Level, value); }

// The field order fixes the indexes ParseKey reads: 0–3 Rect, 4–5 Spread, 6 Opacity, 7 Blur, 8
// CurveIndex, 9 GradientKind, 10–11 the alphas, 12 Level. Changing one side needs the other
// changed too. ImageName, Shadow3D and NoSourceImage are not part of the text.
UnicodeString BuildShadowKey(const TShadowParams& p) {
  return u"Shadow: " + Dec2(p.Rect.Left) + u":" + Dec2(p.Rect.Top) + u":" + Dec2(p.Rect.Right) + u":" +
         Dec2(p.Rect.Bottom) + u":" + Dec2(p.Spread.X) + u":" + Dec2(p.Spread.Y) + u":" + IntToStr(p.Opacity) + u":" +
         Dec2(p.Blur) + u":" + IntToStr(p.CurveIndex) + u":" + IntToStr(p.GradientKind) + u":" +
         IntToStr(p.StartAlpha) + u":" + IntToStr(p.EndAlpha) + u":" + IntToStr(p.Level);
}

// Key is built once and reused. ImageName is appended fresh on each call, so changing ImageName
// needs no clearing of Key.
UnicodeString TShadowParams::GetCacheKey() {
  if (Key.empty()) Key = BuildShadowKey(*this);
  return Key + u":" + ImageName;
}

// The references are non-const because either side's empty Key is filled in as a side effect.
// Shadow3D and ImageName take no part in the comparison.
bool SameShadowParams(TShadowParams& a, TShadowParams& b) {
  if (a.NoSourceImage != b.NoSourceImage) return false;
  if (a.Key.empty()) a.Key = BuildShadowKey(a);
  if (b.Key.empty()) b.Key = BuildShadowKey(b);
  return a.Key == b.Key;
}

// The prefix is skipped without being checked. A text of 8 characters or fewer leaves nothing to
// split, and ImageName ends empty.
void TShadowParams::ParseKey(UnicodeStringView text) {
  constexpr size_t PrefixLength = 8, ValueCount = 13;
  UnicodeStringView rest = text.size() > PrefixLength ? text.substr(PrefixLength) : UnicodeStringView();
  std::vector<UnicodeString> fields;
  size_t start = 0;
  // Takes at most 13 fields. When a ':' is missing, the remainder becomes the last field and start
  // moves past the end, which marks that no ImageName follows. For example, "Shadow: 1:2" gives
  // the fields "1" and "2" and an empty ImageName. With all 13 separators present, ImageName is
  // everything after them, including any further colons.
  while (fields.size() < ValueCount) {
    size_t end = rest.find(u':', start);
    if (end == UnicodeStringView::npos) {
      fields.emplace_back(rest.substr(std::min(start, rest.size())));
      start = rest.size() + 1;
      break;
    }
    fields.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
  auto decimal = [&](size_t i) {
    double v = 0;
    return i < fields.size() && TryKeyFloat(fields[i], v) ? float(v) : 0.0f;
  };
  // Values outside low..high fall back to the default rather than being clamped: Level 31 becomes
  // 0, and Opacity 300 becomes 255.
  auto integer = [&](size_t i, int32_t fallback, int32_t low, int32_t high) {
    int32_t v = 0;
    return i < fields.size() && TryKeyInt(fields[i], v) && v >= low && v <= high ? v : fallback;
  };
  Rect = {decimal(0), decimal(1), decimal(2), decimal(3)};
  Spread = {decimal(4), decimal(5)};
  Opacity = uint8_t(integer(6, 255, 0, 255));
  Blur = decimal(7);
  CurveIndex = integer(8, 0, INT32_MIN, INT32_MAX);
  GradientKind = uint8_t(integer(9, 8, 0, 255));
  StartAlpha = uint8_t(integer(10, 0, 0, 255));
  EndAlpha = uint8_t(integer(11, 0, 0, 255));
  Level = integer(12, 0, 0, 30);
  ImageName = start <= rest.size() ? UnicodeString(rest.substr(start)) : UnicodeString();
  // Cleared so that the next GetCacheKey rebuilds the text from the parsed values.
  Key.clear();
}

// Worked examples: 2000×1000 (2,000,000 pixels) halves once to 1000×500, with count 1 and factor
// 2. 30000×10 (300,000 pixels) passes the area test, but the side test halves it twice to
// 7500×2.5, with count 2 and factor 4.
float HalveSize(float& w, float& h, int32_t& count) {
  float factor = 1;
  count = 0;
  // An infinite size would never get small.
  if (!std::isfinite(w) || !std::isfinite(h)) return factor;
  auto halve = [&] {
    w /= 2;
    h /= 2;
    ++count;
    factor *= 2;
  };
  while (w * h > 700000) halve();
  while (w > 10000 || h > 10000) halve();
  return factor;
}

void NormalizeBoxParams(TShadowParams& p) {
  Assert(p.Rect.Left == 0, u"", "ShadowGenerator2", 362);
  Assert(p.Rect.Top == 0, u"", "ShadowGenerator2", 363);
  // The padded area is scaled to 40000. A 400×100 box without spread gives g = 1 and stays as it
  // is. An 800×200 box gives g = 0.5 and becomes 400×100. Blur is not scaled here; CreateBoxShadow
  // derives it from the normalised size.
  double area =
      double(p.Rect.Right - p.Rect.Left + 2 * p.Spread.X) * double(p.Rect.Bottom - p.Rect.Top + 2 * p.Spread.Y);
  // A box without area normalises to nothing; it then builds no picture.
  double g = area > 0 && std::isfinite(area) ? std::sqrt(40000.0 / area) : 0.0;
  p.Rect.Right = float(std::nearbyint(p.Rect.Right * g));
  p.Rect.Bottom = float(std::nearbyint(p.Rect.Bottom * g));
  p.Spread.X = float(std::nearbyint(p.Spread.X * g));
  p.Spread.Y = float(std::nearbyint(p.Spread.Y * g));
  p.Key.clear();
}

void ApplyAlphaGradient(TSysBitmap* bitmap, uint8_t startAlpha, uint8_t endAlpha, uint8_t kind) {
  const int64_t w = bitmap->Width, h = bitmap->Height;
  if (w < 1 || h < 1 || kind > 8) return;
  if (kind == 8) {
    FillSysBitmapRect(bitmap, {0, 0, int32_t(w), int32_t(h)}, TARGB(startAlpha) << 24);
    return;
  }
  // d is negative for a falling ramp. 64-bit arithmetic keeps d × (w + h) from overflowing. The
  // divisions truncate toward zero, so the last pixel never reaches end. For example, with kind 5,
  // h = 4 and alphas 0→255, the rows get 0, 63, 127 and 191.
  const int64_t s = startAlpha, d = int64_t(endAlpha) - s;
  for (int64_t y = 0; y < h; ++y) {
    TFColorA* row = bitmap->Rows32(int32_t(y));
    for (int64_t x = 0; x < w; ++x) {
      int64_t q = 0;
      switch (kind) {
        case 0:
          q = d * (x + y) / (w + h);
          break;
        case 1:
          q = d * (w - 1 - x + y) / (w + h);
          break;
        case 2:
          q = d * (w + h - 2 - x - y) / (w + h);
          break;
        case 3:
          q = d * (x + h - 1 - y) / (w + h);
          break;
        case 4:
          q = d * (h - 1 - y) / h;
          break;
        case 5:
          q = d * y / h;
          break;
        case 6:
          q = d * x / w;
          break;
        case 7:
          q = d * (w - 1 - x) / w;
          break;
      }
      // Colour channels are always black; only alpha carries the ramp.
      row[x] = TFColorA{0, 0, 0, uint8_t((s + q) & 0xFF)};
    }
    // A false return stops the fill, so later rows keep their earlier contents.
    if (!CallLoadCallBack()) break;
  }
}

void TShadowGenerator::Create(const TGeneratorProgress& stopQuery) {
  TRefObject::Create();
  Producer = New<TShadowProducer>(stopQuery);
}

void TShadowGenerator::Dispose() {
  Producer.reset();
  TRefObject::Dispose();
}

namespace {
// Copies source into dest, halving it count times on the way.
void ShrinkInto(TSysBitmap* source, TSysBitmap* dest, int32_t count) {
  if (count == 0) {
    dest->CopyRect({0, 0, dest->Width, dest->Height}, source, {0, 0}, pmNone);
    return;
  }
  // The source is shared, not copied. Each pass allocates a bitmap of the source's size shifted
  // right by j (at least 1 pixel), and the last halving writes straight into dest, so count 3
  // makes two intermediate bitmaps.
  TRef<TSysBitmap> current = TRef<TSysBitmap>::Share(source);
  for (int32_t j = 1; j < count; ++j) {
    TRef<TSysBitmap> next =
        NewSysBitmap(std::max(source->Width >> j, 1), std::max(source->Height >> j, 1), PixelFormatA8R8G8B8);
    HalveBitmap(current.get(), next.get());
    current = next;
  }
  HalveBitmap(current.get(), dest);
}

// The side is judged after rounding: 0.6 passes because it rounds to 1, while 0.4 fails.
bool UsableSide(float v) { return std::isfinite(v) && std::nearbyint(v) >= 1; }
}  // namespace

TRef<TImage> BuildShadowBitmap(TShadowGenerator* generator, TShadowParams p, TFileAccessor* accessor) {
  // The spread is added on both sides. HalveSize then shrinks the result, and every other length
  // is divided by the same f.
  float w = p.Rect.Right - p.Rect.Left + 2 * p.Spread.X;
  float h = p.Rect.Bottom - p.Rect.Top + 2 * p.Spread.Y;
  int32_t count = 0;
  const float f = HalveSize(w, h, count);
  // Sizes that are not finite, negative or below a pixel give no shadow.
  if (!UsableSide(w) || !UsableSide(h) || !std::isfinite(p.Blur)) return nullptr;
  TRef<TSysBitmap> mask = NewSysBitmap(Rnd(w), Rnd(h), PixelFormatA8R8G8B8);
  // Every pixel starts at alpha Opacity; the branches below overwrite all of the mask or part of
  // it.
  FillSysBitmapRect(mask.get(), {0, 0, mask->Width, mask->Height}, TARGB(p.Opacity) << 24);
  // The object's area inside the shrunk mask. For example, 100×50 with spread 10 and f = 1 gives a
  // 120×70 mask with inner {10, 10, 110, 60}.
  const TRect inner{Rnd(p.Spread.X / f), Rnd(p.Spread.Y / f), Rnd(w - p.Spread.X / f), Rnd(h - p.Spread.Y / f)};

  if (p.ImageName != NoShadowSource) {
    TRef<kvQivFileAccessor2::TQivImage> picture = TFileAccessor::GetImage(accessor, p.ImageName);
    TBitmap* level = picture ? picture->Store->GetMipLevel(p.Level, PixelFormatA8R8G8B8, &TSysBitmap::Class) : nullptr;
    if (!level) return nullptr;
    TSysBitmap* full = static_cast<TSysBitmap*>(level);
    // The crop is clamped to the level's bounds, so a rectangle lying wholly outside it gives no
    // shadow.
    TRect crop{Rnd(p.Rect.Left), Rnd(p.Rect.Top), Rnd(p.Rect.Right), Rnd(p.Rect.Bottom)};
    crop = {std::max(crop.Left, 0), std::max(crop.Top, 0), std::min(crop.Right, full->Width),
            std::min(crop.Bottom, full->Height)};
    if (crop.Width() < 1 || crop.Height() < 1) return nullptr;
    TRef<TCropBitmap> source = New<TCropBitmap>(crop, full, false);
    const bool spread = p.Spread.X > 0 || p.Spread.Y > 0;
    TRef<TSysBitmap> target = mask;
    // Without spread, the shrunk picture fills the whole mask. With spread, it goes into a bitmap
    // of the unpadded size and is copied into inner, and the margin keeps the Opacity fill.
    if (spread) {
      int32_t tw = Rnd((p.Rect.Right - p.Rect.Left) / f), th = Rnd((p.Rect.Bottom - p.Rect.Top) / f);
      if (tw < 1 || th < 1) return nullptr;
      target = NewSysBitmap(tw, th, PixelFormatA8R8G8B8);
    }
    ShrinkInto(source.get(), target.get(), count);
    if (spread) mask->CopyRect(inner, target.get(), {0, 0}, pmNone);
  } else if (p.StartAlpha == 255 && p.EndAlpha == 255) {
    FillSysBitmapRect(mask.get(), inner, 0xFF000000);
  } else {
    ApplyAlphaGradient(mask.get(), p.StartAlpha, p.EndAlpha, p.GradientKind);
  }

  TRef<TImage> maskPicture = ImageFromBitmap(mask.get(), true, p.GetCacheKey());
  if (!maskPicture) return nullptr;
  TShadowProducer* producer = generator->Producer.get();
  // The blur is divided by f to match the shrunk mask. The producer works in white, and Draw tints
  // the result with its colour.
  producer->Size = p.Blur / f;
  producer->Color = 0xFFFFFFFF;
  producer->GetCurves().LoadPreset(p.CurveIndex);
  TRef<TImage> shadow = producer->Make(maskPicture.get());
  // The blur's reach ends inside the picture's margins.
  if (shadow) TagInkBounds(shadow->Store.get(), shadow->GetBitmap());
  return shadow;
}

void TShadow::Dispose() {
  Image.reset();
  TRefObject::Dispose();
}

// A normalised box shadow is compared against params normalised the same way. The normalised text
// is also left in params.NormKey for the caller.
bool TShadow::Matches(TShadowParams& params) {
  if (!Normalized) return SameShadowParams(Params, params);
  TShadowParams normal = params;
  NormalizeBoxParams(normal);
  params.NormKey = BuildShadowKey(normal);
  normal.Key = params.NormKey;
  return SameShadowParams(Params, normal);
}

namespace {
// Keys are cleared so they rebuild from the stored values. ImageName is dropped because matching
// compares only the parameter text.
TRef<TShadow> NewShadowOf(const TShadowParams& params) {
  TRef<TShadow> shadow = New<TShadow>();
  shadow->Params = params;
  shadow->Params.ImageName.clear();
  shadow->Params.Key.clear();
  shadow->Params.NormKey.clear();
  return shadow;
}

// The picture of p with the blur changed for the fetch only.
TRef<TImage> FetchShadow(TShadowParams p, float blur, TFileAccessor* accessor) {
  // p is a copy, so the caller's Blur and Key stay unchanged; only the fetched name carries the
  // changed blur.
  p.Blur = blur;
  p.Key.clear();
  return TFileAccessor::GetImage(accessor, p.GetCacheKey());
}
}  // namespace

TRef<TShadow> CreateImageShadow(TImage* picture, const UnicodeString& pictureName, const TShadowParams& params,
                                float scale, TFileAccessor* accessor) {
  TRef<TShadow> shadow = NewShadowOf(params);
  TShadowParams p = params;
  // Pictures without alpha cast a rectangle.
  bool hasAlpha = picture && picture->Info.PixelFormat == PixelFormatA8R8G8B8;
  // An empty name or a set NoSourceImage also takes the rectangle path.
  p.ImageName = (!hasAlpha || pictureName.empty() || p.NoSourceImage) ? UnicodeString(NoShadowSource) : pictureName;
  // Only the fetched picture uses the scaled blur. shadow->Params keeps the unscaled value, so
  // Matches compares unscaled parameters.
  shadow->Image = FetchShadow(p, p.Blur * scale, accessor);
  return shadow;
}

TRef<TShadow> CreateBoxShadow(const TShadowParams& params, TFileAccessor* accessor) {
  TRef<TShadow> shadow = NewShadowOf(params);
  TShadowParams p = params;
  NormalizeBoxParams(p);
  shadow->Params = p;
  shadow->Params.ImageName.clear();
  p.ImageName = NoShadowSource;
  float w = p.Rect.Right - p.Rect.Left, h = p.Rect.Bottom - p.Rect.Top;
  // The blur grows with the normalised box's size. For example, a 200×200 box with Blur 16 fetches
  // sqrt(40000) × 16 / 400 = 8.
  shadow->Image = FetchShadow(p, std::sqrt(w * h) * p.Blur / 400, accessor);
  shadow->Normalized = true;
  return shadow;
}

namespace {
// A black shadow (the default) is drawn premultiplied, as the pictures of
// words and objects are: through their program and blending, so a slide
// of captions draws word after shadow without a software renderer
// copying its drawing state between them. Black adds no colour to round,
// so its pixels are those of the straight blend to the bit; a coloured
// one's would move by a level or two in llvmpipe's blending, so it stays
// straight.
bool DrawnPremultiplied(TFColor colour) { return colour == TFColor{0, 0, 0}; }
}  // namespace

void TShadow::PreloadTexture(T3DDrawer* drawer, TFColor colour) {
  // Made beside its object's picture's texture, the shadow's takes a
  // layer of the same array, so the two draw without a change of binding.
  TImageDrawParams params;
  // Uses the same DrawnPremultiplied choice as Draw for that colour.
  params.Premultiplied = DrawnPremultiplied(colour);
  if (Image) drawer->PreloadTexture(Image.get(), params);
}

void TShadow::Draw(T3DDrawer* drawer, T3DPoint origin, TFloatPoint offset, T3DPoint u, T3DPoint v, float distance,
                   float angle, float opacity, TFColor colour) {
  if (opacity <= 0 || !Image) return;
  TImageDrawParams draw;
  draw.Opacity = opacity;
  draw.Tinted = 1;
  draw.TintColour = colour;
  draw.Premultiplied = DrawnPremultiplied(colour);
  // m = 2^Level turns source-level pixels back into full-size ones; Level 2 gives m = 4.
  const float m = std::ldexp(1.0f, Params.Level);
  float w = Params.Rect.Right - Params.Rect.Left + 2 * Params.Spread.X;
  float h = Params.Rect.Bottom - Params.Rect.Top + 2 * Params.Spread.Y;
  // Here u and v span the whole padded box. Dividing them by the normalised w and h makes each one
  // normalised pixel long.
  if (Normalized) {
    u = ScaleVector3D(u, 1 / w);
    v = ScaleVector3D(v, 1 / h);
  }
  const float a = angle * std::numbers::pi_v<float> / 180;
  // The offset length is the geometric mean of the vectors' lengths, times Size, times distance as
  // a percentage. For example, unit vectors with Size 10 and distance 50 give d = 5.
  const float d = std::sqrt(std::hypot(u.X, u.Y) * std::hypot(v.X, v.Y)) * Size * distance / 100;
  // A 3D shadow moves within the plane of u and v; otherwise it moves along the screen's X and Y.
  if (Params.Shadow3D) {
    origin = AddVectorToPoint3D(origin, CombineVectors3D(u, v, d * std::cos(a), d * std::sin(a)));
  } else {
    origin.X += d * std::cos(a);
    origin.Y += d * std::sin(a);
  }
  int32_t count = 0;
  // This repeats BuildShadowBitmap's halving, so f matches the picture's shrink. The picture
  // exceeds w×h by the blur's margin, and fx and fy pull origin back by half that excess, scaled
  // back to the units of u and v.
  const float f = HalveSize(w, h, count);
  const float fx = m * (float(Image->Info.Size.X) - w) * 0.5f * f;
  const float fy = m * (float(Image->Info.Size.Y) - h) * 0.5f * f;
  origin = AddVectorToPoint3D(origin, CombineVectors3D(u, v, -fx, -fy));
  // Each picture pixel covers m × f pixels of u and v, so the vectors grow by that amount and the
  // offset shrinks by it.
  drawer->DrawImage(Image.get(), origin, {offset.X / f / m, offset.Y / f / m}, ScaleVector3D(u, m * f),
                    ScaleVector3D(v, m * f), draw);
}
