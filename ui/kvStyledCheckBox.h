// The check box drawn from the "checkbox" style section: a square box with
// a vector-icon mark per state and the caption beside it (left of the box
// when right-to-left).
#pragma once

#include <cstdint>

#include "imaging/kvImage.h"
#include "ui/kvStdFrameControls.h"
#include "ui/kvStyledControls.h"

// Hit parts of a check box.
enum : int32_t { cpNone = 0, cpGap = 1, cpBox = 2, cpCaption = 3 };

class TCheckBoxStyle : public TCustomStyle {
 public:
  void ScaleChanged() override;
  virtual UnicodeString GetIconName(uint8_t state);

  // The box alone without a caption.
  TPoint SizeForContent(int32_t captionWidth) const;
  TRect GetBoxRect(int32_t width, bool rightToLeft) const;
  TRect GetCaptionRect(int32_t width, bool rightToLeft, int32_t captionWidth) const;
  // Made once per state and enabled pair; null without the icon.
  TImage* GetCheckGlyph(uint8_t state, bool enabled);

  TRect Box;
  int32_t Gap = 0;
  TRef<TImage> Glyphs[2][3];
  bool GlyphMade[2][3] = {};

 protected:
  void Dispose() override;
};

TCheckBoxStyle* GetCheckBoxStyle(TFrameControl* control);

// The caption's width that sizes a check box or radio button.
int32_t CaptionWidthFor(TFrameCaption* caption, bool autoSize);
// A caption in a new child frame of control, subscribed by it.
TRef<TFrameCaption> MakeBoxCaption(TFrameControl* control);

// What the styled check box and radio button share over their standard
// control (TBase): the style of their section, the caption beside the box,
// the focus helper, and a height that is the box's.
template <class TBase, class TStyle>
class TStyledBoxControl : public TBase {
 public:
  // The base's Create, then the style and the focus helper.
  void Create(TDrawFrame* frame) {
    TBase::Create(frame);
    Style = FindStyle();
    FocusHelper = TRef<TFocusHelper>::Share(GetFocusHelperProc ? GetFocusHelperProc(this) : nullptr);
    if (FocusHelper) FocusHelper->Subscribe(ceChange, this);
  }

  TFrameCaption* GetCaptionControl() override {
    if (!CaptionControl) CaptionControl = MakeBoxCaption(this);
    return CaptionControl.get();
  }

  // A changed caption sizes and lays out again; a focus change repaints.
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override {
    if (tag == ceChange && CaptionControl && sender == static_cast<TRefObject*>(CaptionControl.get())) {
      this->SetSize(this->Width, this->Height);
      this->LayoutCaption();
      this->Invalidate();
      return;
    }
    if (tag == ceChange && FocusHelper && sender == static_cast<TRefObject*>(FocusHelper.get())) {
      this->Invalidate();
      return;
    }
    TBase::HandleEvent(sender, tag, data);
  }

  void ConstrainSize(int32_t& width, int32_t& height) override {
    TBase::ConstrainSize(width, height);
    if (!Style) return;
    if (this->AutoSize) width = Style->SizeForContent(CaptionWidthFor(CaptionControl.get(), true)).X;
    height = Style->Box.Height();
  }

  TStyle* Style = nullptr;  // shared, owned by its section
  TRef<TFrameCaption> CaptionControl;
  TRef<TFocusHelper> FocusHelper;

 protected:
  // The style of the control's section in its current styles.
  virtual TStyle* FindStyle() = 0;

  void Dispose() override {
    if (FocusHelper) FocusHelper->Unsubscribe(ceChange, this);
    TBase::Dispose();
    CaptionControl.reset();
    FocusHelper.reset();
  }
};

class TStyledCheckBox : public TStyledBoxControl<TFrameCheckBox, TCheckBoxStyle> {
 public:
  void Create(TDrawFrame* frame);

  void LayoutCaption() override;
  void CheckedChanged() override;
  int32_t HitTest(TFrameMouse* mouse) override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void GetPaintBounds(TRect& rect) override;
  void MouseEvent(TFrameMouse* mouse) override;
  void MouseLeave() override;
  void StylesChanged() override;

  // Parts cpNone..cpCaption.
  int32_t PartAt(int32_t x, int32_t y);

  int32_t HoverPart = cpNone;
  bool MousePressed = false;

 protected:
  TCheckBoxStyle* FindStyle() override { return GetCheckBoxStyle(this); }
};

TFrameControl* CreateStyledCheckBox(TDrawFrame* host, UnicodeStringView name);

void InitKvStyledCheckBox();
void DoneKvStyledCheckBox();
