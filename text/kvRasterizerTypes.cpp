/*
 * Appends figures to a point list. PathNewItem reserves one slot, growing the storage when full,
 * and PathAddPoint fills it; each shape helper emits a pkMove and then pkLine and pkQuadratic
 * items, ending each figure on its first point without a pkClose.
 */
#include "text/kvRasterizerTypes.h"

#include "core/sxExceptions.h"

int32_t PathNewItem(TPath& path) {
  int32_t capacity = static_cast<int32_t>(path.Items.size());
  if (path.Count >= capacity) {
    // Example: capacity 16 with Count 16 grows to 32; the assertion fires only when the capacity
    // is already INT32_MAX.
    int64_t grown = capacity == 0 ? 16 : int64_t(capacity) * 2;
    if (grown > INT32_MAX) grown = INT32_MAX;
    path.Items.resize(size_t(grown));
    Assert(path.Count < grown, u"", "kvRasterizerTypes", 71);
  }
  return path.Count++;
}

int32_t PathAddPoint(TPath& path, float x, float y, int32_t kind) {
  int32_t index = PathNewItem(path);
  path.Items[size_t(index)] = TPathItem{x, y, kind};
  return index;
}

void PathAddRect(TPath& path, float x, float y, float w, float h) {
  PathAddPoint(path, x, y, pkMove);
  PathAddPoint(path, x + w, y, pkLine);
  PathAddPoint(path, x + w, y + h, pkLine);
  PathAddPoint(path, x, y + h, pkLine);
  // Repeating the first point closes the figure with an explicit edge.
  PathAddPoint(path, x, y, pkLine);
}

void PathAddFrame(TPath& path, float x, float y, float w, float h, float t) {
  PathAddPoint(path, x - t, y - t, pkMove);
  PathAddPoint(path, x + w + t, y - t, pkLine);
  PathAddPoint(path, x + w + t, y + h + t, pkLine);
  PathAddPoint(path, x - t, y + h + t, pkLine);
  PathAddPoint(path, x - t, y - t, pkLine);
  // A second pkMove starts the inner figure; its first step goes down, so it runs
  // counter-clockwise on screen against the clockwise outer one.
  PathAddPoint(path, x + t, y + t, pkMove);
  PathAddPoint(path, x + t, y + h - t, pkLine);
  PathAddPoint(path, x + w - t, y + h - t, pkLine);
  PathAddPoint(path, x + w - t, y + t, pkLine);
  PathAddPoint(path, x + t, y + t, pkLine);
}

void PathAddRoundRect(TPath& path, float x, float y, float w, float h, float r) {
  PathAddPoint(path, x + r, y, pkMove);
  PathAddPoint(path, x + w - r, y, pkLine);
  // Example: x 0, y 0, w 10, h 6, r 2 starts at (2,0) and lines to (8,0); the corner then has
  // control (10,0) and end (10,2).
  PathAddPoint(path, x + w, y, pkQuadratic);
  PathAddPoint(path, x + w, y + r, pkQuadratic);
  PathAddPoint(path, x + w, y + h - r, pkLine);
  PathAddPoint(path, x + w, y + h, pkQuadratic);
  PathAddPoint(path, x + w - r, y + h, pkQuadratic);
  PathAddPoint(path, x + r, y + h, pkLine);
  PathAddPoint(path, x, y + h, pkQuadratic);
  PathAddPoint(path, x, y + h - r, pkQuadratic);
  PathAddPoint(path, x, y + r, pkLine);
  PathAddPoint(path, x, y, pkQuadratic);
  PathAddPoint(path, x + r, y, pkQuadratic);
}
