/*
 * Binds the Little CMS entry points into one process-wide instance and converts rectangles of 24-
 * or 32-bit system bitmaps between two ICC profiles. GetLcms makes the instance on first use under
 * LcmsLock, and DoneLcms2 frees it under the same lock. LcmsTransformRect clips the rectangle,
 * builds a transform from the two profiles, runs it once per row and deletes it. When no transform
 * can be made, it falls back to CopyRectUnchanged.
 */
#include "imaging/lcms2.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Guards the creation of the instance.
std::mutex LcmsLock;
std::atomic<TLcmsDll*> LcmsInstance{nullptr};

// Written out as numbers; the static_assert checks them against the library's macros at compile
// time.
constexpr cmsUInt32Number FormatBgr8 = 0x40419;   // TYPE_BGR_8
constexpr cmsUInt32Number FormatBgra8 = 0x44499;  // TYPE_BGRA_8
static_assert(FormatBgr8 == TYPE_BGR_8 && FormatBgra8 == TYPE_BGRA_8);

// Copies the clipped rectangle unchanged. Rows of one bitmap that overlap
// are taken in the order that reads each row before it is overwritten.
void CopyRectUnchanged(TSysBitmap* dest, TSysBitmap* source, int32_t destX, int32_t destY, int32_t width,
                       int32_t height, int32_t sourceX, int32_t sourceY) {
  int32_t size = dest->GetBytesPerPixel();
  // The same bitmap at the same place would copy each row onto itself.
  if (dest == source && destX == sourceX && destY == sourceY) return;
  size_t bytes = size_t(width) * size_t(size);
  auto copyRow = [&](int32_t i) {
    std::memmove(dest->Row(destY + i) + size_t(destX) * size, source->Row(sourceY + i) + size_t(sourceX) * size,
                 bytes);
  };
  // Rows move down, so the copy goes bottom-up. Copying source row 0 to dest row 2 top-down would
  // overwrite row 2 before it is read. memmove covers overlap within a row.
  if (dest == source && sourceY < destY) {
    for (int32_t i = height - 1; i >= 0; --i) copyRow(i);
  } else {
    for (int32_t i = 0; i < height; ++i) copyRow(i);
  }
}

}  // namespace

void TLcmsDll::Create() {
  TRefObject::Create();
  GetColorSpace = &cmsGetColorSpace;
  GetDeviceClass = &cmsGetDeviceClass;
  GetProfileInfo = &cmsGetProfileInfo;
  CloseProfile = &cmsCloseProfile;
  OpenProfileFromMem = &cmsOpenProfileFromMem;
  SetAdaptationState = &cmsSetAdaptationState;
  CreateTransform = &cmsCreateTransform;
  DoTransform = &cmsDoTransform;
  DeleteTransform = &cmsDeleteTransform;
}

TLcmsDll* GetLcms() {
  // Double-checked: the acquire load pairs with the release store so a reader sees a fully made
  // instance, and the lock lets only one thread create it.
  TLcmsDll* lcms = LcmsInstance.load(std::memory_order_acquire);
  if (lcms) return lcms;
  std::lock_guard<std::mutex> guard(LcmsLock);
  lcms = LcmsInstance.load(std::memory_order_relaxed);
  if (!lcms) {
    // Detach keeps the new object's reference, which DoneLcms2 releases.
    lcms = New<TLcmsDll>().Detach();
    LcmsInstance.store(lcms, std::memory_order_release);
  }
  return lcms;
}

cmsHPROFILE LcmsOpenProfile(TLcmsDll* lcms, const TBytes& data, int32_t start, int32_t count) {
  if (!lcms || !lcms->OpenProfileFromMem) return nullptr;
  // Computed in 64 bits so start + count cannot overflow. Example: 100 bytes, start 90, count 50
  // gives size 10; start -5 reads from byte 0.
  int64_t from = std::max(start, 0);
  int64_t size = std::min<int64_t>(count, int64_t(data.size()) - from);
  if (size <= 0) return nullptr;
  return lcms->OpenProfileFromMem(data.data() + from, cmsUInt32Number(size));
}

cmsUInt32Number LcmsTransformFlags(bool blackPoint, uint8_t precision, bool nullTransform) {
  cmsUInt32Number flags = 0;
  if (blackPoint) flags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
  if (nullTransform) flags |= cmsFLAGS_NULLTRANSFORM;
  // A precision of 0 or above 3 adds no precalculation flag.
  switch (precision) {
    case 1: flags |= cmsFLAGS_NOOPTIMIZE; break;
    case 2: flags |= cmsFLAGS_HIGHRESPRECALC; break;
    case 3: flags |= cmsFLAGS_LOWRESPRECALC; break;
    default: break;
  }
  return flags;
}

bool LcmsTransformRect(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect, TPoint sourceOrigin,
                       const TBytes& destProfile, const TBytes& sourceProfile, uint8_t precision) {
  TLcmsDll* lcms = GetLcms();
  if (!lcms || !lcms->Loaded()) return false;
  if (!dest || !source || dest->PixelFormat != source->PixelFormat) return false;
  int32_t bits = dest->PixelFormat ? dest->PixelFormat->BitsPerPixel : 0;
  if (bits != 24 && bits != 32) return false;

  std::optional<TClippedCopy> clipped =
      ClipCopy(destRect, sourceOrigin, TPoint{dest->Width, dest->Height}, TPoint{source->Width, source->Height});
  if (!clipped) return false;
  auto [destX, destY, width, height, sourceX, sourceY] = *clipped;

  lcms->SetAdaptationState(0);
  cmsHTRANSFORM transform = nullptr;
  if (!destProfile.empty() && !sourceProfile.empty()) {
    cmsHPROFILE input = LcmsOpenProfile(lcms, sourceProfile, 0, int32_t(sourceProfile.size()));
    cmsHPROFILE output = LcmsOpenProfile(lcms, destProfile, 0, int32_t(destProfile.size()));
    if (input && output) {
      // Input and output use the same byte layout, so pixels keep their order and any alpha byte.
      cmsUInt32Number format = bits == 24 ? FormatBgr8 : FormatBgra8;
      transform = lcms->CreateTransform(input, format, output, format, INTENT_PERCEPTUAL,
                                        LcmsTransformFlags(false, precision, false));
    }
    // Each profile that opened is closed here, whether or not a transform was made.
    if (input) lcms->CloseProfile(input);
    if (output) lcms->CloseProfile(output);
  }
  if (!transform) {
    CopyRectUnchanged(dest, source, destX, destY, width, height, sourceX, sourceY);
    return false;
  }
  int32_t size = dest->GetBytesPerPixel();
  // One DoTransform per row, because rows of a bitmap need not lie next to each other in memory.
  for (int32_t i = 0; i < height; ++i) {
    lcms->DoTransform(transform, source->Row(sourceY + i) + size_t(sourceX) * size,
                      dest->Row(destY + i) + size_t(destX) * size, cmsUInt32Number(width));
  }
  lcms->DeleteTransform(transform);
  return true;
}

void DoneLcms2() {
  std::lock_guard<std::mutex> guard(LcmsLock);
  // Clears the pointer before freeing it, so a later GetLcms makes a new instance.
  TRefObject::Free(LcmsInstance.exchange(nullptr));
}
