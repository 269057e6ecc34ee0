// The radio button drawn from the "radiobtn" style section: a thumb shows
// the circle's state pictures and carries the dot, the caption sits beside
// it.
#pragma once

#include "ui/kvStyledCheckBox.h"

class TRadioButtonStyle : public TCheckBoxStyle {
 public:
  UnicodeString GetIconName(uint8_t state) override;
};

TRadioButtonStyle* GetRadioButtonStyle(TFrameControl* control);

class TStyledRadioButton : public TFrameRadioButton {
 public:
  void Create(TDrawFrame* frame);

  TFrameCaption* GetCaptionControl() override;
  void LayoutCaption() override;
  void CheckedChanged() override;
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  void MouseEvent(TFrameMouse* mouse) override;
  void StylesChanged() override;

  TRadioButtonStyle* Style = nullptr;  // shared, owned by its section
  TRef<TFocusHelper> FocusHelper;
  TRef<TFrameCaption> CaptionControl;
  TRef<TStyledThumb> Circle;

 protected:
  void Dispose() override;
};

TFrameControl* CreateStyledRadioButton(TDrawFrame* host, UnicodeStringView name);

void InitKvStyledRadioButton();
void DoneKvStyledRadioButton();
