// What drawn forms ask when they want files or a folder: three dialog
// descriptions holding the question's parameters and its answer, run by the
// platform's implementation. The toolkit makes them for a form through
// three hooks that the implementation installs at unit start.
#pragma once

#include <cstdint>

#include "core/kvStrings.h"
#include "ui/kvFormServices.h"

// Open option bits.
inline constexpr uint32_t fdoMultiSelect = 1;
// Save option bits.
inline constexpr uint32_t fdsOverwritePrompt = 1;

// A description belongs to one question: made, executed, read, released.
// Cancelling answers false and leaves the results as they were.
class TFrameFormOpenDialog : public TRefObject {
 public:
  void Create(TFormServices* services, TFrameControl* ownerControl);

  // The chosen files are appended to Files.
  virtual bool Execute(TFrameControl* owner) = 0;

  TFormServices* Services = nullptr;      // the asking form, not owned
  TFrameControl* OwnerControl = nullptr;  // not owned
  TRef<TStringList> Files;
  uint32_t Options = 0;
  UnicodeString FileName;  // the file to start with
  UnicodeString InitialDir;
  UnicodeString Filter;  // "Name|patterns|Name|patterns..."
  int32_t FilterIndex = 0;

 protected:
  void Dispose() override;
};

class TFrameFormSaveDialog : public TRefObject {
 public:
  void Create(TFormServices* services, TFrameControl* ownerControl);

  // FileName becomes the chosen file.
  virtual bool Execute(TFrameControl* owner) = 0;

  TFormServices* Services = nullptr;
  TFrameControl* OwnerControl = nullptr;
  UnicodeString FileName;  // in: the name to start with
  uint32_t Options = 0;
  UnicodeString Filter;
  int32_t FilterIndex = 0;
  UnicodeString InitialDir;
  UnicodeString DefaultExt;
};

class TFrameFormFolderDialog : public TRefObject {
 public:
  void Create(TFormServices* services, TFrameControl* ownerControl);

  // Folder becomes the chosen folder.
  virtual bool Execute(TFrameControl* owner) = 0;

  TFormServices* Services = nullptr;
  TFrameControl* OwnerControl = nullptr;
  UnicodeString Folder;  // in: the folder to start in
};

// The descriptions for a form, its root control as their owner control;
// nil until the platform's implementation installs them.
using TCreateFrameOpenDialog = TRef<TFrameFormOpenDialog> (*)(TFormServices* services);
using TCreateFrameSaveDialog = TRef<TFrameFormSaveDialog> (*)(TFormServices* services);
using TCreateFrameFolderDialog = TRef<TFrameFormFolderDialog> (*)(TFormServices* services);
extern TCreateFrameOpenDialog CreateFrameOpenDialog;
extern TCreateFrameSaveDialog CreateFrameSaveDialog;
extern TCreateFrameFolderDialog CreateFrameFolderDialog;
