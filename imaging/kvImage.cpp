/*
 * Implements the loader registry, the per-picture level cache of TBitmapStore, the TImage handle
 * and the choice of a level for a drawn size. A load takes the extension of the name, asks the
 * matching loaders in registration order, charges the picture budget for a store that took
 * nothing, and wraps the store in a TImage. A store finds a made level under LevelLock alone and
 * makes a missing one under MakeLock, looking again once it holds it. Item 0 of a level comes from
 * CreateMipLevel, and each further format or class is a conversion of it appended to the level.
 */
#include "imaging/kvImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/kvCaseFolding.h"
#include "imaging/PictureCost.h"

const TLoadParams DefaultLoadParams{};
TImageFromBitmapFunc ImageFromBitmapHook = nullptr;
TDecodeHook Rotate90LeftHook = nullptr;
TDecodeHook Rotate90RightHook = nullptr;
TDecodeHook Rotate180Hook = nullptr;
TTextPictureRenderer RenderTextPicture = nullptr;
TUndecodablePictureFunc UndecodablePicture = nullptr;

namespace {

const char* const KvImageUnit = "kvImage";

// A function-local static, so the registry exists before the first registration wherever that runs
// from.
std::vector<TImageLoader>& Registry() {
  static std::vector<TImageLoader> loaders;
  return loaders;
}
}  // namespace

// --- TBitmapStore ---------------------------------------------------------

void TBitmapStore::Create() {
  TRefObject::Create();
  TagLock = New<TCriticalSection>();
  LevelLock = New<TCriticalSection>();
  MakeLock = New<TCriticalSection>();
}

void TBitmapStore::Dispose() {
  // Levels go before Charge is released, so the budget is given back only once the bitmaps are
  // dropped.
  Levels.clear();
  Charge.Release();
  TagLock.reset();
  LevelLock.reset();
  MakeLock.reset();
  // The list holds one reference per tag, taken in AddTag; the items are freed before the list
  // itself.
  if (Tags) FreeListItems(Tags);
  Tags.reset();
  ColorProfile.reset();
  TRefObject::Dispose();
}

TBitmap* TBitmapStore::MatchMipBitmap(TBitmap* bitmap, TBitmapClass cls, TPixelFormat* format) {
  if (format && bitmap->PixelFormat != format) return nullptr;
  if (cls && !bitmap->IsInstanceOf(cls)) return nullptr;
  return bitmap;
}

bool TBitmapStore::HasLevel(int32_t level) const {
  TLockGuard guard(*LevelLock);
  // Negative or never-sized levels count as not made.
  return level >= 0 && size_t(level) < Levels.size() && !Levels[size_t(level)].Bitmaps.empty();
}

TBitmap* TBitmapStore::FindMipBitmap(int32_t level, TPixelFormat* format, TBitmapClass cls, TRef<TBitmap>& base) {
  TLockGuard guard(*LevelLock);
  if (size_t(level) >= Levels.size()) {
    // Grows to at least 4 and then by doubling until the level fits: with no levels yet, level 9
    // gives 4, 8, 16, so 16 entries.
    size_t size = std::max<size_t>(Levels.size(), 4);
    while (size <= size_t(level)) size *= 2;
    Levels.resize(size);
  }
  for (const TRef<TBitmap>& bitmap : Levels[size_t(level)].Bitmaps) {
    if (TBitmap* match = MatchMipBitmap(bitmap.get(), cls, format)) return match;
  }
  // A level with no bitmap leaves base null, which tells MakeMipLevel to create item 0.
  base = Levels[size_t(level)].Bitmaps.empty() ? nullptr : Levels[size_t(level)].Bitmaps[0];
  return nullptr;
}

TBitmap* TBitmapStore::GetMipLevel(int32_t level, TPixelFormat* format, TBitmapClass cls) {
  bool busy = false;
  return MakeMipLevel(level, format, cls, true, busy);
}

TBitmap* TBitmapStore::GetMipLevelUnlessBusy(int32_t level, TPixelFormat* format, TBitmapClass cls, bool& busy) {
  return MakeMipLevel(level, format, cls, false, busy);
}

TBitmap* TBitmapStore::MakeMipLevel(int32_t level, TPixelFormat* format, TBitmapClass cls, bool wait, bool& busy) {
  busy = false;
  TMipLevelResult result;
  if (level < 0) {
    // The store's own check names the fault.
    TLockGuard making(*MakeLock);
    CreateMipLevel(result, level, format, cls);
    AssertFailure(u"Incorrect MipLevelIndex", KvImageUnit, 333);
  }
  TRef<TBitmap> base;
  // The fast path takes only LevelLock, so a level already made is found while another thread
  // holds MakeLock.
  if (TBitmap* found = FindMipBitmap(level, format, cls, base)) return found;
  // Decodes and conversions run under the make lock alone: a lookup of a
  // level made never waits for them.
  if (wait) {
    MakeLock->Enter();
  } else if (!MakeLock->TryEnter()) {
    busy = true;
    return nullptr;
  }
  // Adopts the lock taken just above, so every return or exception below releases it.
  TLockGuard making(*MakeLock, std::adopt_lock);
  // Another thread may have made it meanwhile: take its result.
  if (TBitmap* found = FindMipBitmap(level, format, cls, base)) return found;

  if (!base) {
    // CreateMipLevel runs outside LevelLock: lookups by other threads go on while it decodes.
    CreateMipLevel(result, level, format, cls);
    if (!result.Bitmap) {
      AssertFailure(u"\"" + AsciiToUnicode(ClassName()) + u".GetMipLevel(" + IntToStr(level) + u")\" Not Assigned",
                    KvImageUnit, 330);
    }
    Assert(result.Level == level, u"Incorrect MipLevelIndex", KvImageUnit, 333);
    base = result.Bitmap;
    {
      TLockGuard guard(*LevelLock);
      TMipLevel& entry = Levels[size_t(level)];
      // Records whether item 0 belongs to the store: 0 when the store made it, 1 when it only
      // references someone else's bitmap.
      entry.FirstOwned = result.Owned ? 0 : 1;
      entry.Bitmaps.reserve(4);
      entry.Bitmaps.push_back(result.Bitmap);
    }
    // When the fresh item 0 already has the wanted format and class, no conversion is stored.
    if (TBitmap* match = MatchMipBitmap(base.get(), cls, format)) return match;
  }

  // With no format asked, the conversion keeps the base's format and changes only the class.
  if (!format) format = base->PixelFormat;
  Assert(format != nullptr, u"kvBitmap.DefBitmapClass Not Assigned", KvImageUnit, 342);
  TRef<TBitmap> converted = base->ConvertTo(format, cls, Progress);
  Assert(bool(converted), u"Invalid Combination Of Bitmap Parameters", KvImageUnit, 346);
  // Conversions are published under LevelLock, so lookups never see the vector while it is
  // resized.
  TLockGuard guard(*LevelLock);
  Levels[size_t(level)].Bitmaps.push_back(converted);
  return converted.get();
}

TBitmapStore::TTagsLock::TTagsLock(TBitmapStore& store, bool createIfMissing) : Guard(*store.TagLock) {
  if (!store.Tags && createIfMissing) store.Tags = New<TList>();
  List = store.Tags.get();
}

void TBitmapStore::AddTag(TRefObject* tag) {
  TTagsLock lock(*this, true);
  lock.Tags()->Add(tag);
  TRefObject::AddRef(tag);
}

TRect AlphaInkBounds(TBitmap* bitmap) {
  if (!bitmap) return {};
  const TRect whole{0, 0, bitmap->Width, bitmap->Height};
  if (bitmap->PixelFormat != PixelFormatA8R8G8B8 || bitmap->Width < 1) return whole;
  TRect ink{bitmap->Width, bitmap->Height, 0, 0};
  std::vector<TFColorA> row(size_t(bitmap->Width));
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    bitmap->GetPixels32(row, 0, 0, y, bitmap->Width);
    int32_t left = 0, right = bitmap->Width;
    while (left < right && row[size_t(left)].A == 0) ++left;
    if (left == right) continue;
    while (row[size_t(right - 1)].A == 0) --right;
    // Rows come top down, so the bottom is always this row plus one. For a 10×10 picture with ink
    // only in rows 2 and 5, columns 3 to 6, the result is {3, 2, 7, 6}.
    ink = {std::min(ink.Left, left), std::min(ink.Top, y), std::max(ink.Right, right), y + 1};
  }
  // The start value has Right 0 and Left as the width, so a picture without ink gives an empty
  // rectangle.
  return ink.Right > ink.Left ? ink : TRect{};
}

void TagInkBounds(TBitmapStore* store, TBitmap* level) {
  // Returns early when a TInkBounds tag exists, so a store is scanned at most once.
  if (!store || !level || TBitmapStore::FindTag<TInkBounds>(store)) return;
  store->AddTag(New<TInkBounds>(AlphaInkBounds(level)).get());
}

// --- TImage ---------------------------------------------------------------

void TImage::Create(TBitmapStore* store) {
  TRefObject::Create();
  Assert(store != nullptr, u"", KvImageUnit, 412);
  Store = TRef<TBitmapStore>::Share(store);
  // A copy taken at creation; later changes to the store's Info do not reach the image.
  Info = store->Info;
}

// The clone shares the store and its levels but starts with no tags of its own.
TRef<TImage> TImage::Clone() { return New<TImage>(Store.get()); }

TList* TImage::GetTags() {
  if (!Tags) Tags = New<TList>();
  return Tags.get();
}

void TImage::Dispose() {
  Store.reset();
  if (Tags) FreeListItems(Tags);
  Tags.reset();
  TRefObject::Dispose();
}

// --- The registry ---------------------------------------------------------

UnicodeString NormalizeLoaderKey(UnicodeStringView key) {
  size_t at = 0;
  while (at < key.size() && key[at] < 33) ++at;
  // For example, "  *.jpg" and "jpg" both become ".jpg", and an empty key becomes ".".
  if (at < key.size() && key[at] == u'*') ++at;
  UnicodeString rest(key.substr(at));
  if (rest.empty() || rest[0] != u'.') rest.insert(rest.begin(), u'.');
  return rest;
}

void RegisterImageLoader(TImageLoaderFunc loader, std::initializer_list<UnicodeStringView> keys) {
  std::vector<TImageLoader>& registry = Registry();
  // Reserves room for 8 loaders on the first registration, including the first one after
  // DoneKvImage has given the memory back.
  if (registry.capacity() == 0) registry.reserve(8);
  TImageLoader entry{loader, {}};
  for (UnicodeStringView key : keys) entry.Keys.push_back(NormalizeLoaderKey(key));
  registry.push_back(std::move(entry));
}

const std::vector<TImageLoader>& ImageLoaders() { return Registry(); }

UnicodeString LoaderKeyOfName(const UnicodeString& name) {
  // "dir.x\\photo" finds the backslash and gives no key; "photo.JPEG" gives ".JPEG".
  size_t at = name.find_last_of(u".\\:");
  if (at == UnicodeString::npos || name[at] != u'.') return UnicodeString();
  return name.substr(at);
}

bool StreamStartsWithPng(TStream* stream) {
  uint8_t head[8];
  int32_t read = stream->ReadData(head, 0, 8);
  if (read > 0) stream->SetPosition(stream->GetPosition() - read);
  return read == 8 && std::memcmp(head, PngSignature, 8) == 0;
}

TRef<TBitmapStore> LoadBitmapStore(TStream* stream, const UnicodeString& name, bool freeStream,
                                   const TLoadParams& params) {
  UnicodeString key = LoaderKeyOfName(name);
  // A PNG named ".bmp" is given to the loaders registered for ".png" instead.
  if (key == u".bmp" && StreamStartsWithPng(stream)) key = u".png";
  // Keeps a reference to the stream for the whole loop, whatever a loader does with it.
  TRef<TStream> hold = TRef<TStream>::Share(stream);
  for (const TImageLoader& entry : Registry()) {
    // The comparison is case-insensitive, and a name without an extension lets every loader try.
    bool wanted = key.empty() || std::any_of(entry.Keys.begin(), entry.Keys.end(),
                                             [&](const UnicodeString& k) { return SameText(k, key); });
    if (!wanted) continue;
    if (TRef<TBitmapStore> store = entry.Loader(stream, name, freeStream, params)) {
      // The format loaders charge before they decode; one that did not
      // (a picture made from another file's data) still counts, and goes
      // when it does not fit.
      if (store->Charge.GetBytes() == 0 && !store->ChargesByLevel) {
        // Negative sizes count as 0, and the charge is figured at 4 bytes per pixel.
        const int64_t width = std::max(store->Info.Size.X, 0), height = std::max(store->Info.Size.Y, 0);
        store->Charge = TakePictureBytes(StoredPictureCost(width, height, 4, 0, 0));
        // A picture with pixels that the budget refused is dropped and logged; one with no area
        // passes with a zero charge.
        if (width * height > 0 && store->Charge.GetBytes() == 0) {
          LogPictureOverBudget(name, store->Info.Size.X, store->Info.Size.Y);
          return nullptr;
        }
      }
      return store;
    }
  }
  return nullptr;
}

TRef<TImage> LoadImageFromStreamEx(TStream* stream, const UnicodeString& name, bool freeStream) {
  TRef<TBitmapStore> store = LoadBitmapStore(stream, name, freeStream, DefaultLoadParams);
  if (!store) return nullptr;
  return New<TImage>(store.get());
}

TRef<TImage> LoadImageFromStream(TStream* stream, const UnicodeString& name) {
  return LoadImageFromStreamEx(stream, name, false);
}

TRef<TImage> LoadImageFromFile(const UnicodeString& fileName) {
  try {
    TRef<TStream> stream = ReadFileHook(fileName);
    if (!stream) return nullptr;
    // freeStream is true because this function drops its own reference to the stream on return.
    return LoadImageFromStreamEx(stream.get(), fileName, true);
  } catch (...) {
    return nullptr;
  }
}

TRef<TImage> LoadImageFromBytes(const AnsiString& bytes, const UnicodeString& name) {
  try {
    TRef<TStringStream> stream = New<TStringStream>(bytes);
    return LoadImageFromStreamEx(stream.get(), name, true);
  } catch (...) {
    return nullptr;
  }
}

TRef<TImage> ImageFromBitmap(TBitmap* bitmap, bool owns, const UnicodeString& name) {
  if (!ImageFromBitmapHook) return nullptr;
  return ImageFromBitmapHook(bitmap, owns, name);
}

int32_t MipLevelForSize(TPoint size, int32_t minWidth, int32_t minHeight) {
  Assert(minWidth >= 1 && minHeight >= 1, u"", KvImageUnit, 520);
  int32_t level = -1;
  int32_t w = size.X, h = size.Y;
  while (minWidth < w && minHeight < h) {
    // Rounds up, as halving an odd side does: 5 becomes 3.
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    ++level;
  }
  // For 1000×800 at 300×300, the loop halves to 500×400 (level 0) and then to 250×200 (level 1),
  // then stops; level 1, which is 500×400, is returned. Asking for 500×400 stops after one halving
  // and gives level 0.
  return std::max(level, 0);
}

int32_t MipLevelForSize(TPoint size, double width, double height) {
  // A side larger than a fraction is larger than its whole pixels; one
  // drawn at no pixels at all (or none known) asks the smallest level.
  auto pixels = [](double length) { return length >= 2 ? int32_t(std::min(std::floor(length), 2147483647.0)) : 1; };
  return MipLevelForSize(size, pixels(width), pixels(height));
}

void DoneKvImage() {
  Registry().clear();
  // Frees the capacity so that no memory of the registry stays after the unit ends.
  Registry().shrink_to_fit();
}
