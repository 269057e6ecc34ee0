/*
 * Draws two angular reveal masks as streams of alpha triangles: the clock, whose hand sweeps about
 * a centre point, and the broom, which turns about a pivot outside the rectangle. Each filter's
 * Apply builds its generator once from Rect and points the generator's Sink back at the filter.
 * Then, between BeginBatch and EndBatch on the controller's whole tile, it calls Draw with the
 * angle for the current time. The generators emit hidden amounts; the sinks flip them to shown
 * amounts and add each triangle to the tile, which is held only for that one Apply.
 */
#include "effects/kvClockEffect.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/sxExceptions.h"

namespace {
constexpr double Pi = std::numbers::pi;

// Built once on first use: the lower half rises as i²/128 and the upper half mirrors it, e.g.
// E[64] = 4096 >> 7 = 32 and E[191] = 255 − 32 = 223; the curve runs from E[0] = 0 to E[255] =
// 255.
struct TEaseTable {
  uint8_t E[256];
  TEaseTable() {
    for (int32_t i = 0; i < 128; ++i) {
      E[i] = static_cast<uint8_t>((i * i) >> 7);
      E[255 - i] = static_cast<uint8_t>(255 - E[i]);
    }
  }
};

// A convex polygon of the clock's mesh, cut from the rectangle by the band lines.
struct TVertex {
  double X;
  double Y;
};
using TPolygon = std::vector<TVertex>;

// Splits every polygon by the line nx·x + ny·y = c into its two sides.
void SplitAll(std::vector<TPolygon>& polygons, double nx, double ny, double c) {
  std::vector<TPolygon> result;
  result.reserve(polygons.size() * 2);
  for (const TPolygon& polygon : polygons) {
    const size_t n = polygon.size();
    // The 1e-9 tolerance counts a vertex on the line as on neither side, so a polygon that the
    // line only touches or misses is kept whole and adds no pieces.
    bool below = false, above = false;
    std::vector<double> side(n);
    for (size_t i = 0; i < n; ++i) {
      side[i] = nx * polygon[i].X + ny * polygon[i].Y - c;
      below |= side[i] < -1e-9;
      above |= side[i] > 1e-9;
    }
    if (!below || !above) {
      result.push_back(polygon);
      continue;
    }
    TPolygon negative, positive;
    for (size_t i = 0; i < n; ++i) {
      const TVertex& p = polygon[i];
      const TVertex& q = polygon[(i + 1) % n];
      const double sp = side[i], sq = side[(i + 1) % n];
      // A vertex within the tolerance goes into both halves, which then share that corner.
      if (sp <= 1e-9) negative.push_back(p);
      if (sp >= -1e-9) positive.push_back(p);
      if ((sp < -1e-9 && sq > 1e-9) || (sp > 1e-9 && sq < -1e-9)) {
        // t is the fraction along p→q where the side value reaches zero, e.g. sp = −1, sq = 3
        // gives t = 0.25.
        const double t = sp / (sp - sq);
        const TVertex cut{p.X + (q.X - p.X) * t, p.Y + (q.Y - p.Y) * t};
        negative.push_back(cut);
        positive.push_back(cut);
      }
    }
    // Halves left with fewer than three vertices are dropped; the result replaces the input, so
    // each call refines the previous pieces.
    if (negative.size() >= 3) result.push_back(std::move(negative));
    if (positive.size() >= 3) result.push_back(std::move(positive));
  }
  polygons.swap(result);
}

// Maps a mask triangle from Rect onto DrawRect about the filter's centre.
void MapToDrawRect(TEffPoint* points, const TRect& rect, const TRect& drawRect, float centerX, float centerY) {
  // Scales by DrawRect's size over Rect's about the point at the centre fractions, so that point
  // of Rect lands on the same fractions of DrawRect; Rect must have nonzero width and height.
  const float sx = static_cast<float>(drawRect.Width()) / static_cast<float>(rect.Width());
  const float sy = static_cast<float>(drawRect.Height()) / static_cast<float>(rect.Height());
  const float cx = static_cast<float>(rect.Left) + static_cast<float>(rect.Width()) * centerX;
  const float cy = static_cast<float>(rect.Top) + static_cast<float>(rect.Height()) * centerY;
  const float ox = static_cast<float>(drawRect.Left) + static_cast<float>(drawRect.Width()) * centerX;
  const float oy = static_cast<float>(drawRect.Top) + static_cast<float>(drawRect.Height()) * centerY;
  for (int32_t i = 0; i < 3; ++i) {
    points[i].X = (points[i].X - cx) * sx + ox;
    points[i].Y = (points[i].Y - cy) * sy + oy;
  }
}
}  // namespace

uint8_t SweepEase(float index) {
  static const TEaseTable table;
  // Show data may make the index huge or NaN.
  if (!(index > 0)) return table.E[0];
  if (index >= 255) return table.E[255];
  return table.E[static_cast<int32_t>(std::nearbyint(index))];
}

// ---- clock ----

void TArrow::Create(float top, float height, float left, float width, float cx, float cy, float band) {
  TRefObject::Create();
  Top = top;
  Height = height;
  Left = left;
  Width = width;
  CX = cx;
  CY = cy;
  // A band of zero or less, or not finite, becomes 0.001 so Mask never divides by zero.
  Band = band > 0 && std::isfinite(band) ? band : 0.001f;
}

// b steps across the vertical line through the centre (255 to its right), d across the hand's line
// (255 behind it); each ramps through SweepEase over Band pixels centred on its line.
float TArrow::Mask(float x, float y) const {
  const float half = Band / 2;
  auto step = [&](float s) -> float {
    if (s <= -half) return 0;
    if (s >= half) return 255;
    return SweepEase((half + s) * 255 / Band);
  };
  const float b = step(x - CX);
  // Ahead of the hand (the side its normal (cos, sin) points to) 0, behind 255.
  const float n = (x - CX) * std::cos(Angle) + (y - CY) * std::sin(Angle);
  const float d = step(-n);
  float value;
  // Between 0.9π and 1.1π the result is the overlap (before π) or union (from π on) of the two
  // steps. Below 0.9π it moves from the overlap towards b + d − 255 with weight c², c being 1 at
  // angle 0 and 0 at 0.9π; at 0.45π, c = 0.5 gives a quarter of the way. Above 1.1π it moves from
  // the union towards max + min as c rises to 1 at 2π.
  if (Angle >= 0.9f * PiF && Angle <= 1.1f * PiF) {
    value = Angle < PiF ? std::min(b, d) : std::max(b, d);
  } else if (Angle < 0.9f * PiF) {
    const float m = std::min(b, d);
    const float c = (0.9f * PiF - Angle) / 0.9f / PiF;
    value = c * c * (b + d - 255 - m) + m;
  } else {
    const float m = std::max(b, d);
    const float c = (Angle - 1.1f * PiF) / 0.9f / PiF;
    value = c * c * (b + d - m) + m;
  }
  return std::clamp(value, 0.0f, 255.0f);
}

// Angle is stored before the early return; the negated test also returns on NaN, so at angle 0 no
// triangle is emitted at all.
void TArrow::Draw(float angle) {
  Angle = angle;
  if (!Sink || !(std::abs(angle) >= 1e-6f)) return;
  // Exactly π is moved just below PiF so Mask takes the overlap branch rather than the union.
  if (std::abs(angle - PiF) < 1e-6f) Angle = 3.1415915f;
  const float right = Left + Width, bottom = Top + Height;
  // A full turn emits the whole rectangle as two triangles with hidden 0.
  if (std::abs(Angle - 2 * PiF) < 1e-6f) {
    const TEffPoint first[3] = {{Left, Top, 0}, {right, Top, 0}, {Left, bottom, 0}};
    const TEffPoint second[3] = {{right, bottom, 0}, {Left, bottom, 0}, {right, Top, 0}};
    Sink(first);
    Sink(second);
    return;
  }
  Slope = std::tan(Angle);
  const float cosA = std::cos(Angle), sinA = std::sin(Angle);
  // a is the x where the band border n = +Band/2 meets the bottom edge and a − Band/cos A where n
  // = −Band/2 meets it; the branch orders them so EdgeA is always the larger.
  const float a = Band / 2 * cosA + CX - Slope * (bottom - CY - Band / 2 * sinA);
  if (Angle < PiF / 2 || Angle > 3 * PiF / 2) {
    EdgeA = a;
    EdgeB = a - Band / cosA;
  } else {
    EdgeA = a - Band / cosA;
    EdgeB = a;
  }

  // The mask is constant outside the two bands and follows the eased steps
  // inside them: cutting the rectangle along the 11 border lines of each
  // band's 10 strips gives convex pieces whose corners carry the mask, the
  // strips where one band runs alone and the 10 × 10 slices where they cross.
  std::vector<TPolygon> pieces{{{Left, Top}, {right, Top}, {right, bottom}, {Left, bottom}}};
  // Offsets run from −Band/2 to +Band/2 in steps of Band/10, matching the span where step() ramps;
  // c is the centre's projection on the normal, so the second family is centred on the hand's
  // line.
  const double half = Band / 2.0, strip = Band / 10.0;
  for (int32_t i = 0; i <= 10; ++i) SplitAll(pieces, 1, 0, CX - half + i * strip);
  const double c = CX * static_cast<double>(cosA) + CY * static_cast<double>(sinA);
  for (int32_t i = 0; i <= 10; ++i) SplitAll(pieces, cosA, sinA, c - half + i * strip);

  std::vector<TEffPoint> points;
  for (const TPolygon& piece : pieces) {
    const size_t n = piece.size();
    points.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const auto x = static_cast<float>(piece[i].X), y = static_cast<float>(piece[i].Y);
      // Corners carry the hidden amount 255 − Mask, which Emit turns back into the shown amount.
      points[i] = {x, y, 255 - Mask(x, y)};
    }
    // Pieces are convex, so a fan from vertex 0 covers each with n − 2 triangles, e.g. two for a
    // quadrilateral.
    for (size_t i = 2; i < n; ++i) {
      const TEffPoint fan[3] = {points[0], points[i - 1], points[i]};
      Sink(fan);
    }
  }
}

void TClockEffect::Create(float centerX, float centerY, bool mirror) {
  TDrawFilter::Create();
  CenterX = centerX;
  CenterY = centerY;
  Mirror = mirror;
}

void TClockEffect::Dispose() {
  // Hand's Sink captures this filter, so the hand is dropped before the base class disposes.
  Hand = nullptr;
  TDrawFilter::Dispose();
}

void TClockEffect::Apply(TEffController* controller) {
  if (!controller) return;
  // An empty rectangle has no sweep to draw (and no finite scale).
  if (Rect.IsEmpty() || DrawRect.IsEmpty()) return;
  // The hand is built on the first Apply from Rect as it is then, centre truncated to whole pixels
  // and Softness as the band width; later Rect changes do not rebuild it.
  if (!Hand) {
    const auto w = static_cast<float>(Rect.Width()), h = static_cast<float>(Rect.Height());
    Hand = New<TArrow>(static_cast<float>(Rect.Top), h, static_cast<float>(Rect.Left), w,
                       std::trunc(w * CenterX + static_cast<float>(Rect.Left)),
                       std::trunc(h * CenterY + static_cast<float>(Rect.Top)), Softness);
    Hand->Sink = [this](const TEffPoint* points) { Emit(points); };
  }
  // Tile is set only around Draw because Emit reads it for every triangle.
  Tile = controller->GetWholeTile();
  Tile->BeginBatch(1, 0);
  // Time over Duration maps to 0..2π: a quarter of the duration gives π/2, pointing right.
  Hand->Draw(static_cast<float>(Time * 2 * Pi * InvDuration));
  Tile->EndBatch();
  Tile = nullptr;
}

void TClockEffect::Emit(const TEffPoint* points) {
  // Flips hidden back to shown and mirrors x about Rect's vertical midline before mapping into
  // DrawRect.
  TEffPoint p[3] = {points[0], points[1], points[2]};
  for (TEffPoint& point : p) {
    point.Value = 255 - point.Value;
    // Mirrored, the hand sweeps anticlockwise.
    if (Mirror) point.X = static_cast<float>(Rect.Right + Rect.Left) - point.X;
  }
  MapToDrawRect(p, Rect, DrawRect, CenterX, CenterY);
  Tile->AddAlphaTriangle(p, 2);
}

// ---- brooms ----

void TBroom::Setup(float top, float height, float left, float width, float size, float softness, float distance) {
  Top = top;
  Height = height;
  Left = left;
  Width = width;
  Offset = size;
  // SoftAngle is the angle that a softness-wide chord subtends at the given distance, e.g.
  // softness 20 at distance 100 gives about 0.199 rad; zero softness over zero distance gives NaN,
  // reset to 0 below.
  SoftAngle = 2 * std::atan(softness / 2 / distance);
  // A broom on an empty rectangle has no distance to the soft edge.
  if (!std::isfinite(SoftAngle)) SoftAngle = 0;
}

void TBroom::Draw(float angle) {
  Angle = angle;
  if (!Sink) return;
  const float r = Width + Height + Offset;
  // delta is 2π/1000: samples a[0..1000] cover one full turn, index k at angle k·delta.
  const float delta = 0.0062831854f;
  auto sampled = [&](int32_t i) {
    float g = static_cast<float>(i) * delta;
    // With Wrap, samples in the first half-turn stand for the same directions one turn later, so a
    // range crossing 2π compares in order; q(k) places points from the unwrapped angle, the same
    // direction.
    if (Wrap && g < PiF) g += 2 * PiF;
    return g;
  };
  std::array<float, 1001> a;
  for (int32_t i = 0; i <= 1000; ++i) {
    const float g = sampled(i);
    // Hidden 0 for angles already swept, 255 beyond the soft edge, eased between.
    if (g < Angle)
      a[i] = 0;
    else if (g >= Angle + SoftAngle)
      a[i] = 255;
    else
      a[i] = SweepEase((g - Angle) * 255 / SoftAngle);
  }
  auto q = [&](int32_t k) {
    const float t = static_cast<float>(k) * delta;
    return TEffPoint{PivotX + r * std::sin(t), PivotY - r * std::cos(t), a[k]};
  };
  int32_t i = 0;
  while (i < 1000) {
    const float g = sampled(i);
    // Single samples across the soft edge, ten elsewhere.
    int32_t n = g + 10 * delta >= Angle && g <= Angle + SoftAngle ? 1 : 10;
    n = std::min(n, 1000 - i);
    // Each fan joins the pivot, given the mean of its two ends' values, to the arc from q(i) to
    // q(i + n).
    const TEffPoint fan[3] = {{PivotX, PivotY, (a[i] + a[i + n]) / 2}, q(i + n), q(i)};
    Sink(fan);
    i += n;
  }
}

void TBroomUp::Create(float top, float height, float left, float width, float size, float softness) {
  TBroom::Create();
  // The pivot sits size above the top edge's middle; from it the top-right corner lies at π/2 +
  // atan(2·size / width) and the top-left at 3π/2 − atan(2·size / width). The start is pulled back
  // by SoftAngle so the soft edge ends at the first corner and nothing of the rectangle shows.
  Setup(top, height, left, width, size, softness, height / 2 + size);
  PivotX = left + width / 2, PivotY = top - size;
  StartAngle = std::atan(2 * size / width) + PiF / 2 - SoftAngle;
  EndAngle = 3 * PiF / 2 - std::atan(2 * size / width);
}

void TBroomRight::Create(float top, float height, float left, float width, float size, float softness) {
  TBroom::Create();
  // As for the top, from a pivot beyond the right edge's middle: from the bottom-right corner's
  // direction to the top-right's.
  Setup(top, height, left, width, size, softness, width / 2 + size);
  PivotX = left + width + size, PivotY = top + height / 2;
  StartAngle = std::atan(2 * size / height) + PiF - SoftAngle;
  EndAngle = 2 * PiF - std::atan(2 * size / height);
}

void TBroomDown::Create(float top, float height, float left, float width, float size, float softness) {
  TBroom::Create();
  // From the bottom-left corner's direction to the bottom-right's; the range 3π/2..5π/2 crosses
  // 2π, hence Wrap.
  Setup(top, height, left, width, size, softness, height / 2 + size);
  PivotX = left + width / 2, PivotY = top + height + size;
  StartAngle = std::atan(2 * size / width) + 3 * PiF / 2 - SoftAngle;
  EndAngle = 5 * PiF / 2 - std::atan(2 * size / width);
  Wrap = true;
}

void TBroomLeft::Create(float top, float height, float left, float width, float size, float softness) {
  TBroom::Create();
  Setup(top, height, left, width, size, softness, width / 2 + size);
  PivotX = left - size, PivotY = top + height / 2;
  StartAngle = std::atan(2 * size / height) - SoftAngle;
  EndAngle = PiF - std::atan(2 * size / height);
}

namespace {
float CornerDistance(float height, float width, float size) {
  // Distance from a corner pivot to the rectangle's centre.
  return std::sqrt((height / 2 + size) * (height / 2 + size) + (width / 2 + size) * (width / 2 + size));
}
}  // namespace

void TBroomUpRight::Create(float top, float height, float left, float width, float size, float softness) {
  TBroom::Create();
  // The pivot lies size beyond the corner on both axes; the sweep runs from the bottom-right
  // corner's direction to the top-left's, and the other corner brooms do the same for their
  // corners.
  Setup(top, height, left, width, size, softness, CornerDistance(height, width, size));
  PivotX = left + width + size, PivotY = top - size;
  StartAngle = std::atan(size / (height + size)) + PiF - SoftAngle;
  EndAngle = 3 * PiF / 2 - std::atan(size / (width + size));
}

void TBroomDownRight::Create(float top, float height, float left, float width, float size, float softness) {
  TBroom::Create();
  Setup(top, height, left, width, size, softness, CornerDistance(height, width, size));
  PivotX = left + width + size, PivotY = top + height + size;
  StartAngle = std::atan(size / (width + size)) + 3 * PiF / 2 - SoftAngle;
  EndAngle = 2 * PiF - std::atan(size / (height + size));
}

void TBroomDownLeft::Create(float top, float height, float left, float width, float size, float softness) {
  TBroom::Create();
  Setup(top, height, left, width, size, softness, CornerDistance(height, width, size));
  PivotX = left - size, PivotY = top + height + size;
  StartAngle = std::atan(size / (height + size)) - SoftAngle;
  EndAngle = PiF / 2 - std::atan(size / (width + size));
}

void TBroomUpLeft::Create(float top, float height, float left, float width, float size, float softness) {
  TBroom::Create();
  Setup(top, height, left, width, size, softness, CornerDistance(height, width, size));
  PivotX = left - size, PivotY = top - size;
  StartAngle = std::atan(size / (width + size)) + PiF / 2 - SoftAngle;
  EndAngle = PiF - std::atan(size / (height + size));
}

void TBroomEffect::Create(int32_t kind, float size) {
  TDrawFilter::Create();
  // Kinds 9..16 become 1..8 with Reverse set; any other value is kept and reaches the default case
  // in Apply.
  Kind = kind;
  if (Kind > 8) {
    Kind -= 8;
    Reverse = 1;
  }
  Size = std::isfinite(size) ? size : 0;
}

void TBroomEffect::Dispose() {
  Broom = nullptr;
  TDrawFilter::Dispose();
}

void TBroomEffect::Apply(TEffController* controller) {
  if (!controller) return;
  // The broom is built once, on the first Apply, from Rect at that time.
  if (!Broom) {
    const auto t = static_cast<float>(Rect.Top), h = static_cast<float>(Rect.Height());
    const auto l = static_cast<float>(Rect.Left), w = static_cast<float>(Rect.Width());
    switch (Kind) {
      case 1:
        Broom = New<TBroomUp>(t, h, l, w, Size, Softness);
        break;
      case 2:
        Broom = New<TBroomRight>(t, h, l, w, Size, Softness);
        break;
      case 3:
        Broom = New<TBroomDown>(t, h, l, w, Size, Softness);
        break;
      case 4:
        Broom = New<TBroomLeft>(t, h, l, w, Size, Softness);
        break;
      case 5:
        Broom = New<TBroomUpRight>(t, h, l, w, Size, Softness);
        break;
      case 6:
        Broom = New<TBroomDownRight>(t, h, l, w, Size, Softness);
        break;
      case 7:
        Broom = New<TBroomDownLeft>(t, h, l, w, Size, Softness);
        break;
      case 8:
        Broom = New<TBroomUpLeft>(t, h, l, w, Size, Softness);
        break;
      default:
        AssertFailure(u"", "kvClockEffect", __LINE__);
    }
    // The sink flips hidden to shown and adds straight to the tile, with no mapping to DrawRect.
    Broom->Sink = [this](const TEffPoint* points) {
      const TEffPoint p[3] = {{points[0].X, points[0].Y, 255 - points[0].Value},
                              {points[1].X, points[1].Y, 255 - points[1].Value},
                              {points[2].X, points[2].Y, 255 - points[2].Value}};
      Tile->AddAlphaTriangle(p, 2);
    };
    // GetRange writes the end angle into Span, which then becomes end − start.
    Broom->GetRange(StartAngle, Span);
    Span -= StartAngle;
  }
  // Reverse runs progress from 1 down to 0; progress 0 puts the whole soft edge before the first
  // corner and progress 1 stops at the end angle.
  const double progress = Reverse ? 1 - Progress() : Progress();
  Tile = controller->GetWholeTile();
  Tile->BeginBatch(1, 0);
  Broom->Draw(static_cast<float>(Span * progress + StartAngle));
  Tile->EndBatch();
  Tile = nullptr;
}
