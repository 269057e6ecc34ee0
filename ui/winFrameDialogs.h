// The drawn forms' file and folder dialogs over the native dialogs, owned
// by the asking form's window. Unit start installs the three description
// factories of kvFrameDialogs.
#pragma once

#include "platform/win/winWindowSystem.h"
#include "ui/kvFrameDialogs.h"

class TWinOpenDialog : public TFrameFormOpenDialog {
 public:
  bool Execute(TFrameControl* owner) override;
};

class TWinSaveDialog : public TFrameFormSaveDialog {
 public:
  bool Execute(TFrameControl* owner) override;
};

class TWinFolderDialog : public TFrameFormFolderDialog {
 public:
  bool Execute(TFrameControl* owner) override;
};

// The window of services (nil: control's) when they are a drawn form's; 0
// otherwise, which gives the dialog the application's window.
HWND GetDialogOwnerWindow(TFormServices* services, TFrameControl* control);

void InitWinFrameDialogs();
void DoneWinFrameDialogs();
