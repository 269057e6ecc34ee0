// The push button drawn from the "btn" style section: its metrics (default
// width, content margins, the caption line's height measured once) shared
// by all buttons, the state picture chosen from hover, press, focus and the
// default look, and a hit shape from the section's "hittest" picture.
#pragma once

#include <cstdint>

#include "ui/kvStdFrameControls.h"
#include "ui/kvStyledControls.h"

class TButtonStyle : public TRefObject {
 public:
  static constexpr int32_t DefaultWidthUnscaled = 85;
  static constexpr float DefaultMargin = 5;

  void Create(TStyleItem* section);
  // Reads the section's keys.
  void Init();

  int32_t WidthForContent(TFrameControl* control, int32_t width);
  int32_t HeightForContent(TFrameControl* control, int32_t height);
  TPoint GetDefaultSize(TFrameControl* control);
  TRect GetContentRect(TFrameControl* control, int32_t width, int32_t height);
  TStyleState* GetState(TFrameControl* control, UnicodeStringView name);
  TRef<TStageView> GetHitImage(TFrameControl* control, int32_t width, int32_t height);

  TStyleItem* Section = nullptr;  // owns this object
  int32_t DefaultWidth = DefaultWidthUnscaled;
  // The caption line's unscaled height; 0 until measured.
  float ContentHeight = 0;
  // Left, top, right, bottom, unscaled.
  float ContentMargins[4] = {DefaultMargin, DefaultMargin, DefaultMargin, DefaultMargin};
};

// The shared style of section "btn"; null for a control without control
// styles.
TButtonStyle* GetButtonStyle(TFrameControl* control);
// Four comma-separated numbers; each missing or malformed one is
// defaultValue.
void ParseMargins(const UnicodeString& text, float defaultValue, float (&margins)[4]);

class TStyledButton : public TFrameButton {
 public:
  void Create(TDrawFrame* frame);

  void UpdateState();
  void LayoutCaption();

  void CaptionLayoutChanged() override;
  void DefaultStateChanged() override;
  void DownChanged() override;
  void SetAutoWidthMode(uint8_t bits) override;
  void SetAutoHeightMode(uint8_t bits) override;
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;
  void FocusChanged() override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  int32_t GetAutoWidth() override;
  int32_t GetAutoHeight(int32_t forWidth) override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  void Resized() override;
  void EnabledChanged() override;
  void GetFont(TFontParams& font) override;
  void StylesChanged() override;
  void Paint(TDrawSurfaceEx* surface) override;
  void GetPaintBounds(TRect& rect) override;
  void MouseEvent(TFrameMouse* mouse) override;
  void MouseLeave() override;
  void KeyEvent(TKeyboardData* key) override;

  TButtonStyle* Style = nullptr;  // shared, owned by its section
  TStyleState* CurrentState = nullptr;
  TRef<TStageView> Image;  // made at paint
  TRef<TStageView> HitImage;
  bool Hover = false;
  bool MousePressed = false;
  bool KeyPressed = false;
  TRef<TFocusHelper> FocusHelper;

 protected:
  void Dispose() override;

 private:
  TStageView* CurrentImage();
  void ApplyModes(uint8_t modes, int32_t defaultValue, int32_t& value);
};

// Makes a styled button in host, named.
TFrameControl* CreateStyledButton(TDrawFrame* host, UnicodeStringView name);

void InitKvStyledButton();
void DoneKvStyledButton();
