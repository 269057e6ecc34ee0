/*
 * Provides the entry point that opens frame sources and the checks a clip passes before anything
 * is decoded. OpenFrameSource hands a file to the installed factory chain. The size checks first
 * decide whether the clip's frames are playable at all, then shrink the frame images of a clip
 * drawn smaller than its frames. ClipFrameBytes prices those images, and TakeClipCharge reserves
 * the bytes in the decoded pictures' budget, writing one log line when it refuses the clip.
 */
#include "media/kvVideoSource.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/sxFileUtils.h"
#include "core/sxLog.h"
#include "core/sxStringUtils.h"
#include "imaging/PictureCost.h"
#include "imaging/PictureLimits.h"
#include "render3d/YUVImage.h"

TFrameSourceFactory FrameSourceFactory = nullptr;

TRef<TFrameSource> OpenFrameSource(TStream* stream, bool ownsStream, const UnicodeString& fileName, bool useHardware,
                                   bool useThreads) {
  // With a null stream or no installed chain, the factory is never called.
  if (!stream || !FrameSourceFactory) return nullptr;
  return FrameSourceFactory(stream, ownsStream, fileName, useHardware, useThreads);
}

bool ClipFrameSizePlayable(int64_t width, int64_t height) {
  const int64_t side = FrameTextureSideLimit();
  return ClipFrameSizeAllowed(width, height) && width <= side && height <= side;
}

void LogClipFrameSizeRefused(const UnicodeString& fileName, int64_t width, int64_t height) {
  const bool large = !ClipFrameSizeAllowed(width, height);
  // Sides are clamped to INT32_MAX only for printing, because IntToStr takes a 32-bit value.
  auto text = [](int64_t side) { return IntToStr(int32_t(std::min<int64_t>(side, INT32_MAX))); };
  GetLog()->Write(u"Video " + ExtractFileName(fileName) + u": frames of " + text(width) + u" x " + text(height) +
                  (large ? u" are larger than the player decodes"
                         : u" have a side longer than the device's textures take (" + IntToStr(FrameTextureSideLimit()) + u")") +
                  u": the clip is refused");
}

TPoint ClipFrameImageSize(int32_t width, int32_t height, double drawnWidth, double drawnHeight) {
  const TPoint whole{width, height};
  if (width <= 0 || height <= 0) return whole;
  // The larger ratio keeps the reduced image covering the drawn area on both axes. For 1920 x 1080
  // drawn at 480 x 360 the ratios are 0.25 and 0.333, so the image is 640 x 360.
  const double scale = std::max(drawnWidth / width, drawnHeight / height);
  // The negated test also catches NaN and zero or negative drawn sizes; a scale of 1 or more keeps
  // the frame's own size.
  if (!(scale > 0) || scale >= 1) return whole;
  auto side = [scale](int32_t full) {
    const int32_t reduced = int32_t(std::ceil(full * scale));
    // An odd result is rounded up, but never past the frame's side. For a side of 1081 at scale
    // 0.333, ceil gives 361, which becomes 362.
    return std::min(full, std::max(2, reduced + (reduced & 1)));
  };
  return {side(width), side(height)};
}

int64_t ClipFrameBytes(int64_t width, int64_t height, bool bgra) {
  const int64_t pixels = std::max<int64_t>(width, 0) * std::max<int64_t>(height, 0);
  // Negative sides count as zero. A 1920 x 1080 frame takes 3,110,400 bytes planar and 8,294,400
  // bytes in BGRA.
  return bgra ? pixels * 4 : pixels * 3 / 2;
}

bool TakeClipCharge(TPictureBudget::TCharge& charge, const UnicodeString& fileName, int64_t bytes,
                    const UnicodeString& what) {
  // The old charge is released first, so its bytes count as free for the new request.
  charge.Release();
  TPictureBudget::TCharge taken = TakePictureBytes(bytes);
  // A request of zero or fewer bytes always succeeds; otherwise a non-empty charge means the bytes
  // were granted.
  if (bytes <= 0 || taken.GetBytes() > 0) {
    charge = std::move(taken);
    return true;
  }
  TPictureBudget& budget = DecodedPictures();
  const int64_t left = std::max<int64_t>(budget.GetLimit() - budget.InUse(), 0);
  // The request is rounded up to whole MiB and what is left is rounded down, both clamped for
  // IntToStr.
  GetLog()->Write(u"Video " + ExtractFileName(fileName) + u": its " + what + u" (" +
                  IntToStr(int32_t(std::min<int64_t>((bytes + (1 << 20) - 1) >> 20, INT32_MAX))) + u" MiB) do not fit in the " +
                  IntToStr(int32_t(std::min<int64_t>(left >> 20, INT32_MAX))) +
                  u" MiB left of the decoded pictures' budget: the clip is refused");
  return false;
}
