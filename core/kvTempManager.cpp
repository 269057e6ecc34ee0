#include "core/kvTempManager.h"

#include <mutex>
#include <utility>
#include <vector>

#include "core/kvCaseFolding.h"
#include "core/kvPathServices.h"
#include "core/kvStrings.h"
#include "core/sxLog.h"
#include "core/sxFileUtils.h"

UnicodeString TempRootName = u"OSTREL_TEMP_ROOT";

namespace {
constexpr const char* KvTempManagerUnit = "kvTempManager";

// Folders may be asked for on any thread.
std::mutex Guard;
UnicodeString TempRoot;
// The root is a fresh folder that stood in for the usual name: nobody else
// uses it, so it goes at the unit's end.
bool TempRootStandsIn = false;
// The process's folders, case-folded, each with its held lock file as the
// object (a reference of this unit's own); nil before the first use.
TRef<TStringList> TempFolders;

UnicodeString LockFileOf(const UnicodeString& folder) { return folder + u".lock"; }

void DeleteFileQuietly(const UnicodeString& name) {
  try {
    ForceDeleteFile(name);
  } catch (const EFileError&) {
    // Taken meanwhile by a process that made a folder of that name.
  }
}

void PutLockFileBack(const UnicodeString& folder) {
  THandle file = FileAPI().CreateFile(LockFileOf(folder), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, 0);
  if (file != INVALID_HANDLE_VALUE) FileAPI().CloseFile(file);
}

// Deletes the folders of processes that are gone. A lock file that can be
// opened exclusively is held by nobody; it stays held while its folder is
// deleted, so that a process making a folder of that name meanwhile finds
// the lock taken or the folder gone, and tries another name.
void SweepRoot(const UnicodeString& root) {
  std::vector<UnicodeString> lockFiles;
  EnumFolder(root, u"*.lock", [&](int32_t, const TFileParams& entry, bool&) {
    lockFiles.push_back(root + entry.Name);
    return true;
  });
  for (const UnicodeString& lockFile : lockFiles) {
    THandle probe = FileAPI().CreateFile(lockFile, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);
    if (probe == INVALID_HANDLE_VALUE) continue;  // its process lives
    UnicodeString folder = lockFile.substr(0, lockFile.size() - 5);
    bool folderGone = !DirectoryExists(folder) || DeleteDirectory(folder);
    FileAPI().CloseFile(probe);
    // A folder that stays keeps its lock file for the next sweep.
    if (folderGone) DeleteFileQuietly(lockFile);
  }
}

UnicodeString TempRootLocked() {
  if (TempFolders) return TempRoot;
  UnicodeString root = GetTempFolder(true);
  if (!TempRootName.empty()) {
    // The user's own root: another user can neither read the frames in it
    // nor swap a folder in it for a link.
    bool standIn = false;
    UnicodeString own = FileAPI().MakeUserTempRoot(root, TempRootName, standIn);
    if (own.empty()) AssertFailure(u"VendorTemp Create Error: " + root + TempRootName + u"\\", KvTempManagerUnit, 57);
    if (standIn)
      GetLog()->Write(u"Temporary folders: " + UserPath(own) + u" stands in for " + TempRootName +
                      u", whose name is another user's, a link or open to others; it goes at the end");
    TempRootStandsIn = standIn;
    root = own + u"\\";
    SweepRoot(root);
  }
  Assert(DirectoryExists(root), u"Temp Path not Found", KvTempManagerUnit, 62);
  TempRoot = root;
  TempFolders = New<TStringList>();
  TempFolders->SetSorted(true);
  return TempRoot;
}

UnicodeString NewFolderName(const UnicodeString& root) {
  TGUID guid;
  NewGuid(guid);
  UnicodeString text = GuidToStr(guid);
  return root + u"[" + text.substr(1, text.size() - 2) + u"]";
}
}  // namespace

UnicodeString GetTempRoot() {
  std::lock_guard lock(Guard);
  return TempRootLocked();
}

void CreateTempFolder(UnicodeString& folder, bool addBackslash) {
  std::lock_guard lock(Guard);
  UnicodeString root = TempRootLocked();
  bool withLock = !TempRootName.empty();
  uint32_t lastError = ERROR_SUCCESS;
  for (int32_t attempt = 0; attempt < MaxTempFolderAttempts; ++attempt) {
    UnicodeString path = NewFolderName(root);
    if (DirectoryExists(path)) continue;
    if (!FileAPI().CreateDirectory(path, nullptr)) {
      lastError = GetLastError();
      continue;
    }
    TRef<TFileStream> lockFile;
    if (withLock) {
      try {
        // A new file, never one found there (nor a link's target).
        lockFile = New<TFileStream>(LockFileOf(path), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
      } catch (const EFileError& error) {
        FileAPI().RemoveDirectory(path);
        if (error.ErrorCode != ERROR_SHARING_VIOLATION && error.ErrorCode != ERROR_FILE_EXISTS) throw;
        lastError = error.ErrorCode;
        continue;  // a sweep holds that name, or a folder left it
      }
      // A sweep that took the name just before the lock leaves the folder
      // or the lock file gone: that name is lost, try another.
      if (!DirectoryExists(path) || !FileExists(LockFileOf(path))) {
        lockFile.reset();
        DeleteFileQuietly(LockFileOf(path));
        FileAPI().RemoveDirectory(path);
        lastError = ERROR_PATH_NOT_FOUND;
        continue;
      }
    }
    TempFolders->AddObject(FoldCase(path), lockFile.Detach());
    folder = addBackslash ? path + u"\\" : path;
    return;
  }
  throw EFolderError(u"No temporary folder could be made in " + root + u": " + SysErrorMessage(lastError),
                     static_cast<int32_t>(lastError));
}

bool ReleaseTempFolder(const UnicodeString& folder, TRef<TFileStream> lockFile) {
  if (lockFile) {
    lockFile.reset();
    DeleteFileQuietly(LockFileOf(folder));
  }
  if (!DirectoryExists(folder)) return false;
  if (DeleteDirectory(folder)) return true;
  PutLockFileBack(folder);
  return false;
}

void DoneTempManager() {
  std::lock_guard lock(Guard);
  if (!TempFolders) return;
  for (int32_t i = 0; i < TempFolders->GetCount(); ++i) {
    TStringItem* item = TempFolders->GetItem(i);
    TRef<TFileStream> lockFile = TRef<TFileStream>::Adopt(static_cast<TFileStream*>(item->Object));
    item->Object = nullptr;
    ReleaseTempFolder(item->Text, std::move(lockFile));
  }
  TempFolders.reset();
  if (std::exchange(TempRootStandsIn, false)) DeleteDirectory(ExcludeTrailingBackslash(TempRoot));
  TempRoot.clear();
}
