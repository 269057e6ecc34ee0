// The JPEG loader of the registry (".jpg", ".jpeg", ".jpe", ".jfif"). Only
// the header is read at load time; the store keeps the compressed file and
// reads each level from it (TLevelDecodingStore): levels 0 to 3 at 1/1,
// 1/2, 1/4 and 1/8 of the size whatever is held, a smaller level as the
// eighth halved. Each decoded level is charged as it is made; a
// progressive file's coefficients only while it decodes (its eighth from
// its DC scans: a few bytes a block, in milliseconds). A progressive
// file's coefficients are read once, by the first level or part finer
// than its eighth, and kept as one sequential scan in place of the file
// (TJpegLoader::KeepAsSingleScan, a band of blocks at a time, or by
// libjpeg's whole read where the band re-coder refuses the file): every
// finer level and part then costs what a baseline file's does. The
// embedded ICC profile becomes the store's colour profile.
#pragma once

#include "core/kvStream.h"
#include "imaging/PictureBudget.h"
#include "imaging/SysImage.h"
#include "imaging/kvColorProfile.h"
#include "imaging/kvJpegPas.h"

class TJpegBitmapStore : public TLevelDecodingStore {
 public:
  // Keeps the loader (which must be given) and receives its progress. A
  // reduction of r makes the picture 1/2^r of the file's size (0 to 3):
  // its level 0 is decoded at that scale.
  void Create(const UnicodeString& name, TJpegLoader* loader, const TLoadParams& params, int32_t reduction = 0);

  TRef<TJpegLoader> Loader;

 protected:
  void Dispose() override;
  int64_t FileLevelCost(int32_t r) override;
  // The decoder's output at 1/2^r up to an eighth, that eighth halved
  // beyond.
  TRef<TBitmap> DecodeFileLevel(int32_t r, bool& owned) override;
  int64_t FileLevelWorkingBytes(int32_t r) override;
  // Levels down to an eighth are the decoder's scaled output, not a
  // halving: the same picture whichever level was made first.
  bool ReadsLevelWhateverIsHeld(int32_t r) override { return r <= 3; }
  int32_t LargestFileReduction() override { return 3; }
  bool HoldsFile() override { return bool(Loader); }
  // The decoder's part at 1/2^r up to an eighth (TJpegLoader::
  // DecodePartToBitmap), beyond it the part of the eighth the part is
  // averaged from, halved as the whole level is.
  TRef<TBitmap> DecodeFilePart(int32_t r, const TRect& part) override;
  int64_t FilePartCost(int32_t r, const TRect& part) override;
  // A progressive file's quarter from its first scans (TJpegLoader::
  // DecodeFirstScans) for a level down to the quarter, while every scan
  // is still to be read for it.
  TRef<TBitmap> DecodeFileEarly(int32_t r, int32_t& early) override;
  int64_t FileEarlyCost(int32_t r) override;

 private:
  // Before a decode at reduction r that reads the file's coefficients: a
  // progressive file kept as one scan from now on.
  void ReadCoefficientsOnce(int32_t r);
};

// The least reduction (0 to 3) that brings a picture of the size within
// the decode budget, or -1 when even an eighth is beyond it.
int32_t JpegReductionForBudget(TPoint size);
// The bytes a JPEG holds decoded at reduction r: its 24-bit level with
// the halved levels, and beyond an eighth the eighth it is halved from
// while it is made.
int64_t JpegDecodeCost(TPoint size, int32_t r);
// The bytes a decode of the loader's file at 1 / 2^scale works in beside
// its level: a progressive file's coefficients, which libjpeg keeps whole
// at any scale, with the single scan they are kept as, or at an eighth its
// DC coefficients alone where they are read without libjpeg. The band
// re-coder that keeps the scan works in far less (a band of blocks), but
// where it refuses the file libjpeg's whole read follows in the same
// decode: the charge is taken before either.
int64_t JpegWorkingBytes(const TJpegLoader* loader, int32_t scale);

// The picture at 1 / 2^scale as a 24-bit DIB: quantised output is expanded
// through the loader's colour map (grey when there is none), reporting
// progress from 0.5 to 1 over its rows.
TRef<TDibBitmap> DecodeJpegScaled(TJpegLoader* loader, int32_t scale, const TProgressEvent& progress = {});
// A decoded DIB as 24 bits: the bitmap itself when it is, else its 8 bits
// through the loader's colour map (grey when there is none).
TRef<TDibBitmap> ExpandJpegColors(TJpegLoader* loader, TRef<TDibBitmap> decoded,
                                  const TProgressEvent& progress = {});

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
