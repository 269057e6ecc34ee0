// The file dialogs' texts and option bits: filters, the two flag families,
// multi-selection results and the picture preview's size text.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/sxTypes.h"
#include "platform/win/winWindowSystem.h"

struct TFileType {
  UnicodeString Name;
  UnicodeString Patterns;
};

// "Name|patterns|Name|patterns..."; a name without patterns ends the list.
std::vector<TFileType> SplitFileFilter(const UnicodeString& filter);
// Option bits 0..20 as the classic dialog's and the item dialog's flags.
uint32_t ClassicDialogFlags(uint32_t options);
uint32_t ItemDialogFlags(uint32_t options);
// The classic dialog's answer: texts separated by zero characters. With
// several files the first text is the folder and the others are names in it;
// otherwise the first text is the one path.
std::vector<UnicodeString> ClassicDialogResults(const UnicodeString& buffer, bool multiSelect);
// "(width x height)" without spaces, as the preview's size label shows it.
UnicodeString PreviewSizeText(int32_t width, int32_t height);

class IStrings;
class TImagePanel;
class TWinLabel;
class TWinPanel;

// Option bits the entry points read themselves.
inline constexpr uint32_t ofOverwritePrompt = 1u << 1;
inline constexpr uint32_t ofAllowMultiSelect = 1u << 6;
// The open dialog's extra item flag for choosing a folder.
inline constexpr uint32_t FOS_PICKFOLDERS = 0x20;

enum TFileDialogKind : int32_t { fdOpen = 0, fdSave = 1, fdFolder = 2 };

// What the desktop's file chooser is asked.
struct TFileDialogRequest {
  TFileDialogKind Kind = fdOpen;
  UnicodeString Title;
  std::vector<TFileType> Filters;
  int32_t FilterIndex = 1;  // 1-based; out of range: the first
  // The file to start with and the folder to start in (system paths).
  UnicodeString FileName;
  UnicodeString Folder;
  UnicodeString DefaultExt;
  bool MultiSelect = false;
  bool OverwritePrompt = false;
};

// The desktop's file chooser, a platform contract: the platform installs the
// desktop's, tests install their own.
class TFileDialogAPI {
 public:
  virtual ~TFileDialogAPI() = default;
  // True with the chosen paths (system form, at least one) when the user
  // confirmed.
  virtual bool Run(HWND owner, const TFileDialogRequest& request, std::vector<UnicodeString>& paths) = 0;
};

// The installed chooser (not owned), null while none is.
extern TFileDialogAPI* FileDialogAPIClass;
// The installed chooser; none installed: a stand-in that answers false to
// every dialog.
TFileDialogAPI& FileDialogAPI();

// The entry points: true when the user confirmed; fileName gets the first
// path, results (when given) every path. Empty texts are not passed on.
bool ExecuteVistaSaveDialog(HWND owner, uint32_t options, const UnicodeString& filter, int32_t filterIndex,
                            const UnicodeString& title, const UnicodeString& defaultExt,
                            const UnicodeString& clientGuid, const UnicodeString& initialFolder, IStrings* results,
                            UnicodeString& fileName);
bool ExecuteVistaOpenDialog(HWND owner, uint32_t options, uint32_t extraFlags, const UnicodeString& filter,
                            int32_t filterIndex, const UnicodeString& title, const UnicodeString& defaultExt,
                            const UnicodeString& clientGuid, const UnicodeString& initialFolder, IStrings* results,
                            bool previewPane, UnicodeString& fileName);
bool ExecuteXPSaveDialog(HWND owner, uint32_t options, const UnicodeString& filter, int32_t filterIndex,
                         const UnicodeString& fileTitle, const UnicodeString& defaultExt,
                         const UnicodeString& initialFolder, IStrings* results, UnicodeString& fileName);
bool ExecuteXPOpenDialog(HWND owner, uint32_t options, const UnicodeString& filter, int32_t filterIndex,
                         const UnicodeString& fileTitle, const UnicodeString& defaultExt,
                         const UnicodeString& initialFolder, bool picturePreview, IStrings* results,
                         UnicodeString& fileName);
// A folder; text is the caption and, when it names an existing folder, the
// one chosen at the start.
bool ExecuteFolderDialog(HWND owner, const UnicodeString& text, UnicodeString& folder);

// The preview beside a picture dialog's list: a panel with the picture's
// size text and the picture, placed right of the list, following the
// dialog's size.
class TXPOpenPictureDialog : public TRefObject {
 public:
  // dialog: the dialog window; listRect: the file list's rectangle in its
  // client coordinates.
  void Create(HWND dialog, const TRect& listRect);
  // The selection moved to path.
  void SelectionChanged(const UnicodeString& path);
  // The dialog's client area changed its size.
  void DialogResized();

  HWND Dialog = 0;
  TRef<TWinPanel> Panel;
  TRef<TWinLabel> SizeLabel;
  TRef<TImagePanel> Preview;
  UnicodeString PreviewName;

 protected:
  void Dispose() override;
};
