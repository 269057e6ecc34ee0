// The speed button drawn from the "spdbtn" style section: metrics at the
// control's scale, an optional drop-down part with its glyphs, a flat look
// without a background at rest, and the press rules of the standard speed
// button.
#pragma once

#include <cstdint>

#include "ui/kvStdFrameControls.h"
#include "ui/kvStyledControls.h"

class TSpeedButtonStyle : public TCustomStyle {
 public:
  void ScaleChanged() override;

  TPoint GetDefaultSize(bool dropDown) const;
  TPoint SizeForContent(TPoint content, bool dropDown) const;
  TRect GetContentRect(int32_t width, int32_t height, bool dropDown) const;
  // 0 the drop-down arrow, 1 the arrow with its separator; null when the
  // icon is missing or the size is empty.
  TImage* GetDropGlyph(int32_t index);

  // Pixels at Scale.
  int32_t DefaultWidth = 32;
  int32_t DefaultHeight = 32;
  int32_t DropWidth = 16;
  float ContentMargins[4] = {5, 5, 5, 5};  // left, top, right, bottom
  TRef<TImage> DropGlyphs[2];
  bool GlyphsMade[2] = {};
};

// The shared style of section "spdbtn" at the control's scale; null for a
// control without control styles.
TSpeedButtonStyle* GetSpeedButtonStyle(TFrameControl* control);

class TStyledSpeedButton : public TFrameSpeedButton {
 public:
  void Create(TDrawFrame* frame);

  void UpdateState();
  void LayoutContent();

  TFrameCaption* GetCaptionControl() override;
  void SetFreeSize(bool value) override;
  void SetFlat(bool value) override;
  void DownChanged() override;
  void ContentChanged() override;
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  int32_t HitTest(TFrameMouse* mouse) override;
  void Resized() override;
  void EnabledChanged() override;
  void GetFont(TFontParams& font) override;
  void StylesChanged() override;
  void Paint(TDrawSurfaceEx* surface) override;
  void GetPaintBounds(TRect& rect) override;
  void MouseEvent(TFrameMouse* mouse) override;
  void MouseLeave() override;

  TSpeedButtonStyle* Style = nullptr;  // shared, owned by its section
  TRef<TFrameCaption> CaptionControl;
  // Null: no background (flat at rest).
  TStyleState* CurrentState = nullptr;
  TRef<TStageView> Image;
  TRef<TStageView> HitImage;
  bool Hover = false;
  bool MousePressed = false;

 protected:
  void Dispose() override;

 private:
  TStageView* CurrentImage();
  void Refit();
};

// Makes a styled speed button in host, named.
TFrameControl* CreateStyledSpeedButton(TDrawFrame* host, UnicodeStringView name);

void InitKvStyledSpeedButton();
void DoneKvStyledSpeedButton();
