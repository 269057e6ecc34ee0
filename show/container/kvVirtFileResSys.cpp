/*
 * Maps show file names onto a chain of store folders kept in one global behind a mutex:
 * SetStoreRoots builds and swaps the chain, and GetStoreRoots hands out a reference, so each
 * resolution walks the chain it started with. ResolveStoreName first rewrites the %store%,
 * %styles% and %effects% prefixes, then ResolveInStore walks the roots looking for the file itself
 * or for its link file. TFileLinker follows link files through ResolveLinkChain and gathers the
 * item names listed in the resolved file's own link file.
 */
#include "show/container/kvVirtFileResSys.h"

#include <mutex>

#include "core/kvCaseFolding.h"
#include "core/kvIni.h"
#include "core/sxExceptions.h"
#include "core/sxFileUtils.h"
#include "core/winFileAPI.h"

const UnicodeString LinkFileExt = u".qivlnk";

namespace {
std::mutex StoreRootsGuard;
TRef<TVirtFileSystem> StoreRoots;  // under StoreRootsGuard

constexpr const char* KvVirtFileResSysUnit = "kvVirtFileResSys";

// Links chain through files a show's store holds; a chain that comes back
// on itself would otherwise never end.
constexpr int32_t MaxLinkHops = 32;

bool IsAbsolute(const UnicodeString& name) { return GetPathRootLength(name) > 0; }

// The name without the root's folder when it begins with it.
UnicodeString WithoutRoot(const UnicodeString& root, const UnicodeString& name) {
  // Root ends with a backslash, so what is left after cutting it off is relative, with no leading
  // separator.
  if (name.size() >= root.size() && SamePath(UnicodeStringView(name).substr(0, root.size()), root))
    return name.substr(root.size());
  return name;
}

// Item1 of a link file; empty when it has none or cannot be read.
UnicodeString FirstLinkItem(const UnicodeString& linkFile) {
  TRef<TIniFile> text = New<TIniFile>();
  // A link file that does not load also gives empty, which stops ResolveLinkChain at the name it
  // reached.
  if (!text->LoadFromFile(linkFile)) return {};
  return TIniItem::GetString(text->FindKeyNum(u"item", 1));
}
}  // namespace

// ---- TVirtFileSystem

void TVirtFileSystem::Create(const UnicodeString& folder) {
  TRefObject::Create();
  Root = IncludeTrailingBackslash(folder);
}

void TVirtFileSystem::Dispose() {
  Next.reset();
  TRefObject::Dispose();
}

TRef<TVirtFileSystem> GetStoreRoots() {
  std::lock_guard<std::mutex> guard(StoreRootsGuard);
  return StoreRoots;
}

void SetStoreRoots(const TCommaList& roots, int32_t primaryIndex) {
  TRef<TVirtFileSystem> first;
  TVirtFileSystem* last = nullptr;
  for (int32_t i = 0; i < roots.Count(); ++i) {
    UnicodeString folder = roots.GetString(i);
    // An empty field names no folder: as a root it would stand for the
    // top of the current drive.
    if (folder.empty()) continue;
    TRef<TVirtFileSystem> root = New<TVirtFileSystem>(folder);
    // Indexes count every field, empty ones too; a primaryIndex that matches no field leaves every
    // root a mirror.
    root->IsMirror = i != primaryIndex;
    // The raw tail pointer is taken before root is moved from, so later roots can still be
    // appended behind it.
    TVirtFileSystem* added = root.get();
    if (last)
      last->Next = std::move(root);
    else
      first = std::move(root);
    last = added;
  }
  // The old chain is swapped out under the lock but released only when previous goes out of scope
  // after the guard, so its disposal runs unlocked; threads that got it from GetStoreRoots keep it
  // alive.
  TRef<TVirtFileSystem> previous;
  {
    std::lock_guard<std::mutex> guard(StoreRootsGuard);
    previous = std::exchange(StoreRoots, std::move(first));
  }
}

void ClearStoreRoots() {
  // Declared before the guard, so the old chain is released after the lock is dropped.
  TRef<TVirtFileSystem> previous;
  std::lock_guard<std::mutex> guard(StoreRootsGuard);
  previous = std::exchange(StoreRoots, nullptr);
}

// Only the first two '%' count. The folded text between them picks the root, and the kept rest
// runs from after the second '%' to a third one or to the end, so text before the first '%' drops.
// Example: "a%Store%b%c" gives "b".
UnicodeString NormalizeStoreName(const UnicodeString& name) {
  size_t first = name.find(u'%');
  if (first == UnicodeString::npos) return name;
  size_t second = name.find(u'%', first + 1);
  if (second == UnicodeString::npos) return name;
  UnicodeString root = FoldCase(UnicodeStringView(name).substr(first, second - first + 1));
  size_t third = name.find(u'%', second + 1);
  UnicodeString rest = name.substr(second + 1, third == UnicodeString::npos ? UnicodeString::npos : third - second - 1);
  if (root == u"%store%") return rest;
  if (root == u"%styles%") return u"Slide Styles\\" + rest;
  if (root == u"%effects%") return u"Transitions\\" + rest;
  return name;
}

UnicodeString ResolveStoreName(const UnicodeString& name) {
  TRef<TVirtFileSystem> roots = GetStoreRoots();
  if (!roots) return name;
  return ResolveInStore(roots.get(), NormalizeStoreName(name));
}

bool IsUnderRoot(const TVirtFileSystem* root, const UnicodeString& name) {
  if (!IsAbsolute(name)) return true;
  return name.size() >= root->Root.size() &&
         SamePath(UnicodeStringView(name).substr(0, root->Root.size()), root->Root);
}

// Per root: an absolute name below no root ends as itself; a file that is present gives its full
// path; a link file that is present gives its linker's target, read-only in a mirror; an absolute
// name that is not found stays itself. A missing relative name moves on to the next root when this
// one is a mirror or a later root holds it; otherwise it resolves to this root's path. Example:
// primary A, then mirror B, "x" in neither: the result is A's folder plus x.
UnicodeString ResolveInStore(const TVirtFileSystem* root, const UnicodeString& name) {
  for (;;) {
    if (!IsUnderRoot(root, name)) {
      if (!root->Next) return name;
      root = root->Next.get();
      continue;
    }
    UnicodeString full = IsAbsolute(name) ? name : root->Root + name;
    if (FileExists(full)) return full;
    if (FileExists(full + LinkFileExt)) {
      TRef<TFileLinker> linker = New<TFileLinker>(root->Root, full, root->IsMirror);
      return linker->GetTarget();
    }
    if (IsAbsolute(name)) return name;
    if (root->Next && (root->IsMirror || ExistsInStore(root->Next.get(), name, true))) {
      root = root->Next.get();
      continue;
    }
    return full;
  }
}

// An absolute name under this root is cut to its relative part before the file and link tests. A
// link file counts only when it lists names or its target exists. Absolute names below this root
// are not looked for in later roots.
bool ExistsInStore(const TVirtFileSystem* root, const UnicodeString& name, bool recurse) {
  if (!IsUnderRoot(root, name)) return recurse && root->Next && ExistsInStore(root->Next.get(), name, recurse);
  UnicodeString rel = IsAbsolute(name) ? WithoutRoot(root->Root, name) : name;
  if (FileExists(root->Root + rel)) return true;
  if (FileExists(root->Root + rel + LinkFileExt)) {
    TRef<TFileLinker> linker = New<TFileLinker>(root->Root, rel, root->IsMirror);
    if (linker->ItemCount() > 0 || FileExists(linker->GetTarget())) return true;
  }
  return recurse && !IsAbsolute(name) && root->Next && ExistsInStore(root->Next.get(), rel, true);
}

// Each name that is not a file counts one hop before its link is read, and item1 is appended to
// root, which ends with a backslash. Example: A missing and A.qivlnk naming B, with B present:
// hops is 1 and root + B comes back.
UnicodeString ResolveLinkChain(const UnicodeString& root, const UnicodeString& name, int32_t& hops) {
  UnicodeString current = name;
  for (;;) {
    if (FileExists(current)) return current;
    ++hops;
    if (hops > MaxLinkHops || !FileExists(current + LinkFileExt)) return current;
    UnicodeString next = FirstLinkItem(current + LinkFileExt);
    if (next.empty()) return current;
    current = root + next;
  }
}

// ---- TFileLinker

void TFileLinker::Create(const UnicodeString& root, const UnicodeString& name, bool readOnly) {
  TRefObject::Create();
  Root = IncludeTrailingBackslash(root);
  Items = New<TStringList>();
  Items->SetCaseInsensitive(true);
  ReadOnly = readOnly;
  if (IsAbsolute(name)) {
    Assert(name.size() >= Root.size() && SamePath(UnicodeStringView(name).substr(0, Root.size()), Root),
           u" TFileLinker.Create: AFileName Error", KvVirtFileResSysUnit, 430);
    FileName = name;
  } else {
    FileName = Root + name;
  }
  // An existing file is its own target, and Load then skips the chain.
  if (FileExists(FileName)) Target = FileName;
  Load();
}

void TFileLinker::Dispose() {
  LinkStream.reset();
  Items.reset();
  TRefObject::Dispose();
}

void TFileLinker::AddItem(const UnicodeString& name) {
  if (!name.empty() && Items->IndexOf(name) < 0) Items->Add(name);
}

void TFileLinker::Load() {
  LinkStream.reset();
  if (Target.empty()) {
    int32_t hops = 0;
    Target = ResolveLinkChain(Root, FileName, hops);
    // Two or more names that were not files means the chain went past its first link, so the
    // starting name, relative to Root, joins the items.
    if (hops > 1) AddItem(WithoutRoot(Root, FileName));
  }
  // The items come from the link file beside the resolved target, not from the one that was
  // followed.
  UnicodeString linkFile = Target + LinkFileExt;
  if (FileExists(linkFile)) {
    // Only read: other readers may hold the file at the same time.
    LinkStream = New<TFileStream>(linkFile, GENERIC_READ, uint8_t(FILE_SHARE_READ), uint8_t(OPEN_EXISTING));
    // The stream stays in LinkStream, holding the file open until the next Load or Dispose.
    TRef<TIniFile> text = New<TIniFile>();
    if (text->LoadFromStream(LinkStream.get())) {
      // Keys item1, item2 and onward are read until the first missing number; AddItem drops empty
      // names and duplicates that differ only in case.
      for (int32_t n = 1;; ++n) {
        TIniItem* item = text->FindKeyNum(u"item", n);
        if (!item) break;
        AddItem(item->GetString());
      }
    }
  }
  Loaded = true;
}

void DoneVirtFileResSys() { ClearStoreRoots(); }
