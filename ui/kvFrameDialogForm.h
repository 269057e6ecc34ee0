// A question form's component: a content panel on top and a row of buttons
// along the bottom edge, right-aligned in the order they were added. Two
// reserved button names close the form with a modal result.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ui/kvCommFrameControls.h"
#include "ui/kvFormServices.h"
#include "ui/kvStdFrameControls.h"

// Names of the buttons that close a dialog form: with 0 (cancel), with 1
// (OK).
inline constexpr const char16_t* DialogCancelButtonName = u"{11B26CFF-2F32-4603-BE9D-78D2CAFB49BB}";
inline constexpr const char16_t* DialogOkButtonName = u"{BCE04BDD-5BD4-4F17-84A8-57933FAF6C5A}";

class TButtonsPanel : public TFramePanel {
 public:
  void Create(TDrawFrame* frame);

  // A new button of the installed factory, captioned and named; handler (may
  // be nil) hears its Click. Nil without a button factory.
  TFrameButton* AddButton(const UnicodeString& caption, UnicodeStringView name, TEventHandler* handler);
  void ArrangeButtons();

  void Changed(void* data) override;
  void Resized() override;
  void ChildRemoved(TFrameControl* child) override;
  int32_t GetAutoWidth() override;
  int32_t GetAutoHeight(int32_t forWidth) override;

  // The panel's children, in adding order.
  std::vector<TFrameButton*> Buttons;
  std::function<void(TButtonsPanel* sender)> OnChange;
  TRect Insets;
  int32_t Spacing = 0;
};

class TFrameDialogForm : public TFormComponent {
 public:
  TFramePanel* GetContentPanel();
  TButtonsPanel* GetButtonsPanel();
  void Arrange();

  void CreateContent() override;
  void Resized() override;
  void ChildRemoved(TFrameControl* child) override;
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;

  TFramePanel* ContentPanel = nullptr;    // a child, made on first request
  TButtonsPanel* ButtonsPanel = nullptr;  // a child, made on first request

 protected:
  void Dispose() override;
};
