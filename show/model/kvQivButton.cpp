/*
 * Drives a themed button picture. LoadFromNode reads theme, opacity, colouring and width through
 * setters that set Changed, and the colouring ones also NeedsPicture. ApplyTheme opens the theme's
 * btn.ini, falling back to "aqua", and copies size, filtering and caption colour from the theme's
 * producer. LoadImage widens the picture to its caption's aspect, then takes a cached state
 * picture or fetches one by button key, clearing all three caches when theme, width or colouring
 * change. CreateResources loads hover and click first, then normal, and restores the state it
 * found.
 */
#include "show/model/kvQivButton.h"

#include <cmath>

#include "core/kvIni.h"
#include "core/sxStringUtils.h"
#include "effects/ButtonGenerator2.h"
#include "show/model/kvQivImage.h"
#include "show/model/kvQivText.h"
#include "show/model/kvQivTextRules.h"

void TQivButton::InitDefaults() {
  TQivImage::InitDefaults();
  State = 0;
  BtnOpacity = 100;
}

void TQivButton::Dispose() {
  NormalPicture.reset();
  HoverPicture.reset();
  ClickPicture.reset();
  TQivImage::Dispose();
}

void TQivButton::SetTime(double t, bool recurse) {
  LocalTime = t;
  TQivImage::SetTime(t, recurse);
}

void TQivButton::LoadFromNode() {
  TQivObjectProps* p = Props;
  // Dropping the picture makes the next LoadImage fetch anew under the settings read here.
  Picture.reset();
  NeedsPicture = true;
  // The current theme is the default, so a missing key keeps it.
  SetTheme(p->ReadString(u"Theme", Theme));
  SetBtnOpacity(float(TIniItem::GetFloat(p->FindKey(u"BtnOpacity"), 100)));
  SetHue(TIniItem::GetInt(p->FindKey(u"Hue"), 0));
  SetSaturation(TIniItem::GetInt(p->FindKey(u"Saturation"), 0));
  SetLightness(TIniItem::GetInt(p->FindKey(u"Lightness"), 0));
  TQivImage::LoadFromNode();
  // The minimum width changes only when the key exists, otherwise keeping the theme's minimum.
  if (TIniItem* item = p->FindKey(u"BtnMinWidth")) SetBtnMinWidth(float(item->GetFloat(BtnMinWidth)));
  SetBtnOffsetX(float(TIniItem::GetFloat(p->FindKey(u"BtnOffsetX"), 100)));
  // Set after the base load, this overrides any MipLodBias it read.
  MipLodBias = 0;
}

void TQivButton::SetTheme(const UnicodeString& name) {
  // Before the first load (ThemeLoads 0) the theme is always applied, even with an unchanged name.
  if (CompareWideStrings(name, Theme, true) == 0 && ThemeLoads > 0) return;
  Theme = name;
  ApplyTheme();
}

void TQivButton::ApplyTheme() {
  TQivSlideHost* host = GetSlideHost();
  if (!host || !host->Accessor) return;
  auto open = [&](const UnicodeString& theme) {
    return host->Accessor->OpenStream(host->ButtonsPath + theme + u"\\btn.ini");
  };
  TRef<TStream> stream = open(Theme);
  if (!stream) {
    // If "aqua" fails too, Theme stays "aqua" while the previous settings remain.
    Theme = u"aqua";
    stream = open(Theme);
  }
  if (!stream) return;  // keeps the previous theme's settings
  TButtonProducer* producer = host->ButtonHost->GetProducer(Theme);
  // The producer comes from the host per theme name; its file is read only on the first use.
  if (!producer->Loaded) producer->LoadTheme(stream.get(), Theme);
  ++ThemeLoads;
  ButtonSize = producer->ThemeSize;
  Filtering = producer->Filtering;
  CaptionColor = producer->CaptionColor;
  // With no picture, as right after LoadFromNode, the offset, caption scale and minimum width
  // reset to the theme's.
  if (!Picture) {
    BtnOffsetX = 100;
    if (Caption) SetCaptionThemeScale(Caption->Props, producer->BtnOffset);
    BtnMinWidth = producer->BtnMinWidth;
  }
  if (Caption) {
    Caption->SetTextColor(CaptionColor);
    Caption->SetHoverColor(CaptionColor);
    Caption->SetClickColor(CaptionColor);
  }
  NeedsPicture = true;
  Changed = 1;
  Picture.reset();
}

void TQivButton::SetState(uint8_t state) {
  if (State == state) return;
  State = state;
  NeedsPicture = true;
  FrameChanged() = 1;
  LoadImage();
}

void TQivButton::SetBtnOpacity(float value) {
  if (BtnOpacity == value) return;
  BtnOpacity = value;
  Changed = 1;
}

void TQivButton::SetBtnMinWidth(float value) {
  if (BtnMinWidth == value) return;
  BtnMinWidth = value;
  Changed = 1;
}

void TQivButton::SetBtnOffsetX(float value) {
  if (BtnOffsetX == value) return;
  BtnOffsetX = value;
  Changed = 1;
}

void TQivButton::SetHue(int32_t value) {
  if (Hue == value) return;
  Hue = value;
  Changed = 1;
  NeedsPicture = true;
}

void TQivButton::SetSaturation(int32_t value) {
  if (Saturation == value) return;
  Saturation = value;
  Changed = 1;
  NeedsPicture = true;
}

void TQivButton::SetLightness(int32_t value) {
  if (Lightness == value) return;
  Lightness = value;
  Changed = 1;
  NeedsPicture = true;
}

void TQivButton::ComputeWidth(double a) {
  const int32_t h = ButtonSize.Y;
  if (!Caption || h == 0) return;
  TQivKeyFrame* first = Caption->Props->KeyFrame(0);
  // Without a first keyframe m is 0.
  const double m = first ? 100 - first->GetParamValue(4) : 0;
  ButtonSize.X = ButtonWidthForCaption(h, BtnMinWidth, BtnOffsetX, m, a);
  // A new width forces a new picture only when it differs from the current picture's width.
  if (!Picture || Picture->Info.Size.X != ButtonSize.X) NeedsPicture = true;
}

void TQivButton::LoadImage() {
  if (Caption) {
    // A drawn caption uses its last size, otherwise it is measured; 200 x 50 gives aspect 4.
    const TFloatPoint size = Caption->Picture ? Caption->LastSize : Caption->MeasureText();
    if (size.Y > 0) ComputeWidth(size.X / size.Y);
  }
  if (Picture && !NeedsPicture) return;
  TQivSlideHost* host = GetSlideHost();
  if (!host || !host->Accessor) return;
  // The state pictures serve one theme, width and colouring only.
  const UnicodeString key = FormatButtonKey(Theme, 0, ButtonSize.X, Hue, Saturation, Lightness);
  // The key is built with state 0, so it names the whole set; any change clears all three caches.
  if (key != StateKey) {
    NormalPicture.reset();
    HoverPicture.reset();
    ClickPicture.reset();
    StateKey = key;
  }
  // State 1 is hover, 2 is click, anything else is normal.
  TRef<TImage> picture = State == 1 ? HoverPicture : State == 2 ? ClickPicture : NormalPicture;
  if (!picture) {
    // A fetched picture is not stored in the state caches here; CreateResources fills them.
    picture = host->Accessor->GetImage(FormatButtonKey(Theme, State, ButtonSize.X, Hue, Saturation, Lightness));
    OldPicture.reset();
    Loaded = true;
  }
  Picture = picture;
  Changed = 1;
  if (Picture) {
    // The picture's pixel size becomes the source, frame and crop size.
    const float w = float(Picture->Info.Size.X), h = float(Picture->Info.Size.Y);
    SourceSize = {w, h};
    FrameSize = {w, h};
    CropRect = {0, 0, w, h};
  }
  NeedsPicture = false;
}

void TQivButton::CreateResources(T3DDrawer* drawer) {
  const uint8_t saved = State;
  const bool ready = drawer && drawer->IsDeviceReady();
  // Each state is forced to reload, preloaded when the device is ready, and cached.
  for (uint8_t state : {uint8_t(1), uint8_t(2)}) {
    State = state;
    NeedsPicture = true;
    LoadImage();
    if (Picture && ready) {
      TImageDrawParams params;
      GetDrawParams(params, drawer);
      drawer->PreloadTexture(Picture.get(), params);
    }
    (state == 1 ? HoverPicture : ClickPicture) = Picture;
  }
  State = 0;
  NeedsPicture = true;
  if (ready) {
    // The base call loads the normal picture through the overridden LoadImage and preloads it.
    TQivImage::CreateResources(drawer);
  } else {
    LoadImage();
  }
  NormalPicture = Picture;
  // Reloading the saved state takes its picture from the cache just filled.
  if (saved != 0) {
    State = saved;
    NeedsPicture = true;
    LoadImage();
  }
}

// Height halved per level, divided by 400, times 1.1: height 400 at level 1 gives 0.55.
float TQivButton::ShadowBlurScale() { return float(SourceSize.Height * std::ldexp(1.0, -Level) / 400 * 1.1); }

void TQivButton::UpdateLayout(bool recurse) {
  LoadImage();
  UpdateImageShadow();
  // Like a text, a button's size is a share of its parent's height.
  const TSingleSize parent = GetParentSize();
  // A button wider in aspect than its parent covers: 200 x 50 (4) in 1920 x 1080 (1.78) gives
  // fmCover.
  if (SourceSize.Height > 0 && parent.Height > 0)
    FitMode = SourceSize.Width / SourceSize.Height > parent.Width / parent.Height ? fmCover : fmPlaceInto;
  TQivObject::UpdateLayout(recurse);
}
