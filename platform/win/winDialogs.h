// The native file dialogs as objects: a dialog is made on its owner window,
// given its options and texts, run, and read. The open dialog also chooses
// folders. Running one never moves the process's current folder.
#pragma once

#include <cstdint>

#include "core/kvStrings.h"
#include "platform/win/winWindowSystem.h"

class TCommonDialog : public TRefObject {
 public:
  // Nil owner: the application's window (none without an application).
  void Create(HWND owner);

  // True when the user confirmed.
  virtual bool Execute() = 0;
  bool Run() { return Execute(); }

  HWND Owner = 0;
};

// Option bits are those of the dialog entry points (winFileDialogs).
class TSaveDialog : public TCommonDialog {
 public:
  static constexpr uint32_t DefaultOptions = 0x40004;

  void Create(HWND owner);

  // Confirmed: FileName the first chosen path, Files every one.
  bool Execute() override;
  IStrings* GetFileName() { return Files.get(); }

  uint32_t Options = 0;
  UnicodeString InitialDir;
  UnicodeString FileName;
  UnicodeString DefaultExt;
  int32_t FilterIndex = 0;
  UnicodeString Filter;
  TRef<TStringList> Files;

 protected:
  void Dispose() override;
};

class TOpenDialog : public TSaveDialog {
 public:
  // With BrowseFolder a folder is chosen: FileName is that folder.
  bool Execute() override;

  uint8_t BrowseFolder = 0;
};
