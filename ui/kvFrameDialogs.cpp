/*
 * Holds the three factory hooks, null until the platform's implementation assigns them, and the
 * descriptions' setup, which stores the asking form's services and owner control; only the open
 * description owns something, its Files list, made here and released in Dispose.
 */
#include "ui/kvFrameDialogs.h"

TCreateFrameOpenDialog CreateFrameOpenDialog = nullptr;
TCreateFrameSaveDialog CreateFrameSaveDialog = nullptr;
TCreateFrameFolderDialog CreateFrameFolderDialog = nullptr;

void TFrameFormOpenDialog::Create(TFormServices* services, TFrameControl* ownerControl) {
  TRefObject::Create();
  Services = services;
  OwnerControl = ownerControl;
  Files = New<TStringList>();
}

void TFrameFormOpenDialog::Dispose() {
  Files.reset();
  TRefObject::Dispose();
}

void TFrameFormSaveDialog::Create(TFormServices* services, TFrameControl* ownerControl) {
  TRefObject::Create();
  Services = services;
  OwnerControl = ownerControl;
}

void TFrameFormFolderDialog::Create(TFormServices* services, TFrameControl* ownerControl) {
  TRefObject::Create();
  Services = services;
  OwnerControl = ownerControl;
}
