#include "ui/kvFrameMessageBox.h"

#include <algorithm>
#include <climits>

#include "core/kvTimer2.h"
#include "core/sxExceptions.h"
#include "platform/win/kvForms.h"
#include "platform/win/sxScreen.h"
#include "platform/win/winWndAPI.h"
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

}  // namespace

// ---- The deliberate click ----

void TDeliberateClick::Start(int64_t readyAt, bool pointerOff) {
  ReadyAt = readyAt;
  PointerOff = pointerOff;
  Entered = false;
  PressCounts = false;
}

void TDeliberateClick::PointerSeen(bool onButton) {
  if (!onButton)
    PointerOff = true;
  else if (PointerOff)
    Entered = true;
}

void TDeliberateClick::PressBegan(int64_t now, bool byPointer) {
  PressCounts = now >= ReadyAt && (Entered || !byPointer);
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
  IconImage = CreateImageControl(TextPanel->CreateChildFrame());
  Layout();
}

bool TFrameMessageBox::AcceptsInput() const { return GetTimeMs() >= IgnoreInputUntil; }

void TFrameMessageBox::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  TFrameButton* deliberate =
      DeliberateIndex >= 0 && size_t(DeliberateIndex) < Buttons.size() ? Buttons[size_t(DeliberateIndex)] : nullptr;
  if (sender == deliberate && deliberate) {
    if (tag == ceMouse) {
      // The button's own coordinates.
      auto* mouse = static_cast<TFrameMouse*>(data);
      if (mouse->Kind == mkMove) Deliberate.PointerSeen(deliberate->ContainsPoint(mouse->X, mouse->Y));
      if (mouse->Kind == mkDown && mouse->Button == mbLeft) Deliberate.PressBegan(GetTimeMs(), true);
    } else if (tag == ceMouseLeave) {
      Deliberate.PointerSeen(false);
    } else if (tag == ceKey) {
      // Space presses the button, Enter clicks it while it has the focus.
      auto* key = static_cast<TKeyboardData*>(data);
      if (key->Kind == kkDown && (key->Key == 32 || key->Key == 13) && HeldKey != key->Key) {
        HeldKey = key->Key;
        Deliberate.PressBegan(GetTimeMs(), false);
      } else if (key->Kind == kkUp && key->Key == HeldKey) {
        HeldKey = 0;
      }
    }
  }
  if (tag == ceClick) {
    auto it = std::find(Buttons.begin(), Buttons.end(), sender);
    if (it != Buttons.end()) {
      if (!AcceptsInput()) return;
      if (*it == deliberate && !Deliberate.TakeClick()) return;
      Result = int32_t(it - Buttons.begin());
      if (Services) Services->Close(1);
      return;
    }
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

void TFrameMessageBox::AddLine(const UnicodeString& text, int32_t maxWidth) {
  UnicodeString rest;
  StripAllAmpersands(rest, text);
  do {
    UnicodeString line = std::move(rest);
    rest.clear();
    TRef<TFrameCaption> caption = CreateCaption(TextPanel->CreateChildFrame(), u"");
    int32_t width = 0;
    for (;;) {
      caption->SetText(line);
      width = caption->GetAutoWidth();
      if (width <= maxWidth) break;
      size_t start = LastWordStart(line);
      // A word wider than the limit keeps a line of its own.
      if (start == 0) break;
      rest = line.substr(start) + rest;
      line.resize(start);
    }
    caption->SetWidthFitHeight(width);
    Lines.push_back(caption.get());
  } while (!rest.empty());
  Layout();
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
  TPoint pointer = GetScreen()->GetCursorPos();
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
    TRect work = PrimaryWorkArea();
    for (const TScreenArea& area : GetScreenAreas())
      if (pointer.X >= area.Bounds.Left && pointer.X < area.Bounds.Right && pointer.Y >= area.Bounds.Top &&
          pointer.Y < area.Bounds.Bottom)
        work = area.Work;
    TRect placed = PlaceBoxOffPointer(bounds, buttons, fromCorner(TextPanel), pointer, work, Sc(PointerMargin));
    if (placed != bounds) Services->SetBounds(placed);
  }
  HeldKey = 0;
  bool off = true;
  if (DeliberateIndex >= 0 && size_t(DeliberateIndex) < Buttons.size()) {
    TFrameButton* button = Buttons[size_t(DeliberateIndex)];
    TPoint at = button->ClientToScreen(0, 0);
    off =
        pointer.X < at.X || pointer.X >= at.X + button->Width || pointer.Y < at.Y || pointer.Y >= at.Y + button->Height;
  }
  Deliberate.Start(IgnoreInputUntil, off);
}

// ---- Showing a box ----

TRef<TFormServices> CreateMessageBoxForm(TFrameMessageBox*& box) {
  TSoftwareSurface software;
  TRef<TFormServices> services = CreateFormServices(3, true);
  // The root control holds the box.
  box = New<TFrameMessageBox>(services->RootControl).get();
  return services;
}

void FillMessageBox(TFrameMessageBox* box, const TMessageBoxRequest& request) {
  TFormServices* services = box->Services;
  box->InputDelayMs = request.InputDelayMs;
  box->OwnerCloseIndex = request.OwnerCloseIndex;
  box->DeliberateIndex = request.DeliberateIndex;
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
  int32_t maxWidth = MessageBoxMaxLineWidth == INT32_MAX ? INT32_MAX : box->Sc(MessageBoxMaxLineWidth);
  size_t start = 0;
  for (;;) {
    size_t end = request.Text.find(u'\r', start);
    box->AddLine(request.Text.substr(start, end == UnicodeString::npos ? UnicodeString::npos : end - start), maxWidth);
    if (end == UnicodeString::npos) break;
    start = end + 1;
  }
}

int32_t RunMessageBox(TFrameMessageBox* box, TFormServices* owner, int32_t cancelIndex) {
  TFormServices* services = box->Services;
  if (!services) return cancelIndex;
  if (owner)
    services->CenterInRect(GetFormBounds(owner));
  else
    services->CenterOnScreen();
  box->Result = -1;
  box->IgnoreInputUntil = GetTimeMs() + box->InputDelayMs;
  box->KeepButtonsOffPointer();
  int32_t modalResult = ShowModalOver(services, owner);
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
  FillMessageBox(box, request);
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
