#include "engine/NavBarLevels.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/sxStringUtils.h"
#include "imaging/PictureBudget.h"
#include "imaging/PictureCost.h"

namespace {

const char* const NavBarLevelsUnit = "NavBarLevels";

}  // namespace

int64_t BarLevelBytes(const TImage* picture, int32_t level) {
  if (!picture) return 0;
  return StoredPictureCost(std::max(picture->Info.Size.X, 0), std::max(picture->Info.Size.Y, 0), 4, 0, level);
}

int32_t BarLevelForDrawnSize(int64_t width, int64_t height, int64_t drawnWidth, int64_t drawnHeight) {
  int32_t level = 0;
  while (level < 30 && ReducedSide(width, level + 1) >= std::max<int64_t>(drawnWidth, 1) &&
         ReducedSide(height, level + 1) >= std::max<int64_t>(drawnHeight, 1))
    ++level;
  return level;
}

int32_t BarLengthAtLevel(int32_t length, int32_t level) {
  return level == 0 ? length : int32_t(std::lround(std::ldexp(double(length), -level)));
}

void AssertBarPicturesFit(int64_t bytes) {
  TPictureBudget& budget = DecodedPictures();
  const int64_t left = std::max<int64_t>(budget.GetLimit() - budget.InUse(), 0);
  if (bytes > left)
    AssertFailure(u"The navigation bar's pictures take " + IntToStr(int32_t(std::min<int64_t>(bytes >> 20, 1 << 30))) +
                      u" MiB, more than the " + IntToStr(int32_t(left >> 20)) +
                      u" MiB left of the decoded pictures' budget",
                  NavBarLevelsUnit, 45);
}

void MakeBarPicturesSideBySide(size_t count, const std::function<void(size_t)>& make, const std::atomic<bool>& stop) {
  std::atomic<size_t> next{0};
  std::mutex lock;
  std::exception_ptr failure;
  auto work = [&] {
    for (size_t i = next++; i < count && !stop; i = next++) {
      try {
        make(i);
      } catch (...) {
        std::lock_guard guard(lock);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (size_t t = 1; t < std::min<size_t>(count, 4); ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer helpers, or none: this thread makes the rest.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

TRef<TSysBitmap> BarPictureLevel(TImage* picture, int32_t level) {
  if (!picture || picture->Info.Size.X <= 0 || picture->Info.Size.Y <= 0) return nullptr;
  TBitmap* made = picture->Store->GetMipLevel(level, PixelFormatA8R8G8B8, &TSysBitmap::Class);
  auto* bitmap = dynamic_cast<TSysBitmap*>(made);
  return bitmap ? TRef<TSysBitmap>::Share(bitmap) : nullptr;
}
