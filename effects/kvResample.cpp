/*
 * Separable resampling of one-byte-per-pixel bitmaps with a choice of kernels. For each
 * destination index, ResampleContributors turns a kernel, its support and the scale into a list of
 * source indices and weights. Resample uses these lists once for columns and once for rows: it
 * filters horizontally into a 16-bit buffer, then vertically into dest, optionally through a
 * 4096-entry table. Both functions call the progress callback and stop when it sets stop.
 */
#include "effects/kvResample.h"

#include <cmath>
#include <numbers>

#include "core/sxExceptions.h"

// The interval is half-open, so a sample exactly between two pixels is counted once.
float BoxFilter(float x) { return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f; }

float TriangleFilter(float x) {
  x = std::fabs(x);
  return x < 1.0f ? 1.0f - x : 0.0f;
}

// This is 2|x|³ − 3|x|² + 1: it is 1 at 0 and 0 at 1, with zero slope at both ends.
float HermiteFilter(float x) {
  x = std::fabs(x);
  return x < 1.0f ? (2.0f * x - 3.0f) * x * x + 1.0f : 0.0f;
}

float BellFilter(float x) {
  x = std::fabs(x);
  if (x < 0.5f) return 0.75f - x * x;
  if (x < 1.5f) {
    float t = x - 1.5f;
    return 0.5f * t * t;
  }
  return 0.0f;
}

float BSplineFilter(float x) {
  x = std::fabs(x);
  if (x < 1.0f) return 0.5f * x * x * x - x * x + 2.0f / 3.0f;
  if (x < 2.0f) {
    float t = 2.0f - x;
    return t * t * t / 6.0f;
  }
  return 0.0f;
}

namespace {
float Sinc(float x) {
  if (x == 0.0f) return 1.0f;
  x *= std::numbers::pi_v<float>;
  return std::sin(x) / x;
}
}  // namespace

// Sinc(x)·Sinc(x/3), cut off at |x| < 3; Sinc(0) is taken as 1 to avoid 0/0.
float Lanczos3Filter(float x) { return std::fabs(x) < 3.0f ? Sinc(x) * Sinc(x / 3.0f) : 0.0f; }

// The Mitchell–Netravali cubic with B = C = 1/3.
float MitchellFilter(float x) {
  constexpr float B = 1.0f / 3.0f, C = 1.0f / 3.0f;
  x = std::fabs(x);
  float x2 = x * x;
  if (x < 1.0f)
    return ((12.0f - 9.0f * B - 6.0f * C) * x2 * x + (-18.0f + 12.0f * B + 6.0f * C) * x2 + (6.0f - 2.0f * B)) / 6.0f;
  if (x < 2.0f)
    return ((-B - 6.0f * C) * x2 * x + (6.0f * B + 30.0f * C) * x2 + (-12.0f * B - 48.0f * C) * x +
            (8.0f * B + 24.0f * C)) /
           6.0f;
  return 0.0f;
}

// Each entry pairs a name with its kernel and support, the radius past which that kernel is 0.
const TResampleFilter ResampleFilters[7] = {
    {u"Box", &BoxFilter, 0.5f},           {u"Triangle", &TriangleFilter, 1.0f}, {u"Hermite", &HermiteFilter, 1.0f},
    {u"Bell", &BellFilter, 1.5f},         {u"B-Spline", &BSplineFilter, 2.0f},  {u"Lanczos3", &Lanczos3Filter, 3.0f},
    {u"Mitchell", &MitchellFilter, 2.0f},
};

std::vector<TContributorList> ResampleContributors(int32_t sourceCount, int32_t destCount, TResampleFilterFunc filter,
                                                   float support, float scale, void* owner,
                                                   const TGeneratorProgress& progress) {
  std::vector<TContributorList> lists(size_t(std::max(destCount, 0)));
  // When shrinking, the kernel is stretched by 1/scale and its weights are multiplied by scale.
  // E.g. Triangle at scale 0.5 spans 2 source pixels on each side of the centre.
  bool shrinking = scale < 1.0f;
  float width = shrinking ? support / scale : support;
  for (int32_t u = 0; u < destCount; ++u) {
    // Destination index u maps to source position u / scale, with no half-pixel offset.
    float centre = float(u) / scale;
    int32_t left = int32_t(std::floor(centre - width));
    int32_t right = int32_t(std::ceil(centre + width));
    TContributorList& list = lists[size_t(u)];
    list.reserve(size_t(right - left + 1));
    for (int32_t j = left; j <= right; ++j) {
      float weight = shrinking ? filter((centre - float(j)) * scale) * scale : filter(centre - float(j));
      if (weight == 0.0f) continue;
      // Indices past the edges mirror back into the source: −1 becomes 1, and sourceCount becomes
      // sourceCount − 1.
      int32_t index = j < 0 ? -j : (j >= sourceCount ? 2 * sourceCount - j - 1 : j);
      // A filter wider than the source would mirror past the far edge.
      index = std::clamp(index, 0, sourceCount - 1);
      list.push_back({index, weight});
    }
    if (progress) {
      bool stop = false;
      progress(owner, stop);
      // A stop leaves the remaining lists empty, so those outputs sum to 0.
      if (stop) break;
    }
  }
  return lists;
}

namespace {
bool AskStop(const TGeneratorProgress& progress, void* owner) {
  if (!progress) return false;
  bool stop = false;
  progress(owner, stop);
  return stop;
}
}  // namespace

void Resample(TSysBitmap* source, TSysBitmap* dest, TResampleFilterFunc filter, float support, float scale, void* owner,
              std::span<const uint8_t> table, const TGeneratorProgress& progress) {
  Assert(source && dest && source->GetBytesPerPixel() == 1 && dest->GetBytesPerPixel() == 1, u"", "kvResample", 120);
  Assert(source->Width >= 2 && source->Height >= 2, u"", "kvResample", 121);
  // A table, when given, maps 12-bit values 0..4095 to output bytes.
  Assert(table.empty() || table.size() == 4096, u"", "kvResample", 122);
  const int32_t srcW = source->Width, srcH = source->Height;
  const int32_t dstW = dest->Width, dstH = dest->Height;
  if (dstW <= 0 || dstH <= 0) return;

  // Work buffer: one 16-bit value per (destination column, source row),
  // stored column by column so the vertical pass reads it in order.
  std::vector<uint16_t> work(size_t(dstW) * size_t(srcH), 0);
  {
    std::vector<TContributorList> columns = ResampleContributors(srcW, dstW, filter, support, scale, owner, progress);
    for (int32_t y = 0; y < srcH; ++y) {
      const uint8_t* row = source->Row(y);
      for (int32_t x = 0; x < dstW; ++x) {
        float sum = 0.0f;
        for (const TContributor& c : columns[size_t(x)]) sum += float(row[c.Index]) * c.Weight;
        sum = std::clamp(sum, 0.0f, 255.0f);
        // 255 × 256.96… is 65525, so the byte range is spread over nearly all 16 bits, keeping
        // fractions for the vertical pass.
        work[size_t(x) * size_t(srcH) + size_t(y)] = uint16_t(std::nearbyint(sum * 256.9607849121094f));
      }
      // A stop leaves later buffer rows at 0, and the vertical pass still runs.
      if (AskStop(progress, owner)) break;
    }
  }

  std::vector<TContributorList> rows = ResampleContributors(srcH, dstH, filter, support, scale, owner, progress);
  for (int32_t x = 0; x < dstW; ++x) {
    const uint16_t* column = work.data() + size_t(x) * size_t(srcH);
    for (int32_t y = 0; y < dstH; ++y) {
      float sum = 0.0f;
      for (const TContributor& c : rows[size_t(y)]) sum += float(column[c.Index]) * c.Weight;
      sum = std::clamp(sum, 0.0f, 65535.0f);
      uint8_t value;
      if (table.empty())
        value = uint8_t(std::nearbyint(sum * 0.0038910505827516317f));
      else
        value = table[size_t(std::nearbyint(sum * 4095.0f / 65535.0f))];
      dest->Row(y)[x] = value;
    }
    // A stop leaves the later columns of dest unwritten.
    if (AskStop(progress, owner)) break;
  }
}
