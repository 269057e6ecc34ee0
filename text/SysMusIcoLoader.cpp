/*
 * Serves icons for music files: a built-in PNG with the file's extension written in grey bold text
 * near its bottom. `LoadMusicIcon`, registered for six extensions, shares one store per lowercased
 * loader key. `KeyMap` maps each key to a slot in `Stores`, both kept under `UnitLock`, and a
 * store clears its own slot when disposed. A store composes its picture on the first decode of
 * level 0 and keeps it. `InitSysMusIcoLoader` creates the lock and must run before any load, and
 * `DoneSysMusIcoLoader` drops the base image and both tables.
 */
#include "text/SysMusIcoLoader.h"

#include <map>
#include <vector>

#include "core/SysLock.h"
#include "core/sxExceptions.h"
#include "core/sxStringUtils.h"
#include "imaging/SysPixelFormat.h"
#include "text/kvTextProducer2.h"

// The built-in picture, drawn at build time.
extern const uint8_t MusicIconPng[];
extern const size_t MusicIconPngSize;

namespace {
constexpr const char* SysMusIcoLoaderUnit = "SysMusIcoLoader";
constexpr int32_t IconSize = 256;
// The text's bottom edge lies this far above the bottom of the picture.
constexpr int32_t TextBottomMargin = 21;
constexpr double TextLineHeight = 50;

TLock UnitLock;
TRef<TImage> BaseImage;
std::map<UnicodeString, int32_t> KeyMap;
// Not owned: a slot is nil once its store is gone.
std::vector<TMusIcoStore*> Stores;

void RequireBaseImage(bool present) {
  Assert(present, u"The PNG loader unit must be built into the program for the music-file icons", SysMusIcoLoaderUnit, 97);
}

TDirectBitmap* Level0Direct(TImage* image) {
  // Level 0 is requested as an A8R8G8B8 direct bitmap; the cast yields null if the store returns
  // another kind.
  TBitmap* level = image->Store->GetMipLevel(0, PixelFormatA8R8G8B8, &TDirectBitmap::Class);
  return dynamic_cast<TDirectBitmap*>(level);
}
}  // namespace

void BlendBitmapAt(TDirectBitmap* dest, TDirectBitmap* src, int32_t x, int32_t y) {
  if (!dest || !src) return;
  // Negative offsets are moved to 0 rather than cropped. Rows and columns stop at the
  // destination's edge: a 100-wide source at x = 200 on a 256-wide canvas blends 56 columns.
  x = std::max(x, 0);
  y = std::max(y, 0);
  int32_t rows = std::min(src->Height, dest->Height - y);
  int32_t columns = std::min(src->Width, dest->Width - x);
  for (int32_t i = 0; i < rows; ++i) {
    const TFColorA* from = src->Rows32(i);
    TFColorA* to = dest->Rows32(y + i) + x;
    for (int32_t j = 0; j < columns; ++j) BlendPixelOver(to[j], FColorAToARGB(from[j]));
  }
}

TRef<TImage> RenderIconText(const UnicodeString& text) {
  TFontParams font = DefaultVectorTextFont;
  font.Style = fsBold;
  TRef<TStringList> lines = New<TStringList>();
  lines->Add(text);
  TRef<TTextProducer> producer = New<TTextProducer>();
  TRef<TSimpleVectorText> vectorText = CreateVectorText(font, lines.get());
  producer->SetVectorText(vectorText.get(), true);
  // Measured at scale 1, so that the height gives the scale for the wanted line height.
  TFloatPoint size = GetVectorTextSize(vectorText.get(), 1.0, 0);
  // A text that could not be laid out has no lines (and no height).
  if (size.Y <= 0 || vectorText->LineCount == 0) return nullptr;
  constexpr TARGB Grey = MakeARGB(98, 98, 98, 255);
  // Scaled so the line is `TextLineHeight` high: a measured height of 25 gives 2. The background
  // is the same grey with its top byte, the alpha of an ARGB value, cleared.
  return producer->Render(Grey, Grey & 0x00FFFFFF, TextLineHeight / size.Y);
}

// TMusIcoStore

void TMusIcoStore::DecodeLevel(TMipLevelResult& result, int32_t level) {
  result = TMipLevelResult();
  // Only level 0 has a picture; other levels return an empty result.
  if (level != 0) return;
  if (!Composed) {
    RequireBaseImage(bool(Image));
    TDirectBitmap* base = Level0Direct(Image.get());
    RequireBaseImage(base != nullptr);
    TRef<TDirectBitmap> canvas = New<TDirectBitmap>(base->Width, base->Height, PixelFormatA8R8G8B8);
    canvas->CopyFrom(base);
    UnicodeString extension = LowerCase(LoaderKeyOfName(Info.Name));
    // The key's first character is dropped, so a key of `.mp3` would print as `mp3`.
    if (!extension.empty()) extension.erase(0, 1);
    if (TRef<TImage> textImage = RenderIconText(extension)) {
      if (TDirectBitmap* textBitmap = Level0Direct(textImage.get()))
        BlendBitmapAt(canvas.get(), textBitmap, (canvas->Width - textBitmap->Width) / 2,
                      canvas->Height - textBitmap->Height - TextBottomMargin);
    }
    Composed = New<TSysDirectWrapper>(canvas.get(), true);
  }
  result.Bitmap = Composed;
  // The store keeps `Composed`, so the result does not own the bitmap and later decodes return the
  // same one.
  result.Owned = false;
  result.Level = level;
}

void TMusIcoStore::Dispose() {
  {
    TLockGuard guard(UnitLock);
    // A load that found this store going has put a new one in the slot.
    if (Index >= 0 && size_t(Index) < Stores.size() && Stores[size_t(Index)] == this) Stores[size_t(Index)] = nullptr;
  }
  Image.reset();
  Composed.reset();
  TSysBitmapStore::Dispose();
}

TRef<TBitmapStore> LoadMusicIcon(TStream*, const UnicodeString& name, bool, const TLoadParams& params) {
  TLockGuard guard(UnitLock);
  if (!BaseImage) {
    BaseImage = LoadImageFromBytes(AnsiString(reinterpret_cast<const char*>(MusicIconPng), MusicIconPngSize), u".png");
    RequireBaseImage(bool(BaseImage));
  }
  UnicodeString key = LowerCase(LoaderKeyOfName(name));
  int32_t slot;
  auto found = KeyMap.find(key);
  if (found == KeyMap.end()) {
    slot = int32_t(Stores.size());
    Stores.push_back(nullptr);
    KeyMap.emplace(key, slot);
  } else {
    slot = found->second;
  }
  // A key seen before maps to its old slot, so every name with that key shares one store.
  TMusIcoStore* existing = Stores[size_t(slot)];
  // A store whose last release is under way on another thread is not
  // taken back; a new one replaces it in the slot.
  if (existing && existing->TryAddRef()) return TRef<TMusIcoStore>::Adopt(existing);
  TRef<TMusIcoStore> store = New<TMusIcoStore>(name, TPoint{IconSize, IconSize}, PixelFormatA8R8G8B8, params);
  store->Index = slot;
  // Each store gets its own copy of the base picture to compose on.
  store->Image = BaseImage->Clone();
  Stores[size_t(slot)] = store.get();
  return store;
}

void InitSysMusIcoLoader() {
  CreateLock(UnitLock);
  RegisterImageLoader(&LoadMusicIcon, {u"mp3", u"wma", u"ogg", u"wav", u"m4a", u"flac"});
}

void DoneSysMusIcoLoader() {
  if (!BaseImage) return;
  // Declared before the guard, so the image is destroyed after the guard has unlocked.
  TRef<TImage> base;  // freed outside the lock
  TLockGuard guard(UnitLock);
  // Clearing does not free the stores, which are not owned; a later `Dispose` finds its index out
  // of range and skips the slot.
  Stores.clear();
  KeyMap.clear();
  base = std::move(BaseImage);
}
