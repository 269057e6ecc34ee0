/*
 * Resolves icon locations to icon files and images, and keeps the process-wide icon service.
 * OpenIconFile splits a location into a path and a group selector. It then either reads an
 * .ico/.cur file directly or extracts one icon group of a PE file as an in-memory icon file. The
 * system icon library is opened once, held in memory under its own lock, and reused for every
 * location that names it. LoadIconScaled goes through the installed service instead and can resize
 * the result, while DoneKvIconUtils resets the shared library and drops the service.
 */
#include "platform/win/kvIconUtils.h"

#include <mutex>

#include "core/kvCaseFolding.h"
#include "core/kvPathServices.h"
#include "core/kvStream.h"
#include "core/sxFileUtils.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "platform/win/sxScreen.h"

// The base service answers location queries with an empty string or false and image loads with
// null, so callers must treat those as "no icon".
UnicodeString TIconUtils::GetStockIconLocation(int32_t) { return {}; }
UnicodeString TIconUtils::GetPathIconLocation(const UnicodeString& path) { return GetExtensionIconLocation(path); }
// The icon's name is discarded; the result is that of GetFolderIconAndName.
bool TIconUtils::GetFolderIconLocation(const UnicodeString& folder, UnicodeString& location) {
  UnicodeString name;
  return GetFolderIconAndName(folder, location, name);
}
// Both outputs are cleared even though nothing is found, so a caller never sees stale values.
bool TIconUtils::GetFolderIconAndName(const UnicodeString&, UnicodeString& location, UnicodeString& name) {
  location.clear();
  name.clear();
  return false;
}
UnicodeString TIconUtils::GetExtensionIconLocation(const UnicodeString&) { return {}; }
TRef<TImage> TIconUtils::LoadIconImage(const UnicodeString&, int32_t, int32_t) { return nullptr; }

namespace {

// Guards the Service() slot; both are function-local statics built on first call, so they exist
// before any use.
std::mutex& ServiceLock() {
  static std::mutex lock;
  return lock;
}
TRef<TIconUtils>& Service() {
  static TRef<TIconUtils> service;
  return service;
}

// The system icon library, read once and shared.
struct TSharedLibrary {
  // Held across opening and group extraction, so only one thread reads the shared in-memory copy
  // at a time.
  std::mutex Lock;
  // Set on the first open attempt, whether it succeeds or not, so a failed open is not retried
  // until DoneKvIconUtils clears it.
  bool Tried = false;
  bool Substitute = false;  // shell32.dll read in place of imageres.dll
  UnicodeString ExpandedPath;
  bool PathKnown = false;
  TRef<TStream> FileStream;
  // The whole library loaded into memory; group extraction reads from this, not from FileStream.
  TRef<TMemoryStream> Copy;
  TRef<TPEResourceList> List;
};
TSharedLibrary& Shared() {
  static TSharedLibrary library;
  return library;
}

// Expands ImageresPath once and caches it; both callers hold library.Lock.
const UnicodeString& ExpandedImageresPath(TSharedLibrary& library) {
  if (!library.PathKnown) {
    library.ExpandedPath = ExpandPath(ImageresPath);
    library.PathKnown = true;
  }
  return library.ExpandedPath;
}

// Opens the library on first use; false (now and later) when nothing opens.
bool OpenSharedLibrary(TSharedLibrary& library) {
  // Later calls report the first outcome: true only when a resource list was loaded.
  if (library.Tried) return library.List != nullptr;
  library.Tried = true;
  // Tried in order: the Sysnative path (only when the file exists there), the system32
  // imageres.dll, then shell32.dll.
  UnicodeString candidates[3] = {ExpandPath(u"%SystemRoot%\\Sysnative\\imageres.dll"), ExpandedImageresPath(library),
                                 ExpandPath(Shell32Path)};
  // Stops at the first candidate ReadFileHook opens; Substitute ends true only when shell32.dll
  // was the one read.
  for (int32_t i = 0; i < 3 && !library.FileStream; ++i) {
    if (i == 0 && !FileExists(candidates[0])) continue;
    library.FileStream = ReadFileHook(candidates[i]);
    library.Substitute = i == 2;
  }
  if (!library.FileStream) return false;
  try {
    // A failed Load leaves Copy and List null, so the library stays closed from then on.
    TRef<TMemoryStream> copy = New<TMemoryStream>();
    copy->LoadFromStream(library.FileStream.get());
    TRef<TPEResourceList> list = New<TPEResourceList>();
    if (!list->Load(copy.get())) return false;
    library.Copy = copy;
    library.List = list;
  } catch (const EStreamError&) {
    return false;
  }
  return true;
}

bool IsDecimal(const UnicodeString& text) {
  // At most 9 digits keeps DecimalValue within int32_t, because 999999999 is below 2^31.
  if (text.empty() || text.size() > 9) return false;
  for (char16_t c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}
int32_t DecimalValue(const UnicodeString& text) {
  int32_t value = 0;
  // For example, "042" accumulates 0, 4, 42; callers check IsDecimal first.
  for (char16_t c : text) value = value * 10 + (c - u'0');
  return value;
}

// Finds the group either by resource name or as the index-th group, counting only RT_GROUP_ICON
// items in list order, so index 2 takes the third group even when other resource types lie
// between. It writes that group as an .ico image into memory and wraps it, giving null when no
// group matches or writing fails.
TRef<TIcoFile> IcoOfGroup(TStream* pe, TPEResourceList* list, bool byName, const UnicodeString& name, int32_t index,
                          const UnicodeString& location) {
  TPEResourceItem* group = nullptr;
  int32_t seen = 0;
  for (const TRef<TPEResourceItem>& item : list->Items) {
    if (item->TypeName != RT_GROUP_ICON_NAME) continue;
    if (byName ? item->ResName == name : seen == index) {
      group = item.get();
      break;
    }
    ++seen;
  }
  if (!group) return nullptr;
  TRef<TMemoryStream> ico = New<TMemoryStream>();
  if (!WriteIconFileFromGroup(pe, ico.get(), group)) return nullptr;
  // Rewound so TIcoFile reads the new icon file from its start.
  ico->SetPosition(0);
  return New<TIcoFile>(ico.get(), true, location);
}

}  // namespace

TIconUtils* GetIconUtils() {
  std::lock_guard<std::mutex> guard(ServiceLock());
  if (!Service()) Service() = New<TIconUtils>();
  return Service().get();
}

void SetIconUtils(TIconUtils* utils) {
  // The previous service is moved out under the lock but released only when old leaves scope after
  // the lock is dropped, so a disposal that calls GetIconUtils or SetIconUtils does not lock the
  // non-recursive mutex twice.
  TRef<TIconUtils> old;
  {
    std::lock_guard<std::mutex> guard(ServiceLock());
    old = std::move(Service());
    Service() = TRef<TIconUtils>::Share(utils);
  }
}

TRef<TImage> LoadIconScaled(const UnicodeString& location, bool exact, int32_t width, int32_t height) {
  // For example, at 144 pixels per inch the default width is 32 * 144 / 96 = 48, and the height
  // then also 48.
  if (width <= 0) width = 32 * GetScreen()->GetPixelsPerInch().X / 96;
  if (height <= 0) height = width;
  TRef<TImage> image = GetIconUtils()->LoadIconImage(location, width, height);
  if (!image || !exact) return image;
  TBitmap* bitmap = image->GetBitmap();
  if (!bitmap || (bitmap->Width == width && bitmap->Height == height)) return image;
  // Converted to 32-bit ARGB before the bilinear resize; a failed conversion or resize gives null,
  // not the unresized image.
  TRef<TBitmap> source = bitmap->ConvertTo(PixelFormatA8R8G8B8, &TSysBitmap::Class);
  if (!source) return nullptr;
  TRef<TSysBitmap> resized = NewSysBitmap(width, height, PixelFormatA8R8G8B8);
  if (!resized || !BilinearResize(resized.get(), source.get())) return nullptr;
  return ImageFromBitmap(resized.get(), true, location);
}

// Never resizes, so the recorded size is the requested one when given and can differ from the
// bitmap's.
TIconImageRec LoadIconAtSize(const UnicodeString& location, int32_t width, int32_t height) {
  TIconImageRec rec;
  rec.Image = LoadIconScaled(location, false, width, height);
  if (!rec.Image) return rec;
  TBitmap* bitmap = rec.Image->GetBitmap();
  rec.Width = width > 0 ? width : (bitmap ? bitmap->Width : 0);
  rec.Height = height > 0 ? height : (bitmap ? bitmap->Height : 0);
  return rec;
}

TRef<TIcoFile> OpenIconFile(const UnicodeString& location) {
  // The last comma splits, so "C:\a,b\lib.dll,3" yields path "C:\a,b\lib.dll" and selector "3".
  size_t comma = location.rfind(u',');
  UnicodeString path = comma == UnicodeString::npos ? location : location.substr(0, comma);
  bool byName = true;
  UnicodeString name = u"MAINICON";
  int32_t index = 0;
  // Without a comma, only .ico and .cur (in any case) are read as icon files, and every other path
  // takes the PE branch with the "MAINICON" group by name. A location with a comma is always read
  // as a PE file.
  if (comma == UnicodeString::npos) {
    UnicodeString ext = ExtractFileExt(location);
    if (SameText(ext, u".ico") || SameText(ext, u".cur")) {
      TRef<TStream> stream = ReadFileHook(location);
      if (!stream) return nullptr;
      return New<TIcoFile>(stream.get(), true, location);
    }
  } else {
    UnicodeString selector = location.substr(comma + 1);
    // "-name" selects by name and "-" alone selects the first group; any other selector is an
    // index, where non-decimal or over-long text gives index 0.
    if (!selector.empty() && selector[0] == u'-') {
      name = selector.substr(1);
      // An empty name selects the first group.
      byName = !name.empty();
    } else {
      byName = false;
      index = IsDecimal(selector) ? DecimalValue(selector) : 0;
    }
  }
  UnicodeString expanded = ExpandPath(path);
  TSharedLibrary& library = Shared();
  {
    std::lock_guard<std::mutex> guard(library.Lock);
    // Locations naming the system library reuse the shared copy, and the lock stays held through
    // extraction.
    if (SamePath(expanded, ExpandedImageresPath(library))) {
      if (!OpenSharedLibrary(library)) return nullptr;
      // When shell32.dll was read instead, a numeric name is translated: "-23" becomes name "23",
      // which MapImageresIconId turns into "116". Index selectors are not translated.
      if (library.Substitute && byName && IsDecimal(name)) name = IntToStr(MapImageresIconId(DecimalValue(name)));
      return IcoOfGroup(library.Copy.get(), library.List.get(), byName, name, index, location);
    }
  }
  // Any other PE file is read afresh on each call.
  TRef<TStream> stream = ReadFileHook(expanded);
  if (!stream) return nullptr;
  TRef<TPEResourceList> list = New<TPEResourceList>();
  if (!list->Load(stream.get())) return nullptr;
  return IcoOfGroup(stream.get(), list.get(), byName, name, index, location);
}

TRef<TImage> LoadIconFromLocation(const UnicodeString& location, int32_t width, int32_t height, bool reduce) {
  TRef<TIcoFile> file = OpenIconFile(location);
  return file ? file->LoadBestImage(width, height, reduce) : nullptr;
}

// Any id not listed maps to 5.
int32_t MapImageresIconId(int32_t id) {
  switch (id) {
    case 2:
    case 15:
      return 1;
    case 23:
      return 116;
    case 28:
    case 29:
      return 6;
    case 30:
    case 37:
      return 12;
    case 31:
      return 11;
    case 32:
    case 36:
    case 75:
      return 9;
    case 33:
      return 10;
    case 34:
      return 13;
    case 35:
      return 8;
    case 143:
      return 172;
    case 174:
      return 4;
    default:
      return 5;
  }
}

// Every shared-library field is reset under its lock, so the next OpenIconFile opens the library
// again; the service is then dropped.
void DoneKvIconUtils() {
  TSharedLibrary& library = Shared();
  std::lock_guard<std::mutex> guard(library.Lock);
  library.List = nullptr;
  library.Copy = nullptr;
  library.FileStream = nullptr;
  library.Tried = false;
  library.PathKnown = false;
  library.Substitute = false;
  SetIconUtils(nullptr);
}
