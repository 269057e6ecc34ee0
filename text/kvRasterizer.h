// The scan converter behind every anti-aliased figure: an edge list in fixed
// point (16 sub-positions per pixel) and a sweep that turns it into rows of
// pixel coverage.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/SysObj.h"
#include "imaging/kvGeometry.h"

// Sub-pixels per pixel along each axis.
constexpr int32_t RasterSubPixels = 16;

// One straight edge in sub-pixels, stored from its upper end.
struct TOutlineItem {
  int32_t X = 0;
  int32_t Y = 0;
  // End y minus start y in drawing order: negative for an edge drawn
  // upwards; never 0 in a kept edge.
  int32_t DY = 0;
  // x change per sub-scanline going down.
  float Slope = 0;
};
using TDynOutlineItemArray = std::vector<TOutlineItem>;

class TOutline;

// Receives one run of covered pixels X1..X2 (inclusive) of pixel row Y.
// Coverage is the whole row indexed by pixel x: cells X1..X2 are non-zero,
// their neighbours zero; 256 means fully covered. Rows come in increasing Y,
// runs of a row left to right.
using TSpanEvent =
    std::function<void(TOutline* sender, int32_t y, int32_t x1, int32_t x2, std::span<const uint16_t> coverage)>;

// A point in pixels as sub-pixels: v × 16 rounded to nearest (ties to
// even), saturated to ±2147483647; NaN counts as 0.
int32_t ToSubPixel(float v);

// The edge list of one fill. Figures are opened by MoveTo and closed by the
// next MoveTo or by Close; horizontal edges are dropped.
class TOutline : public TRefObject {
 public:
  void Create();

  void Reset();
  void MoveTo(TFloatPoint p);
  // The edge from the current point to p. Without an open figure this is an
  // assertion failure.
  void AddPoint(TFloatPoint p);
  // Closes the open figure and sorts the edges by their upper end.
  void Close();

  TDynOutlineItemArray Items;
  int32_t Count = 0;
  bool Closed = true;
  TFloatPoint StartPoint;
  int32_t CurrentX = 0;
  int32_t CurrentY = 0;
  // Edge indexes by upper end (then index), made by Close.
  std::vector<int32_t> Order;
  // Fill rule of the next Rasterize: even-odd, else non-zero.
  bool EvenOdd = false;
  TSpanEvent OnSpan;

 private:
  TOutlineItem& NewItem();
  // One edge whose height fits 32 bits; horizontal ones are dropped.
  void AddEdge(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
};

// Sweeps an outline sub-scanline by sub-scanline and hands every finished
// pixel row to the outline's OnSpan. Its arrays only grow, so a rasterizer
// kept between fills allocates nothing per row.
class TRasterizer : public TRefObject {
 public:
  void Create();

  // Converts the outline into rows 0..height-1 and columns 0..width-1.
  // Nothing happens without OnSpan or edges.
  void Rasterize(TOutline* outline, int32_t width, int32_t height);

 private:
  // An edge crossing the current sub-scanline: a copy of what the sweep
  // reads of it, and its x there.
  struct TActiveEdge {
    int32_t X0;
    int32_t Y0;
    int32_t Length;  // |DY|
    int32_t Dir;     // -1 drawn upwards, +1 downwards
    float Slope;
    int32_t X;
  };

  void Sweep(TOutline* outline, int32_t width, int32_t height);
  void SortCrossings(int32_t outOfOrder);
  // Adds the sub-pixel columns from..to-1 of the current sub-scanline.
  inline void AddCoverage(int32_t from, int32_t to);
  // Hands the row of sub-scanline s to OnSpan run by run, zeroing it.
  void Flush(int32_t s);

  TOutline* Outline = nullptr;
  std::vector<TActiveEdge> Active;
  int32_t ActiveCount = 0;
  // 1 even-odd, -1 non-zero: Winding & FillMask tells whether a stretch is inside.
  int32_t FillMask = -1;
  // One cell per pixel of the row being built; all zero between rows.
  std::vector<uint16_t> Coverage;
  // Fully covered stretches of the row: +16 per sub-scanline where one
  // begins, -16 where it ends, summed into Coverage when the row is handed
  // over. A long span so costs two entries instead of one per pixel. Same
  // length as Coverage, all zero between rows.
  std::vector<int16_t> Runs;
  int32_t RowWidth = 0;
  int32_t RightLimit = 0;
  int32_t MinCell = INT32_MAX;
  int32_t MaxCell = 0;
};
