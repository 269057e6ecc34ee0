/*
 * Answers which icon location belongs to a drive root, folder, file or extension, and loads a
 * location into an image at a given size. A location is a file name with an optional ",index".
 * Locations come from the system icon library (ImageresLocation), a folder's desktop.ini, or a
 * class's DefaultIcon in the registry. Extension answers pass through a process-wide cache guarded
 * by a mutex. Drive types come from the replaceable DriveTypeHook, which InitWinIconUtils installs
 * and DoneWinIconUtils clears along with the cache. Loading tries the icon file reader, the shell
 * and the program's own stock drawings in turn, then falls back to the program or generic document
 * icon.
 */
#include "platform/win/winIconUtils.h"

#include <mutex>
#include <unordered_map>

#include "core/kvCaseFolding.h"
#include "core/kvIni.h"
#include "core/kvPathServices.h"
#include "core/kvStream.h"
#include "core/kvStringUtils.h"
#include "core/sxFileUtils.h"
#include "core/sxTypes.h"
#include "platform/win/winRegistry.h"
#include "platform/win/winStockIcons.h"

namespace {

// Icon ids passed to ImageresLocation for the fallback document, folder and program icons.
constexpr int32_t GenericDocument = 2;
constexpr int32_t GenericFolder = 4;
constexpr int32_t Program = 15;
// The directory bit of the attributes that GetPathAttributes reports.
constexpr uint16_t FILE_ATTRIBUTE_DIRECTORY_BIT = 0x10;

// Extension (case-folded) to location; only locations longer than one
// character are kept, for the life of the process.
struct TExtensionCache {
  std::mutex Lock;
  std::unordered_map<UnicodeString, UnicodeString> Locations;
};
TExtensionCache& ExtensionCache() {
  static TExtensionCache cache;
  return cache;
}

// The first character of the expanded %SYSTEMROOT%, taken as the system drive's letter; 'C' when
// the macro expands to nothing.
char16_t WindowsDriveLetter() {
  // Read once; a race only repeats the same read.
  static char16_t letter = [] {
    UnicodeString windows = GetPathMacroValue(u"%SYSTEMROOT%", false);
    return windows.empty() ? u'C' : windows[0];
  }();
  return letter;
}

UnicodeString DriveIconLocation(const UnicodeString& root) {
  // Roots of five or more characters get a fixed location before any drive type is asked.
  if (GetPathRootLength(root) >= 5) return ImageresLocation(143);
  // Without an installed hook every drive counts as unknown.
  uint32_t type = DriveTypeHook ? DriveTypeHook(root) : DRIVE_UNKNOWN;
  switch (type) {
    case DRIVE_UNKNOWN:
    case DRIVE_NO_ROOT_DIR:
      return ImageresLocation(75);
    case DRIVE_REMOVABLE:
      return ImageresLocation(35);
    case DRIVE_FIXED:
      // A fixed drive whose first letter matches the system drive, compared without regard to
      // case, gets its own id; other fixed drives share the id used for unlisted types.
      return ImageresLocation(
          !root.empty() && SameText(root.substr(0, 1), UnicodeString(1, WindowsDriveLetter())) ? 36 : 32);
    case DRIVE_REMOTE:
      return ImageresLocation(33);
    case DRIVE_CDROM:
      return ImageresLocation(30);
    case DRIVE_RAMDISK:
      return ImageresLocation(34);
    default:
      return ImageresLocation(32);
  }
}

// A copy of folder that ends in a backslash, so a file name can be appended directly.
UnicodeString WithBackslash(const UnicodeString& folder) {
  UnicodeString path = folder;
  SetTrailingBackslash(path, true);
  return path;
}

// The desktop.ini of a customised folder, null otherwise. The system marks
// such folders read-only or system; folders here keep no such mark (the
// file system has none for them), so a folder holding the file counts.
TRef<TIniFile> CustomisedFolderInfo(const UnicodeString& folder) {
  uint16_t attributes = 0;
  // Plain files, and paths whose attributes cannot be read, have no customisation.
  if (!GetPathAttributes(folder, attributes) || !(attributes & FILE_ATTRIBUTE_DIRECTORY_BIT)) return nullptr;
  UnicodeString ini = WithBackslash(folder) + u"desktop.ini";
  if (!FileExists(ini)) return nullptr;
  TRef<TIniFile> file = New<TIniFile>();
  // A desktop.ini that fails to load counts as absent.
  if (!file->LoadFromFile(ini)) return nullptr;
  return file;
}

// The key's default (unnamed) value; empty when no registry factory is installed or the key does
// not open.
UnicodeString RegistryDefault(HKEY root, const UnicodeString& path) {
  if (!CreateRegistry) return {};
  TRef<TRegistry> registry = CreateRegistry();
  if (!registry || !registry->OpenKeyIndex(root, path, 0)) return {};
  return registry->ReadString(u"", u"");
}

// Keys are tried in a fixed order: IconResource as written; then IconFile, with ",IconIndex"
// appended when present (IconFile=a.ico and IconIndex=2 give "a.ico,2"); then the DefaultIcon of
// the class named by CLSID.
UnicodeString DesktopIniIcon(TIniFile* file) {
  TIniList* info = file->FindSection(u".ShellClassInfo");
  if (TIniList::FindKey(info, u"IconResource")) return TIniList::ReadString(info, u"IconResource", u"");
  if (TIniList::FindKey(info, u"IconFile")) {
    UnicodeString location = TIniList::ReadString(info, u"IconFile", u"");
    if (TIniList::FindKey(info, u"IconIndex")) location += u"," + TIniList::ReadString(info, u"IconIndex", u"");
    return location;
  }
  if (TIniList::FindKey(info, u"CLSID"))
    return RegistryDefault(HKEY_CLASSES_ROOT,
                           u"\\CLSID\\" + TIniList::ReadString(info, u"CLSID", u"") + u"\\DefaultIcon");
  return {};
}

UnicodeString DesktopIniName(TIniFile* file) {
  UnicodeString value = TIniList::ReadString(file->FindSection(u".ShellClassInfo"), u"LocalizedResourceName", u"");
  // A value that does not start with '@' is a plain name and is returned as it is.
  if (value.empty() || value[0] != u'@') return value;
  size_t comma = value.find(u',');
  // An '@' value needs exactly one comma and a negative id after it. "@%SystemRoot%\x.dll,-12"
  // expands the file part and loads string 12 from it. A second comma, a zero or positive id, or a
  // missing file gives empty.
  if (comma == UnicodeString::npos || value.find(u',', comma + 1) != UnicodeString::npos) return {};
  UnicodeString fileName = ExpandPath(value.substr(1, comma - 1));
  int32_t id = StrToIntDef(value.substr(comma + 1), 0);
  if (id >= 0 || !FileExists(fileName)) return {};
  return LoadStringResource(fileName, -id);
}

// The class's DefaultIcon through the registry under one prefix.
UnicodeString RegistryIcon(HKEY root, const UnicodeString& prefix, const UnicodeString& extension) {
  if (!CreateRegistry) return {};
  TRef<TRegistry> registry = CreateRegistry();
  if (!registry || !registry->OpenKeyIndex(root, prefix + extension, 0)) return {};
  // The extension key's default value names the class, and an empty one makes the extension its
  // own class. So ".abc" with default "abcfile" reads "\abcfile\DefaultIcon" under the same
  // prefix, and without a default it reads "\.abc\DefaultIcon".
  UnicodeString className = registry->ReadString(u"", u"");
  if (className.empty()) className = extension;
  if (!registry->OpenKeyIndex(root, prefix + className + u"\\DefaultIcon", 0)) return {};
  return registry->ReadString(u"", u"");
}

// Splits at the last comma, strips surrounding quotes from the file part and puts a bare file name
// under the system folder. For example, "\"icons.dll\",-3" becomes
// "%SystemRoot%\system32\icons.dll,-3". A file part holding any backslash is kept as it is.
UnicodeString NormalizeLocation(const UnicodeString& location) {
  size_t comma = location.rfind(u',');
  UnicodeString file = comma == UnicodeString::npos ? location : location.substr(0, comma);
  UnicodeString rest = comma == UnicodeString::npos ? UnicodeString() : location.substr(comma);
  if (file.size() >= 2 && file.front() == u'"' && file.back() == u'"') file = file.substr(1, file.size() - 2);
  if (file.find(u'\\') == UnicodeString::npos) file = u"%SystemRoot%\\system32\\" + file;
  return file + rest;
}

// The program's own drawing of a stock icon; null for other locations.
TRef<TImage> LoadStockIcon(const UnicodeString& location, int32_t width, int32_t height) {
  // StockIconKindOfLocation maps the location to a kind; an empty file means the location is not a
  // stock icon.
  TBytes bytes = StockIconFile(StockIconKindOfLocation(location));
  if (bytes.empty()) return nullptr;
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->Write(bytes, int32_t(bytes.size()));
  stream->SetPosition(0);
  return New<TIcoFile>(stream.get(), true, location)->LoadBestImage(width, height, true);
}

// Steps 2 and 3 of loading: the icon file reader, then the shell; the
// system's stock icons, which this desktop does not have, are drawn by
// the program.
TRef<TImage> LoadDirect(const UnicodeString& location, int32_t width, int32_t height) {
  try {
    if (TRef<TImage> image = LoadIconFromLocation(location, width, height, true)) return image;
  } catch (const EStreamError&) {
    // A damaged icon file gives no icon.
  }
  // The shell is asked for the large icon when either side exceeds 16.
  if (TRef<TImage> image = LoadIconWithShell(location, width > 16 || height > 16)) return image;
  return LoadStockIcon(location, width, height);
}

}  // namespace

TDriveTypeFunc DriveTypeHook = nullptr;

uint32_t FileSystemDriveType(const UnicodeString& root) {
  // A root counts as a fixed disk when it exists as a directory once it ends in a backslash.
  return DirectoryExists(WithBackslash(root)) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

// For example, id 4 gives ImageresPath followed by ",-4".
UnicodeString ImageresLocation(int32_t id) { return UnicodeString(ImageresPath) + u",-" + IntToStr(id); }

UnicodeString TWinIconUtils::GetStockIconLocation(int32_t kind) {
  static constexpr int32_t Stock[] = {98, 84, 99, 81};
  if (kind == 0) return {};
  // Kinds 1 to 4 index Stock from 0, so kind 1 takes its first entry.
  if (kind >= 1 && kind <= 4) return ImageresLocation(Stock[kind - 1]);
  Assert(false, u"Unknown TDlgIconType", "winIconUtils", 783);
  return {};
}

UnicodeString TWinIconUtils::GetPathIconLocation(const UnicodeString& path) {
  // The checks run in this order. Drive roots come first. Existing folders give their desktop.ini
  // icon or the generic folder. Files that carry their own icon (.exe, .scr, .ico, .cur) give the
  // file itself when it exists and the program icon otherwise. Everything else gives its
  // extension's registry icon or the generic document.
  if (IsRootPath(path)) return DriveIconLocation(path);
  if (DirectoryExists(path)) {
    TRef<TIniFile> info = CustomisedFolderInfo(path);
    UnicodeString location = info ? DesktopIniIcon(info.get()) : UnicodeString();
    return location.empty() ? ImageresLocation(GenericFolder) : location;
  }
  UnicodeString ext = ExtractFileExt(path);
  for (const char16_t* own : {u".exe", u".scr", u".ico", u".cur"})
    if (SameText(ext, own)) return FileExists(path) ? path : ImageresLocation(Program);
  UnicodeString location = GetExtensionIconLocation(ext);
  return location.empty() ? ImageresLocation(GenericDocument) : location;
}

bool TWinIconUtils::GetFolderIconLocation(const UnicodeString& folder, UnicodeString& location) {
  if (IsRootPath(folder)) {
    location = DriveIconLocation(folder);
  } else {
    TRef<TIniFile> info = CustomisedFolderInfo(folder);
    location = info ? DesktopIniIcon(info.get()) : UnicodeString();
    if (location.empty()) location = ImageresLocation(GenericFolder);
  }
  // True only when the icon differs from the generic folder's: drive roots give true, and a
  // desktop.ini naming the generic folder location gives false.
  return location != ImageresLocation(GenericFolder);
}

bool TWinIconUtils::GetFolderIconAndName(const UnicodeString& folder, UnicodeString& location, UnicodeString& name) {
  // name is cleared first, so roots and plain folders report no name; a desktop.ini without an
  // icon still fills in its name.
  name.clear();
  if (IsRootPath(folder)) {
    location = DriveIconLocation(folder);
    if (!location.empty()) return true;
    location = ImageresLocation(75);
    return false;
  }
  if (TRef<TIniFile> info = CustomisedFolderInfo(folder)) {
    name = DesktopIniName(info.get());
    location = DesktopIniIcon(info.get());
    if (!location.empty()) return true;
  }
  location = ImageresLocation(GenericFolder);
  return false;
}

UnicodeString TWinIconUtils::GetExtensionIconLocation(const UnicodeString& extension) {
  UnicodeString folded = FoldCase(extension);
  TExtensionCache& cache = ExtensionCache();
  {
    std::lock_guard<std::mutex> guard(cache.Lock);
    auto it = cache.Locations.find(folded);
    if (it != cache.Locations.end()) return it->second;
  }
  // .exe answers the program icon without a registry read and without being stored.
  if (SameText(extension, u".exe")) return ImageresLocation(Program);
  UnicodeString location = RegistryIcon(HKEY_CLASSES_ROOT, u"\\", folded);
  // HKEY_LOCAL_MACHINE\SOFTWARE\Classes is asked only when HKEY_CLASSES_ROOT gives nothing.
  if (location.empty()) location = RegistryIcon(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Classes\\", folded);
  // Empty and one-character answers go back unnormalised and uncached, so the next call reads the
  // registry again.
  if (location.size() <= 1) return location;
  location = NormalizeLocation(location);
  // The lock is not held across the registry reads, so callers racing on one extension may each
  // read it; the last write stays.
  std::lock_guard<std::mutex> guard(cache.Lock);
  cache.Locations[folded] = location;
  return location;
}

TRef<TImage> TWinIconUtils::LoadIconImage(const UnicodeString& location, int32_t width, int32_t height) {
  if (width < 1 || height < 1) return nullptr;
  if (TRef<TImage> image = LoadDirect(location, width, height)) return image;
  // Fallbacks apply only to locations without an index: .exe and .scr files take the program icon,
  // and .dll files their icon at index 0. Anything else, and every location with a comma, ends at
  // the generic document.
  if (location.find(u',') == UnicodeString::npos) {
    UnicodeString ext = ExtractFileExt(location);
    TRef<TImage> image;
    if (SameText(ext, u".exe") || SameText(ext, u".scr"))
      image = LoadDirect(ImageresLocation(Program), width, height);
    else if (SameText(ext, u".dll"))
      image = LoadDirect(location + u",0", width, height);
    if (image) return image;
  }
  return LoadDirect(ImageresLocation(GenericDocument), width, height);
}

TRef<TImage> LoadIconWithShell(const UnicodeString&, bool) { return nullptr; }

UnicodeString LoadStringResource(const UnicodeString& fileName, int32_t id) {
  // Ids outside 0..65535 give empty.
  if (id < 0 || id > 0xFFFF) return {};
  // A stream error while reading the file gives empty.
  try {
    TRef<TStream> stream = ReadFileHook(fileName);
    if (!stream) return {};
    TRef<TPEResourceList> list = New<TPEResourceList>();
    if (!list->Load(stream.get())) return {};
    // Strings come in blocks of 16, each a counted UTF-16 text.
    TPEResourceItem* block = list->Find(u"6", IntToStr(id / 16 + 1));
    if (!block || block->DataPos < 0) return {};
    stream->SetPosition(block->DataPos);
    int64_t end = block->DataPos + block->Size;
    for (int32_t i = 0; i <= id % 16; ++i) {
      // Each length word and each text is checked against the block's end before it is read, so a
      // short block gives empty.
      if (stream->GetPosition() + 2 > end) return {};
      uint16_t length = stream->ReadWord();
      if (stream->GetPosition() + 2 * int64_t(length) > end) return {};
      if (i < id % 16) {
        stream->SetPosition(stream->GetPosition() + 2 * int64_t(length));
        continue;
      }
      UnicodeString text;
      for (uint16_t k = 0; k < length; ++k) text.push_back(char16_t(stream->ReadWord()));
      return text;
    }
  } catch (const EStreamError&) {
  }
  return {};
}

// Later lookups go back to the registry.
void ClearExtensionIconCache() {
  TExtensionCache& cache = ExtensionCache();
  std::lock_guard<std::mutex> guard(cache.Lock);
  cache.Locations.clear();
}

void InitWinIconUtils() {
  DriveTypeHook = &FileSystemDriveType;
  // The default drive type is installed before the icon service, so the service's first lookups
  // already see it.
  SetIconUtils(New<TWinIconUtils>().get());
}

void DoneWinIconUtils() {
  SetIconUtils(nullptr);
  ClearExtensionIconCache();
  DriveTypeHook = nullptr;
}
