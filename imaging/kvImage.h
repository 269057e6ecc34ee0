// The image-loader registry and bitmap stores.
//
// Every picture is loaded through one registry of loaders, each registered
// for file-name extensions. A loader turns a stream into a TBitmapStore: the
// cache of one picture's levels (level 0 full size, level k halved k times),
// each level kept in every pixel format and bitmap class asked for. TImage
// is the handle the rest of the program keeps; it shares its store.
//
// A loader that does not recognise its input returns null and leaves the
// stream where it found it, so that the next loader starts at the same place.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "core/kvLists.h"
#include "core/kvStream.h"
#include "core/sxThreads2.h"
#include "imaging/kvBitmap.h"
#include "imaging/PictureBudget.h"
#include "imaging/kvColorProfile.h"

class TBitmapStore;

// Name, size (X width, Y height) and natural pixel format of a picture.
struct TImageParams {
  UnicodeString Name;
  TPoint Size;
  TPixelFormat* PixelFormat = nullptr;
};

// A level made by a store. Owned: the store made the bitmap for itself;
// otherwise it belongs to someone else (the store keeps a reference while
// it shows it).
struct TMipLevelResult {
  TRef<TBitmap> Bitmap;
  bool Owned = false;
  int32_t Level = 0;
};

// A procedure run on a freshly decoded level; it may replace the bitmap.
using TDecodeHook = void (*)(TBitmapStore* store, TMipLevelResult& result);
// Called when a store is made: may change the picture's information (swap
// width and height) and answers the decode hook to use, or null.
using TOpenHook = TDecodeHook (*)(void* data, TImageParams& info);

struct TLoadParams {
  TOpenHook OpenHook = nullptr;
  void* Data = nullptr;
};

// The default parameters: no hook.
extern const TLoadParams DefaultLoadParams;

// A loader: a new store for the stream, or null (the stream where it was).
// With freeStream the caller will not use the stream again, so the loader
// may keep it (taking its own reference) instead of copying what it needs.
using TImageLoaderFunc = TRef<TBitmapStore> (*)(TStream* stream, const UnicodeString& name, bool freeStream,
                                               const TLoadParams& params);

struct TImageLoader {
  TImageLoaderFunc Loader = nullptr;
  std::vector<UnicodeString> Keys;  // normalised
};

// One level of a store: item 0 is the bitmap made for the level (decoded or
// halved), further items its conversions.
struct TMipLevel {
  std::vector<TRef<TBitmap>> Bitmaps;
  int32_t FirstOwned = 0;  // 1 when item 0 is not the store's own
};

class TBitmapStore : public TRefObject {
 public:
  void Create();

  // The bitmap of level in format (null: any) and class (null: any), made on
  // first request. The store keeps it: it stays valid while the store lives.
  // A level made is found at once, whatever another thread decodes; one to
  // make waits while another thread makes a level of the store (or reads
  // its file), then takes that thread's result where it was the same.
  TBitmap* GetMipLevel(int32_t level, TPixelFormat* format, TBitmapClass cls);
  // The same, but where the level has to be made (or converted) while
  // another thread makes a level of the store or reads its file (a decode
  // may take seconds): null at once with busy set. The drawing thread asks
  // so; a level already made is found whatever else runs.
  TBitmap* GetMipLevelUnlessBusy(int32_t level, TPixelFormat* format, TBitmapClass cls, bool& busy);

  // Holds the store's tag lock for its scope (left by an exception too) and
  // gives the tag list, made when asked and missing (may be null otherwise).
  class TTagsLock {
   public:
    TTagsLock(TBitmapStore& store, bool createIfMissing);
    TList* Tags() const { return List; }

   private:
    TLockGuard<TCriticalSection> Guard;
    TList* List;
  };
  // Appends under the lock; the list holds a reference.
  void AddTag(TRefObject* tag);
  // The first tag that is a T (or a descendant); null for a null store.
  template <class T>
  static T* FindTag(TBitmapStore* store);

  // Makes a missing level's item 0.
  virtual void CreateMipLevel(TMipLevelResult& result, int32_t level, TPixelFormat* format, TBitmapClass cls) = 0;
  // bitmap when it is of format and cls (either null: any), else null.
  virtual TBitmap* MatchMipBitmap(TBitmap* bitmap, TBitmapClass cls, TPixelFormat* format);

  TImageParams Info;
  // What the picture holds decoded, taken from the decoded pictures'
  // budget by its loader (or as its levels are made); given back when the
  // store goes.
  TPictureBudget::TCharge Charge;
  // The store charges each level as it makes it: its loader takes nothing
  // for the pixels at load.
  bool ChargesByLevel = false;
  // The picture's embedded profile, or null.
  TRef<TColorProfile> ColorProfile;
  // Given to every bitmap the store makes or converts.
  TProgressEvent Progress;

 protected:
  void Dispose() override;
  // Whether the level is made already.
  bool HasLevel(int32_t level) const;
  // The lock a level's making holds (its decode, halving or conversion),
  // for a store that reads its file beside it: one at a time per store.
  TCriticalSection& GetMakeLock() { return *MakeLock; }

 private:
  TBitmap* MakeMipLevel(int32_t level, TPixelFormat* format, TBitmapClass cls, bool wait, bool& busy);
  // The level's bitmap in format and cls, looked up under the level lock;
  // else null, with base the level's first bitmap when it is made.
  TBitmap* FindMipBitmap(int32_t level, TPixelFormat* format, TBitmapClass cls, TRef<TBitmap>& base);

  TRef<TCriticalSection> TagLock;
  // Covers looking levels up and publishing them, never their making: the
  // drawing thread takes it, and a decode may take seconds.
  TRef<TCriticalSection> LevelLock;
  // Held while a level is made; taken after the level lock is left, never
  // while it is held.
  TRef<TCriticalSection> MakeLock;
  std::vector<TMipLevel> Levels;
  TRef<TList> Tags;
};

template <class T>
T* TBitmapStore::FindTag(TBitmapStore* store) {
  if (!store) return nullptr;
  TTagsLock lock(*store, false);
  TList* tags = lock.Tags();
  int32_t index = 0;
  if (tags && tags->FindInstanceOf<T>(index)) return static_cast<T*>(static_cast<TRefObject*>(tags->GetItem(index)));
  return nullptr;
}

class TImage : public TRefObject {
 public:
  // Holds a reference on store and copies its information.
  void Create(TBitmapStore* store);
  // A new image over the same store: the levels are shared.
  virtual TRef<TImage> Clone();
  TBitmap* GetBitmap() { return Store->GetMipLevel(0, nullptr, nullptr); }
  // The image's own tags (not the store's), made on first request.
  TList* GetTags();

  TRef<TBitmapStore> Store;
  TImageParams Info;

 protected:
  void Dispose() override;

 private:
  TRef<TList> Tags;
};

// The part of a picture with ink: the bounds of the level-0 pixels whose
// alpha is not 0. Makers of pictures with wide transparent margins (texts,
// shadows) tag their store with it, so that drawing can leave out the
// margins, whose blending changes nothing.
class TInkBounds : public TRefObject {
 public:
  void Create(const TRect& rect) {
    TRefObject::Create();
    Rect = rect;
  }
  TRect Rect;
};

// The bounds of the pixels of an "A8R8G8B8" bitmap whose alpha is not 0
// (empty when there are none); the whole bitmap for other formats.
TRect AlphaInkBounds(TBitmap* bitmap);
// Tags store, once, with the ink bounds of level, its level 0.
void TagInkBounds(TBitmapStore* store, TBitmap* level);

// Key of a registration: leading characters up to code 32 and then one "*"
// are dropped; a key that does not start with "." gets one.
UnicodeString NormalizeLoaderKey(UnicodeStringView key);
void RegisterImageLoader(TImageLoaderFunc loader, std::initializer_list<UnicodeStringView> keys);
const std::vector<TImageLoader>& ImageLoaders();

// The extension of the name's last component, dot included; empty without
// one.
UnicodeString LoaderKeyOfName(const UnicodeString& name);
// Reads up to 8 bytes and moves back by the number read; true when they
// were the PNG signature.
bool StreamStartsWithPng(TStream* stream);

// Asks the loaders registered for the name's extension (every loader when
// it has none), in registration order; the first store wins. Loader
// exceptions pass.
TRef<TBitmapStore> LoadBitmapStore(TStream* stream, const UnicodeString& name, bool freeStream,
                                   const TLoadParams& params);
TRef<TImage> LoadImageFromStreamEx(TStream* stream, const UnicodeString& name, bool freeStream);
TRef<TImage> LoadImageFromStream(TStream* stream, const UnicodeString& name);
// These two answer null for anything that fails, exceptions included.
TRef<TImage> LoadImageFromFile(const UnicodeString& fileName);
TRef<TImage> LoadImageFromBytes(const AnsiString& bytes, const UnicodeString& name);

// The image-from-bitmap service and the rotations of a decoded level, set
// by SysImage.
using TImageFromBitmapFunc = TRef<TImage> (*)(TBitmap* bitmap, bool owns, const UnicodeString& name);
extern TImageFromBitmapFunc ImageFromBitmapHook;
extern TDecodeHook Rotate90LeftHook;
extern TDecodeHook Rotate90RightHook;
extern TDecodeHook Rotate180Hook;
// Draws lines of text in the default font, in color on back, at scale: the
// placeholders of missing pictures. Installed by the text subsystem, so that
// the layers between reach text drawing without linking it; null until then.
using TTextPictureRenderer = TRef<TImage> (*)(const std::vector<UnicodeString>& lines, TARGB color, TARGB back,
                                             double scale);
extern TTextPictureRenderer RenderTextPicture;
// The picture shown for a file its loader took but could not decode (the
// load-error placeholder of the name), installed by the show's file access;
// null until then. A store whose decode fails shows it fitted into each of
// its levels.
using TUndecodablePictureFunc = TRef<TImage> (*)(const UnicodeString& name);
extern TUndecodablePictureFunc UndecodablePicture;
// A new image showing bitmap; null for null. With owns the image keeps the
// bitmap alive.
TRef<TImage> ImageFromBitmap(TBitmap* bitmap, bool owns, const UnicodeString& name);

// Releases obj and clears it; true when it was set.
template <class T>
bool ReleaseAndNil(TRef<T>& obj) {
  bool assigned = bool(obj);
  obj.reset();
  return assigned;
}
// ReleaseAndNil on the first count items, count clamped to 0..high + 1;
// the number of items processed.
template <class T>
int32_t ReleaseAndNilArray(TRef<T>* items, int32_t high, int32_t count) {
  count = std::clamp(count, 0, high + 1);
  for (int32_t i = 0; i < count; ++i) ReleaseAndNil(items[i]);
  return count;
}

// The level a picture of size is drawn from at minWidth × minHeight: the
// smallest level still larger on both axes (0 when the picture is not
// larger). A level exactly as large is passed over for the one above it,
// which the drawing filters down: finer detail than the halving keeps.
// Every road that draws a picture smaller than it is (slides, bars,
// backgrounds, the logo, CPU scaling) picks its level here. Both minimums
// must be at least 1.
int32_t MipLevelForSize(TPoint size, int32_t minWidth, int32_t minHeight);
// The same for a size drawn in fractions of a pixel; a side drawn at less
// than a pixel (or at none) counts as one.
int32_t MipLevelForSize(TPoint size, double width, double height);

// Unit end: empties the registry.
void DoneKvImage();
