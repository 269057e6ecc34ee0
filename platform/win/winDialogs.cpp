/*
 * Runs the native file dialogs through the winFileDialogs entry points, picking the item-based or
 * the classic ones by the OS major version, and puts the current folder back after each run. The
 * save dialog creates its Files list in Create and releases it in Dispose; the open dialog reuses
 * that and adds a folder mode.
 */
#include "platform/win/winDialogs.h"

#include "core/sxFileUtils.h"
#include "core/sxSysInfo.h"
#include "platform/win/winApplication.h"
#include "platform/win/winFileDialogs.h"

namespace {

// The process's current folder, put back when the dialog ends however it
// ends: choosers may move it while the user browses.
class TCurrentFolderKept {
 public:
  TCurrentFolderKept() : Saved(GetCurrentDir(false)) {}
  ~TCurrentFolderKept() {
    // As a destructor this also runs when the dialog throws, and the folder is set only when it
    // changed.
    if (GetCurrentDir(false) != Saved) SetCurrentDir(Saved);
  }

 private:
  UnicodeString Saved;
};

// The item-based dialogs exist from version 6 on.
bool HasItemDialogs() { return OSVersion.MajorVersion >= 6; }

}  // namespace

void TCommonDialog::Create(HWND owner) {
  TRefObject::Create();
  TCustomWinApplication* application = CustomWinApplication();
  Owner = owner ? owner : application ? application->GetHandle() : 0;
}

void TSaveDialog::Create(HWND owner) {
  TCommonDialog::Create(owner);
  Files = New<TStringList>();
  Options = DefaultOptions;
}

void TSaveDialog::Dispose() {
  Files.reset();
  TCommonDialog::Dispose();
}

bool TSaveDialog::Execute() {
  TCurrentFolderKept kept;
  if (!HasItemDialogs())
    return ExecuteXPSaveDialog(Owner, Options, Filter, FilterIndex, u"", DefaultExt, InitialDir, Files.get(), FileName);
  return ExecuteVistaSaveDialog(Owner, Options, Filter, FilterIndex, u"", DefaultExt, u"", InitialDir, Files.get(),
                                FileName);
}

bool TOpenDialog::Execute() {
  TCurrentFolderKept kept;
  if (HasItemDialogs())
    return ExecuteVistaOpenDialog(Owner, Options, BrowseFolder ? FOS_PICKFOLDERS : 0, Filter, FilterIndex, u"",
                                  DefaultExt, u"", InitialDir, Files.get(), false, FileName);
  if (!BrowseFolder)
    return ExecuteXPOpenDialog(Owner, Options, Filter, FilterIndex, u"", DefaultExt, InitialDir, false, Files.get(),
                               FileName);
  // The folder browser starts at InitialDir.
  UnicodeString folder;
  // On cancel FileName keeps its old value, and this path leaves Files untouched.
  if (!ExecuteFolderDialog(Owner, InitialDir, folder)) return false;
  FileName = folder;
  return true;
}
