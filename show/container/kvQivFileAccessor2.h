// Every file of a show (pictures, videos, sounds, textures, the project
// text itself) is opened by name through a file accessor over one file
// source: a show container, a project on disk or plain disk files.
//
// File names may begin with virtual roots: named roots between percent
// signs that the show's path modifiers define ("%pics%\a.jpg"), and the
// store roots "%store%", "%styles%" and "%effects%" of the virtual file
// system. Pictures asked for by name come from a process-wide cache that
// decodes one file of one source once and shares it while some image holds
// it; a picture that is missing or cannot be read gives a placeholder.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "core/kvHashLists.h"
#include "core/kvLists.h"
#include "core/kvLogCap.h"
#include "core/kvStream.h"
#include "core/sxFileStream.h"
#include "core/sxThreads2.h"
#include "core/sxTypes.h"
#include "imaging/kvColors.h"
#include "imaging/kvImage.h"

class TFileSource;
class TImageHandle;

// A provider of pictures that are made rather than read (texts, generated
// pictures): the picture for the name, or null when the name is not its.
using TImageProvider = std::function<TRef<TImage>(TFileSource* source, const UnicodeString& fileName)>;

// A provider registered on a source. The registering object owns the
// handle; releasing it unregisters the provider.
class TCallbackHandle : public TRefObject {
 public:
  void Create(TFileSource* source, TImageProvider proc);

  TFileSource* Source = nullptr;  // not counted; cleared when the source goes
  TImageProvider Proc;

 protected:
  void Dispose() override;
};

// Where the files of a show come from.
class TFileSource : public TRefObject {
 public:
  void Create();

  // The named file as a window over the whole file that reports progress
  // to the load callback; null when there is none. Opening is serialised
  // per source; the stream is then read on the caller's thread.
  TRef<TStream> OpenStream(const UnicodeString& name);
  TRef<TCallbackHandle> AddCallback(TImageProvider proc);
  // The first picture a provider gives, asking them in registration order.
  TRef<TImage> CallCallbacks(const UnicodeString& fileName);
  int32_t CallbackCount();

  // A readable stream of the named file, or null.
  virtual TRef<TStream> OpenFile(const UnicodeString& name) = 0;

  int32_t GetId() const { return Id; }

  // The name as found on disk: a relative one inside RelativeFolder when
  // that is set; rooted names and names with a path macro stay.
  UnicodeString InFolder(const UnicodeString& name) const;

  // Handed to the picture loaders (the mapped source's orientation hook).
  TLoadParams LoadParams;
  // What a picture of the show says once: a slide is built again for each
  // pass of the show and for each look ahead, its pictures with it.
  TLogOncePerName PictureLines;
  // Where relative names lie (a loose project's folder, with its final
  // backslash); empty: the current folder.
  UnicodeString RelativeFolder;

 protected:
  void Dispose() override;

 private:
  friend class TCallbackHandle;

  TRef<TCriticalSection> Lock;  // serialises opening files; a source's own opening may re-enter
  int32_t Id = 0;
  // Guards Callbacks only; providers are called outside it.
  std::mutex CallbacksGuard;
  std::vector<TCallbackHandle*> Callbacks;
};

// Plain disk files.
class TRealFileSource : public TFileSource {
 public:
  // "a.png|x" opens a.png; virtual roots are resolved; a missing file or
  // any failure gives null.
  TRef<TStream> OpenFile(const UnicodeString& name) override;
};

// A file stream whose read failures read as the end of the data.
class TFileStreamEx : public TFileStream {
 public:
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
};

namespace kvQivFileAccessor2 {
class TQivImage;
}

class TFileAccessor : public TRefObject {
 public:
  // A null source is an assertion failure; the accessor holds a reference.
  void Create(TFileSource* source);

  // A new accessor over the same source with the same base folder.
  virtual TRef<TFileAccessor> Clone();
  TRef<TStream> OpenStream(const UnicodeString& name);
  // True when the name exists as it stands, resolved through the virtual
  // roots, or as its last component in BaseFolder; name becomes the file
  // found. False leaves name unchanged.
  bool ResolveFileName(UnicodeString& name);
  // The resolved disk file for reading (others may read, write and delete
  // it meanwhile); null when it is not found or does not open.
  TRef<TFileStream> OpenDiskFile(const UnicodeString& name);
  // The shared picture of the name, a placeholder when it is missing or
  // unreadable; null only when no placeholder can be drawn.
  TRef<kvQivFileAccessor2::TQivImage> GetImage(const UnicodeString& name);
  // The same, or null with busy set while another thread decodes it.
  TRef<kvQivFileAccessor2::TQivImage> GetImageUnlessBusy(const UnicodeString& name, bool& busy);
  // The same on a possibly null accessor: null is an assertion failure that
  // names the file.
  static TRef<kvQivFileAccessor2::TQivImage> GetImage(TFileAccessor* accessor, const UnicodeString& name);

  TFileSource* GetSource() const { return Source.get(); }

  // A folder with a trailing backslash, or empty.
  UnicodeString BaseFolder;

 protected:
  void Dispose() override;

 private:
  TRef<TFileSource> Source;
};

// One picture of one source in the image cache. Its last release happens
// under the cache lock, where it also leaves its entry.
class TImageHandle : public TRefObject {
 public:
  void Create(TKeyItem* list, int32_t sourceId);

  TRef<TCriticalSection> Lock;  // serialises the one decode; a provider may re-enter
  TKeyItem* List = nullptr;
  TRef<TBitmapStore> Store;
  bool Loaded = false;
  int32_t SourceId = 0;

 protected:
  void Dispose() override;
};

namespace kvQivFileAccessor2 {
// The image the file accessor hands out: it keeps its cache entry alive.
class TQivImage : public TImage {
 public:
  // A null handle is an assertion failure.
  void Create(TImageHandle* handle);
  TRef<TImage> Clone() override;

  TRef<TImageHandle> Handle;

 protected:
  void Dispose() override;
};
}  // namespace kvQivFileAccessor2

// The cached picture of the file of that source (decoded on the first
// request; providers first, then the file; a placeholder otherwise).
TRef<kvQivFileAccessor2::TQivImage> GetCachedImage(TFileSource* source, const UnicodeString& fileName);
// The same without waiting for another thread that is decoding it: null
// with busy set then (ask again later). Drawing code calls this, so that a
// large picture being unpacked elsewhere never holds up the frames.
TRef<kvQivFileAccessor2::TQivImage> GetCachedImageUnlessBusy(TFileSource* source, const UnicodeString& fileName,
                                                             bool& busy);
// Handles alive in the cache.
int32_t GetCachedHandleCount();

// The placeholder of a missing or unreadable picture or video: "Image not
// found", "Image load error:", "Video not found" or "Video load error:"
// over the file's last path component, drawn by RenderTextPicture
// (kvImage). Null without a text renderer.
TRef<TImage> MakeMissingMediaPicture(const UnicodeString& fileName, bool loadError, bool isVideo);
// The two lines of that picture, each framed by one blank.
std::vector<UnicodeString> MissingMediaLines(const UnicodeString& fileName, bool loadError, bool isVideo);

// The accessor of plain disk files made at unit start.
extern TRef<TFileAccessor> DefaultAccessor;
// A new accessor over a new disk-file source, with the base folder of
// DefaultAccessor.
TRef<TFileAccessor> CreateRealFileAccessor();

// Path modifiers: named roots ("%pics%", case-folded) and their folders.
struct TPathModifierItem {
  UnicodeString Name;
  UnicodeString Path;
  bool AcceptMissing = false;
};

struct TPathModifiersList {
  std::vector<TPathModifierItem> Items;  // capacity: 8 at first, then doubled
  int32_t Count = 0;
};

void ClearPathModifierList(TPathModifiersList& list);
// The new item's index, or -1.
int32_t AddPathModifier(TPathModifiersList& list, const UnicodeString& name, const UnicodeString& path,
                        bool acceptMissing);
// False unless 0 <= index <= Count. The path loses a trailing backslash, its
// own macros at the start are expanded and it is made absolute against the
// program folder.
bool InsertPathModifier(TPathModifiersList& list, int32_t index, const UnicodeString& name, const UnicodeString& path,
                        bool acceptMissing);
// Installs a copy of the list as the process-wide modifiers.
void SetPathModifiers(const TPathModifiersList& list);
// A copy of the modifiers in use.
TPathModifiersList GetPathModifiers();

// The disk path of a show file name: path-modifier roots replaced (the
// first folder where the file exists, else the last that accepts a missing
// file; unknown roots stay as written), store roots resolved by the virtual
// file system.
UnicodeString ResolveVirtualPath(const UnicodeString& name);
bool VirtualFileExists(const UnicodeString& name);

// Unit start and end.
void InitQivFileAccessor2();
void DoneQivFileAccessor2();
