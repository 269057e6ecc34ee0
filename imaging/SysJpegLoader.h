// The JPEG loader of the registry (".jpg", ".jpeg", ".jpe", ".jfif"). Only
// the header is read at load time; the store keeps the compressed file and
// decodes levels 0 to 3 directly at 1/1, 1/2, 1/4 and 1/8 of the size,
// whatever is held (smaller levels are halved from level 3). Each decoded level is charged as it is made; a progressive
// file's coefficients only while it decodes. The embedded ICC profile
// becomes the store's colour profile.
#pragma once

#include "core/kvStream.h"
#include "imaging/PictureBudget.h"
#include "imaging/SysImage.h"
#include "imaging/kvColorProfile.h"
#include "imaging/kvJpegPas.h"

class TJpegBitmapStore : public TSysBitmapStore {
 public:
  // Keeps the loader (which must be given) and receives its progress. A
  // reduction of r makes the picture 1/2^r of the file's size (0 to 3):
  // its level 0 is decoded at that scale.
  void Create(const UnicodeString& name, TJpegLoader* loader, const TLoadParams& params, int32_t reduction = 0);
  // Levels 0 to 3 less the reduction, decoded at their scale and charged
  // then (EPictureOverBudget when they do not fit); none for other levels,
  // nor when the decode does not fit and a larger level is held to halve.
  void DecodeLevel(TMipLevelResult& result, int32_t level) override;

  TRef<TJpegLoader> Loader;
  int32_t Reduction = 0;

 protected:
  void Dispose() override;
};

// The least reduction (0 to 3) that brings a picture of the size within
// the decode budget, or -1 when even an eighth is beyond it.
int32_t JpegReductionForBudget(TPoint size);
// The bytes a JPEG holds decoded at reduction r: its 24-bit level with
// the halved levels.
int64_t JpegDecodeCost(TPoint size, int32_t r);
// The bytes a decode of the loader's file works in beside its level: a
// progressive file's coefficients, which it keeps whole at any scale.
int64_t JpegWorkingBytes(const TJpegLoader* loader);

// The picture at 1 / 2^scale as a 24-bit DIB: quantised output is expanded
// through the loader's colour map (grey when there is none), reporting
// progress from 0.5 to 1 over its rows.
TRef<TDibBitmap> DecodeJpegScaled(TJpegLoader* loader, int32_t scale, const TProgressEvent& progress = {});

// The ICC profile of the APP2 "ICC_PROFILE" segments before the picture
// data, its chunks joined by sequence number, read from the stream's
// position; empty when there is none, when a chunk is missing, or when the
// stream is larger than 100 MiB. Broken marker structure is reported to
// the log.
TBytes ReadJpegIccProfile(TStream* stream);
TRef<TColorProfile> ReadJpegProfile(TStream* stream, const UnicodeString& name);

// A store for a JPEG stream, or null (the stream back where it was) when
// no header can be read or the picture is empty or too large.
TRef<TBitmapStore> LoadJpegImage(TStream* stream, const UnicodeString& name, bool freeStream,
                                 const TLoadParams& params);

// Unit start: registers the loader and its profile reader.
void InitSysJpegLoader();
