// The button object of a slide: a nine-slice picture of a theme in the
// normal, hover or click state, recoloured and as wide as its caption (its
// first child when that is a text) needs, sized as a share of its parent's
// height.
#pragma once

#include <cstdint>

#include "show/model/kvQivImage.h"
#include "show/model/kvQivSlide.h"

class TQivText;

class TQivButton : public TQivImage {
 public:
  // It follows its own clock for its states.
  bool HoldsStill() override { return false; }
  void UpdateLayout(bool recurse) override;
  void LoadFromNode() override;
  void SetTime(double t, bool recurse) override;
  void InitDefaults() override;
  void CreateResources(T3DDrawer* drawer) override;
  void LoadImage() override;
  float GetDrawOpacity() override { return GetOpacity() * BtnOpacity / 100; }

  // A name differing only in letter case keeps the theme.
  void SetTheme(const UnicodeString& name);
  void SetState(uint8_t state);
  void SetBtnOpacity(float value);
  void SetBtnMinWidth(float value);
  void SetBtnOffsetX(float value);
  void SetHue(int32_t value);
  void SetSaturation(int32_t value);
  void SetLightness(int32_t value);
  // The picture width for a caption of aspect a (width / height).
  void ComputeWidth(double a);

  bool NeedsPicture = true;
  double LocalTime = 0;
  UnicodeString Theme;
  TPoint ButtonSize{};
  TRef<TImage> NormalPicture, HoverPicture, ClickPicture;
  uint8_t State = 0;
  float BtnOpacity = 100;
  float BtnOffsetX = 100;
  float BtnMinWidth = 0;
  int32_t Hue = 0, Saturation = 0, Lightness = 0;
  TQivText* Caption = nullptr;  // a child
  // The theme's caption colour, taken by a caption text.
  TFColor CaptionColor{0, 0, 0};
  // How many times a theme was read (a name differing in case reads none).
  int32_t ThemeLoads = 0;

 protected:
  void Dispose() override;
  bool IsGeneratedPicture() override { return true; }
  float ShadowBlurScale() override;
  float ShadowSize() override { return SourceSize.Height * 3; }

 private:
  void ApplyTheme();
  // The button key the state pictures were made for.
  UnicodeString StateKey;
};
