/*
 * Turns the file-dialog entry points' arguments into one request for the installed chooser and
 * copies its answer back. Each Execute function builds a TFileDialogRequest through Request and
 * hands it to Run. Run asks FileDialogAPI, adds the default extension to saved names, fills
 * results and fileName, and reactivates the owner. Text helpers split filters, translate option
 * bits through a per-bit table and read classic multi-selection buffers. TXPOpenPictureDialog
 * builds a panel with a size label and a picture inside a dialog window and keeps it in step with
 * the selection and the dialog's size.
 */
#include "platform/win/winFileDialogs.h"

#include <string>

#include "core/kvStrings.h"
#include "core/sxFileUtils.h"
#include "platform/win/winCommonControls.h"

namespace {

// Per option bit: the classic flag, the item flag (0 = none).
constexpr uint32_t OptionFlags[21][2] = {
    {0x1, 0},           {0x2, 0x2},           {0x4, 0},         {0x8, 0x8},         {0x10, 0},
    {0x100, 0x100},     {0x200, 0x200},       {0x400, 0x4},     {0x800, 0x800},     {0x1000, 0x1000},
    {0x2000, 0x2000},   {0x4000, 0x4000},     {0x8000, 0x8000}, {0x10000, 0x10000}, {0x20000, 0},
    {0x40000, 0},       {0x100000, 0x100000}, {0x400000, 0},    {0x800000, 0},      {0x2000000, 0x2000000},
    {0x10000000, 0x10000000},
};

// ORs the chosen column's entry for each set bit 0..20; higher bits are dropped and 0 entries add
// nothing. Options 0x42 give OptionFlags[1][0] | OptionFlags[6][0] = 0x202.
uint32_t Translate(uint32_t options, int column) {
  uint32_t flags = 0;
  for (int bit = 0; bit < 21; ++bit)
    if (options & (1u << bit)) flags |= OptionFlags[bit][column];
  return flags;
}

// Empty parts are kept: "a||b" gives "a", "", "b", and an empty text gives one empty part.
std::vector<UnicodeString> Split(const UnicodeString& text, char16_t separator) {
  std::vector<UnicodeString> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == UnicodeString::npos ? UnicodeString::npos : end - start));
    if (end == UnicodeString::npos) return parts;
    start = end + 1;
  }
}

UnicodeString LastComponent(const UnicodeString& path) {
  size_t slash = path.find_last_of(u"\\/");
  return slash == UnicodeString::npos ? path : path.substr(slash + 1);
}

UnicodeString Decimal(int32_t value) {
  std::string digits = std::to_string(value);
  return UnicodeString(digits.begin(), digits.end());
}

}  // namespace

std::vector<TFileType> SplitFileFilter(const UnicodeString& filter) {
  std::vector<TFileType> types;
  if (filter.empty()) return types;
  std::vector<UnicodeString> parts = Split(filter, u'|');
  // Texts pair up as name and patterns, and an odd last name is dropped, so "Text|*.txt|All" gives
  // one type.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) types.push_back({parts[i], parts[i + 1]});
  return types;
}

uint32_t ClassicDialogFlags(uint32_t options) { return Translate(options, 0); }
uint32_t ItemDialogFlags(uint32_t options) { return Translate(options, 1); }

std::vector<UnicodeString> ClassicDialogResults(const UnicodeString& buffer, bool multiSelect) {
  std::vector<UnicodeString> texts = Split(buffer, u'\0');
  while (!texts.empty() && texts.back().empty()) texts.pop_back();
  if (texts.empty()) return {};
  if (!multiSelect || texts.size() < 2) return {texts.front()};
  UnicodeString folder = texts.front();
  // A backslash is added unless the folder already ends in one, so a root folder keeps a single
  // one.
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  std::vector<UnicodeString> results;
  // Stops at the first empty text, and each name loses any folder part, so the example gives
  // "C:\d\a.txt" and "C:\d\b.txt".
  for (size_t i = 1; i < texts.size() && !texts[i].empty(); ++i) results.push_back(folder + LastComponent(texts[i]));
  return results;
}

UnicodeString PreviewSizeText(int32_t width, int32_t height) {
  // Width 640 and height 480 give "(640x480)".
  return u"(" + Decimal(width) + u"x" + Decimal(height) + u")";
}

TFileDialogAPI* FileDialogAPIClass = nullptr;

namespace {
// A desktop without a file chooser.
class TNoFileDialogs final : public TFileDialogAPI {
 public:
  bool Run(HWND, const TFileDialogRequest&, std::vector<UnicodeString>&) override { return false; }
};
}  // namespace

// The pointer is read on each call, so a chooser installed later takes effect at once.
TFileDialogAPI& FileDialogAPI() {
  static TNoFileDialogs none;
  TFileDialogAPI* api = FileDialogAPIClass;
  return api ? *api : none;
}

namespace {

UnicodeString FolderOf(const UnicodeString& path) {
  size_t slash = path.find_last_of(u"\\/");
  // Keeps the trailing slash, and a path without a slash gives an empty folder.
  return slash == UnicodeString::npos ? UnicodeString() : path.substr(0, slash + 1);
}

// The chooser's answer into the caller's variables; the owner is active
// again afterwards.
bool Run(HWND owner, const TFileDialogRequest& request, IStrings* results, UnicodeString& fileName) {
  // Results are cleared before running, so a cancel leaves them empty while fileName keeps its old
  // value.
  if (results) results->Clear();
  std::vector<UnicodeString> paths;
  // An answer with no paths counts as a cancel.
  bool confirmed = FileDialogAPI().Run(owner, request, paths) && !paths.empty();
  if (confirmed) {
    if (!request.MultiSelect) paths.resize(1);
    // A saved name without an extension gets the default one.
    if (request.Kind == fdSave && !request.DefaultExt.empty() && ExtractFileExt(paths[0]).empty())
      paths[0] += (request.DefaultExt[0] == u'.' ? u"" : u".") + request.DefaultExt;
    if (results)
      for (const UnicodeString& path : paths) results->Add(path);
    fileName = paths[0];
  }
  // The owner is reactivated whether or not the user confirmed, but only when a window system is
  // installed.
  if (owner && WindowSystemClass) WindowSystemClass->SetActiveWindow(owner);
  return confirmed;
}

TFileDialogRequest Request(TFileDialogKind kind, uint32_t options, const UnicodeString& filter, int32_t filterIndex,
                           const UnicodeString& title, const UnicodeString& defaultExt,
                           const UnicodeString& initialFolder, const UnicodeString& fileName) {
  TFileDialogRequest request;
  request.Kind = kind;
  request.Title = title;
  request.Filters = SplitFileFilter(filter);
  request.FilterIndex = filterIndex;
  request.FileName = fileName;
  // Without a folder the dialog opens where the file is.
  request.Folder = initialFolder.empty() ? FolderOf(fileName) : initialFolder;
  request.DefaultExt = defaultExt;
  // Only these two option bits are read here: multi-selection applies to open and the overwrite
  // prompt to save.
  request.MultiSelect = kind == fdOpen && (options & ofAllowMultiSelect) != 0;
  request.OverwritePrompt = kind == fdSave && (options & ofOverwritePrompt) != 0;
  return request;
}

}  // namespace

bool ExecuteVistaSaveDialog(HWND owner, uint32_t options, const UnicodeString& filter, int32_t filterIndex,
                            const UnicodeString& title, const UnicodeString& defaultExt, const UnicodeString&,
                            const UnicodeString& initialFolder, IStrings* results, UnicodeString& fileName) {
  return Run(owner, Request(fdSave, options, filter, filterIndex, title, defaultExt, initialFolder, fileName), results,
             fileName);
}

bool ExecuteVistaOpenDialog(HWND owner, uint32_t options, uint32_t extraFlags, const UnicodeString& filter,
                            int32_t filterIndex, const UnicodeString& title, const UnicodeString& defaultExt,
                            const UnicodeString&, const UnicodeString& initialFolder, IStrings* results, bool,
                            UnicodeString& fileName) {
  TFileDialogKind kind = (extraFlags & FOS_PICKFOLDERS) ? fdFolder : fdOpen;
  TFileDialogRequest request = Request(kind, options, filter, filterIndex, title, defaultExt, initialFolder, fileName);
  // Replaces the rule from Request, so folder mode also honours the multi-selection bit.
  request.MultiSelect = (options & ofAllowMultiSelect) != 0;
  return Run(owner, request, results, fileName);
}

bool ExecuteXPSaveDialog(HWND owner, uint32_t options, const UnicodeString& filter, int32_t filterIndex,
                         const UnicodeString&, const UnicodeString& defaultExt, const UnicodeString& initialFolder,
                         IStrings* results, UnicodeString& fileName) {
  // The classic dialog takes the file name's extension when none is given.
  UnicodeString ext = defaultExt.empty() ? ExtractFileExt(fileName) : defaultExt;
  return Run(owner, Request(fdSave, options, filter, filterIndex, u"", ext, initialFolder, fileName), results,
             fileName);
}

bool ExecuteXPOpenDialog(HWND owner, uint32_t options, const UnicodeString& filter, int32_t filterIndex,
                         const UnicodeString&, const UnicodeString& defaultExt, const UnicodeString& initialFolder,
                         bool, IStrings* results, UnicodeString& fileName) {
  UnicodeString ext = defaultExt.empty() ? ExtractFileExt(fileName) : defaultExt;
  return Run(owner, Request(fdOpen, options, filter, filterIndex, u"", ext, initialFolder, fileName), results,
             fileName);
}

bool ExecuteFolderDialog(HWND owner, const UnicodeString& text, UnicodeString& folder) {
  folder.clear();
  TFileDialogRequest request;
  request.Kind = fdFolder;
  // Cut to 259 characters, then used as the caption.
  request.Title = text.substr(0, 259);
  // The text doubles as the folder chosen at the start when there is one.
  if (DirectoryExists(request.Title)) request.Folder = request.Title;
  UnicodeString chosen;
  if (!Run(owner, request, nullptr, chosen)) return false;
  // Left empty on cancel, and the answer is cut to 259 characters.
  folder = chosen.substr(0, 259);
  return true;
}

void TXPOpenPictureDialog::Create(HWND dialog, const TRect& listRect) {
  TRefObject::Create();
  Dialog = dialog;
  PreviewName.clear();
  TRect client;
  WindowSystem().GetClientRect(dialog, client);
  Panel = New<TWinPanel>(dialog);
  SizeLabel = New<TWinLabel>(Panel->Handle);
  Preview = New<TImagePanel>(Panel->Handle);
  // The panel spans from the list's right edge to the client's right edge, and from 4 pixels below
  // the client top down to its bottom.
  Panel->SetBounds(TRect{listRect.Right, client.Top + 4, client.Right, client.Bottom});
  SizeLabel->SetBounds(TRect{6, 6, 163, 29});
  // The preview runs to the panel's height in panel coordinates, since the label and the preview
  // are children of the panel.
  Preview->SetBounds(TRect{3, 35, 160, Panel->GetBounds().Height()});
  for (TWinControl* control : {static_cast<TWinControl*>(Panel.get()), static_cast<TWinControl*>(SizeLabel.get()),
                               static_cast<TWinControl*>(Preview.get())})
    control->ShowWindow(true);
}

void TXPOpenPictureDialog::SelectionChanged(const UnicodeString& path) {
  // The same path again, or any call after Dispose, does nothing. PreviewName changes before
  // loading, so a file that fails is not retried until the selection moves.
  if (path == PreviewName || !Preview) return;
  PreviewName = path;
  if (FileExists(path) && Preview->LoadFile(path)) {
    TPoint size = Preview->Image->Info.Size;
    SizeLabel->SetText(PreviewSizeText(size.X, size.Y));
  } else {
    Preview->Clear();
    SizeLabel->SetText(u"");
  }
}

void TXPOpenPictureDialog::DialogResized() {
  if (!Panel) return;
  TRect client;
  WindowSystem().GetClientRect(Dialog, client);
  TRect panel = Panel->GetBounds();
  panel.Bottom = client.Bottom;
  Panel->SetBounds(panel);
  TRect preview = Preview->GetBounds();
  // Keeps the preview's top: a panel height of 300 and a top of 35 give a bottom of 265.
  preview.Bottom = panel.Height() - preview.Top;
  Preview->SetBounds(preview);
}

void TXPOpenPictureDialog::Dispose() {
  // Children are cleared before the panel they sit on, and the nulls make later calls to
  // SelectionChanged and DialogResized return early.
  Preview = nullptr;
  SizeLabel = nullptr;
  Panel = nullptr;
  TRefObject::Dispose();
}
