/*
 * Shared machinery of the draw filters that paint alpha masks into effect tiles: a timing base, a
 * uniform fade, a soft-edged wipe and a sliding move. TDrawFilter keeps Time within 0..Duration
 * and its reciprocal. TCommonFilter turns the progress along Extent into a solid band plus eased
 * bands through AddBand, mapping each triangle from Rect into DrawRect around the centre
 * fractions. PartInSight replays that drawing into a tile that only records bounds. TSlideFilter
 * instead shifts the picture tile by tile by an offset that grows with time.
 */
#include "effects/kvDrawFilter.h"

#include <algorithm>
#include <cmath>

namespace {
struct TEaseTable {
  // X spaces 15 points by 255/14 from 0 to about 255 and Y holds Ease at each, so the soft edge is
  // drawn as 14 straight pieces of the curve.
  float X[15];
  float Y[15];
  TEaseTable() {
    for (int32_t i = 0; i < 15; ++i) {
      X[i] = static_cast<float>(i) * 18.214285f;
      Y[i] = Ease(X[i]);
    }
  }
};

const TEaseTable& EaseTable() {
  static const TEaseTable table;
  return table;
}
}  // namespace

// x²/128 below the midpoint and mirrored above it, e.g. Ease(64) = 32 and Ease(191) = 255 −
// 64²/128 = 223.
float Ease(float x) {
  if (x < 127.5f) {
    const float square = x * x;
    return static_cast<float>(square * 0.0078125);
  }
  const float rest = 255 - x;
  const float square = rest * rest;
  return static_cast<float>(255 - square * 0.0078125);
}

// i must lie in 0..14; it is not checked.
float EaseTableX(int32_t i) { return EaseTable().X[i]; }
float EaseTableY(int32_t i) { return EaseTable().Y[i]; }

void TDrawFilter::Setup(const TRect& rect, float duration, float softness) {
  Rect = rect;
  Softness = softness;
  Duration = duration;
  // A zero duration gives InvDuration 0, so Alpha and the slide offset stay 0.
  InvDuration = duration == 0 ? 0 : 1.0 / duration;
  Time = 0;
}

void TDrawFilter::SetTime(float time) {
  Time = time;
  if (time < 0) Time = 0;
  if (time > Duration) Time = Duration;
}

// 255·Time/Duration, clamped; at half the duration this is 127.5.
float TAlphaFilter::Alpha() const { return std::clamp(static_cast<float>(255 * Time * InvDuration), 0.0f, 255.0f); }

std::optional<uint8_t> TAlphaFilter::StraightAlpha() const {
  // Reversed fades have no straight alpha; otherwise the alpha truncated to a byte.
  if (Reverse) return std::nullopt;
  return static_cast<uint8_t>(Alpha());
}

void TAlphaFilter::Apply(TEffController* controller) {
  if (!controller) return;
  const float alpha = Alpha();
  TEffTile* tile = controller->GetWholeTile();
  const auto l = static_cast<float>(DrawRect.Left), t = static_cast<float>(DrawRect.Top);
  const auto r = static_cast<float>(DrawRect.Right), b = static_cast<float>(DrawRect.Bottom);
  tile->BeginBatch(1, 0);
  // Two triangles with one alpha cover DrawRect, split along the top-right to bottom-left
  // diagonal.
  const TEffPoint first[3] = {{l, t, alpha}, {r, t, alpha}, {l, b, alpha}};
  const TEffPoint second[3] = {{r, b, alpha}, {l, b, alpha}, {r, t, alpha}};
  tile->AddAlphaTriangle(first, 2);
  tile->AddAlphaTriangle(second, 2);
  tile->EndBatch();
}

void TCommonFilter::Setup(const TRect& rect, float duration, float softness) {
  TDrawFilter::Setup(rect, duration, softness);
  // The centre in Rect pixels, set before ComputeExtent.
  CenterPxX = static_cast<float>(Rect.Left) + static_cast<float>(Rect.Width()) * CenterX;
  CenterPxY = static_cast<float>(Rect.Top) + static_cast<float>(Rect.Height()) * CenterY;
  ComputeExtent();
}

void TCommonFilter::Apply(TEffController* controller) {
  if (!controller) return;
  // An empty rectangle has no shape to draw (and no finite ratio).
  if (Rect.IsEmpty() || DrawRect.IsEmpty()) return;
  DrawInto(controller->GetWholeTile());
}

void TCommonFilter::DrawInto(TEffTile* tile) {
  // Checked again because PartInSight calls DrawInto directly with its own tile.
  if (Rect.IsEmpty() || DrawRect.IsEmpty()) return;
  Tile = tile;
  // The edge lies at Extent·Progress, mirrored when reversed, and the soft band trails it by
  // Softness pixels.
  float x = static_cast<float>(Extent * Progress());
  if (Reverse) x = Extent - x;
  Tile->BeginBatch(1, 0);
  AddSoftBands(x - Softness, x);
  Tile->EndBatch();
  Tile = nullptr;
}

namespace {
// A tile that draws nothing and keeps the bounds of what would be drawn.
class TBoundsTile : public TEffTile {
 public:
  void BeginBatch(int32_t, int32_t) override {}
  void AddAlphaTriangle(const TEffPoint* points, int32_t) override {
    for (int32_t i = 0; i < 3; ++i) Add(points[i].X, points[i].Y);
  }
  void AddColorTriangle(const TEffPoint* points, int32_t, const uint32_t*) override { AddAlphaTriangle(points, 2); }
  void AddColoredTriangle(const TEffPoint* sourcePoints, int32_t, const TEffPoint*) override {
    AddAlphaTriangle(sourcePoints, 2);
  }
  void AddVertexColorTriangle(const TEffPoint3D* points, int32_t, const uint32_t*) override {
    for (int32_t i = 0; i < 3; ++i) Add(points[i].X, points[i].Y);
  }
  void AddMappedTriangle(const TEffPoint* sourcePoints, int32_t, const TEffPoint3D*) override {
    AddAlphaTriangle(sourcePoints, 2);
  }
  void EndBatch() override {}

  double Left = HUGE_VAL, Top = HUGE_VAL, Right = -HUGE_VAL, Bottom = -HUGE_VAL;

 private:
  void Add(double x, double y) {
    // A point without a place (not a number) widens nothing.
    if (!(std::isfinite(x) && std::isfinite(y))) return;
    Left = std::min(Left, x), Top = std::min(Top, y), Right = std::max(Right, x), Bottom = std::max(Bottom, y);
  }
};
}  // namespace

TRect TCommonFilter::PartInSight(const TRect& clip) {
  TRef<TBoundsTile> bounds = New<TBoundsTile>(nullptr, clip, 0, 0);
  DrawInto(bounds.get());
  // No finite point was recorded: the bounds still hold their infinities and the part is empty.
  if (!(bounds->Left <= bounds->Right && bounds->Top <= bounds->Bottom)) return TRect{};
  // Filtering reads a texel beyond the edge: a texel of margin, and one
  // more for rounding.
  constexpr double Margin = 2;
  // Clamping to ±1e9 keeps the int conversion in range for far-off shapes.
  auto edge = [](double v) { return static_cast<int32_t>(std::clamp(v, -1e9, 1e9)); };
  const TRect shape{edge(std::floor(bounds->Left - Margin)), edge(std::floor(bounds->Top - Margin)),
                    edge(std::ceil(bounds->Right + Margin)), edge(std::ceil(bounds->Bottom + Margin))};
  // The result reaches at most 2 pixels beyond clip.
  TRect part = IntersectRects(shape, TRect{clip.Left - 2, clip.Top - 2, clip.Right + 2, clip.Bottom + 2});
  return part.IsEmpty() ? TRect{} : part;
}

// Everything from 0 to a is solid (value 255, index −1); from a to b the table pieces, numbered
// from 0 by n, carry the value from 255 down to about 0.
void TCommonFilter::AddSoftBands(float a, float b) {
  if (b <= 0) return;
  if (a > 0) AddBand(0, a, 255, 255, -1);
  float d = a;
  float c = 0;
  // A band starting left of 0 is drawn from 0 with the eased value found there: a = −10, b = 10
  // puts 0 halfway, giving Ease(127.5) = 128.
  if (a < 0) {
    d = 0;
    c = Ease(-a * 255 / (b - a));
  }
  const float step = (b - a) / 255;
  int32_t n = 0;
  for (int32_t i = 1; i <= 14; ++i) {
    // e maps table position X[i] from 0..255 onto a..b.
    const float e = EaseTableX(i) * step + a;
    const float f = EaseTableY(i);
    // Bands under 2 pixels merge with the next one, except the last.
    if (e > 0 && d < Extent && (i == 14 || e - d > 2)) {
      AddBand(d, e, 255 - c, 255 - f, n);
      ++n;
      d = e;
      c = f;
    }
  }
}

void TCommonFilter::EmitTriangle(TEffPoint p1, TEffPoint p2, TEffPoint p3) {
  if (!Tile) return;
  // Maps about the centre pixel, scaling by DrawRect's size over Rect's, so the centre pixel lands
  // on DrawRect's centre fractions.
  const float sx = static_cast<float>(DrawRect.Width()) / static_cast<float>(Rect.Width());
  const float sy = static_cast<float>(DrawRect.Height()) / static_cast<float>(Rect.Height());
  const float ox = static_cast<float>(DrawRect.Left) + static_cast<float>(DrawRect.Width()) * CenterX;
  const float oy = static_cast<float>(DrawRect.Top) + static_cast<float>(DrawRect.Height()) * CenterY;
  TEffPoint points[3] = {p1, p2, p3};
  for (TEffPoint& p : points) {
    p.X = (p.X - CenterPxX) * sx + ox;
    p.Y = (p.Y - CenterPxY) * sy + oy;
    // NaN becomes 0.
    p.Value = p.Value > 0 ? std::min(p.Value, 255.0f) : 0.0f;
  }
  Tile->AddAlphaTriangle(points, 2);
}

void TCommonFilter::EmitQuad(const TEffPoint& p1, const TEffPoint& p2, const TEffPoint& p3, const TEffPoint& p4) {
  // Splits along the p2–p4 diagonal, so the corners must run in order round the quad.
  EmitTriangle(p1, p2, p4);
  EmitTriangle(p2, p3, p4);
}

void TSlideFilter::Create(int32_t direction) {
  TDrawFilter::Create();
  Direction = direction;
  ExtendEdges = 1;
}

void TSlideFilter::Offset(const TRect& clip, float& dx, float& dy) const {
  const auto w = static_cast<float>(clip.Width());
  const auto h = static_cast<float>(clip.Height());
  dx = 0;
  dy = 0;
  // The offset grows from 0 to the clip's width or height over the duration.
  if (Direction == 1 || Direction == 2)
    dx = static_cast<float>((w * Time) * InvDuration);
  else
    dy = static_cast<float>((h * Time) * InvDuration);
  // Direction 1 starts a width to the left, 2 a width to the right, 3 a height above, 4 a height
  // below, each reaching 0 at the end; e.g. width 100, direction 1, half time gives 50 − 100 =
  // −50.
  switch (Direction) {
    case 1: dx = dx - w; break;
    case 2: dx = w - dx; break;
    case 3: dy = dy - h; break;
    case 4: dy = h - dy; break;
    default: break;
  }
}

TRect TSlideFilter::PartInSight(const TRect& clip) const {
  float dx = 0, dy = 0;
  Offset(clip, dx, dy);
  // A moved texel is read with its neighbour: a texel of margin, and one
  // more for rounding.
  constexpr double Margin = 2;
  auto edge = [](double v) { return static_cast<int32_t>(std::clamp(v, -1e9, 1e9)); };
  // Shown pixels come from the clip moved back by the offset; that source area, with margin, is
  // cut to 2 pixels around clip.
  const TRect moved{edge(std::floor(clip.Left - double(dx) - Margin)), edge(std::floor(clip.Top - double(dy) - Margin)),
                    edge(std::ceil(clip.Right - double(dx) + Margin)),
                    edge(std::ceil(clip.Bottom - double(dy) + Margin))};
  TRect part = IntersectRects(moved, TRect{clip.Left - 2, clip.Top - 2, clip.Right + 2, clip.Bottom + 2});
  return part.IsEmpty() ? TRect{} : part;
}

void TSlideFilter::Apply(TEffController* controller) {
  if (!controller) return;
  const TRect clip = controller->GetClipRect();
  float dx = 0, dy = 0;
  Offset(clip, dx, dy);
  for (int32_t row = 0; row < controller->GetRows(); ++row) {
    for (int32_t column = 0; column < controller->GetColumns(); ++column) {
      TEffTile* tile = controller->GetTile(column, row);
      const TRect& t = tile->GetRect();
      // Each tile is drawn only over its part of the clip: the source rectangle at full alpha onto
      // the same rectangle shifted by (dx, dy).
      const TRect r{std::max(t.Left, clip.Left), std::max(t.Top, clip.Top), std::min(t.Right, clip.Right),
                    std::min(t.Bottom, clip.Bottom)};
      if (r.IsEmpty()) continue;
      const auto l = static_cast<float>(r.Left), tp = static_cast<float>(r.Top);
      const auto rt = static_cast<float>(r.Right), b = static_cast<float>(r.Bottom);
      const TEffPoint first[3] = {{l, tp, 255}, {rt, tp, 255}, {l, b, 255}};
      const TEffPoint second[3] = {{rt, b, 255}, {l, b, 255}, {rt, tp, 255}};
      tile->BeginBatch(1, 0);
      for (const TEffPoint* source : {first, second}) {
        TEffPoint target[3];
        for (int i = 0; i < 3; ++i) target[i] = {source[i].X + dx, source[i].Y + dy, 0};
        tile->AddColoredTriangle(source, 2, target);
      }
      tile->EndBatch();
    }
  }
}

void TPushFilter::ReverseDirection() {
  // Mirrors the elapsed time and swaps 1↔2 and 3↔4 so the move runs back the way it came; other
  // directions are kept.
  Time = Duration - Time;
  static const int32_t Opposite[5] = {0, 2, 1, 4, 3};
  if (Direction >= 1 && Direction <= 4) Direction = Opposite[Direction];
}
