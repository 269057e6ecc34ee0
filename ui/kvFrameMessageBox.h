// The toolkit's message box: a drawn modal dialog with an optional icon, a
// message word-wrapped into lines of a fixed width, an optional check box
// under the text and a row of buttons at the bottom right. It answers the
// index of the button that closed it. Everything in it is a standard part:
// panels, an image, captions, and the button and check-box factories; Enter
// and Esc reach the buttons through the form's button helper.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>
#include <vector>

#include "core/kvTimer2.h"
#include "platform/win/kvIconUtils.h"
#include "ui/kvCommFrameControls.h"
#include "ui/kvFormServices.h"
#include "ui/kvFrameCaption.h"
#include "ui/kvStdFrameControls.h"

// The widest message line in pixels at 96 DPI; INT32_MAX means no limit.
extern int32_t MessageBoxMaxLineWidth;

// When the click that ends a press of a box's accepting button ("Run",
// "Open") counts: a person clicking on through a show clicks where the
// pointer already is, so the press must begin once the box has been up for
// its delay and, for a mouse press, after the pointer itself moved onto the
// button from at least the margin away, both once the delay passed, with no
// mouse button held (a drag onto it never counts). Only a change of the
// pointer's place on the screen is a move: a box that comes up, or that a
// window manager moves, under or beside a resting pointer moves nothing
// onto its button, and a pointer that reached the button, or its margin, in
// the delay must go the margin away and come back. A key
// press counts once the delay passed and a key gave the button the focus
// after it. Times are GetTimeMs's.
class TDeliberateClick {
 public:
  // The box appears with the pointer at pointer (on the screen); presses
  // count from readyAt on.
  void Start(int64_t readyAt, TPoint pointer, int32_t margin);
  // At now the pointer is at pointer, a mouse button held or not (held),
  // and the button covers button, both on the screen where the display
  // server has them.
  void PointerAt(int64_t now, TPoint pointer, bool held, const TRect& button);
  // The button took the focus (byKey: a key moved it there) or lost it.
  void FocusChanged(int64_t now, bool focused, bool byKey);
  // A press of the button begins (a mouse button, or a key); whether the
  // click that ends it will count.
  bool PressBegan(int64_t now, bool byPointer);
  // Whether the click that ends the last press counts; that press is used.
  bool TakeClick();

 private:
  int64_t ReadyAt = INT64_MAX;
  int32_t Margin = 0;
  TPoint Pointer;
  // Where the button was when the pointer was last seen; whether the
  // pointer was seen the margin away from it there once the delay passed.
  TRect Button;
  bool Away = false;
  bool Entered = false;
  bool FocusedByKey = false;
  bool PressCounts = false;
};

// Where a box of bounds goes so that none of its buttons lies under the
// pointer (within margin): at bounds when none does; else, kept inside work,
// at the first of these places that has none under it: the pointer over the
// middle of its text, the box above the pointer, below it, left of it,
// right of it (the first when none has). buttons and text are relative to
// bounds' top left.
TRect PlaceBoxOffPointer(const TRect& bounds, std::span<const TRect> buttons, const TRect& text, TPoint pointer,
                         const TRect& work, int32_t margin);

class TFrameMessageBox : public TFormComponent {
 public:
  // Fills owner (the root control of the box's form).
  void Create(TFrameControl* owner);

  void CreateContent() override;
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;
  // Tab and the arrows move the focus only once the box takes input, and
  // never by a key's repeats. Where a button takes only a deliberate click
  // they move it along the row of buttons and stop at its ends; the up and
  // down arrows move nothing there.
  void UnhandledKeyEvent(TKeyboardData* key) override;

  // A button at the end of the row, its caption without ampersands.
  TFrameButton* AddButton(const UnicodeString& caption);
  // The text as lines of at most maxWidth pixels, broken before words; a
  // word wider than that goes on over lines of its own, broken where the
  // width runs out; an isolate a break cuts is closed and opened again
  // (SplitKeepingIsolates). Its ampersands go unless asGiven. A literal
  // line is drawn in a fixed-width face (LiteralFontName), every character
  // in a cell of its own.
  void AddLine(const UnicodeString& text, int32_t maxWidth, bool asGiven = false, bool literal = false);
  // The width of the box beside its text: the icon column and margins.
  int32_t TextWidthBeside();
  // Rows from the middle of long paragraphs that may be shortened give way
  // to a "…" row until the box is at most height tall (or no paragraph has
  // rows to spare); a paragraph's first Kept rows and its last stay.
  void ShortenToHeight(int32_t height);
  // A control under the text (the check box).
  void AddExtraControl(TFrameControl* control);
  // No picture leaves the icon column out. A size above 0 that differs
  // from the picture's scales it.
  void SetIcon(const TIconImageRec& icon);
  void Layout();

  // The pixel length of n at 96 DPI at the styles' horizontal scale.
  int32_t Sc(int32_t n);

  TFramePanel* TextPanel = nullptr;  // the children are held by their parents
  TFramePanel* ButtonPanel = nullptr;
  TFrameImage* IconImage = nullptr;
  std::vector<TFrameButton*> Buttons;
  std::vector<TFrameCaption*> Lines;
  // The rows of each AddLine: Lines[First] on; Ellipsis, the row (from
  // First) ShortenToHeight made "…", 0 for none.
  struct TParagraph {
    size_t First = 0, Count = 0, Ellipsis = 0;
    bool MayShorten = true;
    size_t Kept = 1;
  };
  std::vector<TParagraph> Paragraphs;
  std::vector<TFrameControl*> ExtraControls;
  // The index of the clicked button; -1 while none.
  int32_t Result = -1;
  // Clicks and keys before this time (GetTimeMs) are ignored: a box that
  // comes up under the pointer must not take a click meant for what was
  // there. RunMessageBox sets it from InputDelayMs, and again once the box
  // is up.
  int64_t IgnoreInputUntil = 0;
  int32_t InputDelayMs = 0;
  // The answer when the owner's window is closed while the box runs; -1:
  // the cancel index.
  int32_t OwnerCloseIndex = -1;
  // Asked with no act of the person's just before (TMessageBoxRequest).
  bool ByItself = false;
  // Whether the box waits for the person's click to take the keyboard: its
  // delay starts after that click.
  bool WaitsForClick() const;
  // Whether the display has put the box on the screen: its delay starts no
  // earlier.
  bool OnScreen() const;
  // Whether clicks and keys count now.
  bool AcceptsInput() const;
  // The button that takes only a deliberate click (TDeliberateClick, ready
  // when the box takes input); -1: none.
  int32_t DeliberateIndex = -1;
  TDeliberateClick Deliberate;
  // Moves the box, placed already, so that no button is under the pointer
  // (where the display server has it now), and starts the deliberate
  // button's rule, its watch of the pointer and the focus's keeping;
  // RunMessageBox does as the box appears.
  void KeepButtonsOffPointer();
  // Ends the watch of the pointer; RunMessageBox does as the box closes.
  void StopWatchingPointer();

 private:
  TFrameButton* DeliberateButton() const;
  // The box's window; 0 before it has one.
  HWND Window() const;
  // Tells the deliberate rule where the pointer and the button are now, and
  // whether a mouse button is held.
  void NotePointer(bool held);
  // Whether a mouse button is held now (GetKeyState's answer).
  static bool MouseButtonHeld();
  // A button took the focus: kept when a key moved it once the box took
  // input, or a press that counts; else the focus goes back.
  void FocusMoved();
  // A key moves the focus step buttons along the row, at most to its ends.
  void MoveAlongRow(int32_t step);

  // The keys held now, as the box saw them go down and up (those held as
  // it appeared too): a key's repeats begin no press and move no focus.
  std::bitset<256> KeysHeld;
  bool KeyRepeated = false;  // the last key that went down was held already
  // The pointer is asked for now and then, also where it is outside the
  // box: whether it went the margin away is seen without a move over a
  // button.
  TMultiTimerLink PointerWatch;
  bool Shown = false;  // the watch saw the box up: its delay runs
  // While the box is up the focus stays on FocusKept unless a counted
  // press (on FocusMayGo) or the box's own key navigation moves it.
  bool KeepingFocus = false;
  bool NavigatingByKey = false;
  TFrameButton* FocusKept = nullptr;
  TFrameButton* FocusMayGo = nullptr;
};

// What a box shows. HighIndex of the system's call is Buttons' last index.
struct TMessageBoxRequest {
  UnicodeString Text;  // lines separated by carriage returns
  UnicodeString Caption;
  const UnicodeString* CheckText = nullptr;  // nil: no check box
  std::span<const UnicodeString> Buttons;    // empty: one "Ok"
  TIconImageRec Icon;
  int32_t DefaultIndex = 0;
  int32_t CancelIndex = 0;
  uint8_t Checked = 0;
  int32_t InputDelayMs = 0;     // see TFrameMessageBox
  int32_t OwnerCloseIndex = -1;
  int32_t DeliberateIndex = -1;  // see TFrameMessageBox
  // Asked with no act of the person's just before (a show's own request):
  // shown while none of the program's windows holds the keyboard (the
  // person types into another program, or the program's window is
  // minimised), the box takes no keyboard. It waits for the person's click
  // on it or on its owner, and its InputDelayMs counts from that click.
  bool ByItself = false;
  // A question read whole before it is answered (what a program would
  // run): the text keeps its ampersands, and only the line ShortenLine
  // (-1: none; an address's path) may lose rows from its middle to a "…"
  // to fit the work area, never within its first KeepStart characters (a
  // scheme and a host; isolate controls not counted). FillMessageBox says when it does not fit so.
  bool Whole = false;
  int32_t ShortenLine = -1;
  size_t KeepStart = 0;
  // The lines (counted from 0) that are a command's or an address's own
  // text, drawn as AddLine's literal lines: no two characters of a path or
  // an argument run into one shape ("\/" is no "V").
  std::span<const int32_t> LiteralLines;
};

// The face of a message box's literal lines: a fixed-width one.
extern const char16_t* const LiteralFontName;

// A message-box form (drawn in software) with its box on the root control;
// the services own both.
TRef<TFormServices> CreateMessageBoxForm(TFrameMessageBox*& box);
// Puts the request's caption, check box, icon, buttons and lines into a box
// made by CreateMessageBoxForm, to be shown over owner (nil: centred on the
// screen): it fits the work area of the screen it will lie on, long lines
// shortened as the request allows. False when a Whole request's box does
// not fit there: it must not be shown.
bool FillMessageBox(TFrameMessageBox* box, const TMessageBoxRequest& request, TFormServices* owner = nullptr);
// Shows a filled box modally over owner (nil: centred on the screen), moved
// off the pointer when a button would be under it, without the keyboard
// when it was asked by itself while the program holds none; the clicked button's
// index, the box's OwnerCloseIndex when the owner's window was closed
// meanwhile, or cancelIndex when the box closed another way.
int32_t RunMessageBox(TFrameMessageBox* box, TFormServices* owner, int32_t cancelIndex);

// The index of the button that closed the box, or cancelIndex. With a check
// text the check box starts as checked says and its state is written back,
// also when the box was cancelled.
int32_t ShowMessageBox(TFormServices* owner, const UnicodeString& text, const UnicodeString& caption,
                       std::span<const UnicodeString> buttons, const TIconImageRec& icon, int32_t defaultIndex,
                       int32_t cancelIndex);
int32_t ShowMessageBoxEx(TFormServices* owner, const UnicodeString& text, const UnicodeString& caption,
                         const UnicodeString* checkText, std::span<const UnicodeString> buttons, uint8_t& checked,
                         const TIconImageRec& icon, int32_t defaultIndex, int32_t cancelIndex);

// The stock icon of kind (1 error, 2 warning, 3 question, 4 information) at
// its default size; no picture for an unknown kind.
void LoadStockIcon(TIconImageRec& icon, int32_t kind);
// Every "&" deleted ("&&" leaves nothing).
void StripAllAmpersands(UnicodeString& out, const UnicodeString& text);

// The stock icon kind (LoadStockIcon) of a system box's MB_ICON flags; 0
// for none.
int32_t StockIconOfBoxFlags(uint32_t flags);
// The window layer's box where the system cannot show its own: the drawn
// box over owner's form (centred on the screen when owner is no drawn
// form), one "Ok", the icon of the flags. IDOK when it was shown, 0 when it
// could not be.
int32_t DrawnMessageBox(HWND owner, const UnicodeString& text, const UnicodeString& caption, uint32_t flags);

// Installs DrawnMessageBox as the window layer's fallback box.
void InitKvFrameMessageBox();
void DoneKvFrameMessageBox();
