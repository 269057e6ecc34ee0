#include "imaging/LevelAverager.h"

#include <algorithm>

#include "imaging/PictureBudget.h"

TLevelAverager::TLevelAverager(int32_t width, int32_t height, int32_t level, bool alpha)
    : SourceWidth(width), SourceHeight(height), Level(std::clamp(level, 0, 30)), Alpha(alpha) {
  Target = NewSysBitmap(int32_t(ReducedSide(width, Level)), int32_t(ReducedSide(height, Level)),
                        alpha ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8);
  FillSysBitmapRect(Target.get(), TRect{0, 0, Target->Width, Target->Height}, 0);
  Sums.assign(size_t(Target->Width) * 4, 0);
}

void TLevelAverager::AddRow(int32_t y, const TFColorA* row) {
  if (y < 0 || y >= SourceHeight) return;
  if ((y >> Level) != Current) {
    Flush();
    Current = y >> Level;
  }
  // Block by block: each block's pixels summed in registers, then added
  // to its sums once.
  const int32_t step = 1 << Level;
  uint64_t* sum = Sums.data();
  for (int32_t x = 0; x < SourceWidth; x += step, sum += 4) {
    const TFColorA* p = row + x;
    const int32_t n = std::min(step, SourceWidth - x);
    uint64_t b = 0, g = 0, r = 0, a = 0;
    if (Alpha) {
      for (int32_t k = 0; k < n; ++k) {
        const uint32_t alpha = p[k].A;
        b += p[k].B * alpha;
        g += p[k].G * alpha;
        r += p[k].R * alpha;
        a += alpha;
      }
    } else {
      for (int32_t k = 0; k < n; ++k) {
        b += p[k].B;
        g += p[k].G;
        r += p[k].R;
      }
    }
    sum[0] += b;
    sum[1] += g;
    sum[2] += r;
    sum[3] += a;
  }
}

void TLevelAverager::Flush() {
  if (Current < 0) return;
  const int32_t step = 1 << Level, top = Current << Level;
  const uint64_t rows = uint64_t(std::min(step, SourceHeight - top));
  uint8_t* d = Target->Row(Current);
  for (int32_t x = 0; x < Target->Width; ++x) {
    uint64_t* sum = Sums.data() + size_t(x) * 4;
    const uint64_t n = rows * uint64_t(std::min(step, SourceWidth - x * step));
    if (Alpha) {
      const uint64_t a = sum[3];
      for (int32_t c = 0; c < 3; ++c) d[c] = a == 0 ? 0 : uint8_t((sum[c] + a / 2) / a);
      d[3] = uint8_t((a + n / 2) / n);
      d += 4;
    } else {
      for (int32_t c = 0; c < 3; ++c) d[c] = uint8_t((sum[c] + n / 2) / n);
      d += 3;
    }
    sum[0] = sum[1] = sum[2] = sum[3] = 0;
  }
  Current = -1;
}

TRef<TSysBitmap> TLevelAverager::Finish() {
  Flush();
  return Target;
}
