/*
 * Keeps a controller's grid of tiles, made on first use, and a whole-area tile that takes alpha
 * triangles anywhere. SetGrid copies the edges and drops every tile. GetTile makes a grid tile
 * through CreateTile. GetWholeTile builds the whole-area tile from the grid as it then stands, so
 * a later SetGrid rebuilds it. Between BeginBatch and EndBatch the whole-area tile gathers
 * triangles in its separator, and EndBatch replays each grid cell's pieces as triangle fans into
 * the matching grid tile.
 */
#include "effects/kvTriController.h"

#include "core/sxExceptions.h"

// Only the first 32 points can be marked, one bit each. The comparisons are exact, so a side
// counts only when both of its points lie on the same outline edge. Example: a square through
// outline's four corners gives 0b1111; a count of 0 gives 0.
uint32_t OutlineSides(const TEffPoint* sourcePoints, int32_t count, const TRect& outline) {
  const auto l = static_cast<float>(outline.Left), t = static_cast<float>(outline.Top);
  const auto r = static_cast<float>(outline.Right), b = static_cast<float>(outline.Bottom);
  uint32_t sides = 0;
  for (int32_t i = 0; i < count && i < 32; ++i) {
    const TEffPoint& p = sourcePoints[i];
    const TEffPoint& q = sourcePoints[(i + 1) % count];
    if ((p.X == l && q.X == l) || (p.X == r && q.X == r) || (p.Y == t && q.Y == t) || (p.Y == b && q.Y == b))
      sides |= 1u << i;
  }
  return sides;
}

void TEffTile::Create(TEffController* controller, const TRect& rect, int32_t column, int32_t row) {
  TRefObject::Create();
  Controller = controller;
  Rect = rect;
  Column = column;
  Row = row;
}

void TMultiTile::Create(TEffController* controller) {
  Assert(controller != nullptr, u"", "kvTriController", __LINE__);
  // The tile spans the grid's bounds, and the separator copies the current edges, which must
  // include at least one column and one row.
  TEffTile::Create(controller, controller->GetBounds(), 0, 0);
  Separator = New<T2DSeparator>(controller->GetXEdges(), controller->GetColumns(), controller->GetYEdges(),
                                controller->GetRows());
}

void TMultiTile::Dispose() {
  Separator = nullptr;
  TEffTile::Dispose();
}

// Only the separator is reset here; the grid tiles are opened later, in EndBatch.
void TMultiTile::BeginBatch(int32_t, int32_t) { Separator->Clear(); }

void TMultiTile::AddAlphaTriangle(const TEffPoint* points, int32_t) {
  // Each triangle goes in as a polygon of its own, points 0 to 2; high is not read.
  Separator->AddPolygon(std::span<const TEffPoint>(points, 3), 0, 2);
}

void TMultiTile::AddColorTriangle(const TEffPoint*, int32_t, const uint32_t*) {
  AssertFailure(u"Not Supported Yet", "kvTriController", __LINE__);
}

void TMultiTile::AddColoredTriangle(const TEffPoint*, int32_t, const TEffPoint*) {
  AssertFailure(u"Not Supported Yet", "kvTriController", __LINE__);
}

void TMultiTile::AddVertexColorTriangle(const TEffPoint3D*, int32_t, const uint32_t*) {
  AssertFailure(u"Not Supported Yet", "kvTriController", __LINE__);
}

void TMultiTile::AddMappedTriangle(const TEffPoint*, int32_t, const TEffPoint3D*) {
  AssertFailure(u"Not Supported Yet", "kvTriController", __LINE__);
}

void TMultiTile::EndBatch() {
  for (int32_t row = 0; row < Separator->GetRowCount(); ++row) {
    for (int32_t column = 0; column < Separator->GetColumnCount(); ++column) {
      const TSepCell& cell = Separator->CellRef(column, row);
      TEffTile* tile = Controller->GetTile(column, row);
      // Every grid tile is opened and closed, even one whose cell holds no pieces.
      tile->BeginBatch(1, 0);
      for (int32_t k = 0; k < cell.PolygonCount; ++k) {
        const int32_t start = cell.PolygonStart(k);
        // Each piece is fanned from its first point: n points give n − 2 triangles, and a piece of
        // fewer than three points gives none.
        for (int32_t i = start + 2; i < cell.PolygonEnds[k]; ++i) {
          const TEffPoint fan[3] = {cell.Points[start], cell.Points[i - 1], cell.Points[i]};
          tile->AddAlphaTriangle(fan, 2);
        }
      }
      tile->EndBatch();
    }
  }
  // Clearing here as well keeps this batch's pieces out of the next one.
  Separator->Clear();
}

void TEffController::SetGrid(std::span<const float> xEdges, int32_t columns, std::span<const float> yEdges,
                             int32_t rows) {
  Assert(columns >= 0 && rows >= 0 && xEdges.size() >= static_cast<size_t>(columns) + 1 &&
             yEdges.size() >= static_cast<size_t>(rows) + 1,
         u"", "kvTriController", __LINE__);
  FreeTiles();
  XEdges.assign(xEdges.begin(), xEdges.begin() + columns + 1);
  YEdges.assign(yEdges.begin(), yEdges.begin() + rows + 1);
  Columns = columns;
  Rows = rows;
  Tiles.assign(Columns, std::vector<TRef<TEffTile>>(Rows));
}

TEffTile* TEffController::GetTile(int32_t column, int32_t row) {
  Assert(column >= 0 && column < Columns, u"", "kvTriController", __LINE__);
  Assert(row >= 0 && row < Rows, u"", "kvTriController", __LINE__);
  TRef<TEffTile>& tile = Tiles[column][row];
  if (!tile) {
    // Edges are truncated toward zero: edges 0 and 10.7 give a tile from 0 to 10.
    const TRect rect{static_cast<int32_t>(XEdges[column]), static_cast<int32_t>(YEdges[row]),
                     static_cast<int32_t>(XEdges[column + 1]), static_cast<int32_t>(YEdges[row + 1])};
    tile = CreateTile(rect, column, row);
  }
  return tile.get();
}

TMultiTile* TEffController::GetWholeTile() {
  if (!WholeTile) WholeTile = New<TMultiTile>(this);
  return WholeTile.get();
}

TRect TEffController::GetBounds() const {
  if (Columns == 0 || Rows == 0) return TRect{};
  return TRect{static_cast<int32_t>(XEdges[0]), static_cast<int32_t>(YEdges[0]),
               static_cast<int32_t>(XEdges[Columns]), static_cast<int32_t>(YEdges[Rows])};
}

void TEffController::FreeTiles() {
  Tiles.clear();
  // The whole-area tile is dropped with the grid tiles because its separator holds the old edges.
  WholeTile = nullptr;
}

void TEffController::Dispose() {
  FreeTiles();
  TRefObject::Dispose();
}
