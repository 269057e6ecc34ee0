/*
 * Runs the drawn forms' open, save and folder dialogs through the native dialog classes. Each
 * Execute copies its description's fields into a new native dialog owned by the asking form's
 * window, runs it, and copies the result back only when the user confirmed. InitWinFrameDialogs
 * points the three factory hooks at this unit's makers, and DoneWinFrameDialogs clears them again.
 */
#include "ui/winFrameDialogs.h"

#include "platform/win/winDialogs.h"
#include "ui/kvDrawFormServices.h"

namespace {

// Native option bits.
constexpr uint32_t NativeOverwritePrompt = 2;
constexpr uint32_t NativeOpenOptions = 0x40000 | 8;
constexpr uint32_t NativeMultiSelect = 0x40;

// Every dialog is made with the services and their root control; without services both are null.
template <class T>
TRef<T> Make(TFormServices* services) {
  return New<T>(services, services ? services->RootControl : nullptr);
}

TRef<TFrameFormOpenDialog> MakeOpenDialog(TFormServices* services) { return Make<TWinOpenDialog>(services); }
TRef<TFrameFormSaveDialog> MakeSaveDialog(TFormServices* services) { return Make<TWinSaveDialog>(services); }
TRef<TFrameFormFolderDialog> MakeFolderDialog(TFormServices* services) { return Make<TWinFolderDialog>(services); }

}  // namespace

HWND GetDialogOwnerWindow(TFormServices* services, TFrameControl* control) {
  // When no services are given, those of the owner control are looked up.
  if (!services) services = GetFormServices(control);
  auto* drawn = dynamic_cast<TDrawFormServices*>(services);
  // Only drawn form services that have a form give a window handle; every other case yields 0.
  return drawn && drawn->Form ? drawn->Form->Controller->GetHandle() : 0;
}

bool TWinOpenDialog::Execute(TFrameControl* owner) {
  TRef<TOpenDialog> dialog = New<TOpenDialog>(GetDialogOwnerWindow(Services, owner));
  // The multi-select bit joins the fixed open options only when fdoMultiSelect is set.
  dialog->Options = NativeOpenOptions | ((Options & fdoMultiSelect) ? NativeMultiSelect : 0);
  dialog->FileName = FileName;
  dialog->InitialDir = InitialDir;
  dialog->Filter = Filter;
  dialog->FilterIndex = FilterIndex;
  if (!dialog->Execute()) return false;
  // Chosen files are appended to Files, so any entries already there stay.
  for (int32_t i = 0; i < dialog->Files->GetCount(); ++i) Files->Add(dialog->Files->GetString(i));
  return true;
}

bool TWinSaveDialog::Execute(TFrameControl* owner) {
  TRef<TSaveDialog> dialog = New<TSaveDialog>(GetDialogOwnerWindow(Services, owner));
  // Only the overwrite prompt carries over; every other save option is dropped.
  dialog->Options = (Options & fdsOverwritePrompt) ? NativeOverwritePrompt : 0;
  dialog->FileName = FileName;
  dialog->InitialDir = InitialDir;
  dialog->Filter = Filter;
  dialog->FilterIndex = FilterIndex;
  dialog->DefaultExt = DefaultExt;
  if (!dialog->Execute()) return false;
  FileName = dialog->FileName;
  return true;
}

bool TWinFolderDialog::Execute(TFrameControl* owner) {
  TRef<TOpenDialog> dialog = New<TOpenDialog>(GetDialogOwnerWindow(Services, owner));
  dialog->Options = 0;
  // The folder is picked with the open dialog in folder mode, and its FileName then holds the
  // chosen folder.
  dialog->BrowseFolder = 1;
  dialog->InitialDir = Folder;
  if (!dialog->Execute()) return false;
  Folder = dialog->FileName;
  return true;
}

void InitWinFrameDialogs() {
  CreateFrameOpenDialog = &MakeOpenDialog;
  CreateFrameSaveDialog = &MakeSaveDialog;
  CreateFrameFolderDialog = &MakeFolderDialog;
}

void DoneWinFrameDialogs() {
  CreateFrameOpenDialog = nullptr;
  CreateFrameSaveDialog = nullptr;
  CreateFrameFolderDialog = nullptr;
}
