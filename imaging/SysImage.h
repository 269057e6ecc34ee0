// Bitmap stores of the loaders: a missing level is decoded when the loader
// can (DecodeLevel), otherwise halved from the next larger level. The
// wrapper store shows a bitmap that already exists; the image-from-bitmap
// service and the rotation hooks of decoded levels live here too.
#pragma once

#include "imaging/SysBitmap.h"
#include "imaging/kvImage.h"

class TSysBitmapStore : public TBitmapStore {
 public:
  // Info is (name, size, format); with an open hook, the hook may change
  // Info first and gives the decode hook.
  void Create(const UnicodeString& name, TPoint size, TPixelFormat* format, const TLoadParams& params);

  void CreateMipLevel(TMipLevelResult& result, int32_t level, TPixelFormat* format, TBitmapClass cls) override;
  // A TSysDirectWrapper also offers the TDirectBitmap it wraps to requests
  // for direct bitmaps.
  TBitmap* MatchMipBitmap(TBitmap* bitmap, TBitmapClass cls, TPixelFormat* format) override;
  // The level decoded by the loader; no bitmap when the loader cannot make
  // that level itself.
  virtual void DecodeLevel(TMipLevelResult& result, int32_t level) = 0;

  TDecodeHook DecodeHook = nullptr;

 private:
  // Set by the first decode that failed: every level since shows the
  // placeholder (UndecodablePicture) instead of decoding again.
  bool DecodeFailed = false;
};

class TWrapperBitmapStore : public TSysBitmapStore {
 public:
  // With owns the store keeps the bitmap alive; otherwise it only shows it.
  void Create(const UnicodeString& name, TBitmap* bitmap, bool owns, const TLoadParams& params);
  // Level 0 is the bitmap itself; other levels are halved.
  void DecodeLevel(TMipLevelResult& result, int32_t level) override;

  TBitmap* Bitmap = nullptr;
  bool Owns = false;

 protected:
  void Dispose() override;

 private:
  TRef<TBitmap> BitmapReference;
};

// The image-from-bitmap service: a TDirectBitmap is shown through a
// TSysDirectWrapper, other bitmaps that are not system bitmaps are copied.
TRef<TImage> SysImageFromBitmap(TBitmap* bitmap, bool owns, const UnicodeString& name);

// Decode hooks turning a level by a half or a quarter turn.
void RotateLevel180(TBitmapStore* store, TMipLevelResult& result);
void RotateLevel90Right(TBitmapStore* store, TMipLevelResult& result);
void RotateLevel90Left(TBitmapStore* store, TMipLevelResult& result);

// Unit start and end: installs and removes the service and the hooks.
void InitSysImage();
void DoneSysImage();
