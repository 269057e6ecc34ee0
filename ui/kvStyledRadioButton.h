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

class TStyledRadioButton : public TStyledBoxControl<TFrameRadioButton, TRadioButtonStyle> {
 public:
  void Create(TDrawFrame* frame);

  void LayoutCaption() override;
  void CheckedChanged() override;
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  void MouseEvent(TFrameMouse* mouse) override;
  void StylesChanged() override;

  TRef<TStyledThumb> Circle;

 protected:
  TRadioButtonStyle* FindStyle() override { return GetRadioButtonStyle(this); }
  void Dispose() override;
};

TFrameControl* CreateStyledRadioButton(TDrawFrame* host, UnicodeStringView name);

void InitKvStyledRadioButton();
void DoneKvStyledRadioButton();
