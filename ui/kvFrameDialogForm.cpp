/*
 * Lays out a dialog form as a content panel above a strip of right-aligned buttons, and closes the
 * form when a button with one of the two reserved names is clicked. Both panels are made on first
 * request and kept as plain pointers, which the form clears in ChildRemoved when a panel goes. The
 * buttons panel reports each change through OnChange, which the form sets to its own Arrange, so
 * adding a button resizes the strip and the content gets the remaining height. Dispose and
 * ChildRemoved clear that callback, so the panel stops calling back into the form.
 */
#include "ui/kvFrameDialogForm.h"

#include <algorithm>

#include "ui/kvFrameControlStyles.h"

// ---- Buttons panel ----

void TButtonsPanel::Create(TDrawFrame* frame) {
  TFramePanel::Create(frame);
  // Margins and spacing are scaled, so GetAutoWidth and GetAutoHeight below grow with the display
  // scale.
  Insets = TRect{ScaleX(10), ScaleY(13), ScaleX(10), ScaleY(13)};
  Spacing = ScaleX(8);
}

TFrameButton* TButtonsPanel::AddButton(const UnicodeString& caption, UnicodeStringView name, TEventHandler* handler) {
  if (!CreateButtonProc) return nullptr;
  auto* button = dynamic_cast<TFrameButton*>(CreateButtonProc(CreateChildFrame(), name));
  if (!button) return nullptr;
  button->SetName(name);
  button->GetCaptionControl()->SetText(caption);
  if (handler) button->GetEvents()->Subscribe(ceClick, handler);
  // Capacity doubles (4, 8, 16, ...) instead of growing one slot at a time.
  if (Buttons.size() == Buttons.capacity()) Buttons.reserve(Buttons.empty() ? 4 : Buttons.size() * 2);
  Buttons.push_back(button);
  // Changed runs OnChange first, so the owning form re-arranges the strip before the buttons are
  // placed in its new width.
  Changed(nullptr);
  ArrangeButtons();
  return button;
}

void TButtonsPanel::ArrangeButtons() {
  // Places buttons from the right edge leftward, the last added rightmost, each centred
  // vertically. Example: width 300, right inset 10, two buttons 75 wide, spacing 8: the second
  // sits at x 215, the first at 132.
  int32_t x = Width - Insets.Right;
  for (auto it = Buttons.rbegin(); it != Buttons.rend(); ++it) {
    TFrameButton* button = *it;
    x -= button->Width;
    button->SetPosition(x, (Height - button->Height) / 2);
    x -= Spacing;
  }
}

void TButtonsPanel::Changed(void* data) {
  if (OnChange) OnChange(this);
  TFramePanel::Changed(data);
}

void TButtonsPanel::Resized() {
  ArrangeButtons();
  TFramePanel::Resized();
}

void TButtonsPanel::ChildRemoved(TFrameControl* child) {
  // A button that goes leaves the row.
  std::erase(Buttons, child);
  TFramePanel::ChildRemoved(child);
}

int32_t TButtonsPanel::GetAutoWidth() {
  if (Buttons.empty()) return 0;
  // Example: two 75-wide buttons, insets 10 + 10, spacing 8 give 20 + 8 + 150 = 178; an empty row
  // gives 0.
  int32_t width = Insets.Left + Insets.Right + int32_t(Buttons.size() - 1) * Spacing;
  for (TFrameButton* button : Buttons) width += button->Width;
  return width;
}

int32_t TButtonsPanel::GetAutoHeight(int32_t) {
  if (Buttons.empty()) return 0;
  int32_t height = 0;
  for (TFrameButton* button : Buttons) height = std::max(height, button->Height);
  return Insets.Top + Insets.Bottom + height;
}

// ---- Dialog form ----

void TFrameDialogForm::Dispose() {
  if (ButtonsPanel) ButtonsPanel->OnChange = nullptr;
  TFormComponent::Dispose();
}

TFramePanel* TFrameDialogForm::GetContentPanel() {
  if (!ContentPanel) {
    ContentPanel = CreatePanel(CreateChildFrame(), u"");
    Arrange();
  }
  return ContentPanel;
}

TButtonsPanel* TFrameDialogForm::GetButtonsPanel() {
  if (!ButtonsPanel) {
    TRef<TButtonsPanel> panel = New<TButtonsPanel>(CreateChildFrame());
    // This form holds it as its child.
    ButtonsPanel = panel.get();
    ButtonsPanel->OnChange = [this](TButtonsPanel*) { Arrange(); };
    Arrange();
  }
  return ButtonsPanel;
}

void TFrameDialogForm::Arrange() {
  int32_t contentBottom = Height;
  if (ButtonsPanel) {
    int32_t h = ButtonsPanel->GetAutoHeight(Width);
    ButtonsPanel->SetBoundsRect(TRect{0, Height - h, Width, Height});
    // Reads the panel's height back after setting its bounds, so the content ends where the strip
    // really starts. Example: form height 200 and a strip of 49 leave the content 0..151.
    contentBottom = Height - ButtonsPanel->Height;
  }
  if (ContentPanel) ContentPanel->SetBoundsRect(TRect{0, 0, Width, contentBottom});
}

void TFrameDialogForm::CreateContent() {
  TFramePanel* content = GetContentPanel();
  if (TControlStyles* styles = GetControlStyles()) content->SetColour(styles->DialogFone);
}

void TFrameDialogForm::Resized() {
  Arrange();
  TFormComponent::Resized();
}

void TFrameDialogForm::ChildRemoved(TFrameControl* child) {
  if (child == ContentPanel) ContentPanel = nullptr;
  if (child == ButtonsPanel) {
    ButtonsPanel->OnChange = nullptr;
    ButtonsPanel = nullptr;
    // The content takes the room the buttons had.
    Arrange();
  }
  TFormComponent::ChildRemoved(child);
}

void TFrameDialogForm::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  if (tag == ceClick && Services) {
    if (auto* button = dynamic_cast<TFrameButton*>(sender)) {
      UnicodeString name = button->GetName();
      if (name == DialogCancelButtonName)
        Services->Close(0);
      else if (name == DialogOkButtonName)
        Services->Close(1);
    }
  }
  TFormComponent::HandleEvent(sender, tag, data);
}
