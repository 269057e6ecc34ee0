// The store of shared resources (slide styles, transitions, other stored
// files) that show file names reach through "%store%", "%styles%" and
// "%effects%". The store is a chain of root folders given by the show: one
// primary store, the others mirrors. A stored file may be present only as a
// link file: an object-text file named like the file plus ".qivlnk" whose
// key item1 names, relative to the root, the file it stands for (possibly
// through further link files).
//
// Resolution only reads: nothing here creates or deletes link files. A
// resolution walks the chain it found when it began, so a show may install
// new roots while other threads resolve names.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/kvByteStringLists.h"
#include "core/kvStrings.h"
#include "core/sxFileStream.h"
#include "core/sxTypes.h"

// The extension of link files.
extern const UnicodeString LinkFileExt;

// One root of the chain.
class TVirtFileSystem : public TRefObject {
 public:
  // Root = folder with a trailing backslash; not a mirror.
  void Create(const UnicodeString& folder);

  UnicodeString Root;
  TRef<TVirtFileSystem> Next;
  bool IsMirror = false;

 protected:
  void Dispose() override;
};

// The chain in use, first root first; null when the show defines none.
// Roots are not changed once they are in a chain.
TRef<TVirtFileSystem> GetStoreRoots();

// Replaces the chain by one root per non-empty field, in the fields' order;
// every root but the one of field primaryIndex (0-based) is a mirror.
void SetStoreRoots(const TCommaList& roots, int32_t primaryIndex);
void ClearStoreRoots();

// "%store%\x" gives "x", "%styles%\x" "Slide Styles\x", "%effects%\x"
// "Transitions\x" (roots in any letter case); other names are unchanged.
UnicodeString NormalizeStoreName(const UnicodeString& name);
// The file a store name stands for: name unchanged without store roots.
// A name found nowhere resolves to the primary store's path for it (or to
// itself when it is absolute and below no root).
UnicodeString ResolveStoreName(const UnicodeString& name);

// True for a relative name, or an absolute one that begins with root's
// folder.
bool IsUnderRoot(const TVirtFileSystem* root, const UnicodeString& name);
UnicodeString ResolveInStore(const TVirtFileSystem* root, const UnicodeString& name);
// True when the name is in root (or, with recurse, in a later root): as a
// file, or as a link file that lists names or whose target exists.
bool ExistsInStore(const TVirtFileSystem* root, const UnicodeString& name, bool recurse);

// Follows link files from name: the first name that exists as a file, or
// the last one reached (a link without item1, a missing link, or a chain
// that comes back on itself or grows too long). hops counts the names that
// were not files.
UnicodeString ResolveLinkChain(const UnicodeString& root, const UnicodeString& name, int32_t& hops);

// The reader of one link: it resolves the chain from a name below a root
// and lists the names the target's own link file gives.
class TFileLinker : public TRefObject {
 public:
  // An absolute name must lie below root (assertion failure otherwise); a
  // relative one is taken below root. Then loads. A link file that exists
  // but cannot be opened raises EFileOpenError.
  void Create(const UnicodeString& root, const UnicodeString& name, bool readOnly);
  void Load();
  // The resolved file, else the linked name itself.
  const UnicodeString& GetTarget() const { return Target.empty() ? FileName : Target; }
  int32_t ItemCount() { return Items->GetCount(); }
  UnicodeString GetItem(int32_t index) { return Items->GetString(index); }

  UnicodeString FileName;
  UnicodeString Target;
  UnicodeString Root;
  TRef<TStringList> Items;
  TRef<TFileStream> LinkStream;
  bool ReadOnly = false;
  bool Loaded = false;

 protected:
  void Dispose() override;

 private:
  void AddItem(const UnicodeString& name);
};

// Unit end: releases the chain.
void DoneVirtFileResSys();
