/*
 * Sizes, charges and cuts the pictures a navigation bar is made from at a level of each picture.
 * BarLevelBytes and BarPartsBytes count bytes, while AssertBarPicturesFit and TakeBarPictureBytes
 * check or charge them against the decoded pictures' budget. Both fail through one assertion that
 * reports MiB figures. CutBarPictureParts copies rectangles out of a level,
 * MakeBarPicturesSideBySide runs such work on up to four threads, and BarPictureLevel returns a
 * whole level as a system bitmap.
 */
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
#include "imaging/SysImage.h"

namespace {

const char* const NavBarLevelsUnit = "NavBarLevels";

// Fails for a bar whose pictures take bytes, more than is left.
[[noreturn]] void FailBarPicturesOverBudget(int64_t bytes) {
  TPictureBudget& budget = DecodedPictures();
  // Clamped at zero so a budget already over its limit reports 0 MiB left, not a negative figure.
  const int64_t left = std::max<int64_t>(budget.GetLimit() - budget.InUse(), 0);
  // Shifting by 20 turns bytes into MiB, capped at 2^30 so the int32 cast cannot overflow.
  AssertFailure(u"The navigation bar's pictures take " + IntToStr(int32_t(std::min<int64_t>(bytes >> 20, 1 << 30))) +
                    u" MiB, more than the " + IntToStr(int32_t(left >> 20)) +
                    u" MiB left of the decoded pictures' budget",
                NavBarLevelsUnit, 45);
}

}  // namespace

int64_t BarLevelBytes(const TImage* picture, int32_t level) {
  if (!picture) return 0;
  return StoredPictureCost(std::max(picture->Info.Size.X, 0), std::max(picture->Info.Size.Y, 0), 4, 0, level);
}

int32_t BarLengthAtLevel(int32_t length, int32_t level) {
  // ldexp divides by 2^level and lround rounds halves away from zero: length 45 at level 1 is
  // 22.5, giving 23; at level 2 it is 11.25, giving 11.
  return level == 0 ? length : int32_t(std::lround(std::ldexp(double(length), -level)));
}

void AssertBarPicturesFit(int64_t bytes) {
  TPictureBudget& budget = DecodedPictures();
  if (bytes > std::max<int64_t>(budget.GetLimit() - budget.InUse(), 0)) FailBarPicturesOverBudget(bytes);
}

TPictureBudget::TCharge TakeBarPictureBytes(int64_t bytes) {
  TPictureBudget::TCharge charge = TakePictureBytes(bytes);
  // The charge may be granted for fewer bytes than asked; that partial charge is released before
  // failing so nothing stays held.
  if (charge.GetBytes() == bytes) return charge;
  charge.Release();
  FailBarPicturesOverBudget(bytes);
}

namespace {

// The part of a level of size that rect covers.
TRect PartOfLevel(TPoint size, const TRect& rect) { return IntersectRects(rect, TRect{0, 0, size.X, size.Y}); }

TPoint LevelSize(const TImage* picture, int32_t level) {
  return TPoint{int32_t(ReducedSide(std::max(picture->Info.Size.X, 0), level)),
                int32_t(ReducedSide(std::max(picture->Info.Size.Y, 0), level))};
}

}  // namespace

// Counts only what lies inside the level, 4 bytes a pixel: rect (0,0,100,50) on a level 80 wide
// counts 80*50*4 = 16000 bytes.
int64_t BarPartsBytes(const TImage* picture, int32_t level, const std::vector<TRect>& rects) {
  if (!picture) return 0;
  const TPoint size = LevelSize(picture, level);
  int64_t bytes = 0;
  for (const TRect& rect : rects) {
    const TRect part = PartOfLevel(size, rect);
    if (!part.IsEmpty()) bytes += int64_t(part.Width()) * part.Height() * 4;
  }
  return bytes;
}

// The result stays aligned with rects by index; a rect outside the level leaves its entry null.
std::vector<TRef<TSysBitmap>> CutBarPictureParts(TImage* picture, int32_t level, const std::vector<TRect>& rects) {
  std::vector<TRef<TSysBitmap>> parts(rects.size());
  auto cut = [&](TBitmap* source) {
    for (size_t i = 0; i < rects.size(); ++i) {
      const TRect part = PartOfLevel(TPoint{source->Width, source->Height}, rects[i]);
      if (part.IsEmpty()) continue;
      parts[i] = NewSysBitmap(part.Width(), part.Height(), PixelFormatA8R8G8B8);
      // Copied from (part.Left, part.Top) of the level, so the part's pixel (0,0) is that corner.
      parts[i]->CopyRect(TRect{0, 0, part.Width(), part.Height()}, source, TPoint{part.Left, part.Top}, pmNone);
    }
  };
  // An unreadable or empty picture gets only null entries.
  if (!picture || !picture->Store || picture->Info.Size.X <= 0 || picture->Info.Size.Y <= 0) return parts;
  if (auto* store = dynamic_cast<TLevelDecodingStore*>(picture->Store.get())) {
    // Read whole for a moment: one after another where the budget has room
    // for few.
    TWorkingMemoryCharge reading(store->UnkeptLevelCost(level));
    // The unkept level is decoded only when the working memory was granted; otherwise the kept mip
    // level below is used.
    if (TRef<TBitmap> unkept = reading.Held() ? store->DecodeUnkeptLevel(level) : nullptr) {
      cut(unkept.get());
      return parts;
    }
  }
  if (TBitmap* kept = picture->Store->GetMipLevel(level, nullptr, nullptr)) cut(kept);
  return parts;
}

void MakeBarPicturesSideBySide(size_t count, const std::function<void(size_t)>& make, const std::atomic<bool>& stop) {
  std::atomic<size_t> next{0};
  std::mutex lock;
  std::exception_ptr failure;
  auto work = [&] {
    // Indices are claimed atomically, so each item is made at most once; stop ends claiming, not
    // work already begun.
    for (size_t i = next++; i < count && !stop; i = next++) {
      try {
        make(i);
      } catch (...) {
        std::lock_guard guard(lock);
        // Only the first failure is kept and later items still run.
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  try {
    // At most three helpers besides the calling thread, and none when count is 1.
    for (size_t t = 1; t < std::min<size_t>(count, 4); ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer helpers, or none: this thread makes the rest.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  // Rethrown only after every helper has joined, since they use this frame's locals.
  if (failure) std::rethrow_exception(failure);
}

TRef<TSysBitmap> BarPictureLevel(TImage* picture, int32_t level) {
  if (!picture || picture->Info.Size.X <= 0 || picture->Info.Size.Y <= 0) return nullptr;
  TBitmap* made = picture->Store->GetMipLevel(level, PixelFormatA8R8G8B8, &TSysBitmap::Class);
  // A level the store made as another bitmap class yields null.
  auto* bitmap = dynamic_cast<TSysBitmap*>(made);
  return bitmap ? TRef<TSysBitmap>::Share(bitmap) : nullptr;
}
