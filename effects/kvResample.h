// Filtered rescaling of 8-bit bitmaps: contributor lists per output column
// and row, a horizontal pass into a 16-bit work buffer, then a vertical pass
// that may map each value through a 4096-entry table. The contour drop
// shadow shrinks and enlarges alpha masks with it, which blurs them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "imaging/SysBitmap.h"

// Asked between rows or steps of the generators: set stop to end the
// current loop. sender is the object doing the work.
using TGeneratorProgress = std::function<void(void* sender, bool& stop)>;

using TResampleFilterFunc = float (*)(float x);

struct TResampleFilter {
  const char16_t* Name;
  TResampleFilterFunc Filter;
  float Support;
};

// "Box", "Triangle", "Hermite", "Bell", "B-Spline", "Lanczos3", "Mitchell".
extern const TResampleFilter ResampleFilters[7];
float BoxFilter(float x);
float TriangleFilter(float x);
float HermiteFilter(float x);
float BellFilter(float x);
float BSplineFilter(float x);
float Lanczos3Filter(float x);
float MitchellFilter(float x);

struct TContributor {
  int32_t Index;
  float Weight;
};
using TContributorList = std::vector<TContributor>;

// The contributors of each of destCount output coordinates over a source
// extent of sourceCount, at scale (dest / source). Indexes beyond the edges
// are mirrored and then kept inside the source, so a filter wider than the
// source never reads outside it. A stop request leaves the remaining lists
// empty.
std::vector<TContributorList> ResampleContributors(int32_t sourceCount, int32_t destCount, TResampleFilterFunc filter,
                                                   float support, float scale, void* owner = nullptr,
                                                   const TGeneratorProgress& progress = {});

// Rescales source into dest (both 8 bits per pixel, sizes chosen by the
// caller) at scale. table is empty or 4096 entries. A source below 2 × 2 or
// a bitmap of another pixel size is an assertion failure ("kvResample").
void Resample(TSysBitmap* source, TSysBitmap* dest, TResampleFilterFunc filter, float support, float scale, void* owner,
              std::span<const uint8_t> table, const TGeneratorProgress& progress);
