#include "effects/kvOverturnEffect.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/sxExceptions.h"
#include "show/container/kvQivSource2.h"

namespace {
const uint32_t Background[3] = {0xFF000000u, 0xFF000000u, 0xFF000000u};

// Opaque black under the cards, in every tile.
void DrawBackground(TEffController* controller) {
  for (int32_t column = 0; column < controller->GetColumns(); ++column)
    for (int32_t row = 0; row < controller->GetRows(); ++row) {
      TEffTile* tile = controller->GetTile(column, row);
      const TRect& r = tile->GetRect();
      const auto l = static_cast<float>(r.Left), t = static_cast<float>(r.Top);
      const auto ri = static_cast<float>(r.Right), b = static_cast<float>(r.Bottom);
      const TEffPoint first[3] = {{l, t, 0}, {ri, t, 0}, {l, b, 0}};
      const TEffPoint second[3] = {{l, b, 0}, {ri, t, 0}, {ri, b, 0}};
      tile->BeginBatch(0, 0);
      tile->AddColorTriangle(first, 2, Background);
      tile->AddColorTriangle(second, 2, Background);
      tile->EndBatch();
    }
}

// The quad (a, b, c, d) in border order as (a, b, c) and (a, c, d), with a
// fringe on the sides given (bit 0: a to b, ..., bit 3: d to a).
void DrawQuad(TEffTile* tile, const TEffPoint* source, const TEffPoint3D* target, uint32_t fringed) {
  const TEffPoint s1[3] = {source[0], source[1], source[2]};
  const TEffPoint3D t1[3] = {target[0], target[1], target[2]};
  const TEffPoint s2[3] = {source[0], source[2], source[3]};
  const TEffPoint3D t2[3] = {target[0], target[2], target[3]};
  tile->AddMappedTriangle(s1, 2, t1);
  tile->AddMappedTriangle(s2, 2, t2);
  if (fringed) tile->AddMappedFringe(source, target, 4, fringed);
}
}  // namespace

float EaseInOut(float t) {
  if (t < 0.5f) return 2 * t * t;
  return 1 - 2 * (1 - t) * (1 - t);
}

double GetSpanInEnd(const TTransitionSpan& span) { return span.Start + span.InLength; }
double GetSpanOutEnd(const TTransitionSpan& span) { return span.Stop + span.OutLength; }

void TOverturnEffect::Create(int32_t direction, float depth, bool symmetric, bool eased) {
  TDrawFilter::Create();
  Direction = symmetric ? direction + 4 : direction;
  Depth = depth;
  Eased = eased;
}

void TOverturnEffect::Apply(TEffController* controller) {
  if (!controller) return;
  Assert(Direction >= 1 && Direction <= 8, u"", "kvOverturnEffect", __LINE__);
  const auto p = static_cast<float>(Progress());
  const float a = PiF * (Eased ? EaseInOut(p) : p);
  const TRect bounds = controller->GetBounds();
  DrawBackground(controller);
  if (bounds.IsEmpty()) return;

  const bool vertical = Direction == 1 || Direction == 2 || Direction == 5 || Direction == 6;
  const float theta = Direction % 2 == 1 ? -a : a;
  const float c = vertical ? (bounds.Left + bounds.Right) / 2.0f : (bounds.Top + bounds.Bottom) / 2.0f;
  const float g = vertical ? bounds.Width() / 2.0f : bounds.Height() / 2.0f;
  // Past edge-on the card is turned round so the picture is not mirrored.
  const float k = std::abs(theta) < PiF / 2 ? 1.0f : -1.0f;
  const float h = k * std::cos(theta) * g;
  const float o = k * Depth * std::sin(theta) * g;
  // Symmetric turns about the centre; otherwise the nearer side stays in the
  // screen plane and the card only recedes.
  const float z1 = Direction > 4 ? -o : std::abs(o) - o;
  const float z2 = Direction > 4 ? o : std::abs(o) + o;
  // The card's corners: top-left, top-right, bottom-left, bottom-right.
  const auto l = static_cast<float>(bounds.Left), t = static_cast<float>(bounds.Top);
  const auto r = static_cast<float>(bounds.Right), b = static_cast<float>(bounds.Bottom);
  TEffPoint3D corner[4];
  if (vertical) {
    corner[0] = {c - h, t, z2, 0}, corner[1] = {c + h, t, z1, 0};
    corner[2] = {c - h, b, z2, 0}, corner[3] = {c + h, b, z1, 0};
  } else {
    corner[0] = {l, c - h, z2, 0}, corner[1] = {r, c - h, z2, 0};
    corner[2] = {l, c + h, z1, 0}, corner[3] = {r, c + h, z1, 0};
  }
  auto place = [&](float x, float y) {
    const float u = (x - l) / (r - l), v = (y - t) / (b - t);
    TEffPoint3D p3{};
    const float w[4] = {(1 - u) * (1 - v), u * (1 - v), (1 - u) * v, u * v};
    for (int32_t i = 0; i < 4; ++i) {
      p3.X += w[i] * corner[i].X;
      p3.Y += w[i] * corner[i].Y;
      p3.Z += w[i] * corner[i].Z;
    }
    return p3;
  };
  const auto shade = static_cast<float>(std::lround(std::abs(std::cos(a)) * 155 + 100) & 0xFF);

  for (int32_t column = 0; column < controller->GetColumns(); ++column)
    for (int32_t row = 0; row < controller->GetRows(); ++row) {
      Tile = controller->GetTile(column, row);
      const TRect q = IntersectRects(Tile->GetRect(), DrawRect);
      if (q.IsEmpty()) continue;
      const auto ql = static_cast<float>(q.Left), qt = static_cast<float>(q.Top);
      const auto qr = static_cast<float>(q.Right), qb = static_cast<float>(q.Bottom);
      const TEffPoint source[4] = {{ql, qt, shade}, {qr, qt, shade}, {qr, qb, shade}, {ql, qb, shade}};
      const TEffPoint3D target[4] = {place(ql, qt), place(qr, qt), place(qr, qb), place(ql, qb)};
      Tile->BeginBatch(1, 1);
      DrawQuad(Tile, source, target, OutlineSides(source, 4, DrawRect));
      Tile->EndBatch();
    }
  Tile = nullptr;
}

void TTwoSlidesEffect::Create(int32_t direction, float depth, float shift, float tiltDegrees) {
  TDrawFilter::Create();
  Direction = direction;
  Depth = depth;
  Shift = shift;
  Tilt = tiltDegrees / 180 * PiF;
  ExtendEdges = 1;
}

void TTwoSlidesEffect::Apply(TEffController* controller) {
  if (!controller) return;
  Assert(Direction >= 1 && Direction <= 4, u"", "kvOverturnEffect", __LINE__);
  ++CallCount;
  const double p = Progress();
  const TRect bounds = controller->GetBounds();
  const float b = EaseInOut(static_cast<float>(p));
  const bool odd = CallCount % 2 == 1;
  // The first call of a frame draws the background.
  if (odd) DrawBackground(controller);
  const auto w = static_cast<float>(bounds.Width()), h = static_cast<float>(bounds.Height());
  // The outgoing card moves with b, the incoming one with 1 − b the other way;
  // whichever lies behind comes first.
  if ((p >= 0.5) != odd)
    DrawCard(controller, 1 - b, -w, -h);
  else
    DrawCard(controller, b, w, h);
}

void TTwoSlidesEffect::DrawCard(TEffController* controller, float t, float sx, float sy) {
  float d = 0, f = 0;
  switch (Direction) {
    case 1:
      d = sx;
      break;
    case 2:
      d = -sx;
      break;
    case 3:
      f = sy;
      break;
    default:
      f = -sy;
      break;
  }
  const float out = Shift * std::sin(t * PiF);
  const float tilt = std::sin(t * Tilt);
  auto place = [&](float x, float y) {
    float z = t * std::abs(sy) * Depth;
    if (d > 0) z += (d - x) * tilt;
    if (d < 0) z += x * tilt;
    if (f > 0) z += (f - y) * tilt;
    if (f < 0) z += y * tilt;
    return TEffPoint3D{x + d * out, y + f * out, z, 0};
  };
  const bool reflection = Direction == 1 || Direction == 2;
  const auto top = static_cast<float>(DrawRect.Top), bottom = static_cast<float>(DrawRect.Bottom);
  const float mirrorLine = top + 0.33f * (bottom - top);
  for (int32_t column = 0; column < controller->GetColumns(); ++column)
    for (int32_t row = 0; row < controller->GetRows(); ++row) {
      Tile = controller->GetTile(column, row);
      const TRect q = IntersectRects(Tile->GetRect(), DrawRect);
      if (q.IsEmpty()) continue;
      const auto ql = static_cast<float>(q.Left), qt = static_cast<float>(q.Top);
      const auto qr = static_cast<float>(q.Right), qb = static_cast<float>(q.Bottom);
      const TEffPoint source[4] = {{ql, qt, 255}, {qr, qt, 255}, {qr, qb, 255}, {ql, qb, 255}};
      const TEffPoint3D target[4] = {place(ql, qt), place(qr, qt), place(qr, qb), place(ql, qb)};
      Tile->BeginBatch(1, 1);
      DrawQuad(Tile, source, target, OutlineSides(source, 4, DrawRect));
      // The part below the mirror line again, mirrored about the bottom edge
      // and fading towards it (a part wholly above the line has no height).
      const float rt = std::max(qt, mirrorLine), rb = std::max(qb, mirrorLine);
      if (reflection && rb > rt && bottom != 0) {
        // The shade falls below 0 for slides that start above the screen.
        auto fade = [&](float y) { return std::clamp(192 * y / bottom - 64, 0.0f, 255.0f); };
        auto mirrored = [&](float x, float y) {
          TEffPoint3D p3 = place(x, y);
          p3.Y = 2 * bottom - p3.Y;
          return p3;
        };
        const TEffPoint rs[4] = {{ql, rt, fade(rt)}, {qr, rt, fade(rt)}, {qr, rb, fade(rb)}, {ql, rb, fade(rb)}};
        const TEffPoint3D rp[4] = {mirrored(ql, rt), mirrored(qr, rt), mirrored(qr, rb), mirrored(ql, rb)};
        // It meets the card along its bottom side (bit 2): no fringe there.
        DrawQuad(Tile, rs, rp, OutlineSides(rs, 4, DrawRect) & ~4u);
      }
      Tile->EndBatch();
    }
  Tile = nullptr;
}
