/*
 * Drives a page-roll transition. On the first Apply, Prepare maps the tiles that meet the clip to
 * separator cells and builds a TRoller3 over the clip. Each later Apply moves the roller's fold
 * line to the position for the current time; SetPosition cuts the page into strips and passes
 * their triangles to the Sink, which either stores them or adds them to the front and back
 * separators. DrawPieces then walks the cells in roll order, and DrawPiece maps each piece onto
 * the cylinder through MapAlong, drawing it textured with fringes or shaded in the back colour.
 * The roller's Sink, radius, Step, shades and MaxAngle must all be set before SetPosition, because
 * it emits the strips at once.
 */
#include "effects/kvRollEffect2.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/sxExceptions.h"

namespace {
// cos 45°: the per-axis component of a unit diagonal direction.
constexpr float Diag = 0.70710677f;
// A divisor smaller than this counts as zero, and SilhouetteAngle and MapAlong then take the angle
// as π/2.
constexpr float TinyFloat = 1.0f / 3.4e38f;

// Zero counts as positive, so a zero direction component gives sign 1.
float SignOf(float v) { return v < 0 ? -1.0f : 1.0f; }

// The roller type of a (mode, direction) pair.
int32_t RollerType(int32_t mode, int32_t direction) {
  // Both tables are indexed by direction 1..8, and entry 0 is unused. Mode 14 picks an axis type
  // (1..4) and mode 15 a diagonal type (5..8). For example, direction 2 gives type 4 on an axis
  // and type 7 on a diagonal. Directions 5..8 reuse the types of 1..4 in another order.
  static const int32_t Axis[9] = {0, 1, 4, 2, 3, 2, 3, 1, 4};
  static const int32_t Diagonal[9] = {0, 5, 7, 8, 6, 8, 6, 5, 7};
  if (direction >= 1 && direction <= 8) {
    if (mode == 14) return Axis[direction];
    if (mode == 15) return Diagonal[direction];
  }
  // Any other mode or direction fails the assertion. Prepare reaches this even when the clip meets
  // no tile.
  AssertFailure(u"", "kvRollEffect2", __LINE__);
}

// Twice the signed area of triangle abc. It is zero for collinear points, which EmitStrip uses to
// drop degenerate triangles.
float TriangleArea2(const TEffPoint& a, const TEffPoint& b, const TEffPoint& c) {
  return (b.X - a.X) * (c.Y - a.Y) - (c.X - a.X) * (b.Y - a.Y);
}
}  // namespace

// StartX and StartY become the edges the roll begins from, and EndX and EndY the far ones; they
// are swapped when a direction component is negative. Width and Height keep the sign of x1 − x0
// and y1 − y0.
void TRoller3::Create(float x0, float y0, float x1, float y1, int32_t type, bool depth, float depthScale) {
  TRefObject::Create();
  switch (type) {
    case 1:
      DirX = 1, DirY = 0;
      break;
    case 2:
      DirX = -1, DirY = 0;
      break;
    case 3:
      DirX = 0, DirY = -1;
      break;
    case 4:
      DirX = 0, DirY = 1;
      break;
    case 5:
      DirX = Diag, DirY = Diag;
      break;
    case 6:
      DirX = Diag, DirY = -Diag;
      break;
    case 7:
      DirX = -Diag, DirY = Diag;
      break;
    case 8:
      DirX = -Diag, DirY = -Diag;
      break;
    default:
      AssertFailure(u"", "kvRollEffect2", __LINE__);
  }
  Width = x1 - x0;
  Height = y1 - y0;
  StartX = x0, EndX = x1;
  if (DirX < 0) std::swap(StartX, EndX);
  StartY = y0, EndY = y1;
  if (DirY < 0) std::swap(StartY, EndY);
  Depth = depth;
  // Depth scale comes from show data: a non-finite one flattens the roll.
  DepthScale = std::isfinite(depthScale) ? depthScale : 0;
  // A diagonal roll is measured along x (Dir = DirX), and StartEdge is the roll coordinate of the
  // corner opposite (EndX, EndY). For clip 0..100 × 0..60 with type 5: EndX = 100 and StartEdge =
  // 100 − (100 + 60) / 2 = 20.
  Diagonal = type >= 5;
  if (Diagonal) {
    Dir = DirX;
    HalfWidthX = SignOf(DirX) * Width / 2;
    HalfHeightX = SignOf(DirX) * Height / 2;
    StartEdge = EndX - SignOf(DirX) * (std::abs(Width) + std::abs(Height)) / 2;
    EndEdge = EndX;
  } else if (DirX != 0) {
    Dir = Sign = DirX;
    StartEdge = StartX, EndEdge = EndX;
  } else {
    Dir = Sign = DirY;
    StartEdge = StartY, EndEdge = EndY;
  }
  // Prepare may raise this to 2π; MakeStrips caps it at 3π/2.
  MaxAngle = PiF;
}

float TRoller3::RollCoordinate(float x, float y) const {
  // Half the city-block distance to the end corner, counted back from EndX, so every point on one
  // diagonal strip line shares it. For type 5 on 0..100 × 0..60: (0, 0) gives 20, (0, 60) gives 50
  // and (100, 60) gives 100.
  if (Diagonal) return EndX - SignOf(DirX) * (std::abs(x - EndX) + std::abs(y - EndY)) / 2;
  return DirX != 0 ? x : y;
}

void TRoller3::GetEnds(float& start, float& end) const {
  // With depth, the wound page starts a quarter turn back (π/2 · Radius) from the start edge;
  // without depth, one Radius back. For example, a left roll with x0 = 0, Radius 20 and depth
  // gives start ≈ −31.4 and end = x1.
  const float k = Depth ? PiF / 2 : 1.0f;
  if (Diagonal) {
    start = StartX - SignOf(DirX) * (Radius * k / 1.41421356f + (Height - Width) / 2);
    end = EndX;
  } else if (DirX != 0) {
    start = StartX - SignOf(DirX) * Radius * k;
    end = EndX;
  } else {
    start = StartY - SignOf(DirY) * Radius * k;
    end = EndY;
  }
}

void TRoller3::ForEachCell(const std::function<void(int32_t, int32_t)>& procedure, int32_t columns,
                           int32_t rows) const {
  for (int32_t i = 0; i < columns; ++i) {
    // Columns run in reverse when the roll's x direction is negative, and rows likewise for y; a
    // zero component keeps ascending order.
    const int32_t column = DirX >= 0 ? i : columns - 1 - i;
    for (int32_t j = 0; j < rows; ++j) procedure(column, DirY >= 0 ? j : rows - 1 - j);
  }
}

float TRoller3::ShadeAt(float u) const {
  // θ is how far around the cylinder u lies past the fold line, clamped to 0..MaxAngle. The shade
  // runs from BrightShade at θ = 0 to DarkShade at π/2 and back at π. With 255 and 50, θ = π/3
  // gives 0.5 × 205 + 50 = 152.5.
  const float theta = std::clamp((u - Position) / Dir / Radius, 0.0f, MaxAngle);
  return std::abs(std::cos(theta)) * (BrightShade - DarkShade) + DarkShade;
}

float TRoller3::SilhouetteAngle(float r, float b, float c) {
  // Discriminant of (2r − b)t² + 2ct + b = 0 in t = tan(θ/2). With no real root the angle stays at
  // the top of the cylinder, π/2.
  const float d = c * c - (r - b / 2) * 2 * b;
  if (d < 0) return PiF / 2;
  const float root = std::sqrt(d);
  // π − 2·atan(1/t) equals 2·atan(t) taken into (0, 2π): t = 1 gives π/2, and t = −1 gives 3π/2. A
  // t near 0 gives π/2. Of the two roots, the smaller angle wins.
  auto angle = [](float t) { return std::abs(t) < TinyFloat ? PiF / 2 : PiF - 2 * std::atan(1 / t); };
  return std::min(angle((root - c) / (2 * r - b)), angle((-c - root) / (2 * r - b)));
}

// Where the part of the paper seen from the front ends on the cylinder.
float TRoller3::FrontEndAngle() const {
  // Without depth the paper is seen flat from above, so it turns away at the cylinder's top, a
  // quarter turn along.
  if (!Depth) return PiF / 2;
  const float m = (StartEdge - Position) / Dir;
  float a = Position;
  float b = Radius;
  // While the fold line is still before the start edge (m > 0), the start edge itself is wound on
  // the cylinder. Its place there then replaces the fold line and the full radius as a and b.
  if (m > 0) {
    a = StartEdge - std::sin(m / Radius) * Dir * Radius;
    b = std::cos(m / Radius) * Radius;
  }
  const float j =
      SilhouetteAngle(Radius, std::abs(Height) / DepthScale + Radius - b, (a - (StartEdge + EndEdge) / 2) / Dir);
  // A zero depth scale has no silhouette: the flat roll's front end.
  return std::isfinite(j) ? j : PiF / 2;
}

void TRoller3::SetPosition(float position) {
  Position = position;
  DiagonalRef = Position - (std::abs(Width) - std::abs(Height)) * SignOf(DirX) / 2;
  // MakeStrips emits through Sink at once, so Sink, Radius, Step and the shades must already be
  // set.
  MakeStrips();
}

void TRoller3::MakeStrips() {
  // A full turn of 2π is cut to three quarters here. The cap stays in MaxAngle for later positions
  // and for MapAlong.
  MaxAngle = std::min(MaxAngle, 3 * PiF / 2);
  const float e = Position + Dir * Radius * FrontEndAngle();
  // Past-distances along the roll (in pixels) from a to b.
  auto past = [this](float b, float a) { return (b - a) / Dir; };
  // cylinderEnd is where the paper leaves the cylinder. Before Position and past cylinderEnd the
  // page is flat, so strips there may be 50 pixels wide.
  const float cylinderEnd = Dir * Radius * MaxAngle + Position;
  // The diagonal roll coordinates of the two side corners, where diagonal strips change between
  // triangle and parallelogram. For 0..100 × 0..60 with type 5 they are 50 and 70.
  float corners[2] = {EndX - SignOf(DirX) * std::max(std::abs(Width), std::abs(Height)) / 2,
                      EndX - SignOf(DirX) * std::min(std::abs(Width), std::abs(Height)) / 2};
  float d = StartEdge;
  float shade = ShadeAt(d);
  while (past(d, EndEdge) < 0) {
    // A 50-pixel step is taken only when the whole step stays before the fold, or when d already
    // lies past the cylinder's end. Otherwise the strip is Step wide so it can follow the curve.
    const bool flat = past(d + 50 * Dir, Position) < 0 || past(d, cylinderEnd) > 0;
    float g = d + Dir * (flat ? 50 : Step);
    // Strips are cut at e so that each lies wholly on the front or the back. The back flag below
    // is then decided from d alone.
    if (past(d, e) < 0 && past(g, e) > 0) g = e;
    if (Diagonal) {
      for (float corner : corners)
        if (past(d, corner) < 0 && past(g, corner) > 0) g = corner;
    }
    if (past(g, EndEdge) > 0) g = EndEdge;
    // Far from the origin a step may vanish in float precision: end there.
    if (!(past(g, d) > 0)) g = EndEdge;
    const float next = ShadeAt(g);
    EmitStrip(d, g, shade, next, past(d, e) >= 0);
    d = g;
    shade = next;
  }
}

void TRoller3::DiagonalLineEnds(float u, float shade, TEffPoint& first, TEffPoint& second) const {
  const float w = std::abs(Width), h = std::abs(Height);
  // The strip line is |x − EndX| + |y − EndY| = fromEnd, and its ends lie on the rectangle's
  // sides. For 100 × 60 with fromEnd 80: a1 = 20 and a2 = 80, giving (80, 0) and (20, 60) when
  // EndX = 100 and EndY = 60. A fromEnd of 0 or w + h puts both ends on a corner.
  const float fromEnd = std::clamp(2 * (EndX - u) * SignOf(DirX), 0.0f, w + h);
  const float a1 = std::max(0.0f, fromEnd - h);
  const float a2 = std::min(w, fromEnd);
  const float sx = SignOf(DirX), sy = SignOf(DirY);
  first = {EndX - sx * a1, EndY - sy * (fromEnd - a1), shade};
  second = {EndX - sx * a2, EndY - sy * (fromEnd - a2), shade};
}

void TRoller3::EmitStrip(float d, float g, float sd, float sg, bool back) {
  if (!Sink) return;
  TEffPoint quad[4];
  if (Diagonal) {
    DiagonalLineEnds(d, sd, quad[0], quad[1]);
    DiagonalLineEnds(g, sg, quad[3], quad[2]);
  } else if (DirX != 0) {
    // Axis strips are rectangles spanning the whole page across the roll. Points 0 and 3 lie on
    // the d line, and 1 and 2 on the g line.
    quad[0] = {d, StartY, sd}, quad[1] = {g, StartY, sg}, quad[2] = {g, EndY, sg}, quad[3] = {d, EndY, sd};
  } else {
    quad[0] = {StartX, d, sd}, quad[1] = {EndX, d, sd}, quad[2] = {EndX, g, sg}, quad[3] = {StartX, g, sg};
  }
  // The quad is split along its 0–2 diagonal.
  const TEffPoint first[3] = {quad[0], quad[1], quad[2]};
  const TEffPoint second[3] = {quad[0], quad[2], quad[3]};
  // Diagonal strips narrow to a point at the start and end corners.
  if (TriangleArea2(first[0], first[1], first[2]) != 0) Sink(first, back);
  if (TriangleArea2(second[0], second[1], second[2]) != 0) Sink(second, back);
}

TEffPoint3D TRoller3::Map(float x, float y) const {
  float along, z;
  MapAlong(RollCoordinate(x, y), along, z);
  return {x + along * DirX, y + along * DirY, z, 0};
}

void TRoller3::MapAlong(float u, float& along, float& z) const {
  along = 0;
  z = 0;
  // The fold line lies before the start edge: with depth the wound part
  // turns with the rolling cylinder.
  const bool before = Depth && (Position - StartEdge) / Dir < 0;
  // from is the origin of the winding: the start edge while it is still wound (depth only),
  // otherwise the fold line.
  const float from = before ? StartEdge : Position;
  const float delta = (u - from) / Dir;
  // Points before from (θ ≤ 0, or NaN) stay flat where they are.
  const float theta = std::min(delta / Radius, MaxAngle);
  if (!(theta > 0)) return;
  // cos(π − θ) = −cos θ. On the cylinder (delta = θ·R) the point moves R·sin θ past from. Once θ
  // is capped, the remainder runs back flat along −cos θ. For example, R = 10, MaxAngle π and
  // delta 40 give moved = from − 8.6·Dir.
  float moved = from + Dir * (Radius * std::sin(theta) - std::cos(PiF - theta) * (delta - theta * Radius));
  if (Depth) {
    // z falls to −2·R·DepthScale at half a turn, which is towards the viewer.
    z = DepthScale * (-Radius * (1 - std::cos(theta)));
    if (before && z != 0) {
      // Turns the point about the start edge by the angle the cylinder has rolled before it. (w,
      // zp) is taken in polar form, and (StartEdge − Position)/Dir/Radius is added to its angle.
      const float zp = z / DepthScale;
      const float w = (StartEdge - moved) / Dir;
      float alpha = std::abs(w) < TinyFloat ? PiF / 2 : std::atan(zp / w);
      if (alpha < 0) alpha += PiF;
      alpha += (StartEdge - Position) / Dir / Radius;
      const float rho = std::sqrt(zp * zp + w * w);
      moved = std::cos(alpha) * rho * Dir + StartEdge;
      z = DepthScale * (-rho * std::sin(alpha));
    }
  }
  // Along the roll direction; the offset across it stays.
  along = (moved - u) / Dir;
}

void TRollEffect2::Create(int32_t mode, int32_t direction) {
  TDrawFilter::Create();
  Mode = mode;
  Direction = direction;
  // Reverse and SwapEnds mark directions 5..8. Prepare swaps the fold line's ends for these
  // directions.
  ExtendEdges = 1;
  Reverse = Direction > 4;
  SwapEnds = Direction > 4;
}

void TRollEffect2::Dispose() {
  Roller = nullptr;
  BackPieces = nullptr;
  FrontPieces = nullptr;
  TDrawFilter::Dispose();
}

bool TRollEffect2::Prepare() {
  // Each column (row) counts by its own extent across the clip: tile
  // (column, 0) stands for the column whatever row the clip covers.
  const TRect clip = Controller->GetClipRect();
  Outline = clip;
  std::vector<float> xs, ys;
  // xs collects the column borders clipped to the clip: the first left edge, then each right edge.
  // For clip x 50..250 over tiles 0..100, 100..200 and 200..300, xs is 50, 100, 200, 250 and
  // ColumnMap is 0, 1, 2.
  for (int32_t column = 0; column < Controller->GetColumns(); ++column) {
    const TRect t = Controller->GetTile(column, 0)->GetRect();
    const int32_t left = std::max(t.Left, clip.Left), right = std::min(t.Right, clip.Right);
    if (left >= right || clip.IsEmpty()) continue;
    ColumnMap.push_back(column);
    if (xs.empty()) xs.push_back(static_cast<float>(left));
    xs.push_back(static_cast<float>(right));
  }
  for (int32_t row = 0; row < Controller->GetRows(); ++row) {
    const TRect t = Controller->GetTile(0, row)->GetRect();
    const int32_t top = std::max(t.Top, clip.Top), bottom = std::min(t.Bottom, clip.Bottom);
    if (top >= bottom || clip.IsEmpty()) continue;
    RowMap.push_back(row);
    if (ys.empty()) ys.push_back(static_cast<float>(top));
    ys.push_back(static_cast<float>(bottom));
  }
  const int32_t type = RollerType(Mode, Direction);
  // When no tile meets the clip, Roller stays null and every Apply returns early.
  if (ColumnMap.empty() || RowMap.empty()) return false;
  const auto columns = static_cast<int32_t>(ColumnMap.size());
  const auto rows = static_cast<int32_t>(RowMap.size());
  FrontPieces = New<T2DSeparator>(xs, columns, ys, rows);
  BackPieces = New<T2DSeparator>(xs, columns, ys, rows);

  Roller = New<TRoller3>(static_cast<float>(clip.Left), static_cast<float>(clip.Top), static_cast<float>(clip.Right),
                         static_cast<float>(clip.Bottom), type, Depth != 0, DepthScale);
  // OneCell requires the single cell's borders to equal the clip exactly, because the stored
  // triangles are never clipped to a cell.
  OneCell = columns == 1 && rows == 1 && xs[0] == static_cast<float>(clip.Left) &&
            xs[1] == static_cast<float>(clip.Right) && ys[0] == static_cast<float>(clip.Top) &&
            ys[1] == static_cast<float>(clip.Bottom);
  Roller->Sink = [this](const TEffPoint* points, bool back) {
    if (OneCell) {
      // As the separators do, a triangle with a non-finite value is dropped.
      for (int32_t i = 0; i < 3; ++i)
        if (!std::isfinite(points[i].X) || !std::isfinite(points[i].Y) || !std::isfinite(points[i].Value)) return;
      std::vector<TEffPoint>& list = back ? BackTriangles : FrontTriangles;
      // In both paths, back triangles have their second and third points swapped, which reverses
      // their winding.
      list.insert(list.end(), {points[0], back ? points[2] : points[1], back ? points[1] : points[2]});
    } else if (back) {
      const TEffPoint swapped[3] = {points[0], points[2], points[1]};
      BackPieces->AddPolygon(swapped, 0, 2);
    } else {
      FrontPieces->AddPolygon(std::span<const TEffPoint>(points, 3), 0, 2);
    }
  };
  Roller->MaxAngle = FullTurn ? 2 * PiF : PiF;
  // Radius is at least 2. A FullTurn lets the page wind past half a turn, up to the 3π/2 that
  // MakeStrips allows.
  Radius = std::max(Radius, 2);
  Roller->SetRadius(static_cast<float>(Radius));
  Roller->BrightShade = 255;
  Roller->DarkShade = 50;
  // A radius of 100 or more steps 8 pixels. From 30 to 99 the step is a tenth of the radius in
  // whole pixels (45 gives 4). Below 30 it is 3 pixels.
  Roller->Step = Radius > 99 ? 8.0f : Radius / 10 > 2 ? static_cast<float>(Radius / 10) : 3.0f;
  // GetEnds needs the radius set above. The swap makes directions 5..8 run from flat to wound.
  Roller->GetEnds(StartPos, EndPos);
  if (SwapEnds) std::swap(StartPos, EndPos);
  return true;
}

void TRollEffect2::Apply(TEffController* controller) {
  if (!controller) return;
  Controller = controller;
  // Prepared is set before Prepare, so a failed preparation is not retried.
  if (!Prepared) {
    Prepared = true;
    Prepare();
  }
  if (!Roller) return;
  const float position = PositionNow();
  FrontPieces->Clear();
  BackPieces->Clear();
  FrontTriangles.clear();
  BackTriangles.clear();
  // NaN never compares equal, so the first lookups in DrawPiece's two-entry cache miss in this
  // frame.
  CacheU[0] = CacheU[1] = NAN;
  Roller->SetPosition(position);
  // FrontEnd is read after SetPosition and before drawing, because DrawPiece tests front-piece
  // points against it.
  FrontEnd = Roller->FrontEnd();
  DrawPieces(FrontPieces.get(), false);
  DrawPieces(BackPieces.get(), true);
}

float TRollEffect2::PositionNow() const {
  // Linear in Time·InvDuration. For example, StartPos −31 and EndPos 800 at 0.25 give 176.75.
  return static_cast<float>((EndPos - StartPos) * Time * InvDuration + StartPos);
}

std::optional<TRect> TRollEffect2::PartBesideFlat(const TRect& clip, const TRect& target) const {
  // Only the clip that Prepare saw, and only rolls along one axis, qualify. across means the roll
  // runs along x.
  if (!Roller || clip != Outline || clip.IsEmpty()) return std::nullopt;
  const bool across = Roller->DirY == 0;  // the roll runs along x
  if (!across && Roller->DirX != 0) return std::nullopt;
  if (across ? clip.Top > target.Top || clip.Bottom < target.Bottom
             : clip.Left > target.Left || clip.Right < target.Right)
    return std::nullopt;
  const float dir = across ? Roller->DirX : Roller->DirY;
  const float start = across ? (dir > 0 ? float(clip.Left) : float(clip.Right))
                             : (dir > 0 ? float(clip.Top) : float(clip.Bottom));
  const float end = across ? (dir > 0 ? float(clip.Right) : float(clip.Left))
                           : (dir > 0 ? float(clip.Bottom) : float(clip.Top));
  // Strip lines up to the fold lie flat where they were; the strip across
  // the fold starts at most a step before it, and may reach back over the
  // flat part once moved. A pixel more keeps rounding out of doubt.
  const float fold = std::min((PositionNow() - start) / dir, (end - start) / dir);
  const float flat = fold - Roller->Step - 1;
  // Also rejects NaN and huge values before the conversion to int.
  if (!(flat >= 1) || !(flat < 1e7f)) return std::nullopt;
  const auto reach = static_cast<int32_t>(std::floor(flat));
  TRect beside = target;
  if (across && dir > 0) beside.Left = std::max(target.Left, clip.Left + reach);
  if (across && dir < 0) beside.Right = std::min(target.Right, clip.Right - reach);
  if (!across && dir > 0) beside.Top = std::max(target.Top, clip.Top + reach);
  if (!across && dir < 0) beside.Bottom = std::min(target.Bottom, clip.Bottom - reach);
  return beside;
}

void TRollEffect2::DrawPieces(T2DSeparator* pieces, bool back) {
  // Back pieces take the flat colour only with PaintBack; otherwise they are textured like the
  // front.
  const bool colour = back && PaintBack;
  Roller->ForEachCell(
      [&](int32_t column, int32_t row) {
        // Separator columns and rows are mapped back to the controller's own through ColumnMap and
        // RowMap.
        TEffTile* tile = Controller->GetTile(ColumnMap[column], RowMap[row]);
        tile->BeginBatch(colour ? 0 : 1, colour ? 0 : 1);
        if (OneCell) {
          const std::vector<TEffPoint>& list = back ? BackTriangles : FrontTriangles;
          // Stored triangles come in threes; a trailing partial group is skipped.
          for (size_t i = 0; i + 2 < list.size(); i += 3) DrawPiece(tile, &list[i], 3, back, colour);
        } else {
          const TSepCell& cell = pieces->CellRef(column, row);
          for (int32_t k = 0; k < cell.PolygonCount; ++k) {
            const int32_t start = cell.PolygonStart(k);
            DrawPiece(tile, &cell.Points[start], cell.PolygonEnds[k] - start, back, colour);
          }
        }
        tile->EndBatch();
      },
      pieces->GetColumnCount(), pieces->GetRowCount());
}

void TRollEffect2::DrawPiece(TEffTile* tile, const TEffPoint* points, int32_t count, bool back, bool colour) {
  Mapped.resize(static_cast<size_t>(count));
  // Sides of a front piece along the silhouette's strip line: the points
  // the separator cut there lie on it up to rounding.
  constexpr float OnLine = 0.01f;
  uint32_t silhouette = 0;
  bool onLine[32] = {};
  float* lastU = CacheU;
  float* lastAlong = CacheAlong;
  float* lastZ = CacheZ;
  for (int32_t i = 0; i < count; ++i) {
    const float u = Roller->RollCoordinate(points[i].X, points[i].Y);
    // The cache lasts across calls, so keys from earlier pieces in this Apply can hit. A miss
    // overwrites the two slots in turn, not the least recently used one.
    int32_t slot = u == lastU[0] ? 0 : u == lastU[1] ? 1 : -1;
    if (slot < 0) {
      slot = CacheNext;
      CacheNext ^= 1;
      lastU[slot] = u;
      Roller->MapAlong(u, lastAlong[slot], lastZ[slot]);
    }
    Mapped[i] = {points[i].X + lastAlong[slot] * Roller->DirX, points[i].Y + lastAlong[slot] * Roller->DirY,
                 lastZ[slot], 0};
    // Only front pieces of at most 32 points are marked, because the flags array and the
    // silhouette mask each hold 32.
    if (!back && count <= 32) onLine[i] = std::abs(u - FrontEnd) <= OnLine;
  }
  for (int32_t i = 0; i < count && count <= 32; ++i)
    if (onLine[i] && onLine[(i + 1) % count]) silhouette |= 1u << i;
  // A fan from point 0, giving count − 2 triangles.
  for (int32_t i = 2; i < count; ++i) {
    const TEffPoint source[3] = {points[0], points[i - 1], points[i]};
    const TEffPoint3D target[3] = {Mapped[0], Mapped[i - 1], Mapped[i]};
    if (!colour) {
      tile->AddMappedTriangle(source, 2, target);
      continue;
    }
    uint32_t colours[3];
    for (int32_t v = 0; v < 3; ++v) {
      const float shade = std::clamp(source[v].Value, 0.0f, 255.0f);
      // Shade scales each back-colour channel by shade/256. For example, channel 200 at shade 128
      // gives 25600 >> 8 = 100. Alpha is always opaque.
      auto channel = [shade](uint8_t c) { return static_cast<uint32_t>(std::lround(c * shade)) >> 8 & 0xFF; };
      colours[v] = 0xFF000000u | channel(BackColor.Red) << 16 | channel(BackColor.Green) << 8 | channel(BackColor.Blue);
    }
    tile->AddVertexColorTriangle(target, 2, colours);
  }
  if (colour) return;
  // The page meets what lies beneath it along its outline and, beyond the
  // cylinder, along the silhouette: both fade out over a pixel.
  if (const uint32_t sides = OutlineSides(points, count, Outline) | silhouette)
    tile->AddMappedFringe(points, Mapped.data(), count, sides);
}
