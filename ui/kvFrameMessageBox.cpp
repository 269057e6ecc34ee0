#include "ui/kvFrameMessageBox.h"

#include <algorithm>
#include <climits>

#include "core/kvTimer2.h"
#include "core/sxExceptions.h"
#include "platform/win/kvForms.h"
#include "platform/win/sxScreen.h"
#include "platform/win/winWindowSystem.h"
#include "platform/win/winWndAPI.h"
#include "text/BidiIsolates.h"
#include "ui/kvDrawFormServices.h"

int32_t MessageBoxMaxLineWidth = 420;

namespace {

// Metrics at 96 DPI.
constexpr int32_t OuterMargin = 24;
constexpr int32_t TextLeftWithoutIcon = 16;
constexpr int32_t IconTextGap = 16;
constexpr int32_t RightMargin = 16;
constexpr int32_t ExtraControlsGap = 15;
constexpr int32_t ButtonRowSide = 10;
constexpr int32_t ButtonGap = 8;
constexpr int32_t MinBoxWidth = 250;
// Width mode of the buttons: at least the style's width, grown to the caption.
constexpr uint8_t ButtonWidthMode = bsAtLeastDefault | bsFitCaption;
// How far from the pointer a box's buttons stay when it appears.
constexpr int32_t PointerMargin = 16;

// Where the line's last word starts: trailing blanks skipped, then the
// word's characters; 0 when the line is one word.
size_t LastWordStart(const UnicodeString& line) {
  size_t i = line.size();
  while (i > 0 && line[i - 1] < 33) --i;
  while (i > 0 && line[i - 1] > 32) --i;
  return i;
}

// Switches the accelerated surface off while the box's form is made.
class TSoftwareSurface {
 public:
  TSoftwareSurface() : Saved(UseAcceleratedSurface) { UseAcceleratedSurface = false; }
  ~TSoftwareSurface() { UseAcceleratedSurface = Saved; }

 private:
  bool Saved;
};

bool PointerOnAButton(const TRect& bounds, std::span<const TRect> buttons, TPoint pointer, int32_t margin) {
  for (const TRect& b : buttons)
    if (pointer.X >= bounds.Left + b.Left - margin && pointer.X < bounds.Left + b.Right + margin &&
        pointer.Y >= bounds.Top + b.Top - margin && pointer.Y < bounds.Top + b.Bottom + margin)
      return true;
  return false;
}

// A coordinate of a box of size moved into [low, high); a box larger than
// that starts at low.
int32_t MovedInto(int32_t at, int32_t size, int32_t low, int32_t high) {
  return std::max(low, std::min(at, high - size));
}

// The length of line's longest start (at least one character) that
// widthOf(length) finds within maxWidth, never between the halves of a
// surrogate pair.
template <typename TWidthOf>
size_t BreakWithin(const UnicodeString& line, int32_t maxWidth, TWidthOf widthOf) {
  size_t low = 1, high = line.size();
  while (low + 1 < high) {
    size_t middle = (low + high) / 2;
    if (widthOf(middle) <= maxWidth)
      low = middle;
    else
      high = middle;
  }
  if (low < line.size() && line[low] >= 0xDC00 && line[low] <= 0xDFFF) low = low > 1 ? low - 1 : low + 1;
  return low;
}

// The work area of the screen that holds point; the primary one's when
// none does.
TRect WorkAreaAt(TPoint point) {
  TRect work = PrimaryWorkArea();
  for (const TScreenArea& area : GetScreenAreas())
    if (point.X >= area.Bounds.Left && point.X < area.Bounds.Right && point.Y >= area.Bounds.Top &&
        point.Y < area.Bounds.Bottom)
      work = area.Work;
  return work;
}

// The work area a box shown over owner lies in: the screen's at owner's
// centre, where RunMessageBox centres it; the primary one's without owner.
TRect WorkAreaFor(TFormServices* owner) {
  if (!owner) return PrimaryWorkArea();
  TRect bounds = GetFormBounds(owner);
  return WorkAreaAt({(bounds.Left + bounds.Right) / 2, (bounds.Top + bounds.Bottom) / 2});
}

}  // namespace

// ---- The deliberate click ----

void TDeliberateClick::Start(int64_t readyAt, TPoint pointer, int32_t margin) {
  ReadyAt = readyAt;
  Margin = margin;
  Pointer = pointer;
  Button = {};
  Away = false;
  Entered = false;
  FocusedByKey = false;
  PressCounts = false;
}

void TDeliberateClick::PointerAt(int64_t now, TPoint pointer, bool held, const TRect& button) {
  auto on = [&](TPoint p) { return p.X >= button.Left && p.X < button.Right && p.Y >= button.Top && p.Y < button.Bottom; };
  // Where the box went since, the pointer's distance is judged anew: a
  // window manager may move a box next to a resting pointer, which then
  // reaches the button with a twitch.
  if (button != Button) {
    Button = button;
    Away = false;
  }
  bool ready = now >= ReadyAt;
  if (ready && !PointerOnAButton({0, 0, 0, 0}, {&button, 1}, pointer, Margin)) Away = true;
  if (pointer == Pointer) return;
  // The last place is judged where the button is now: a box moved under
  // the pointer since brought the button to it, not the person.
  if (ready && Away && !held && on(pointer) && !on(Pointer)) Entered = true;
  Pointer = pointer;
}

void TDeliberateClick::FocusChanged(int64_t now, bool focused, bool byKey) {
  FocusedByKey = focused && byKey && now >= ReadyAt;
}

bool TDeliberateClick::PressBegan(int64_t now, bool byPointer) {
  PressCounts = now >= ReadyAt && (byPointer ? Entered : FocusedByKey);
  return PressCounts;
}

bool TDeliberateClick::TakeClick() {
  bool counts = PressCounts;
  PressCounts = false;
  return counts;
}

TRect PlaceBoxOffPointer(const TRect& bounds, std::span<const TRect> buttons, const TRect& text, TPoint pointer,
                         const TRect& work, int32_t margin) {
  if (!PointerOnAButton(bounds, buttons, pointer, margin)) return bounds;
  int32_t width = bounds.Width(), height = bounds.Height();
  const TPoint places[] = {
      {bounds.Left, pointer.Y - (text.Top + text.Bottom) / 2},
      {bounds.Left, pointer.Y - margin - height},
      {bounds.Left, pointer.Y + margin + 1},
      {pointer.X - margin - width, bounds.Top},
      {pointer.X + margin + 1, bounds.Top},
  };
  TRect first;
  for (size_t i = 0; i < std::size(places); ++i) {
    TPoint at = places[i];
    if (!work.IsEmpty()) {
      at.X = MovedInto(at.X, width, work.Left, work.Right);
      at.Y = MovedInto(at.Y, height, work.Top, work.Bottom);
    }
    TRect placed{at.X, at.Y, at.X + width, at.Y + height};
    if (i == 0) first = placed;
    if (!PointerOnAButton(placed, buttons, pointer, margin)) return placed;
  }
  return first;
}

void StripAllAmpersands(UnicodeString& out, const UnicodeString& text) {
  out = text;
  std::erase(out, u'&');
}

void LoadStockIcon(TIconImageRec& icon, int32_t kind) {
  icon = LoadIconAtSize(GetIconUtils()->GetStockIconLocation(kind), 0, 0);
}

// ---- The box ----

void TFrameMessageBox::Create(TFrameControl* owner) { TFormComponent::Create(owner, true, true, true); }

void TFrameMessageBox::CreateContent() {
  TControlStyles* styles = GetControlStyles();
  TextPanel = CreatePanel(CreateChildFrame(), u"");
  ButtonPanel = CreatePanel(CreateChildFrame(), u"");
  if (styles) {
    TextPanel->SetColour(styles->DialogFone);
    ButtonPanel->SetColour(styles->DefaultFone);
  }
  ButtonPanel->GetEvents()->Subscribe(ceFocusedChildChanged, this);
  IconImage = CreateImageControl(TextPanel->CreateChildFrame());
  Layout();
}

bool TFrameMessageBox::AcceptsInput() const {
  return (Shown || !PointerWatch.IsActive()) && GetTimeMs() >= IgnoreInputUntil;
}

TFrameButton* TFrameMessageBox::DeliberateButton() const {
  return DeliberateIndex >= 0 && size_t(DeliberateIndex) < Buttons.size() ? Buttons[size_t(DeliberateIndex)] : nullptr;
}

HWND TFrameMessageBox::Window() const {
  auto* drawn = dynamic_cast<TDrawFormServices*>(Services);
  return drawn && drawn->Form && drawn->Form->Controller ? HWND(drawn->Form->Controller->GetHandle()) : 0;
}

bool TFrameMessageBox::OnScreen() const {
  HWND wnd = Window();
  return !wnd || !WindowSystemClass || WindowSystemClass->ShownOnScreen(wnd);
}

bool TFrameMessageBox::WaitsForClick() const {
  HWND wnd = Window();
  return wnd && WindowSystemClass && WindowSystemClass->WaitsForClick(wnd);
}

bool TFrameMessageBox::MouseButtonHeld() {
  if (!WindowSystemClass) return false;
  for (int32_t button : {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON})
    if (WindowSystemClass->GetKeyState(button) < 0) return true;
  return false;
}

void TFrameMessageBox::NotePointer(bool held) {
  TFrameButton* button = DeliberateButton();
  HWND wnd = Window();
  TPoint screen, client;
  if (!button || !wnd || !WindowSystemClass || !WindowSystemClass->QueryPointer(wnd, screen, client)) return;
  // The button's place in the client area, from the place the window was
  // asked for; the client area's corner from the server.
  TPoint at = button->ClientToScreen(0, 0), corner{0, 0};
  WindowSystemClass->ClientToScreen(wnd, corner);
  int32_t left = screen.X - client.X + at.X - corner.X, top = screen.Y - client.Y + at.Y - corner.Y;
  Deliberate.PointerAt(GetTimeMs(), screen, held, {left, top, left + button->Width, top + button->Height});
}

void TFrameMessageBox::FocusMoved() {
  if (!KeepingFocus) return;
  auto* focused = dynamic_cast<TFrameButton*>(ButtonPanel->FocusedChild);
  if (focused == FocusKept) return;
  if (NavigatingByKey || (focused && focused == FocusMayGo)) {
    FocusKept = focused;
    FocusMayGo = nullptr;
    Deliberate.FocusChanged(GetTimeMs(), focused && focused == DeliberateButton(), NavigatingByKey);
    return;
  }
  // A click that does not count, or one in the first moments, leaves the
  // focus where it was: Enter and Space then answer what they did before.
  if (FocusKept) FocusKept->SetFocus();
}

void TFrameMessageBox::MoveAlongRow(int32_t step) {
  auto at = std::find(Buttons.begin(), Buttons.end(), ButtonPanel->FocusedChild);
  if (at == Buttons.end()) return;
  // No wrap: from the row's far end a key never lands on its first button.
  ptrdiff_t to = std::clamp<ptrdiff_t>(at - Buttons.begin() + step, 0, ptrdiff_t(Buttons.size()) - 1);
  if (Buttons[size_t(to)] != *at) Buttons[size_t(to)]->SetFocus();
}

void TFrameMessageBox::UnhandledKeyEvent(TKeyboardData* key) {
  bool tab = key->Kind == kkChar && key->Key == 9 && (key->Shift & ~uint32_t(fsShiftKey)) == 0;
  bool arrow = key->Kind == kkDown && key->Key >= 37 && key->Key <= 40;
  if (!KeepingFocus || key->Handled || !(tab || arrow)) {
    TFormComponent::UnhandledKeyEvent(key);
    return;
  }
  key->Handled = true;
  // A key held down repeats by itself: it shows no intent to move on.
  if (!AcceptsInput() || KeyRepeated) return;
  NavigatingByKey = true;
  try {
    if (!DeliberateButton())
      NavigateFocus(GetRootControl(), key);
    else if (tab)
      MoveAlongRow(key->Shift == fsShiftKey ? -1 : 1);
    else if (key->Key == 37 || key->Key == 39)
      MoveAlongRow(key->Key == 37 ? -1 : 1);
  } catch (...) {
    NavigatingByKey = false;
    throw;
  }
  NavigatingByKey = false;
}

void TFrameMessageBox::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  if (sender == ButtonPanel && tag == ceFocusedChildChanged) {
    FocusMoved();
    return;
  }
  TFrameButton* deliberate = DeliberateButton();
  auto button = std::find(Buttons.begin(), Buttons.end(), sender);
  if (button != Buttons.end() && tag == ceMouse) {
    auto* mouse = static_cast<TFrameMouse*>(data);
    // The press that begins holds its button only from now.
    if (mouse->Kind == mkMove || mouse->Kind == mkDown)
      NotePointer(mouse->Kind == mkMove && (mouse->Shift & (fsLeftButton | fsRightButton | fsMiddleButton)) != 0);
    // The button takes the focus after this: only a press that counts may
    // move it there.
    if (mouse->Kind == mkDown && mouse->Button == mbLeft)
      FocusMayGo = (*button == deliberate ? Deliberate.PressBegan(GetTimeMs(), true) : AcceptsInput()) ? *button
                                                                                                       : nullptr;
  } else if (sender == deliberate && deliberate && tag == ceMouseLeave) {
    NotePointer(MouseButtonHeld());
  } else if (button != Buttons.end() && tag == ceKey) {
    // Every key reaches the box through the focused button.
    auto* key = static_cast<TKeyboardData*>(data);
    if (key->Kind == kkDown && key->Key < KeysHeld.size()) {
      KeyRepeated = KeysHeld[key->Key];
      KeysHeld[key->Key] = true;
    } else if (key->Kind == kkUp && key->Key < KeysHeld.size()) {
      KeysHeld[key->Key] = false;
    }
    // Space presses the button, Enter clicks it while it has the focus.
    if (*button == deliberate && key->Kind == kkDown && (key->Key == 32 || key->Key == 13) && !KeyRepeated)
      Deliberate.PressBegan(GetTimeMs(), false);
    // Escape refuses at once, also while the box waits for a click and in
    // its first second: a no is never the risk. Only a press made in the
    // box counts, not one held as it came.
    TFrameButton* cancel = (*button)->Helper ? (*button)->Helper->CancelButton : nullptr;
    auto refusing = std::find(Buttons.begin(), Buttons.end(), cancel);
    if (key->Kind == kkDown && key->Key == 27 && !KeyRepeated && refusing != Buttons.end() && cancel != deliberate) {
      key->Handled = true;
      Result = int32_t(refusing - Buttons.begin());
      if (Services) Services->Close(1);
      return;
    }
  }
  if (tag == ceClick && button != Buttons.end()) {
    if (!AcceptsInput()) return;
    if (*button == deliberate && !Deliberate.TakeClick()) return;
    Result = int32_t(button - Buttons.begin());
    if (Services) Services->Close(1);
    return;
  }
  TFormComponent::HandleEvent(sender, tag, data);
  if (sender == Owner && tag == ceResized) Layout();
}

int32_t TFrameMessageBox::Sc(int32_t n) { return ScaleX(n); }

TFrameButton* TFrameMessageBox::AddButton(const UnicodeString& caption) {
  Assert(CreateButtonProc != nullptr, u"", "kvFrameMessageBox", 1);
  auto* button = dynamic_cast<TFrameButton*>(CreateButtonProc(ButtonPanel->CreateChildFrame(), u""));
  Assert(button != nullptr, u"", "kvFrameMessageBox", 2);
  button->SetAutoWidthMode(ButtonWidthMode);
  UnicodeString text;
  StripAllAmpersands(text, caption);
  button->GetCaptionControl()->SetText(text);
  button->GetEvents()->Subscribe(ceClick, this);
  // What the deliberate button's rule watches (any button may become it).
  for (uint32_t tag : {ceMouse, ceMouseLeave, ceKey}) button->GetEvents()->Subscribe(tag, this);
  Buttons.push_back(button);
  Layout();
  return button;
}

const char16_t* const LiteralFontName = u"Courier New";

void TFrameMessageBox::AddLine(const UnicodeString& text, int32_t maxWidth, bool asGiven, bool literal) {
  UnicodeString rest;
  if (asGiven)
    rest = text;
  else
    StripAllAmpersands(rest, text);
  Paragraphs.push_back({Lines.size(), 0});
  do {
    UnicodeString line = std::move(rest);
    rest.clear();
    TRef<TFrameCaption> caption = CreateCaption(TextPanel->CreateChildFrame(), u"");
    if (literal) {
      // Its size, style and colours follow the box's.
      TFontParams font;
      caption->GetFont(font);
      font.FontName = LiteralFontName;
      caption->SetFont(font, fpSize | fpStyle | fpColors);
    }
    auto widthOf = [&](size_t length) {
      caption->SetText(line.substr(0, length));
      return caption->GetAutoWidth();
    };
    // The row is line's first "end" characters.
    size_t end = line.size();
    while (widthOf(end) > maxWidth) {
      UnicodeString row = line.substr(0, end);
      size_t start = LastWordStart(row);
      // Blanks before the first word indent it: they stay with it.
      if (row.find_first_not_of(u' ') >= start) start = 0;
      if (start == 0) {
        // A word wider than the limit (a long argument, an address) goes
        // on over the next lines: every part of it stays in the box.
        end = BreakWithin(row, maxWidth, widthOf);
        break;
      }
      end = start;
    }
    // An isolate the break cuts is closed on this row and opened again on
    // the next: each row shows its part in the order the line gives.
    UnicodeString row;
    SplitKeepingIsolates(line, end, row, rest);
    caption->SetText(row);
    int32_t width = caption->GetAutoWidth();
    caption->SetWidthFitHeight(width);
    Lines.push_back(caption.get());
    ++Paragraphs.back().Count;
  } while (!rest.empty());
  Layout();
}

int32_t TFrameMessageBox::TextWidthBeside() {
  int32_t textLeft = IconImage && IconImage->Width > 0 ? IconImage->Width + Sc(OuterMargin) + Sc(IconTextGap)
                                                       : Sc(TextLeftWithoutIcon);
  return textLeft + Sc(RightMargin);
}

void TFrameMessageBox::ShortenToHeight(int32_t height) {
  // Rows from the middle of the paragraph of most rows give way to one "…"
  // row, a row at a time: its start (a scheme and host, a program's
  // folder) and its end (a program's name) stay.
  while (TextPanel->Height + ButtonPanel->Height > height) {
    TParagraph* tallest = nullptr;
    for (TParagraph& paragraph : Paragraphs)
      if (paragraph.MayShorten && paragraph.Count >= paragraph.Kept + 3 &&
          (!tallest || paragraph.Count > tallest->Count))
        tallest = &paragraph;
    if (!tallest) return;
    if (tallest->Ellipsis == 0) {
      tallest->Ellipsis = std::max(tallest->Count / 2, tallest->Kept);
      TFrameCaption* row = Lines[tallest->First + tallest->Ellipsis];
      row->SetText(u"\u2026");
      row->SetWidthFitHeight(row->GetAutoWidth());
    }
    // A row beside the "…" goes, never one the paragraph keeps or its last.
    size_t gone = tallest->Ellipsis > tallest->Kept ? tallest->Ellipsis - 1 : tallest->Ellipsis + 1;
    if (gone < tallest->Ellipsis) --tallest->Ellipsis;
    gone += tallest->First;
    TextPanel->RemoveChildControl(Lines[gone]->Index);
    Lines.erase(Lines.begin() + std::ptrdiff_t(gone));
    --tallest->Count;
    for (TParagraph& paragraph : Paragraphs)
      if (paragraph.First > tallest->First) --paragraph.First;
    Layout();
  }
}

void TFrameMessageBox::AddExtraControl(TFrameControl* control) {
  ExtraControls.push_back(control);
  Layout();
}

void TFrameMessageBox::SetIcon(const TIconImageRec& icon) {
  if (!icon.Image) {
    IconImage->SetBitmap(nullptr, false, ismFitControl);
    return;
  }
  IconImage->SetBitmap(icon.Image.get(), false, ismFitControl);
  TPoint size = icon.Image->Info.Size;
  if (icon.Width > 0 && icon.Height > 0 && (icon.Width != size.X || icon.Height != size.Y) && size.X > 0 &&
      size.Y > 0) {
    IconImage->SetPlacement(TFloatPoint{0, 0}, TFloatPoint{0, 0}, TFlatVector{float(icon.Width) / float(size.X), 0},
                            TFlatVector{0, float(icon.Height) / float(size.Y)});
    IconImage->SetSize(icon.Width, icon.Height);
  }
  Layout();
}

void TFrameMessageBox::Layout() {
  if (!TextPanel || !ButtonPanel || !IconImage) return;
  int32_t rowWidth = Sc(ButtonRowSide) * 2;
  for (size_t i = 0; i < Buttons.size(); ++i) rowWidth += Buttons[i]->Width + (i > 0 ? Sc(ButtonGap) : 0);

  int32_t textHeight = 0, textWidth = 0;
  for (TFrameCaption* line : Lines) {
    textHeight += line->Height;
    textWidth = std::max(textWidth, line->Width);
  }

  int32_t textLeft = Sc(TextLeftWithoutIcon);
  int32_t blockHeight = textHeight;
  if (IconImage->Width > 0) {
    blockHeight = std::max(IconImage->Height, textHeight);
    IconImage->SetPosition(Sc(OuterMargin), Sc(OuterMargin) + (blockHeight - IconImage->Height) / 2);
    textLeft = IconImage->Width + Sc(OuterMargin) + Sc(IconTextGap);
  }

  int32_t y = Sc(OuterMargin) + (blockHeight - textHeight) / 2;
  for (TFrameCaption* line : Lines) {
    line->SetPosition(textLeft, y);
    y += line->Height;
  }

  if (!ExtraControls.empty()) ++blockHeight;
  for (TFrameControl* control : ExtraControls) {
    control->SetPosition(textLeft, Sc(OuterMargin) + Sc(ExtraControlsGap) + blockHeight);
    textWidth = std::max(textWidth, control->Width);
    blockHeight += control->Height;
  }

  int32_t boxWidth = std::max({textLeft + textWidth + Sc(RightMargin), rowWidth, Sc(MinBoxWidth)});
  TextPanel->SetBoundsRect({0, 0, boxWidth, blockHeight + Sc(OuterMargin) * 2});

  int32_t buttonHeight = Buttons.empty() ? 0 : Buttons.front()->Height;
  int32_t panelHeight = buttonHeight + 2 * (buttonHeight / 2);
  ButtonPanel->SetBoundsRect({0, TextPanel->Height, boxWidth, TextPanel->Height + panelHeight});
  int32_t x = boxWidth - Sc(ButtonRowSide);
  for (auto it = Buttons.rbegin(); it != Buttons.rend(); ++it) {
    x -= (*it)->Width;
    (*it)->SetPosition(x, (panelHeight - (*it)->Height) / 2);
    x -= Sc(ButtonGap);
  }

  if (Services) Services->SetClientSize(boxWidth, TextPanel->Height + panelHeight);
}

void TFrameMessageBox::KeepButtonsOffPointer() {
  // Where the display server has the pointer now: the place our windows
  // last saw it is old once it left them.
  TPoint pointer = GetScreen()->GetCursorPos(), client;
  if (WindowSystemClass) WindowSystemClass->QueryPointer(0, pointer, client);
  if (Services) {
    TRect bounds = Services->GetBounds();
    // Rectangles from the window's corner: its client area may lie inside.
    auto fromCorner = [&](TFrameControl* control) {
      TPoint at = control->ClientToScreen(0, 0);
      return TRect{at.X - bounds.Left, at.Y - bounds.Top, at.X - bounds.Left + control->Width,
                   at.Y - bounds.Top + control->Height};
    };
    std::vector<TRect> buttons;
    for (TFrameButton* button : Buttons) buttons.push_back(fromCorner(button));
    TRect placed =
        PlaceBoxOffPointer(bounds, buttons, fromCorner(TextPanel), pointer, WorkAreaAt(pointer), Sc(PointerMargin));
    if (placed != bounds) Services->SetBounds(placed);
  }
  KeysHeld.reset();
  for (size_t key = 1; key < KeysHeld.size() && WindowSystemClass; ++key)
    KeysHeld[key] = WindowSystemClass->GetKeyState(int32_t(key)) < 0;
  KeyRepeated = false;
  // Nothing counts before the watch sees the box up.
  Deliberate.Start(INT64_MAX, pointer, Sc(PointerMargin));
  Shown = false;
  PointerWatch.Interval = 20;
  PointerWatch.Callback = [this](TTimerEvent*) {
    // The first moments count from when the box is up in its own loop and
    // on the screen: a loaded machine, or its window manager, may take
    // seconds to show it.
    if (!Shown) {
      if (!Services || !Services->IsVisible() || WaitsForClick() || !OnScreen()) return;
      Shown = true;
      IgnoreInputUntil = GetTimeMs() + InputDelayMs;
      TPoint pointer = GetScreen()->GetCursorPos(), client;
      if (WindowSystemClass) WindowSystemClass->QueryPointer(0, pointer, client);
      Deliberate.Start(IgnoreInputUntil, pointer, Sc(PointerMargin));
      Deliberate.FocusChanged(GetTimeMs(), FocusKept && FocusKept == DeliberateButton(), false);
    }
    NotePointer(MouseButtonHeld());
  };
  PointerWatch.SetActive(true);
  FocusKept = dynamic_cast<TFrameButton*>(ButtonPanel->FocusedChild);
  FocusMayGo = nullptr;
  KeepingFocus = true;
  Deliberate.FocusChanged(GetTimeMs(), FocusKept && FocusKept == DeliberateButton(), false);
}

void TFrameMessageBox::StopWatchingPointer() { PointerWatch.Stop(); }

// ---- Showing a box ----

TRef<TFormServices> CreateMessageBoxForm(TFrameMessageBox*& box) {
  TSoftwareSurface software;
  TRef<TFormServices> services = CreateFormServices(3, true);
  // The root control holds the box.
  box = New<TFrameMessageBox>(services->RootControl).get();
  return services;
}

bool FillMessageBox(TFrameMessageBox* box, const TMessageBoxRequest& request, TFormServices* owner) {
  TFormServices* services = box->Services;
  box->InputDelayMs = request.InputDelayMs;
  box->OwnerCloseIndex = request.OwnerCloseIndex;
  box->DeliberateIndex = request.DeliberateIndex;
  box->ByItself = request.ByItself;
  if (services) {
    services->SetCaption(request.Caption);
    // Closing a box never ends the program, even as its first form.
    services->CloseAction = 0;
  }
  if (request.CheckText && CreateCheckBoxProc) {
    auto* check = dynamic_cast<TFrameCheckBox*>(CreateCheckBoxProc(box->TextPanel->CreateChildFrame(), u""));
    if (check) {
      UnicodeString text;
      StripAllAmpersands(text, *request.CheckText);
      check->GetCaptionControl()->SetText(text);
      check->SetChecked(request.Checked != 0);
      box->AddExtraControl(check);
    }
  }
  box->SetIcon(request.Icon);
  for (size_t i = 0; i < request.Buttons.size(); ++i) {
    TFrameButton* button = box->AddButton(request.Buttons[i]);
    if (int32_t(i) == request.DefaultIndex) {
      button->SetDefault(true);
      button->SetFocus();
    } else {
      button->SetCancel(int32_t(i) == request.CancelIndex);
    }
  }
  if (request.Buttons.empty()) {
    TFrameButton* button = box->AddButton(u"Ok");
    if (request.DefaultIndex == 0) {
      button->SetDefault(true);
      button->SetFocus();
    }
  }
  // A lone button also cancels: Esc closes the box with 0.
  if (box->Buttons.size() == 1) box->Buttons.front()->SetCancel(true);
  // The box fits in the work area: its lines are no wider than what the
  // area leaves beside the icon.
  TRect work = WorkAreaFor(owner);
  int32_t maxWidth = MessageBoxMaxLineWidth == INT32_MAX ? INT32_MAX : box->Sc(MessageBoxMaxLineWidth);
  if (!work.IsEmpty()) maxWidth = std::max(std::min(maxWidth, work.Width() - box->TextWidthBeside()), box->Sc(40));
  size_t start = 0;
  for (int32_t line = 0;; ++line) {
    size_t end = request.Text.find(u'\r', start);
    box->AddLine(
        request.Text.substr(start, end == UnicodeString::npos ? UnicodeString::npos : end - start), maxWidth,
        request.Whole,
        std::find(request.LiteralLines.begin(), request.LiteralLines.end(), line) != request.LiteralLines.end());
    if (request.Whole) {
      TFrameMessageBox::TParagraph& paragraph = box->Paragraphs.back();
      paragraph.MayShorten = line == request.ShortenLine;
      // The rows that hold the kept start: the rows are the line's
      // characters in order.
      auto length = [&](size_t row) {
        const UnicodeString& text = box->Lines[paragraph.First + row]->Text;
        return text.size() - size_t(std::count_if(text.begin(), text.end(), IsIsolateControl));
      };
      size_t shown = length(0);
      while (paragraph.MayShorten && shown < request.KeepStart && paragraph.Kept < paragraph.Count)
        shown += length(paragraph.Kept++);
    }
    if (end == UnicodeString::npos) break;
    start = end + 1;
  }
  if (!work.IsEmpty()) box->ShortenToHeight(work.Height());
  // A question is read whole or not asked: a box larger than the area would
  // put rows or buttons off the screen.
  return !request.Whole || (!work.IsEmpty() && box->TextPanel->Width <= work.Width() &&
                            box->TextPanel->Height + box->ButtonPanel->Height <= work.Height());
}

int32_t RunMessageBox(TFrameMessageBox* box, TFormServices* owner, int32_t cancelIndex) {
  TFormServices* services = box->Services;
  if (!services) return cancelIndex;
  if (owner)
    services->CenterInRect(GetFormBounds(owner));
  else
    services->CenterOnScreen();
  // Centred on a small window near the screen's edge, a box would lie
  // partly off the screen: it moves into the work area.
  TRect bounds = services->GetBounds();
  TRect work = WorkAreaAt({(bounds.Left + bounds.Right) / 2, (bounds.Top + bounds.Bottom) / 2});
  if (!work.IsEmpty()) {
    int32_t left = MovedInto(bounds.Left, bounds.Width(), work.Left, work.Right);
    int32_t top = MovedInto(bounds.Top, bounds.Height(), work.Top, work.Bottom);
    if (left != bounds.Left || top != bounds.Top)
      services->SetBounds({left, top, left + bounds.Width(), top + bounds.Height()});
  }
  box->Result = -1;
  box->IgnoreInputUntil = GetTimeMs() + box->InputDelayMs;
  // A box the program raised by itself while the person types into another
  // program takes no keys from it: they were never meant for the box.
  if (auto* drawn = dynamic_cast<TDrawFormServices*>(services); drawn && drawn->Form)
    drawn->Form->WaitsForClick = box->ByItself && WindowSystemClass && !WindowSystemClass->HoldsKeyboard();
  box->KeepButtonsOffPointer();
  int32_t modalResult = 0;
  try {
    modalResult = ShowModalOver(services, owner);
  } catch (...) {
    box->StopWatchingPointer();
    throw;
  }
  box->StopWatchingPointer();
  if (modalResult != 0 && box->Result >= 0) return box->Result;
  auto* drawn = dynamic_cast<TDrawFormServices*>(services);
  bool ownerClosed = drawn && drawn->Form && drawn->Form->Controller && drawn->Form->Controller->ClosedByOwner;
  return ownerClosed && box->OwnerCloseIndex >= 0 ? box->OwnerCloseIndex : cancelIndex;
}

int32_t ShowMessageBoxEx(TFormServices* owner, const UnicodeString& text, const UnicodeString& caption,
                         const UnicodeString* checkText, std::span<const UnicodeString> buttons, uint8_t& checked,
                         const TIconImageRec& icon, int32_t defaultIndex, int32_t cancelIndex) {
  TFrameMessageBox* box = nullptr;
  TRef<TFormServices> services = CreateMessageBoxForm(box);
  TMessageBoxRequest request;
  request.Text = text;
  request.Caption = caption;
  request.CheckText = checkText;
  request.Buttons = buttons;
  request.Icon = icon;
  request.DefaultIndex = defaultIndex;
  request.CancelIndex = cancelIndex;
  request.Checked = checked;
  FillMessageBox(box, request, owner);
  int32_t result = RunMessageBox(box, owner, cancelIndex);
  if (checkText && !box->ExtraControls.empty())
    if (auto* check = dynamic_cast<TFrameCheckBox*>(box->ExtraControls.front())) checked = check->IsChecked();
  return result;
}

int32_t ShowMessageBox(TFormServices* owner, const UnicodeString& text, const UnicodeString& caption,
                       std::span<const UnicodeString> buttons, const TIconImageRec& icon, int32_t defaultIndex,
                       int32_t cancelIndex) {
  uint8_t checked = 0;
  return ShowMessageBoxEx(owner, text, caption, nullptr, buttons, checked, icon, defaultIndex, cancelIndex);
}

// ---- The window layer's fallback ----

int32_t StockIconOfBoxFlags(uint32_t flags) {
  switch (flags & 0xF0) {
    case 0x10:
      return 1;  // MB_ICONERROR
    case 0x20:
      return 3;  // MB_ICONQUESTION
    case 0x30:
      return 2;  // MB_ICONWARNING
    case 0x40:
      return 4;  // MB_ICONINFORMATION
    default:
      return 0;
  }
}

int32_t DrawnMessageBox(HWND owner, const UnicodeString& text, const UnicodeString& caption, uint32_t flags) {
  if (!FormServicesFactory) return 0;
  auto* form = dynamic_cast<TServiceForm*>(FindFormByHandle(owner));
  try {
    TIconImageRec icon;
    LoadStockIcon(icon, StockIconOfBoxFlags(flags));
    ShowMessageBox(form ? form->Services : nullptr, text, caption, {}, icon, 0, 0);
  } catch (const std::exception&) {
    // The caller writes the text where it can still be read.
    return 0;
  }
  return IDOK;
}

void InitKvFrameMessageBox() { MessageBoxFallback = &DrawnMessageBox; }

void DoneKvFrameMessageBox() {
  if (MessageBoxFallback == &DrawnMessageBox) MessageBoxFallback = nullptr;
}
