// The drawn toolkit's one-line text editor: one line of text with a caret
// and a selection, scrolled horizontally in steps, optionally masked for
// passwords, edited from the keys, the mouse, the clipboard and a
// right-click menu, with an unlimited undo history. It draws no frame and
// no background; the edit control frames it.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/kvFrameControls.h"
#include "ui/kvMenuServices.h"

// Positions are caret positions between UTF-16 units: 0 before the first,
// the length after the last.

// The text, its font and its laid-out element, made on demand and dropped
// whenever the text, the font or the mask changes.
class TTextStore : public TRefObject {
 public:
  // frame: required (the editor's), laying the text out and giving metrics.
  void Create(TDrawFrame* frame, const TFontParams& font);

  // Null for an empty text or a device without text elements.
  TTextElement* GetElement();
  // The x of caret stop k - 1 (stop 0 the start, stop n the right edge of
  // character n): the x of caret position p is CaretX(p + 1). 0 for k < 1.
  int32_t CaretX(int32_t k);
  int32_t GetTextWidth();
  // Removes |len| units from min(start, start + len) and inserts newText
  // there; the position after the inserted text.
  int32_t Replace(int32_t start, int32_t len, const UnicodeString& newText);
  // Only the colours differ: no new layout.
  void SetFont(const TFontParams& font);
  void SetColors(TFColor foreground, TFColor background, bool transparent);
  // Below 32: no mask.
  void SetPasswordChar(char16_t ch);
  void Draw(TDrawSurfaceEx* canvas, TPoint position, const TRect& clip);

  TDrawFrame* Frame = nullptr;  // the editor's
  TFontParams Font;
  UnicodeString Text;
  TRef<TTextElement> Element;
  int32_t Ascent = 0;
  int32_t LineHeight = 0;
  int32_t Descent = 0;
  char16_t PasswordChar = 0;

 protected:
  void Dispose() override;

 private:
  void ReadMetrics();
};

class TFrameEditText;

// The undo history of an editor: told before every selection change and
// every replacement.
class TEditTextUndo : public TRefObject {
 public:
  // editor: required; it owns the history.
  void Create(TFrameEditText* editor);

  // False cancels the replacement.
  virtual bool RecordChange(const UnicodeString& newText) = 0;
  virtual void BeginChange(int32_t newCaret, int32_t newAnchor) = 0;
  // True when a step was applied.
  virtual bool Apply(bool redo) = 0;
  virtual bool CanApply(bool redo) = 0;

  TFrameEditText* Editor = nullptr;
};

// Merge modes of the last step.
enum : uint8_t { umNone = 0, umTyping = 1, umBackDelete = 2 };

class TStdUndo : public TEditTextUndo {
 public:
  // Pos: where the step applies; Backward: its anchor lay before its caret
  // (kept apart from Pos, so that a step at 0 keeps its direction). Len:
  // the length of the text the step put in; Text: the text it took out.
  struct TStep {
    int32_t Pos = 0;
    bool Backward = false;
    int32_t Len = 0;
    UnicodeString Text;
  };

  bool RecordChange(const UnicodeString& newText) override;
  void BeginChange(int32_t newCaret, int32_t newAnchor) override;
  bool Apply(bool redo) override;
  bool CanApply(bool redo) override;

  // The last RedoCount steps are undone ones.
  std::vector<TStep> Steps;
  int32_t RedoCount = 0;
  uint8_t MergeMode = umNone;
  int32_t Busy = 0;

 private:
  void DropRedoSteps();
};

// Command ids of the editor's context menu.
enum : int32_t {
  ecUndo = 1,
  ecRedo = 2,
  ecCut = 3,
  ecCopy = 4,
  ecPaste = 5,
  ecDelete = 6,
  ecSelectAll = 7,
};
// The tag under which the editor hears its menu's Click.
constexpr uint32_t EditMenuCommandTag = 100;

class TFrameEditText : public TFrameControl {
 public:
  void Create(TDrawFrame* frame);

  UnicodeString GetText() const { return TextStore ? TextStore->Text : UnicodeString(); }
  // The whole text replaced as one undo step; scrolled back to the start.
  void SetText(const UnicodeString& text);
  void SetPasswordChar(char16_t ch);
  void SetReadOnly(bool value) { ReadOnly = value; }
  // The caret at the end, the anchor at 0.
  void SelectAll();
  UnicodeString GetSelText() const;
  bool HasSelection() const { return Caret != Anchor; }
  void ReplaceSelection(const UnicodeString& newText);
  // Selects start .. start + len (len may be negative), hands its text out
  // and replaces it.
  void ReplaceRange(UnicodeString& removed, int32_t start, int32_t len, const UnicodeString& newText);
  // Clamped; fires Change when it changed.
  void SetSelection(int32_t caret, int32_t anchor);
  // With Shift in shift the selection extends to pos; no Change.
  void MoveCaret(uint32_t shift, int32_t pos);
  // The caret position nearest to control x; length + 1 past the end.
  int32_t PosFromX(int32_t x);
  // Whether a context-menu command is available now.
  bool CanExecute(int32_t id);
  TEditTextUndo* GetUndo();

  void KeyEvent(TKeyboardData* key) override;
  void MouseEvent(TFrameMouse* mouse) override;
  int32_t HitTest(TFrameMouse* mouse) override;
  void FocusChanged() override;
  void DoAnimate() override;
  void Paint(TDrawSurfaceEx* surface) override;
  void FontChanged(bool& proceed) override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Resized() override;
  int32_t GetAutoWidth() override;
  int32_t GetAutoHeight(int32_t forWidth) override;
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;

  TRef<TTextStore> TextStore;
  int32_t Caret = 0;
  int32_t Anchor = 0;
  bool CaretVisible = false;
  bool WasFocused = false;
  int64_t BlinkStart = 0;
  int32_t ScrollX = 0;
  int32_t CaretPixelX = 0;
  TARGB BackColor = 0;
  TRef<TEditTextUndo> Undo;
  bool ReadOnly = false;
  bool ClickFocusing = false;
  char16_t PasswordChar = 0;
  int32_t BlinkUsers = 0;

 protected:
  void Dispose() override;

 private:
  friend class TStdUndo;
  // Clamps both ends and tells the history first; false when unchanged.
  bool ChangeSelection(int32_t caret, int32_t anchor);
  void ScrollToCaret();
  int32_t CaretXOf(int32_t pos) { return TextStore->CaretX(pos + 1); }
  void DeleteRange(int32_t start, int32_t len);
  bool KeyDown(TKeyboardData* key);
  bool CharKey(TKeyboardData* key);
  // Copy, cut and paste; false without a clipboard.
  bool CopySelection();
  void Paste();
  void ShowContextMenu(TFrameMouse* mouse);
  void ExecuteCommand(int32_t id);
  void StartBlink();
  void StopBlink();
};

// Word boundaries: every code below 128 but the digits and the Latin
// letters delimits; codes from 128 on belong to words.
bool IsWordDelimiter(char16_t ch);
// 1-based: from index, past delimiters, a word and delimiters again; the
// index reached (length + 1 at the end).
int32_t NextWordStart(const UnicodeString& text, int32_t index);
// The caret position at the start of the word before pos.
int32_t PrevWordStart(const UnicodeString& text, int32_t pos);

// A new editor in frame, named; the parent control holds it.
TFrameEditText* CreateEditText(TDrawFrame* frame, UnicodeStringView name);
// The description every editor's context menu is copied from; null outside
// the unit's lifetime.
TMenuDesc* EditContextMenu();

void InitKvStdFrameEdit();
void DoneKvStdFrameEdit();
