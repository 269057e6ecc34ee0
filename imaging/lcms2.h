// The binding to Little CMS 2 and the rectangle transform of system bitmaps.
//
// TLcmsDll holds the library entry points the program calls; the library is
// linked, so the one instance is always loaded. Transforms are made per call
// between two in-memory ICC profiles and run once per row.
#pragma once

#include <lcms2.h>

#include <cstdint>

#include "core/SysObj.h"
#include "imaging/SysBitmap.h"

class TLcmsDll : public TRefObject {
 public:
  void Create();
  // Loaded when the first entry point is bound.
  bool Loaded() const { return GetColorSpace != nullptr; }

  cmsColorSpaceSignature (*GetColorSpace)(cmsHPROFILE profile) = nullptr;
  cmsProfileClassSignature (*GetDeviceClass)(cmsHPROFILE profile) = nullptr;
  cmsUInt32Number (*GetProfileInfo)(cmsHPROFILE profile, cmsInfoType info, const char language[3],
                                    const char country[3], wchar_t* buffer, cmsUInt32Number bufferSize) = nullptr;
  cmsBool (*CloseProfile)(cmsHPROFILE profile) = nullptr;
  cmsHPROFILE (*OpenProfileFromMem)(const void* memory, cmsUInt32Number size) = nullptr;
  cmsFloat64Number (*SetAdaptationState)(cmsFloat64Number d) = nullptr;
  cmsHTRANSFORM (*CreateTransform)(cmsHPROFILE input, cmsUInt32Number inputFormat, cmsHPROFILE output,
                                   cmsUInt32Number outputFormat, cmsUInt32Number intent,
                                   cmsUInt32Number flags) = nullptr;
  void (*DoTransform)(cmsHTRANSFORM transform, const void* input, void* output, cmsUInt32Number size) = nullptr;
  void (*DeleteTransform)(cmsHTRANSFORM transform) = nullptr;
};

// The process-wide instance, made on first use; no reference is added.
TLcmsDll* GetLcms();

// Opens count bytes of data from start (below 0 counts as 0, count is cut
// to what remains) as a profile; null without an instance, when nothing
// remains or when the bytes are no profile.
cmsHPROFILE LcmsOpenProfile(TLcmsDll* lcms, const TBytes& data, int32_t start, int32_t count);

// Little CMS flags: black-point compensation, precision 1 no optimisation,
// 2 high-resolution and 3 low-resolution precalculation, null transform.
cmsUInt32Number LcmsTransformFlags(bool blackPoint, uint8_t precision, bool nullTransform);

// Converts the source pixels from sourceOrigin into destRect of dest from
// sourceProfile to destProfile (perceptual). Both bitmaps must share their
// 24- or 32-bit format. Without a transform the pixels are copied
// unchanged (overlapping rows of one bitmap included) and the result is
// false; true when Little CMS converted them.
bool LcmsTransformRect(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect, TPoint sourceOrigin,
                       const TBytes& destProfile, const TBytes& sourceProfile, uint8_t precision);

// Unit end: releases the instance.
void DoneLcms2();
