// Bitmap stores of the loaders: a missing level is decoded when the loader
// can (DecodeLevel), otherwise halved from the next larger level. The
// wrapper store shows a bitmap that already exists; the image-from-bitmap
// service and the rotation hooks of decoded levels live here too.
#pragma once

#include <atomic>

#include "imaging/PictureBudget.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvImage.h"

// A level that does not fit in what is left of the decoded pictures'
// budget: it shows the load-error picture; the store's other levels stay.
OSTREL_COMMON_EXCEPTION(EPictureOverBudget, TCommonException);
// The failure of a level of width x height that does not fit, naming what
// is left and what is drawn instead.
EPictureOverBudget LevelOverBudget(const UnicodeString& name, int64_t width, int64_t height,
                                   UnicodeStringView instead = u"the load-error picture shows instead");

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
  // Whether the level made shows the load-error picture in the picture's
  // place (refused for its memory, or the file failed to decode), itself
  // or halved from such a level: whoever makes something of its pixels
  // (a mask) makes nothing of these.
  bool ShowsLoadError(int32_t level) const;

  TDecodeHook DecodeHook = nullptr;

 protected:
  // The charge step of a store that charges by level (ChargesByLevel):
  // bytes for level, taken from the decoded pictures' budget before the
  // level is made, or LevelOverBudget (naming what is drawn instead) when
  // they do not fit. The store keeps the charge once the level is made
  // (Charge.Absorb); a level that fails to be made gives it back.
  TPictureBudget::TCharge TakeLevelCharge(int32_t level, int64_t bytes,
                                          UnicodeStringView instead = u"the load-error picture shows instead");
  // What level holds as "A8R8G8B8" with the smaller levels halved from it.
  int64_t LevelCost32(int32_t level) const;

 private:
  void MarkLoadError(int32_t level);

  // Bit r set: level r shows the load-error picture.
  std::atomic<uint32_t> LoadErrorLevels{0};
  // Set by the first decode that failed: every level since shows the
  // placeholder (UndecodablePicture) instead of decoding again.
  bool DecodeFailed = false;
  bool OverBudgetLogged = false;
};

// A store that keeps its file (Source, charged while it is held) and
// decodes each level straight from it at that level's size, unless a
// larger level is held to halve (a level the decoder makes otherwise than
// a halving is read whatever is held, and halved only when it does not
// fit: ReadsLevelWhateverIsHeld): a picture drawn smaller than its size is
// never decoded whole, nor its work done at full size. Each decoded level
// is charged to the decoded pictures' budget as it is made, with its
// halved levels and the decoder's working memory; memory the decode needs
// only while it runs (FileLevelWorkingBytes) is charged for that time. A
// level that does not fit in what is left shows the load-error picture
// (logged once).
class TLevelDecodingStore : public TSysBitmapStore {
 public:
  void Create(const UnicodeString& name, TPoint fileSize, int32_t reduction, TPixelFormat* format,
              const TLoadParams& params);
  void DecodeLevel(TMipLevelResult& result, int32_t level) override;

  // The level read from the file for a caller that keeps only a part of it:
  // neither kept nor charged by the store (the caller takes UnkeptLevelCost
  // as working memory while it holds it, the decode's own working memory
  // with it). Null when the store has that level or halves it (a larger
  // level is held), has let its file go, turns its levels, or the data does
  // not decode: GetMipLevel then makes it. A decode put off
  // (EDecodeDeferred) is thrown.
  TRef<TBitmap> DecodeUnkeptLevel(int32_t level);
  int64_t UnkeptLevelCost(int32_t level);

  // The part `part` (pixels of level `level`, clipped to it) read from the
  // file for a caller that keeps only it: neither kept nor charged by the
  // store (the caller takes LevelPartCost as working memory while it reads
  // and holds it). Null where the store cannot read parts of that level:
  // the caller then cuts it from the level it has. Null also for a part
  // empty once clipped (nothing to read) and where DecodeUnkeptLevel would
  // answer null (the level held, or halved from a larger one held, a decode
  // hook, no file, data that does not decode); a decode put off
  // (EDecodeDeferred) is thrown. Its pixels are the same rectangle of the
  // level GetMipLevel makes, in the same format.
  TRef<TBitmap> DecodeLevelPart(int32_t level, const TRect& part);
  int64_t LevelPartCost(int32_t level, const TRect& part);

  // An approximate picture of `level` or of a coarser level (its level in
  // `early`), read in a small part of the time the level's own read takes,
  // for a caller that shows it until the level is made (a progressive
  // JPEG's first scans before every scan is read): neither kept nor
  // charged by the store (the caller takes EarlyLevelCost as working memory
  // while it reads and holds it). Null where the store has no such read
  // for the level (it reads the level as fast, holds it or halves it) or
  // the read fails; a decode put off (EDecodeDeferred) is thrown. In the
  // format of the store's levels.
  TRef<TBitmap> DecodeEarlyLevel(int32_t level, int32_t& early);
  int64_t EarlyLevelCost(int32_t level);

  // The finest level read from the file as cheaply as `level`: a decoder
  // that scales only so far reads a smaller level at its smallest scale
  // and halves it from there, so that the level it halved from costs no
  // more to read.
  int32_t FinestLevelReadAlike(int32_t level);

  // The picture in the file; the store's levels are it reduced Reduction
  // times more.
  TPoint FileSize;
  int32_t Reduction = 0;
  // The file's bytes from the picture's start; a store whose decoder keeps
  // the file itself leaves it null and answers HoldsFile.
  TRef<TStream> Source;

 protected:
  void Dispose() override;
  // The bytes of the file's picture decoded at reduction r (r > 0: each
  // side halved r times) with its halved levels and the decoder's memory.
  virtual int64_t FileLevelCost(int32_t r) = 0;
  // The file's picture decoded at reduction r: r = 0 in its own format,
  // others averaged as the rows come (TLevelAverager); owned tells whether
  // the store made the bitmap (it is true on entry). Null when the data
  // fails to decode.
  virtual TRef<TBitmap> DecodeFileLevel(int32_t r, bool& owned) = 0;
  // Bytes the decode at reduction r works in only while it runs, beside
  // FileLevelCost (a progressive JPEG's coefficients): taken with
  // TWorkingMemoryCharge, so that such decodes wait for one another
  // instead of being refused.
  virtual int64_t FileLevelWorkingBytes(int32_t) { return 0; }
  // Whether the level at reduction r is read from the file though a
  // larger level is held: true where the decoder's level is not the
  // halving of a larger one (a store that says so for any r keeps its
  // file once level 0 is made).
  virtual bool ReadsLevelWhateverIsHeld(int32_t) { return false; }
  // Whether the file is there to read levels from.
  virtual bool HoldsFile() { return bool(Source); }
  // The part (within the file's picture at reduction r, not empty) read
  // from the file, in DecodeFileLevel(r)'s format with its pixels; null
  // where this format cannot read parts at r (the caller cuts the part
  // from the level). FilePartCost: the bytes the read holds while it runs,
  // the part with the decoder's working memory (0 where it reads none).
  virtual TRef<TBitmap> DecodeFilePart(int32_t, const TRect&) { return nullptr; }
  virtual int64_t FilePartCost(int32_t, const TRect&) { return 0; }
  // An approximate picture of the file's picture at reduction r or a larger
  // one (its reduction in `early`), for DecodeEarlyLevel; null where the
  // format has none for r. FileEarlyCost: what its read holds while it
  // runs, the picture with it (0 where it reads none).
  virtual TRef<TBitmap> DecodeFileEarly(int32_t, int32_t&) { return nullptr; }
  virtual int64_t FileEarlyCost(int32_t) { return 0; }
  // The largest reduction the decoder reads at: a larger one is halved
  // from it.
  virtual int32_t LargestFileReduction() { return 30; }

 private:
  TRef<TBitmap> ReadFileLevel(int32_t r, bool& owned);
  TRect ClipToLevel(int32_t level, const TRect& part) const;
  // Whether a level, or a part of it, that the store neither has nor halves
  // is read from the file for a caller that keeps it (the make lock held).
  bool ReadsUnkeptFromFile(int32_t level);
};

// What a store holds while it keeps a file: the stream itself when the
// loader may keep it and it is memory already, else a copy of its bytes
// from the position on. Null when the bytes cannot all be read.
TRef<TStream> HoldPictureSource(TStream* stream, bool freeStream);
// The stream itself when the loader may keep it, it starts at the
// picture, and its bytes are read from a file on disk (directly or through
// a window): a store that reads its levels from it holds no copy. Null
// otherwise.
TRef<TStream> KeepPictureFile(TStream* stream, bool freeStream);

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
