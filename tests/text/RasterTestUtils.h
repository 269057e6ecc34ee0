// Helpers shared by the rasteriser tests: a coverage recorder that checks
// the span contract, and exact pixel areas of polygons.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/kvGeometry.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "text/kvRasterizer.h"
#include "text/kvRasterizerTypes.h"

inline std::ostream& operator<<(std::ostream& out, const TPathItem& i) {
  return out << "(" << i.X << ", " << i.Y << ", " << i.Kind << ")";
}
inline std::ostream& operator<<(std::ostream& out, const TFloatPoint& p) { return out << "(" << p.X << ", " << p.Y << ")"; }

// Records what OnSpan delivers as a width × height image of coverage and
// checks that runs come as promised: rows in increasing order, runs left to
// right without overlap, cells of a run non-zero, its neighbours zero.
struct TCoverageRecorder {
  int32_t Width, Height;
  std::vector<int32_t> Cells;
  int32_t LastRow = -1;
  int32_t LastX = -1;
  int32_t Runs = 0;

  TCoverageRecorder(int32_t width, int32_t height)
      : Width(width), Height(height), Cells(size_t(width) * size_t(height)) {}

  int32_t At(int32_t x, int32_t y) const { return Cells[size_t(y) * size_t(Width) + size_t(x)]; }
  int64_t Total() const {
    int64_t sum = 0;
    for (int32_t c : Cells) sum += c;
    return sum;
  }

  void Attach(TOutline* outline) {
    outline->OnSpan = [this](TOutline*, int32_t y, int32_t x1, int32_t x2, std::span<const uint16_t> coverage) {
      Record(y, x1, x2, coverage);
    };
  }

  void Record(int32_t y, int32_t x1, int32_t x2, std::span<const uint16_t> coverage) {
    ++Runs;
    ASSERT_GE(y, 0);
    ASSERT_LT(y, Height);
    ASSERT_LE(0, x1);
    ASSERT_LE(x1, x2);
    ASSERT_LT(x2, Width);
    ASSERT_GE(y, LastRow) << "rows out of order";
    if (y == LastRow) {
      ASSERT_GT(x1, LastX + 1) << "runs of row " << y << " out of order or touching";
    }
    LastRow = y;
    LastX = x2;
    if (x1 > 0) {
      EXPECT_EQ(coverage[size_t(x1 - 1)], 0);
    }
    if (size_t(x2 + 1) < coverage.size()) {
      EXPECT_EQ(coverage[size_t(x2 + 1)], 0);
    }
    for (int32_t x = x1; x <= x2; ++x) {
      ASSERT_GT(coverage[size_t(x)], 0);
      ASSERT_LE(coverage[size_t(x)], 256);
      Cells[size_t(y) * size_t(Width) + size_t(x)] += coverage[size_t(x)];
    }
  }
};

using TPolygon = std::vector<TFloatPoint>;

// Area of a simple polygon (absolute value), in double.
inline double PolygonArea(const TPolygon& p) {
  double sum = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const TFloatPoint& a = p[i];
    const TFloatPoint& b = p[(i + 1) % p.size()];
    sum += double(a.X) * b.Y - double(b.X) * a.Y;
  }
  return std::fabs(sum) / 2;
}

// Area of a convex polygon inside the pixel [x, x+1) × [y, y+1), by clipping
// against the pixel's four sides.
inline double PixelArea(const TPolygon& polygon, int32_t x, int32_t y) {
  std::vector<std::pair<double, double>> points;
  for (const TFloatPoint& p : polygon) points.emplace_back(p.X, p.Y);
  auto clip = [&](auto inside, auto cross) {
    std::vector<std::pair<double, double>> out;
    for (size_t i = 0; i < points.size(); ++i) {
      auto a = points[i], b = points[(i + 1) % points.size()];
      bool ia = inside(a), ib = inside(b);
      if (ia) out.push_back(a);
      if (ia != ib) out.push_back(cross(a, b));
    }
    points = out;
  };
  auto atX = [](double edge) {
    return [edge](std::pair<double, double> a, std::pair<double, double> b) {
      double t = (edge - a.first) / (b.first - a.first);
      return std::make_pair(edge, a.second + t * (b.second - a.second));
    };
  };
  auto atY = [](double edge) {
    return [edge](std::pair<double, double> a, std::pair<double, double> b) {
      double t = (edge - a.second) / (b.second - a.second);
      return std::make_pair(a.first + t * (b.first - a.first), edge);
    };
  };
  clip([x](auto p) { return p.first >= x; }, atX(x));
  clip([x](auto p) { return p.first <= x + 1; }, atX(x + 1));
  clip([y](auto p) { return p.second >= y; }, atY(y));
  clip([y](auto p) { return p.second <= y + 1; }, atY(y + 1));
  double sum = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    auto a = points[i], b = points[(i + 1) % points.size()];
    sum += a.first * b.second - b.first * a.second;
  }
  return std::fabs(sum) / 2;
}

// Winding number of the closed figures around the point (x, y).
inline int32_t WindingAt(const std::vector<TPolygon>& figures, double x, double y) {
  int32_t winding = 0;
  for (const TPolygon& figure : figures)
    for (size_t i = 0; i < figure.size(); ++i) {
      const TFloatPoint& a = figure[i];
      const TFloatPoint& b = figure[(i + 1) % figure.size()];
      if ((a.Y <= y) == (b.Y <= y)) continue;
      double cx = a.X + (y - a.Y) * (double(b.X) - a.X) / (double(b.Y) - a.Y);
      if (cx < x) winding += b.Y > a.Y ? 1 : -1;
    }
  return winding;
}

// Coverage of pixel (x, y) sampled at the centres of its 16 × 16 sub-pixels.
inline int32_t SampledCoverage(const std::vector<TPolygon>& figures, int32_t x, int32_t y, bool evenOdd) {
  int32_t count = 0;
  for (int32_t j = 0; j < 16; ++j)
    for (int32_t i = 0; i < 16; ++i) {
      int32_t w = WindingAt(figures, x + (i + 0.5) / 16, y + (j + 0.5) / 16);
      count += evenOdd ? (w & 1) : (w != 0);
    }
  return count;
}
