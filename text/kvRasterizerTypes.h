// Point lists: the one format in which figures travel to the rasteriser
// (glyph outlines, icons, boxes of the drawn controls).
#pragma once

#include <cstdint>
#include <vector>

// Kinds of a point-list item.
enum : int32_t {
  pkMove = 0,       // starts a new figure at (X, Y)
  pkLine = 1,       // line to (X, Y)
  pkQuadratic = 2,  // control point; the next item is the end point whatever its kind
  pkCubic = 3,      // first control point; the next two are the second control point and the end
  pkClose = 9,      // ends the figure; X and Y unused
};

struct TPathItem {
  float X = 0;
  float Y = 0;
  int32_t Kind = pkMove;
  friend bool operator==(const TPathItem&, const TPathItem&) = default;
};

// Items' size is the capacity; Count items are in use. Clearing is Count = 0
// (the storage stays for the next figure).
struct TPath {
  std::vector<TPathItem> Items;
  int32_t Count = 0;
};

// Grows the storage when full (16 items, then doubling), counts one more item
// and returns its index; the caller fills the item.
int32_t PathNewItem(TPath& path);
// Appends one item; its index.
int32_t PathAddPoint(TPath& path, float x, float y, int32_t kind);
// The rectangle as one figure, clockwise on screen, ending on its first point.
void PathAddRect(TPath& path, float x, float y, float w, float h);
// A frame 2t thick centred on the rectangle's border: the outer figure, then
// the inner one running the other way, so both fill rules leave it empty.
void PathAddFrame(TPath& path, float x, float y, float w, float h, float t);
// A rectangle whose corners are quadratics with the corner as control point.
void PathAddRoundRect(TPath& path, float x, float y, float w, float h, float r);
