/*
 * Implements the one-line editor declared in the header. Every text change goes through
 * ReplaceSelection: it asks the undo history (created on first use) to record the change, then has
 * TTextStore replace the range and drop its laid-out element, which is rebuilt on the next measure
 * or draw. Selection moves go through ChangeSelection, which tells the history first so that it
 * can choose a merge mode. TStdUndo replays steps through ReplaceRange with Busy raised, so its
 * own edits are not recorded. The caret blinks while BlinkUsers is above zero, driven by
 * DoAnimate, and the context menu is copied from the description that InitKvStdFrameEdit builds.
 */
#include "ui/kvStdFrameEdit.h"

#include <algorithm>
#include <utility>

#include "core/kvTimer2.h"
#include "core/sxExceptions.h"
#include "platform/win/kvClipbrd.h"
#include "ui/kvControlStyles.h"
#include "ui/kvFormServices.h"

namespace {

constexpr const char* KvStdFrameEditUnit = "kvStdFrameEdit";
constexpr int32_t IBeamCursor = 3;
// Caret blink: visible for the first half of each period.
constexpr int64_t BlinkPeriodMs = 1000;
constexpr int64_t BlinkOnMs = 500;
constexpr int32_t ScrollStep = 64;
constexpr int32_t UnboundedWidth = 134217727;

// Built by InitKvStdFrameEdit and released by DoneKvStdFrameEdit; each editor copies it before
// showing it.
TRef<TMenuDesc> ContextMenu;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// One character before pos: a surrogate pair is never split.
int32_t CharBefore(const UnicodeString& text, int32_t pos) {
  // Steps back over both units when pos sits just after a high/low pair; at pos 0 the result is
  // -1, which DeleteRange and ChangeSelection clamp.
  if (pos >= 2 && IsLowSurrogate(text[size_t(pos - 1)]) && IsHighSurrogate(text[size_t(pos - 2)])) return pos - 2;
  return pos - 1;
}

int32_t CharAfter(const UnicodeString& text, int32_t pos) {
  // Mirror of CharBefore: two units when a full pair starts at pos, otherwise one; the result may
  // exceed the length and is clamped by callers.
  int32_t n = int32_t(text.size());
  if (pos >= 0 && pos + 1 < n && IsHighSurrogate(text[size_t(pos)]) && IsLowSurrogate(text[size_t(pos + 1)]))
    return pos + 2;
  return pos + 1;
}

// Channels are written in B, G, R order into the braces.
TFColor InvertFColor(TFColor c) { return TFColor{uint8_t(255 - c.B), uint8_t(255 - c.G), uint8_t(255 - c.R)}; }

}  // namespace

// ---- Word boundaries ----

bool IsWordDelimiter(char16_t ch) {
  // Any code from 128 up counts as part of a word, so accented letters and CJK text never split
  // words.
  if (ch >= 128) return false;
  return !((ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z'));
}

int32_t NextWordStart(const UnicodeString& text, int32_t index) {
  int32_t n = int32_t(text.size());
  // 1-based index: text[i - 1] is the unit at index i. Example "ab  cd" from 1: the word "ab" ends
  // at 3, the spaces are skipped to 5, so callers get caret 4, just before "c".
  int32_t i = std::max(index, 1);
  while (i <= n && IsWordDelimiter(text[size_t(i - 1)])) ++i;
  while (i <= n && !IsWordDelimiter(text[size_t(i - 1)])) ++i;
  while (i <= n && IsWordDelimiter(text[size_t(i - 1)])) ++i;
  return std::min(i, n + 1);
}

int32_t PrevWordStart(const UnicodeString& text, int32_t pos) {
  // Backward from a caret position: delimiters first, then the word. Example "ab  cd" at 4: the
  // spaces take it to 2, the word "ab" to 0.
  int32_t i = std::clamp(pos, 0, int32_t(text.size()));
  while (i > 0 && IsWordDelimiter(text[size_t(i - 1)])) --i;
  while (i > 0 && !IsWordDelimiter(text[size_t(i - 1)])) --i;
  return i;
}

// ---- Text store ----

void TTextStore::Create(TDrawFrame* frame, const TFontParams& font) {
  TRefObject::Create();
  Assert(frame != nullptr, u"", KvStdFrameEditUnit, 152);
  Frame = frame;
  Font = font;
  // Ascent, LineHeight and Descent must be current before the editor reads Baseline from them.
  ReadMetrics();
}

void TTextStore::Dispose() {
  Element.reset();
  TRefObject::Dispose();
}

void TTextStore::ReadMetrics() {
  TFontMetrics metrics;
  Frame->GetFontMetrics(Font, metrics);
  Ascent = metrics.Ascent;
  LineHeight = metrics.Height;
  Descent = metrics.Descent;
}

TTextElement* TTextStore::GetElement() {
  // Built lazily and reused until Replace, SetFont or SetPasswordChar resets it; an empty text
  // never gets an element.
  if (!Element && !Text.empty()) {
    int32_t n = int32_t(Text.size());
    if (PasswordChar != 0)
      Element = Frame->CreateTextElement(UnicodeString(Text.size(), PasswordChar), 1, n, Font, 0);
    else
      Element = Frame->CreateTextElement(Text, 1, n, Font, 0);
  }
  return Element.get();
}

int32_t TTextStore::CaretX(int32_t k) {
  if (k < 1 || Text.empty()) return 0;
  TTextElement* element = GetElement();
  if (!element) return 0;
  // k - 1 is clamped to the length, so positions past the end measure as the last stop.
  return element->GetCharSpan(std::min(k - 1, int32_t(Text.size()))).Right;
}

int32_t TTextStore::GetTextWidth() {
  TTextElement* element = Text.empty() ? nullptr : GetElement();
  return element ? element->GetTextWidth() : 0;
}

int32_t TTextStore::Replace(int32_t start, int32_t len, const UnicodeString& newText) {
  int32_t n = int32_t(Text.size());
  // Accepts a negative len. Example: start 5, len -2 in a 10-unit text removes units 3..4 and
  // returns 3 plus the inserted length.
  int32_t from = std::clamp(std::min(start, start + len), 0, n);
  int32_t to = std::clamp(std::max(start, start + len), from, n);
  Text.replace(size_t(from), size_t(to - from), newText);
  Element.reset();
  return from + int32_t(newText.size());
}

void TTextStore::SetFont(const TFontParams& font) {
  // When only the colours differ, the element is kept and recoloured rather than laid out again.
  if (SameFontFace(Font, font)) {
    SetColors(font.TextColor, font.BackColor, font.Transparent);
    return;
  }
  Element.reset();
  Font = font;
  ReadMetrics();
}

void TTextStore::SetColors(TFColor foreground, TFColor background, bool transparent) {
  // Recolours both the stored font and the laid-out element's copy, so Paint can switch colours
  // between passes without a new layout.
  for (TFontParams* font : {&Font, Element ? &Element->Font : nullptr}) {
    if (!font) continue;
    font->TextColor = foreground;
    font->BackColor = background;
    font->Transparent = transparent;
  }
}

void TTextStore::SetPasswordChar(char16_t ch) {
  // Control codes cannot be masks; the element is dropped so that the text is laid out again with
  // or without the mask.
  if (ch < 32) ch = 0;
  if (ch == PasswordChar) return;
  PasswordChar = ch;
  Element.reset();
}

void TTextStore::Draw(TDrawSurfaceEx* canvas, TPoint position, const TRect& clip) {
  if (TTextElement* element = GetElement()) canvas->DrawTextElement(element, position, clip);
}

// ---- Undo ----

void TEditTextUndo::Create(TFrameEditText* editor) {
  TRefObject::Create();
  Assert(editor != nullptr, u"", KvStdFrameEditUnit, 1035);
  Editor = editor;
}

void TStdUndo::DropRedoSteps() {
  // The undone steps are the tail of Steps; any new edit discards them, so a redo is lost once the
  // text changes again.
  Steps.resize(Steps.size() - size_t(RedoCount));
  RedoCount = 0;
}

void TStdUndo::BeginChange(int32_t newCaret, int32_t newAnchor) {
  if (Busy > 0) return;
  DropRedoSteps();
  // Read before Caret and Anchor change. A one-unit selection grown backward from an empty caret
  // is what a single Backspace makes through DeleteRange, so it may merge with the previous
  // deletion; a surrogate pair (two units) starts a new step.
  bool emptyAtCaret = Editor->Caret == Editor->Anchor && Editor->Caret == newCaret;
  MergeMode = newCaret == newAnchor + 1 && emptyAtCaret ? umBackDelete : umNone;
}

bool TStdUndo::RecordChange(const UnicodeString& newText) {
  // Replays by Apply must not create steps; returning true lets the replacement go ahead.
  if (Busy > 0) return true;
  DropRedoSteps();
  TFrameEditText* e = Editor;
  int32_t s = std::min(e->Caret, e->Anchor);
  TStep* last = Steps.empty() ? nullptr : &Steps.back();
  // Typing merge: the new text starts where the last step's inserted text ends. Example: typing
  // "a" at 5 makes Pos 5, Len 1; "b" at caret 6 makes Len 2, so one undo removes both.
  if (MergeMode == umTyping && !e->HasSelection() && last && s == last->Pos + last->Len) {
    last->Len += int32_t(newText.size());
  } else if (MergeMode == umBackDelete && newText.empty() && last && last->Len == 0 && last->Backward &&
             last->Pos == e->Caret) {
    // One more character removed before the step: it starts one earlier.
    last->Text = e->GetSelText() + last->Text;
    // Example: "abc", Backspace at 3 makes Pos 2, Text "c"; a second Backspace selects 2..1 and
    // turns the step into Pos 1, Text "bc".
    last->Pos = e->Anchor;
  } else {
    TStep step;
    step.Text = e->GetSelText();
    step.Pos = s;
    // Kept so that an undo restores the selection in the direction it had.
    step.Backward = e->Anchor < e->Caret;
    step.Len = int32_t(newText.size());
    // Capacity doubles from 4, so a long history does not reallocate on every step.
    if (Steps.size() == Steps.capacity()) Steps.reserve(Steps.empty() ? 4 : Steps.size() * 2);
    Steps.push_back(std::move(step));
  }
  MergeMode = umTyping;
  return true;
}

bool TStdUndo::CanApply(bool redo) {
  if (Busy > 0) return false;
  if (redo) return RedoCount > 0;
  // Undo needs at least one step below the undone tail.
  return int32_t(Steps.size()) - RedoCount - 1 >= 0;
}

bool TStdUndo::Apply(bool redo) {
  if (!CanApply(redo)) return false;
  if (redo) --RedoCount;
  // Undo takes the newest step not yet undone; redo first shrinks RedoCount, so it picks the step
  // that was undone last. Example: 3 steps, RedoCount 1: undo uses index 1 and RedoCount becomes
  // 2; a redo uses index 1 again.
  TStep& step = Steps[Steps.size() - size_t(RedoCount) - 1];
  ++Busy;
  try {
    int32_t at = step.Pos;
    UnicodeString restored = step.Text;
    UnicodeString taken;
    Editor->ReplaceRange(taken, at, step.Len, restored);
    int32_t d = int32_t(restored.size());
    if (step.Backward)
      Editor->SetSelection(at + d, at);
    else
      Editor->SetSelection(at, at + d);
    // The step now holds the text it just removed and the length it inserted, so applying it again
    // reverses it.
    step.Text = std::move(taken);
    step.Len = d;
  } catch (...) {
    // Busy must drop on failure too, or the editor would stop recording changes for good.
    --Busy;
    throw;
  }
  --Busy;
  if (!redo) ++RedoCount;
  MergeMode = umNone;
  return true;
}

// ---- Editor ----

void TFrameEditText::Create(TDrawFrame* frame) {
  TFrameControl::Create(frame);
  TFontParams font;
  GetFont(font);
  // The store reads the font metrics at creation, so Baseline is valid right after.
  TextStore = New<TTextStore>(frame, font);
  Baseline = TextStore->Ascent;
  // The field colour without alpha: no background of its own.
  TControlStyles* styles = GetControlStyles();
  BackColor = styles ? StripAlpha(styles->TextFone) : 0;
  SetTabStop(true);
}

void TFrameEditText::Dispose() {
  // Zeroing the count stops DoAnimate from requesting further frames.
  BlinkUsers = 0;
  Undo.reset();
  TextStore.reset();
  TFrameControl::Dispose();
}

TEditTextUndo* TFrameEditText::GetUndo() {
  // No history until the first edit, so undo keys before then fall through unhandled.
  if (!Undo) Undo = New<TStdUndo>(this);
  return Undo.get();
}

void TFrameEditText::SetText(const UnicodeString& text) {
  ScrollX = 0;
  UnicodeString removed;
  // Going through ReplaceRange records the whole replacement as a single undo step.
  ReplaceRange(removed, 0, int32_t(GetText().size()), text);
  ScrollToCaret();
}

void TFrameEditText::SetPasswordChar(char16_t ch) {
  if (ch < 32) ch = 0;
  if (ch == PasswordChar) return;
  PasswordChar = ch;
  TextStore->SetPasswordChar(ch);
  ScrollToCaret();
}

// Caret at the end, so the view scrolls to the text's right edge.
void TFrameEditText::SelectAll() { SetSelection(int32_t(GetText().size()), 0); }

UnicodeString TFrameEditText::GetSelText() const {
  int32_t from = std::min(Caret, Anchor);
  return GetText().substr(size_t(from), size_t(std::abs(Caret - Anchor)));
}

bool TFrameEditText::ChangeSelection(int32_t caret, int32_t anchor) {
  int32_t n = int32_t(GetText().size());
  caret = std::clamp(caret, 0, n);
  anchor = std::clamp(anchor, 0, n);
  if (caret == Caret && anchor == Anchor) return false;
  // The history sees the old Caret and Anchor as well as the new ones; it must run before they are
  // assigned.
  if (Undo) Undo->BeginChange(caret, anchor);
  Caret = caret;
  Anchor = anchor;
  return true;
}

void TFrameEditText::SetSelection(int32_t caret, int32_t anchor) {
  bool changed = ChangeSelection(caret, anchor);
  // Scrolls even when nothing changed, which also restarts the caret blink.
  ScrollToCaret();
  if (changed) Changed(nullptr);
}

void TFrameEditText::MoveCaret(uint32_t shift, int32_t pos) {
  if (shift & fsShiftKey)
    ChangeSelection(pos, Anchor);
  else
    ChangeSelection(pos, pos);
  ScrollToCaret();
}

void TFrameEditText::ReplaceSelection(const UnicodeString& newText) {
  if (!GetUndo()->RecordChange(newText)) return;
  // Anchor - Caret is negative when the anchor lies before the caret; Replace handles both
  // directions.
  int32_t after = TextStore->Replace(Caret, Anchor - Caret, newText);
  Caret = after;
  Anchor = after;
  ScrollToCaret();
  Changed(nullptr);
}

void TFrameEditText::ReplaceRange(UnicodeString& removed, int32_t start, int32_t len, const UnicodeString& newText) {
  // The selection is set first, so the undo step sees the range as the text to remove.
  ChangeSelection(start, start + len);
  removed = GetSelText();
  ReplaceSelection(newText);
}

void TFrameEditText::DeleteRange(int32_t start, int32_t len) {
  int32_t n = int32_t(GetText().size());
  int32_t from = std::clamp(std::min(start, start + len), 0, n);
  int32_t to = std::clamp(std::max(start, start + len), 0, n);
  // Nothing to delete (the caret at an end): no empty undo step, no Change.
  if (from == to) return;
  UnicodeString removed;
  ReplaceRange(removed, start, len, u"");
}

int32_t TFrameEditText::PosFromX(int32_t x) {
  if (!Frame) return 0;
  // Compares in text coordinates, undoing the horizontal scroll.
  int32_t target = x + ScrollX;
  int32_t n = int32_t(GetText().size());
  int32_t previous = 0;
  for (int32_t i = 0; i <= n; ++i) {
    int32_t cx = CaretXOf(i);
    if (cx >= target) {
      if (i == 0) return 0;
      // Picks the nearer of the two surrounding stops. Example: stops at 10 and 20, target 14: 6
      // is not less than 4, so the stop at 10 wins.
      return cx - target < target - previous ? i : i - 1;
    }
    previous = cx;
  }
  // Past the last stop; callers rely on ChangeSelection clamping it to the length.
  return n + 1;
}

void TFrameEditText::ScrollToCaret() {
  if (Focused) {
    int32_t c = std::max(CaretXOf(Caret), 0);
    // A control narrower than 2 pixels gets an unbounded visible width, so maxScroll is negative
    // and the text never scrolls.
    int32_t visible = Width < 2 ? UnboundedWidth : Width - 1;
    int32_t maxScroll = TextStore->GetTextWidth() - visible;
    if (maxScroll < 1) {
      ScrollX = 0;
    } else {
      // A shrunk text or widened control may leave ScrollX beyond the new maximum.
      ScrollX = std::min(ScrollX, maxScroll);
      int32_t step = std::min(ScrollStep, visible);
      while (std::min(c, maxScroll) < ScrollX) ScrollX = std::max(ScrollX - step, 0);
      while (ScrollX < std::min(maxScroll, c - visible)) ScrollX = std::min(maxScroll, ScrollX + step);
    }
    CaretPixelX = c - ScrollX;
    // Restarting the period keeps the caret visible right after each move or edit.
    BlinkStart = GetTimeMs();
    CaretVisible = true;
  } else {
    CaretVisible = false;
  }
  Invalidate();
}

// ---- Clipboard and commands ----

bool TFrameEditText::CopySelection() {
  TClipbrd* clipboard = Clipbrd();
  if (!clipboard) return false;
  // A masked text never leaves the editor.
  if (HasSelection()) clipboard->PutText(PasswordChar != 0 ? UnicodeString() : GetSelText());
  // True means a clipboard exists, even when there was nothing selected to copy.
  return true;
}

void TFrameEditText::Paste() {
  if (TClipbrd* clipboard = Clipbrd()) ReplaceSelection(clipboard->GetText());
}

bool TFrameEditText::CanExecute(int32_t id) {
  switch (id) {
    // Id 0 is never disabled in the menu.
    case 0:
      return true;
    case ecUndo:
      return Undo && Undo->CanApply(false);
    case ecRedo:
      return Undo && Undo->CanApply(true);
    case ecCut:
    case ecCopy:
    case ecDelete:
      return HasSelection();
    case ecPaste:
      return Clipbrd() && !Clipbrd()->GetText().empty();
    case ecSelectAll:
      // False when the whole text is already selected, including an empty text with an empty
      // selection.
      return std::abs(Caret - Anchor) != int32_t(GetText().size());
    default:
      return false;
  }
}

void TFrameEditText::ExecuteCommand(int32_t id) {
  switch (id) {
    case ecUndo:
      if (Undo) Undo->Apply(false);
      break;
    case ecRedo:
      if (Undo) Undo->Apply(true);
      break;
    case ecCut:
      // Without a clipboard the text would be lost: nothing is cut.
      if (HasSelection() && CopySelection()) ReplaceSelection(u"");
      break;
    case ecCopy:
      CopySelection();
      break;
    case ecPaste:
      Paste();
      break;
    case ecDelete:
      ReplaceSelection(u"");
      break;
    case ecSelectAll:
      SelectAll();
      break;
    default:
      break;
  }
}

void TFrameEditText::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  if (tag == EditMenuCommandTag) {
    // The menu that subscribed with this tag sends itself as data; its selected id picks the
    // command.
    if (auto* menu = dynamic_cast<TMenuDesc*>(static_cast<TRefObject*>(data))) ExecuteCommand(menu->GetSelectedId());
    return;
  }
  TFrameControl::HandleEvent(sender, tag, data);
}

void TFrameEditText::ShowContextMenu(TFrameMouse* mouse) {
  TMenuDesc* source = EditContextMenu();
  TFormServices* services = GetFormServices(this);
  if (!source || !services) return;
  // A copy, so that disabling unavailable items leaves the shared description untouched for other
  // editors.
  TRef<TMenuDesc> menu = New<TMenuDesc>(source->Name);
  menu->Assign(source);
  for (TMenuItemDesc& item : menu->Items)
    if (!CanExecute(item.Id)) item.Disabled = true;
  menu->SubscribeClick(this, true, EditMenuCommandTag);
  // The reference is detached and passed on with the popup call.
  ShowPopupMenu(services, menu.Detach(), mouse->ScreenX, mouse->ScreenY, true);
}

// ---- Keys ----

void TFrameEditText::KeyEvent(TKeyboardData* key) {
  TFrameControl::KeyEvent(key);
  if (key->Handled) return;
  // Only the low four modifier bits count; mods is compared exactly, so extra modifiers make a
  // combination not match.
  uint32_t mods = key->Shift & 15;
  if (key->Kind == kkDown)
    key->Handled = KeyDown(key);
  else if (key->Kind == kkChar)
    key->Handled = CharKey(key);
  else if (mods == fsAlt && key->Key == VK_BACK)
    key->Handled = true;
}

bool TFrameEditText::KeyDown(TKeyboardData* key) {
  uint32_t mods = key->Shift & 15;
  if (mods & fsAlt) return false;
  bool ctrl = mods & fsCtrl, shift = mods & fsShiftKey;
  const UnicodeString& text = TextStore->Text;
  uint16_t k = key->Key;
  if ((k == VK_BACK || k == VK_DELETE) && !ReadOnly) {
    // Ctrl+Shift+Backspace or Delete does nothing but is consumed.
    if (ctrl && shift) return true;
    if (ctrl) {
      if (!HasSelection()) {
        if (k == VK_BACK)
          DeleteRange(Caret, PrevWordStart(text, Caret) - Caret);
        else
          DeleteRange(Caret, NextWordStart(text, Caret + 1) - 1 - Caret);
      } else if (k == VK_DELETE) {
        ReplaceSelection(u"");
      }
      return true;
    }
    if (!HasSelection()) {
      if (k == VK_BACK || shift)
        DeleteRange(Caret, CharBefore(text, Caret) - Caret);
      else
        DeleteRange(Caret, CharAfter(text, Caret) - Caret);
    } else {
      // Shift+Delete is Cut; a plain Backspace or Delete leaves the
      // clipboard alone.
      if (k == VK_DELETE && shift) CopySelection();
      ReplaceSelection(u"");
    }
    return true;
  }
  bool ctrlAlone = mods == fsCtrl;
  bool clipboard = Clipbrd() != nullptr;
  switch (k) {
    case 'A':
      if (!ctrlAlone) return false;
      SelectAll();
      return true;
    case 'Z':
      if (!ctrl) return false;
      if (!Undo) return false;
      // Ctrl+Z undoes; with Shift added it redoes.
      Undo->Apply(shift);
      return true;
    case 'Y':
      if (!ctrlAlone || !Undo) return false;
      Undo->Apply(true);
      return true;
    case 'C':
      if (!ctrlAlone || !clipboard) return false;
      CopySelection();
      return true;
    case VK_INSERT:
      if (ctrlAlone && clipboard) {
        CopySelection();
        return true;
      }
      if (mods == fsShiftKey && clipboard && !ReadOnly) {
        Paste();
        return true;
      }
      return false;
    case 'V':
      if (!ctrlAlone || !clipboard || ReadOnly) return false;
      Paste();
      return true;
    case VK_LEFT:
      MoveCaret(key->Shift, ctrl ? PrevWordStart(text, Caret) : CharBefore(text, Caret));
      return true;
    case VK_RIGHT:
      // Same index conversion as Ctrl+Delete: the caret lands just before the next word.
      MoveCaret(key->Shift, ctrl ? NextWordStart(text, Caret + 1) - 1 : CharAfter(text, Caret));
      return true;
    case VK_HOME:
      MoveCaret(key->Shift, 0);
      return true;
    case VK_END:
      MoveCaret(key->Shift, int32_t(text.size()));
      return true;
    default:
      return false;
  }
}

bool TFrameEditText::CharKey(TKeyboardData* key) {
  uint32_t mods = key->Shift & 15;
  char16_t ch = char16_t(key->Key);
  if (mods == fsAlt) {
    if (ch == 8 && Undo) Undo->Apply(false);
    // Every Alt character is consumed, so none is ever inserted.
    return true;
  }
  if (mods == fsCtrl) {
    if (ch != 8 || HasSelection() || ReadOnly) return false;
    DeleteRange(Caret, CharBefore(TextStore->Text, Caret) - Caret);
    return true;
  }
  // Control codes below 32 are never inserted; read-only editors ignore typing.
  if (ReadOnly || ch < 32) return false;
  ReplaceSelection(UnicodeString(1, ch));
  return true;
}

// ---- Mouse ----

int32_t TFrameEditText::HitTest(TFrameMouse* mouse) {
  // The wheel only goes to the focused editor, so scrolling over an unfocused one reaches controls
  // beneath it.
  if (mouse->Kind == mkWheel && !Focused) return 0;
  return ContainsPoint(mouse->X, mouse->Y) ? 1 : 0;
}

void TFrameEditText::MouseEvent(TFrameMouse* mouse) {
  if (!IsEnabled()) return;
  TFrameControl::MouseEvent(mouse);
  bool left = mouse->Button == mbLeft;
  switch (mouse->Kind) {
    case mkDown:
      if (Focused) {
        if (left) MoveCaret(mouse->Shift, PosFromX(mouse->X));
      } else {
        if (left && !(mouse->Shift & (fsShiftKey | fsCtrl))) {
          int32_t pos = PosFromX(mouse->X);
          ChangeSelection(pos, pos);
          // Blocks drag selection until the button is released, so the click that gives focus does
          // not start selecting.
          if (!mouse->Captured) ClickFocusing = true;
        }
        // Taking the focus selects the whole text.
        SetFocus();
      }
      break;
    case mkMove:
      if (mouse->Captured && mouse->CaptureButton == mbLeft && !ClickFocusing)
        MoveCaret(fsShiftKey, PosFromX(mouse->X));
      break;
    case mkUp:
      if (mouse->Captured && mouse->Button == mouse->CaptureButton) {
        ClickFocusing = false;
        if (mouse->Button == mbRight) ShowContextMenu(mouse);
      }
      break;
    case mkDoubleClick:
      if (left) {
        MoveCaret(0, PrevWordStart(GetText(), Caret));
        // Selects the word around the caret: back to its start, then extended with Shift to the
        // start of the next word.
        MoveCaret(fsShiftKey, NextWordStart(GetText(), Caret + 1) - 1);
      }
      break;
    default:
      break;
  }
  // Set for every mouse event the editor handles, including moves.
  mouse->Cursor = IBeamCursor;
}

// ---- Focus, blink, painting, sizes ----

void TFrameEditText::StartBlink() {
  // Counts users; only the first asks for animation, and DoAnimate keeps asking while any remain.
  if (BlinkUsers++ == 0) RequestAnimation();
}

void TFrameEditText::StopBlink() {
  if (BlinkUsers > 0) --BlinkUsers;
}

void TFrameEditText::FocusChanged() {
  TFrameControl::FocusChanged();
  // Acts only on a real change, so repeated notifications neither start the blink twice nor select
  // the text again.
  if (Focused != WasFocused) {
    WasFocused = Focused;
    if (Focused) {
      StartBlink();
      SelectAll();
    } else {
      StopBlink();
    }
  }
  ScrollToCaret();
}

void TFrameEditText::DoAnimate() {
  TFrameControl::DoAnimate();
  if (BlinkUsers <= 0) return;
  // Visible for the first half of each period since the last caret move. Example: 1700 ms later,
  // 700 is not below 500, so the caret is hidden.
  bool visible = (GetTimeMs() - BlinkStart) % BlinkPeriodMs < BlinkOnMs;
  if (visible != CaretVisible) {
    CaretVisible = visible;
    Invalidate();
  }
  // Asks for the next frame every time, which keeps the blink running without a timer.
  RequestAnimation();
}

void TFrameEditText::Paint(TDrawSurfaceEx* surface) {
  TRect bounds{0, 0, Width, Height};
  int32_t textX = -ScrollX;
  // Falls back to the control's height when the font gave no line height.
  int32_t h = TextStore->LineHeight > 0 ? TextStore->LineHeight : Height;
  if (AlphaOf(BackColor) != 0) surface->FillRect(bounds, BackColor);
  TFontParams font;
  GetFont(font);
  TextStore->SetColors(font.TextColor, font.BackColor, font.Transparent);
  // Three passes: the whole text in its own colours, then the selection and the caret each redraw
  // the text clipped to their rectangles in other colours.
  TextStore->Draw(surface, TPoint{textX, 0}, bounds);
  if (Focused && HasSelection()) {
    int32_t a = CaretXOf(std::min(Caret, Anchor)), b = CaretXOf(std::max(Caret, Anchor));
    TRect selection{a + textX, 0, b - 1 + textX, h};
    if (IntersectRectWith(selection, bounds)) {
      TControlStyles* styles = GetControlStyles();
      if (styles)
        TextStore->SetColors(styles->SelFont.TextColor, ARGBToFColor(styles->SelFone), false);
      else
        TextStore->SetColors(InvertFColor(font.TextColor), InvertFColor(font.BackColor), false);
      TextStore->Draw(surface, TPoint{textX, 0}, selection);
    }
  }
  if (CaretVisible) {
    TRect caret{CaretPixelX, 0, CaretPixelX + 1, h};
    if (IntersectRectWith(caret, bounds)) {
      // A one-pixel caret in the inverse of the field colour, with the text redrawn inverted under
      // it so a character crossed by the caret stays readable.
      surface->FillRect(caret,
                        MakeARGB(255 - RedOf(BackColor), 255 - GreenOf(BackColor), 255 - BlueOf(BackColor), 255));
      TextStore->SetColors(InvertFColor(font.TextColor), InvertFColor(font.BackColor), font.Transparent);
      TextStore->Draw(surface, TPoint{textX, 0}, caret);
    }
  }
}

void TFrameEditText::FontChanged(bool& proceed) {
  TFrameControl::FontChanged(proceed);
  TFontParams font;
  GetFont(font);
  // A change of face drops the layout; a change of colours alone keeps it.
  TextStore->SetFont(font);
  // The new ascent moves the baseline that other controls align to.
  Baseline = TextStore->Ascent;
  ScrollToCaret();
}

void TFrameEditText::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameControl::ConstrainSize(width, height);
  // Never narrower than 4 pixels, so the caret and some text stay visible.
  width = std::max(width, 4);
}

void TFrameEditText::Resized() {
  // The visible width changed, so the scroll is recomputed before the base class acts.
  ScrollToCaret();
  TFrameControl::Resized();
}

// The width the whole text needs, without any margin.
int32_t TFrameEditText::GetAutoWidth() { return Frame ? TextStore->GetTextWidth() : Width; }
int32_t TFrameEditText::GetAutoHeight(int32_t) { return Frame ? TextStore->LineHeight : 0; }

TFrameEditText* CreateEditText(TDrawFrame* frame, UnicodeStringView name) {
  TRef<TFrameEditText> editor = New<TFrameEditText>(frame);
  editor->SetName(name);
  // The parent control holds it; in a frame without one the caller does.
  if (!editor->Parent) return editor.Detach();
  return editor.get();
}

// ---- Unit ----

TMenuDesc* EditContextMenu() { return ContextMenu.get(); }

void InitKvStdFrameEdit() {
  // Every item is added with its command id, which CanExecute and ExecuteCommand switch on.
  ContextMenu = New<TMenuDesc>(u"EditContextMenu");
  ContextMenu->AddItemId(u"Undo", ecUndo, true);
  ContextMenu->AddItemId(u"Redo", ecRedo, true);
  ContextMenu->AddSeparator();
  ContextMenu->AddItemId(u"Cut", ecCut, true);
  ContextMenu->AddItemId(u"Copy", ecCopy, true);
  ContextMenu->AddItemId(u"Paste", ecPaste, true);
  ContextMenu->AddItemId(u"Delete", ecDelete, true);
  ContextMenu->AddSeparator();
  ContextMenu->AddItemId(u"Select All", ecSelectAll, true);
}

// Editors showing a menu later find no description and show nothing.
void DoneKvStdFrameEdit() { ContextMenu.reset(); }
