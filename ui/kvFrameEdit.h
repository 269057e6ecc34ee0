// The drawn one-line edit box: a one-pixel frame around a filled inside
// that fades toward the theme's accent colour while the box is focused or
// under the mouse, hosting the text editor in its content area. Its style
// comes from the "edit" and "txt" sections of the styles.
#pragma once

#include <cstdint>

#include "ui/kvStdFrameEdit.h"
#include "ui/kvStyledControls.h"

// A time-based fade between 0 (normal) and 1 (active) on the program's
// millisecond clock.
struct TStateFade {
  bool Active = false;
  uint8_t Target = 0;
  float StartTime = 0;
  float Rate = 0;  // change per millisecond

  // 0..1; a fade that reached its target stops.
  float Value();
  // Fades toward target over duration ms from the current value; true when
  // the target or a running fade changed.
  bool SetTarget(uint8_t target, int32_t duration);
};

struct TEditLayout {
  TRect Frame;
  int32_t FadeOutMs = 30;
  int32_t FadeInMs = 50;
  TRect Content;
};

class TEditStyle : public TCustomStyle {
 public:
  // The size whose content rectangle is width × height.
  virtual TPoint GetOuterSize(int32_t width, int32_t height);
  virtual void GetLayout(TEditLayout& layout, int32_t width, int32_t height);
  // Makes image the frame picture of these values (none for an empty size);
  // true when it made a new one.
  virtual bool GetFrameImage(TRef<TImage>& image, int32_t width, int32_t height, float fade, bool pressed,
                             bool enabled);

  void ScaleChanged() override;

  // The form styles that asked first; held, since the section outlives
  // their form.
  TRef<TControlStyles> Styles;
  TFontParams Font;
};

// The edit style of section "edit" at the styles' scale, made on first
// request; null without styles.
TEditStyle* GetEditStyle(TControlStyles* styles);

class TFrameEdit : public TFrameControl {
 public:
  void Create(TDrawFrame* frame);

  UnicodeString GetText() const { return Inner->GetText(); }
  void SetText(const UnicodeString& text) { Inner->SetText(text); }

  void MouseEvent(TFrameMouse* mouse) override;
  void MouseLeave() override;
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;
  void FocusChanged() override;
  int32_t HitTest(TFrameMouse* mouse) override;
  void DoAnimate() override;
  void Paint(TDrawSurfaceEx* surface) override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Resized() override;
  int32_t GetAutoWidth() override;
  int32_t GetAutoHeight(int32_t forWidth) override;
  void EnabledChanged() override;
  void GetFont(TFontParams& font) override;

  TEditStyle* Style = nullptr;  // the section's
  TEditLayout Layout;
  TRef<TImage> FrameImage;
  TStateFade Fade;
  bool MouseOver = false;
  bool InnerHot = false;
  int32_t PressedPart = -1;
  TFrameEditText* Inner = nullptr;  // a child
  bool AutoHeight = true;
  TFontParams Font;
  int32_t HotPart = -1;

 protected:
  void Dispose() override;

 private:
  void UpdateFade();
  void RebuildImage(bool invalidate);
};

// A new edit box in frame; the parent control holds it.
TFrameEdit* CreateEdit(TDrawFrame* frame);
