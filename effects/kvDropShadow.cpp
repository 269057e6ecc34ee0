/*
 * Builds contour drop shadows and the contour curves that shape them. TCurvesData loads a preset
 * by encoding it with CurvePresetData and reading that back through ReadCurveName and ReadCurve,
 * which stores the points and fills a 256-entry table with BuildTable. TDropShadow copies a
 * bitmap's alpha into a mask with a margin, shrinks the mask by Scale and enlarges it again. The
 * enlarging pass uses ValueTable, a 4096-entry table interpolated from the curve. TShadowProducer
 * sets Scale from Size, runs the blur and tints the result with Color.
 */
#include "effects/kvDropShadow.h"

#include <cmath>

#include "core/sxExceptions.h"

namespace {
struct TCurvePreset {
  const char* Name;
  std::vector<TPoint> Points;
};

// Index must be 0..CurvePresetCount−1; there is no bounds check here, so LoadPreset tests the
// index before asking for it.
const TCurvePreset& Preset(int32_t index) {
  static const TCurvePreset presets[CurvePresetCount] = {
      {"Linear", {{0, 0}, {255, 255}}},
      {"Cone", {{0, 0}, {128, 255}, {255, 0}}},
      {"Cone - Inverted", {{0, 255}, {128, 0}, {255, 255}}},
      {"Cove - Deep", {{1, 63}, {148, 110}, {192, 255}}},
      {"Cove - Shallow", {{0, 127}, {83, 174}, {128, 255}}},
      {"Gaussian", {{0, 0}, {63, 11}, {113, 63}, {146, 194}, {191, 241}, {255, 255}}},
      {"Half Round", {{0, 0}, {27, 84}, {81, 178}, {173, 236}, {255, 255}}},
      {"Ring", {{0, 0}, {86, 255}, {172, 0}, {255, 255}}},
      {"Ring - Double", {{0, 0}, {48, 255}, {105, 0}, {158, 253}, {214, 1}, {255, 255}}},
      {"Tooth", {{0, 0}, {64, 127}, {128, 1}, {193, 127}, {255, 0}}},
  };
  return presets[index];
}

void PutBigEndian16(AnsiString& out, int32_t value) {
  out.push_back(char((value >> 8) & 0xFF));
  out.push_back(char(value & 0xFF));
}

bool ReadBytes(TStream* stream, uint8_t* data, int32_t count) {
  return stream->ReadData(std::span<uint8_t>(data, size_t(count)), 0, count) == count;
}

bool ReadBigEndian16(TStream* stream, int32_t& value) {
  uint8_t b[2];
  if (!ReadBytes(stream, b, 2)) return false;
  value = (int32_t(b[0]) << 8) | b[1];
  return true;
}

bool InByteRange(TPoint p) { return p.X >= 0 && p.X <= 255 && p.Y >= 0 && p.Y <= 255; }

uint8_t ClampByte(double v) { return uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0)); }
}  // namespace

// Output layout: a 4-byte little-endian name length, the name bytes, a big-endian 16-bit point
// count, then big-endian x and y per point. This is exactly what ReadCurveName and ReadCurve
// expect, so a preset round-trips through a stream.
AnsiString CurvePresetData(int32_t index) {
  const TCurvePreset& preset = Preset(index);
  AnsiString out;
  uint32_t length = uint32_t(std::char_traits<char>::length(preset.Name));
  for (int i = 0; i < 4; ++i) out.push_back(char((length >> (8 * i)) & 0xFF));
  out += preset.Name;
  PutBigEndian16(out, int32_t(preset.Points.size()));
  for (TPoint p : preset.Points) {
    PutBigEndian16(out, p.X);
    PutBigEndian16(out, p.Y);
  }
  return out;
}

void TCurvesData::Reset() {
  First = {0, 0};
  Last = {255, 255};
  Middle.clear();
  for (int32_t i = 0; i < 256; ++i) Table[size_t(i)] = uint8_t(i);
}

// A failed name read leaves the previous curve and table untouched; a failed curve read resets to
// the identity.
void TCurvesData::LoadPreset(int32_t index) {
  PresetIndex = index;
  if (index < 0 || index >= CurvePresetCount) {
    PresetIndex = -1;
    Name.clear();
    return;
  }
  TRef<TStringStream> stream = New<TStringStream>(CurvePresetData(index));
  if (ReadCurveName(stream.get())) ReadCurve(stream.get());
}

bool TCurvesData::ReadCurveName(TStream* stream) {
  uint8_t b[4];
  if (!ReadBytes(stream, b, 4)) return false;
  uint32_t length = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  // The length cap keeps a corrupt header from allocating a huge string before any name bytes are
  // read.
  if (length > 999999) return false;
  AnsiString name(length, '\0');
  if (length && !ReadBytes(stream, reinterpret_cast<uint8_t*>(name.data()), int32_t(length))) return false;
  Name = std::move(name);
  return true;
}

bool TCurvesData::ReadCurve(TStream* stream) {
  int32_t count = 0;
  std::vector<TPoint> points;
  // Reading stops at the first short read or out-of-range point. That point is still pushed, but
  // the list is then thrown away by Reset.
  bool valid = ReadBigEndian16(stream, count) && count >= 2 && count < 256;
  for (int32_t i = 0; valid && i < count; ++i) {
    TPoint p;
    valid = ReadBigEndian16(stream, p.X) && ReadBigEndian16(stream, p.Y) && InByteRange(p);
    points.push_back(p);
  }
  // Middle points outside 0..255 would index outside the table.
  if (!valid) {
    Reset();
    return false;
  }
  First = points.front();
  Last = points.back();
  // With count ≥ 2, First and Last always exist; Middle gets the count−2 points between them.
  Middle.assign(points.begin() + 1, points.end() - 1);
  BuildTable();
  return true;
}

void TCurvesData::BuildTable() {
  // Only a point whose X equals the X of the previous kept point is dropped. Non-adjacent repeats
  // and X values that decrease stay in the list.
  std::vector<TPoint> list{First};
  for (TPoint p : Middle)
    if (p.X != list.back().X) list.push_back(p);
  list.push_back(Last);

  const size_t n = list.size();
  for (size_t k = 0; k + 1 < n; ++k) {
    // At the ends the outer control point is the segment's own end point (p0 = p1 for the first
    // segment, p3 = p2 for the last), so no point is read outside the list.
    const TPoint& p0 = list[k == 0 ? 0 : k - 1];
    const TPoint& p1 = list[k];
    const TPoint& p2 = list[k + 1];
    const TPoint& p3 = list[k + 2 < n ? k + 2 : k + 1];
    // C(t) = a t³ + b t² + c t + d per coordinate, walked by forward
    // differences in steps of 0.001.
    auto coefficients = [](double v0, double v1, double v2, double v3, double out[4]) {
      out[0] = -0.5 * v0 + 1.5 * v1 - 1.5 * v2 + 0.5 * v3;
      out[1] = v0 - 2.5 * v1 + 2 * v2 - 0.5 * v3;
      out[2] = -0.5 * v0 + 0.5 * v2;
      out[3] = v1;
    };
    double cx[4], cy[4];
    coefficients(p0.X, p1.X, p2.X, p3.X, cx);
    coefficients(p0.Y, p1.Y, p2.Y, p3.Y, cy);
    const double h = 0.001, h2 = h * h, h3 = h2 * h;
    // The three starting differences of the cubic for step h: first, second and constant third
    // difference. Each step then needs only additions to advance t by h.
    double x = cx[3], dx1 = cx[0] * h3 + cx[1] * h2 + cx[2] * h, dx2 = 6 * cx[0] * h3 + 2 * cx[1] * h2,
           dx3 = 6 * cx[0] * h3;
    double y = cy[3], dy1 = cy[0] * h3 + cy[1] * h2 + cy[2] * h, dy2 = 6 * cy[0] * h3 + 2 * cy[1] * h2,
           dy3 = 6 * cy[0] * h3;
    // 1001 steps take t from 0 to 1 inclusive, so each segment writes both of its end entries. The
    // rounded x is clamped, so an overshooting spline never indexes outside Table.
    for (int step = 0; step <= 1000; ++step) {
      Table[ClampByte(x)] = ClampByte(y);
      x += dx1;
      dx1 += dx2;
      dx2 += dx3;
      y += dy1;
      dy1 += dy2;
      dy2 += dy3;
    }
  }
  // Entries left of First and from Last onward are flat at the end values. Exact points are
  // written last so they win over rounding of the sampled spline.
  for (int32_t i = 0; i < First.X; ++i) Table[size_t(i)] = uint8_t(First.Y);
  for (int32_t i = Last.X; i <= 255; ++i) Table[size_t(i)] = uint8_t(Last.Y);
  for (TPoint p : list) Table[size_t(p.X)] = uint8_t(p.Y);
}

void TDropShadow::Create(const TGeneratorProgress& progress) {
  TRefObject::Create();
  Progress = progress;
  Curves.LoadPreset(0);
  Scale = 3;
}

void TDropShadow::Dispose() {
  Small.reset();
  Result.reset();
  TRefObject::Dispose();
}

bool TDropShadow::AskStop() {
  if (!Progress) return false;
  bool stop = false;
  Progress(this, stop);
  return stop;
}

// Scale 3 gives ceil(7.5) = 8 pixels of margin; Scale 1 gives 3.
int32_t TDropShadow::Margin() const { return int32_t(std::ceil((Scale > 0 ? Scale : 1.0) * 2.5)); }

std::vector<uint8_t> TDropShadow::ValueTable() {
  std::vector<uint8_t> values;
  // Preset 0 is the identity curve, so Resample gets an empty table for it.
  if (Curves.PresetIndex == 0) return values;
  Curves.BuildTable();
  values.resize(4096);
  for (int32_t k = 0; k < 4096; ++k) {
    // Entry k maps to curve position k·255/4095, linearly interpolated between neighbouring Table
    // entries. For k = 2048: position ≈ 127.53, so p = 127, q = 128, f ≈ 0.53. q is capped at 255
    // for the last entry.
    float position = float(k) * 255.0f / 4095.0f;
    int32_t p = int32_t(position);
    int32_t q = std::min(p + 1, 255);
    double f = double(k) * 255.0 / 4095.0 - p;
    values[size_t(k)] = ClampByte(Curves.Table[size_t(p)] + (Curves.Table[size_t(q)] - Curves.Table[size_t(p)]) * f);
  }
  return values;
}

bool TDropShadow::Render(TSysBitmap* source) {
  int32_t bytes = source->GetBytesPerPixel();
  Assert(bytes == 1 || bytes == 4, u"", "kvDropShadow", 410);
  // !(Scale > 0) also catches NaN; infinity is caught by the isfinite test below.
  if (!(Scale > 0)) Scale = 1;
  Small.reset();
  Result.reset();
  // A blur too large for a bitmap gives no shadow rather than overflowing.
  constexpr double MaxSide = 32768, MaxArea = double(1 << 28);
  if (!std::isfinite(Scale) || Scale > MaxSide) return false;
  const int32_t m = Margin();
  // Example: a 100×50 source at Scale 3 has m = 8, giving a 116×66 mask. Small is then
  // round(116/3)+1 = 40 by round(66/3)+1 = 23, and Result is 116×66.
  const double sw = double(source->Width) + 2.0 * m, sh = double(source->Height) + 2.0 * m;
  if (sw > MaxSide || sh > MaxSide || sw * sh > MaxArea) return false;

  TRef<TSysBitmap> mask = NewSysBitmap(int32_t(sw), int32_t(sh), PixelFormatA8);
  for (int32_t y = 0; y < source->Height; ++y) {
    const uint8_t* in = source->Row(y);
    uint8_t* out = mask->Row(y + m) + m;
    // Four-byte pixels give their fourth byte; one-byte pixels are copied directly.
    for (int32_t x = 0; x < source->Width; ++x) out[x] = bytes == 4 ? in[4 * x + 3] : in[x];
    // A stop request only ends the copying of rows; the two resampling passes below still run.
    if (AskStop()) break;
  }

  Small = NewSysBitmap(int32_t(std::nearbyint(sw / Scale)) + 1, int32_t(std::nearbyint(sh / Scale)) + 1, PixelFormatA8);
  Result = NewSysBitmap(mask->Width, mask->Height, PixelFormatA8);
  // Shrinking by 1/Scale and enlarging by Scale is what blurs. The curve table is applied only on
  // the way up.
  Resample(mask.get(), Small.get(), &BSplineFilter, 2.0f, float(1.0 / Scale), this, {}, Progress);
  // The full-size mask is released before the second pass, which needs only Small.
  mask.reset();
  std::vector<uint8_t> values = ValueTable();
  Resample(Small.get(), Result.get(), &BSplineFilter, 2.0f, float(Scale), this, values, Progress);
  return true;
}

void TShadowProducer::Create(const TGeneratorProgress& progress) {
  TRefObject::Create();
  Progress = progress;
  DropShadow = New<TDropShadow>(progress);
}

void TShadowProducer::Dispose() {
  DropShadow.reset();
  TRefObject::Dispose();
}

TRef<TImage> TShadowProducer::Make(TImage* picture) {
  TBitmap* level = picture ? picture->Store->GetMipLevel(0, PixelFormatA8R8G8B8, &TSysBitmap::Class) : nullptr;
  Assert(level && level->GetBytesPerPixel() == 4, u"", "kvDropShadow", 520);
  // Size 0 gives Scale 1, so the shadow grows by 3 pixels on each side.
  DropShadow->Scale = Size + 1;
  if (!DropShadow->Render(static_cast<TSysBitmap*>(level))) return nullptr;
  TSysBitmap* mask = DropShadow->Result.get();
  TRef<TSysBitmap> out = NewSysBitmap(mask->Width, mask->Height, PixelFormatA8R8G8B8);
  // The top byte of Color scales every mask value. Mask 200 at alpha 128 gives 200·128/255 = 100.
  // The lower three bytes fill the colour fields, and their own alpha is then overwritten.
  const uint32_t alpha = Color >> 24;
  const TFColorA tint{uint8_t(Color), uint8_t(Color >> 8), uint8_t(Color >> 16), 0};
  for (int32_t y = 0; y < out->Height; ++y) {
    const uint8_t* in = mask->Row(y);
    TFColorA* row = out->Rows32(y);
    for (int32_t x = 0; x < out->Width; ++x) {
      row[x] = tint;
      row[x].A = uint8_t(in[x] * alpha / 255);
    }
    bool stop = false;
    if (Progress) Progress(this, stop);
    // Stopping leaves the remaining rows as NewSysBitmap created them; the image is still
    // returned.
    if (stop) break;
  }
  return ImageFromBitmap(out.get(), true, picture->Info.Name);
}
