#include "show/container/kvQivFileAccessor2.h"

#include <algorithm>
#include <atomic>

#include "core/CurveLinearInterpolation.h"
#include "core/kvCaseFolding.h"
#include "core/kvPathServices.h"
#include "core/kvStreamUtils.h"
#include "core/sxExceptions.h"
#include "core/sxFileUtils.h"
#include "core/sxStringUtils.h"
#include "core/winFileAPI.h"
#include "imaging/PictureCost.h"
#include "imaging/sxLoadCallBack.h"
#include "show/container/kvVirtFileResSys.h"

TRef<TFileAccessor> DefaultAccessor;

namespace {
constexpr const char* KvQivFileAccessor2Unit = "kvQivFileAccessor2";
constexpr int32_t ProgressChunk = 32768;
constexpr int32_t ImageCacheBuckets = 9997;
constexpr TARGB PlaceholderText = MakeARGB(230, 230, 230, 255);
constexpr TARGB PlaceholderBack = MakeARGB(100, 100, 100, 255);
constexpr double PlaceholderScale = 0.5;

std::atomic<int32_t> NextSourceId{0};

// Kept when images outlive the unit: their handles still leave the cache
// under its lock.
THashList* ImageCache = nullptr;
TCriticalSection* ImageCacheLock = nullptr;  // re-entered by a release under it
int32_t CachedHandleCount = 0;  // under ImageCacheLock

std::mutex PathModifiersLock;
TPathModifiersList PathModifiers;  // under PathModifiersLock

bool ReportLoadProgress(float) { return CallLoadCallBack(); }

TRef<TFileStream> OpenForReading(const UnicodeString& fileName) {
  return New<TFileStream>(fileName, GENERIC_READ, uint8_t(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE),
                          uint8_t(OPEN_EXISTING));
}

// The name before its first "|": the rest picks a part of the file and is
// the loader's business.
UnicodeString FilePart(const UnicodeString& name) { return name.substr(0, name.find(u'|')); }

bool IsStoreRoot(const UnicodeString& root) {
  return root == u"%store%" || root == u"%styles%" || root == u"%effects%";
}

UnicodeString ResolveVirtualPathLocked(const UnicodeString& name) {
  UnicodeString result = name;
  int32_t position = 1;
  for (;;) {
    UnicodeString root;
    if (!FindPathMacro(result, position, root, true, true)) return result;
    int32_t start = position - static_cast<int32_t>(root.size());
    if (IsStoreRoot(root)) {
      // The root and one separator are cut from the start of the name.
      size_t cut = root.size() + 1;
      UnicodeString rest = name.size() > cut ? name.substr(cut) : UnicodeString();
      if (root == u"%styles%") rest = u"Slide Styles\\" + rest;
      if (root == u"%effects%") rest = u"Transitions\\" + rest;
      return ResolveStoreName(rest);
    }
    for (int32_t i = 0; i < PathModifiers.Count; ++i) {
      const TPathModifierItem& item = PathModifiers.Items[static_cast<size_t>(i)];
      if (item.Name != root) continue;
      UnicodeString candidate = result.substr(0, static_cast<size_t>(start - 1)) + item.Path +
                                result.substr(static_cast<size_t>(position - 1));
      bool exists = FileExists(FilePart(candidate));
      if (exists || item.AcceptMissing) {
        // A later item may still replace a folder taken for a missing file.
        result = std::move(candidate);
        position = start + static_cast<int32_t>(item.Path.size());
        if (exists) break;
      }
    }
  }
}
}  // namespace

// ---- TCallbackHandle

void TCallbackHandle::Create(TFileSource* source, TImageProvider proc) {
  TRefObject::Create();
  Source = source;
  Proc = std::move(proc);
}

void TCallbackHandle::Dispose() {
  if (Source) {
    std::lock_guard<std::mutex> guard(Source->CallbacksGuard);
    auto& list = Source->Callbacks;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    Source = nullptr;
  }
  TRefObject::Dispose();
}

// ---- TFileSource

void TFileSource::Create() {
  TRefObject::Create();
  Lock = New<TCriticalSection>();
  Id = NextSourceId.fetch_add(1);
}

void TFileSource::Dispose() {
  {
    std::lock_guard<std::mutex> guard(CallbacksGuard);
    for (TCallbackHandle* handle : Callbacks) {
      Assert(handle->Source == this, u"", KvQivFileAccessor2Unit, 534);
      handle->Source = nullptr;
    }
    Callbacks.clear();
  }
  Lock.reset();
  TRefObject::Dispose();
}

TRef<TStream> TFileSource::OpenStream(const UnicodeString& name) {
  TRef<TStream> file;
  {
    TLockGuard lock(*Lock);
    file = OpenFile(name);
  }
  if (!file) return nullptr;
  TRef<TPartialStream> window = New<TPartialStream>(file.get(), 0, file->GetSize(), true);
  window->SetProgressCallback([](TPartialStream*) { CallLoadCallBack(); }, ProgressChunk);
  return window;
}

UnicodeString TFileSource::InFolder(const UnicodeString& name) const {
  if (RelativeFolder.empty() || name.empty() || GetPathRootLength(name) > 0 || name[0] == u'\\' ||
      name.find(u'%') != UnicodeString::npos)
    return name;
  return CombinePath(RelativeFolder, name, u'\\');
}

TRef<TCallbackHandle> TFileSource::AddCallback(TImageProvider proc) {
  TRef<TCallbackHandle> handle = New<TCallbackHandle>(this, std::move(proc));
  std::lock_guard<std::mutex> guard(CallbacksGuard);
  Callbacks.push_back(handle.get());
  return handle;
}

TRef<TImage> TFileSource::CallCallbacks(const UnicodeString& fileName) {
  // The providers run outside the guard (they may load pictures
  // themselves); each is kept alive for its call.
  std::vector<TRef<TCallbackHandle>> handles;
  {
    std::lock_guard<std::mutex> guard(CallbacksGuard);
    handles.reserve(Callbacks.size());
    for (TCallbackHandle* handle : Callbacks) handles.push_back(TRef<TCallbackHandle>::Share(handle));
  }
  for (const TRef<TCallbackHandle>& handle : handles) {
    if (!handle->Proc) continue;
    if (TRef<TImage> image = handle->Proc(this, fileName)) return image;
  }
  return nullptr;
}

int32_t TFileSource::CallbackCount() {
  std::lock_guard<std::mutex> guard(CallbacksGuard);
  return static_cast<int32_t>(Callbacks.size());
}

// ---- TRealFileSource

TRef<TStream> TRealFileSource::OpenFile(const UnicodeString& name) {
  if (name.find(u'|') != UnicodeString::npos) return OpenFile(FilePart(name));
  try {
    UnicodeString path = ResolveVirtualPath(name);
    if (!FileExists(path)) return nullptr;
    return New<TFileStreamEx>(path, GENERIC_READ, uint8_t(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE),
                              uint8_t(OPEN_EXISTING));
  } catch (const std::exception&) {
    return nullptr;
  }
}

int32_t TFileStreamEx::ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  try {
    return TFileStream::ReadData(buffer, offset, count);
  } catch (const std::exception&) {
    return 0;
  }
}

// ---- TFileAccessor

void TFileAccessor::Create(TFileSource* source) {
  TRefObject::Create();
  Assert(source != nullptr, u"", KvQivFileAccessor2Unit, 643);
  Source = TRef<TFileSource>::Share(source);
}

void TFileAccessor::Dispose() {
  Source.reset();
  TRefObject::Dispose();
}

TRef<TFileAccessor> TFileAccessor::Clone() {
  TRef<TFileAccessor> clone = New<TFileAccessor>(Source.get());
  clone->BaseFolder = BaseFolder;
  return clone;
}

TRef<TStream> TFileAccessor::OpenStream(const UnicodeString& name) { return Source->OpenStream(name); }

bool TFileAccessor::ResolveFileName(UnicodeString& name) {
  UnicodeString inFolder = Source ? Source->InFolder(name) : name;
  if (inFolder != name && FileExists(inFolder)) {
    name = std::move(inFolder);
    return true;
  }
  if (FileExists(name)) return true;
  UnicodeString resolved = ResolveVirtualPath(name);
  if (FileExists(resolved)) {
    name = std::move(resolved);
    return true;
  }
  UnicodeString inBase = JoinPath(BaseFolder, ExtractFileName(name));
  if (FileExists(inBase)) {
    name = std::move(inBase);
    return true;
  }
  return false;
}

TRef<TFileStream> TFileAccessor::OpenDiskFile(const UnicodeString& name) {
  UnicodeString path = name;
  if (!ResolveFileName(path)) return nullptr;
  try {
    return OpenForReading(path);
  } catch (const std::exception&) {
    return nullptr;
  }
}

TRef<kvQivFileAccessor2::TQivImage> TFileAccessor::GetImage(const UnicodeString& name) {
  return GetImage(this, name);
}

TRef<kvQivFileAccessor2::TQivImage> TFileAccessor::GetImageUnlessBusy(const UnicodeString& name, bool& busy) {
  return GetCachedImageUnlessBusy(Source.get(), name, busy);
}

TRef<kvQivFileAccessor2::TQivImage> TFileAccessor::GetImage(TFileAccessor* accessor, const UnicodeString& name) {
  Assert(accessor != nullptr, u"TFileAccessor not Assigned for fn: \"" + name + u"\"", KvQivFileAccessor2Unit, 724);
  return GetCachedImage(accessor->Source.get(), name);
}

TRef<TFileAccessor> CreateRealFileAccessor() {
  TRef<TRealFileSource> source = New<TRealFileSource>();
  TRef<TFileAccessor> accessor = New<TFileAccessor>(source.get());
  if (DefaultAccessor) accessor->BaseFolder = DefaultAccessor->BaseFolder;
  return accessor;
}

// ---- The image cache

void TImageHandle::Create(TKeyItem* list, int32_t sourceId) {
  TRefObject::Create();
  Lock = New<TCriticalSection>();
  List = list;
  SourceId = sourceId;
}

void TImageHandle::Dispose() {
  if (List) {
    List->Remove(this);
    --CachedHandleCount;
    // A name nobody holds any more leaves the cache with its last picture.
    if (List->Count() == 0) List->Free();
    List = nullptr;
  }
  Store.reset();
  Lock.reset();
  TRefObject::Dispose();
}

void kvQivFileAccessor2::TQivImage::Create(TImageHandle* handle) {
  if (!handle) {
    // The image's own check speaks first; the object is then disposed empty.
    TRefObject::Create();
    Assert(false, u"", KvQivFileAccessor2Unit, 484);
  }
  TImage::Create(handle->Store.get());
  Handle = TRef<TImageHandle>::Share(handle);
}

TRef<TImage> kvQivFileAccessor2::TQivImage::Clone() { return New<TQivImage>(Handle.get()); }

void kvQivFileAccessor2::TQivImage::Dispose() {
  if (Handle) {
    TLockGuard lock(*ImageCacheLock);
    Handle.reset();
  }
  TImage::Dispose();
}

int32_t GetCachedHandleCount() {
  if (!ImageCacheLock) return 0;
  TLockGuard lock(*ImageCacheLock);
  return CachedHandleCount;
}

namespace {
// Holds a handle of the cache and drops it under the cache lock, so that
// its last release (and its leaving the cache) never races a lookup.
class TCacheReference {
 public:
  TCacheReference() = default;
  ~TCacheReference() {
    if (!Handle) return;
    TLockGuard lock(*ImageCacheLock);
    Handle.reset();
  }
  TCacheReference(const TCacheReference&) = delete;
  TCacheReference& operator=(const TCacheReference&) = delete;

  TRef<TImageHandle> Handle;
};

// The picture of the file, decoded by the loaders; null when the file does
// not open (opened false) or no loader reads it (refusal: why a loader that
// read its header refused it, when one did).
TRef<TBitmapStore> LoadFromFile(TFileSource* source, const UnicodeString& fileName, bool& opened,
                                UnicodeString& refusal) {
  opened = false;
  try {
    TRef<TStream> stream = source->OpenStream(fileName);
    if (!stream) return nullptr;
    opened = true;
    TLoadRefusal refused;
    TRef<TBitmapStore> store = LoadBitmapStore(stream.get(), fileName, true, source->LoadParams);
    if (!store) refusal = refused.Reason();
    return store;
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const std::exception&) {
    // A file that breaks its loader, or a stored entry that cannot be
    // unpacked (its data or its place in the container damaged), shows the
    // load-error placeholder: the slide that asked for it still plays.
    opened = true;
    return nullptr;
  }
}
}  // namespace

namespace {
TRef<kvQivFileAccessor2::TQivImage> FetchCachedImage(TFileSource* source, const UnicodeString& fileName,
                                                     bool* busy) {
  UnicodeString key = LowerCase(fileName);
  TCacheReference reference;
  {
    TLockGuard lock(*ImageCacheLock);
    TKeyItem* list = ImageCache->FindOrAdd(key);
    for (int32_t i = 0; i < list->Count(); ++i) {
      auto* handle = static_cast<TImageHandle*>(list->GetItem(i));
      if (handle->SourceId == source->GetId()) {
        reference.Handle = TRef<TImageHandle>::Share(handle);
        break;
      }
    }
    if (!reference.Handle) {
      reference.Handle = New<TImageHandle>(list, source->GetId());
      list->Add(reference.Handle.get());
      ++CachedHandleCount;
    }
  }
  TImageHandle* handle = reference.Handle.get();
  {
    // The decode holds the handle's lock for as long as it takes (seconds
    // for a large packed entry).
    if (busy && !handle->Lock->TryEnter()) {
      *busy = true;
      return nullptr;
    }
    if (!busy) handle->Lock->Enter();
    TLockGuard lock(*handle->Lock, std::adopt_lock);
    if (!handle->Loaded) {
      TRef<TBitmapStore> store;
      bool opened = false;
      if (TRef<TImage> provided = source->CallCallbacks(fileName)) {
        // The provider's store may be shared already: it keeps its own
        // progress.
        store = provided->Store;
      } else {
        UnicodeString refusal;
        store = LoadFromFile(source, fileName, opened, refusal);
        // A worker stopped halfway leaves the picture to the next asker.
        if (!store && CurrentThreadStopRequested()) return nullptr;
        if (!store) {
          // A file that is there but does not load is a picture lost: said
          // once, whichever slides show its placeholder, with the reason of
          // a loader that refused it.
          if (opened)
            source->PictureLines.Write(u"load " + fileName,
                                       u"Picture " + fileName + u" shows its load error: " +
                                           (refusal.empty() ? UnicodeString(u"no decoder took it") : refusal));
          if (TRef<TImage> placeholder = MakeMissingMediaPicture(fileName, opened, false)) store = placeholder->Store;
        }
        // Set here, once, before any image shows the store to other threads.
        if (store) store->Progress = &ReportLoadProgress;
      }
      handle->Store = std::move(store);
      handle->Loaded = true;
    }
  }
  if (!handle->Store) return nullptr;
  return New<kvQivFileAccessor2::TQivImage>(handle);
}
}  // namespace

TRef<kvQivFileAccessor2::TQivImage> GetCachedImage(TFileSource* source, const UnicodeString& fileName) {
  return FetchCachedImage(source, fileName, nullptr);
}

TRef<kvQivFileAccessor2::TQivImage> GetCachedImageUnlessBusy(TFileSource* source, const UnicodeString& fileName,
                                                             bool& busy) {
  busy = false;
  return FetchCachedImage(source, fileName, &busy);
}

// ---- Placeholders

std::vector<UnicodeString> MissingMediaLines(const UnicodeString& fileName, bool loadError, bool isVideo) {
  const char16_t* first = isVideo ? (loadError ? u"Video load error:" : u"Video not found")
                                  : (loadError ? u"Image load error:" : u"Image not found");
  return {u" " + UnicodeString(first) + u" ", u" " + ExtractLastPathPart(fileName) + u" "};
}

TRef<TImage> MakeMissingMediaPicture(const UnicodeString& fileName, bool loadError, bool isVideo) {
  if (!RenderTextPicture) return nullptr;
  return RenderTextPicture(MissingMediaLines(fileName, loadError, isVideo), PlaceholderText, PlaceholderBack,
                           PlaceholderScale);
}

// ---- Path modifiers

void ClearPathModifierList(TPathModifiersList& list) {
  list.Items.clear();
  list.Count = 0;
}

int32_t AddPathModifier(TPathModifiersList& list, const UnicodeString& name, const UnicodeString& path,
                        bool acceptMissing) {
  int32_t index = list.Count;
  return InsertPathModifier(list, index, name, path, acceptMissing) ? index : -1;
}

bool InsertPathModifier(TPathModifiersList& list, int32_t index, const UnicodeString& name, const UnicodeString& path,
                        bool acceptMissing) {
  if (index < 0 || index > list.Count) return false;
  if (list.Count == static_cast<int32_t>(list.Items.size()))
    list.Items.resize(list.Items.empty() ? 8 : list.Items.size() * 2);
  auto first = list.Items.begin() + index;
  std::move_backward(first, list.Items.begin() + list.Count, list.Items.begin() + list.Count + 1);
  ++list.Count;
  UnicodeString folder = ExcludeTrailingBackslash(path);
  ExpandPathMacros(folder, true);
  *first = TPathModifierItem{FoldCase(name), ResolvePath(folder, u'\\'), acceptMissing};
  return true;
}

void SetPathModifiers(const TPathModifiersList& list) {
  std::lock_guard lock(PathModifiersLock);
  PathModifiers = list;
}

TPathModifiersList GetPathModifiers() {
  std::lock_guard lock(PathModifiersLock);
  return PathModifiers;
}

UnicodeString ResolveVirtualPath(const UnicodeString& name) {
  std::lock_guard lock(PathModifiersLock);
  return ResolveVirtualPathLocked(name);
}

bool VirtualFileExists(const UnicodeString& name) { return FileExists(ResolveVirtualPath(name)); }

// ---- Unit

void InitQivFileAccessor2() {
  // The store branch of the resolution answers these roots first; a show's
  // own modifiers replace the whole table.
  TPathModifiersList defaults;
  AddPathModifier(defaults, u"%styles%", u"All\\Themes", false);
  AddPathModifier(defaults, u"%styles%", u"%LOCALAPPDATA%\\Ostrel\\Styles", true);
  AddPathModifier(defaults, u"%effects%", u"All\\Effects", false);
  AddPathModifier(defaults, u"%effects%", u"%LOCALAPPDATA%\\Ostrel\\Effects", true);
  SetPathModifiers(defaults);
  ImageCache = New<THashList>(ImageCacheBuckets).Detach();
  ImageCacheLock = New<TCriticalSection>().Detach();
  CachedHandleCount = 0;
  DefaultAccessor = CreateRealFileAccessor();
  UndecodablePicture = [](const UnicodeString& name) { return MakeMissingMediaPicture(name, true, false); };
}

void DoneQivFileAccessor2() {
  UndecodablePicture = nullptr;
  if (CachedHandleCount == 0) {
    TRef<THashList>::Adopt(std::exchange(ImageCache, nullptr)).reset();
    TRef<TCriticalSection>::Adopt(std::exchange(ImageCacheLock, nullptr)).reset();
  }
  DefaultAccessor.reset();
  std::lock_guard lock(PathModifiersLock);
  ClearPathModifierList(PathModifiers);
}
