// Plain building blocks of drawn forms: a panel filled with a colour or a
// tiled picture that can carry a centred text and clip its children, and
// an image control that shows a picture at an offset or through a 2D
// mapping, at an opacity, faded while disabled, hit only where opaque.
#pragma once

#include <cstdint>

#include "imaging/kvDevDrawer.h"
#include "imaging/kvGeometry.h"
#include "ui/kvFrameControls.h"

// Panel text alignment.
enum : uint8_t { ptaCenter = 0, ptaLeft = 1, ptaRight = 2 };
// Panel mouse modes.
enum : uint8_t { pmmNone = 0, pmmNormal = 1, pmmClickOnPress = 2 };

class TFramePanel : public TFrameControl {
 public:
  void Create(TDrawFrame* frame);

  // adopt: takes over the caller's reference, else adds one.
  void SetPicture(TImage* picture, bool adopt);
  // Ignored while a picture is set.
  void SetColour(TARGB colour);
  void SetClipChildren(bool value);
  void MakeTextElement();

  void GetFont(TFontParams& font) override;
  void EnabledChanged() override;
  int32_t GetAutoWidth() override;
  int32_t GetAutoHeight(int32_t forWidth) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void GetPaintBounds(TRect& rect) override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  void MouseEvent(TFrameMouse* mouse) override;
  void Resized() override;

  TRef<TImage> Picture;
  TARGB Colour = 0;
  // A change takes effect at the next resize.
  UnicodeString Text;
  TRef<TTextElement> TextElement;
  int32_t TextX = 0;
  int32_t TextY = 0;
  TFontParams Font;
  bool OwnFont = false;
  bool ClipChildren = false;
  uint8_t TextAlignment = ptaCenter;
  uint8_t MouseMode = pmmNormal;

 protected:
  void Dispose() override;

 private:
  void LayoutText();
  bool HasFill() const { return Picture || AlphaOf(Colour) != 0; }
};

// Image size modes.
enum : int32_t { ismFitControl = 0, ismResetPlacement = 1, ismKeep = 2 };
// Image disabled modes.
enum : int32_t { idmFaded = 0, idmNormal = 1 };

class TFrameImage : public TFrameControl {
 public:
  void Create(TDrawFrame* frame);

  // own: takes over the caller's reference; otherwise the control adds one
  // of its own, so that a shared picture cannot go while shown.
  void SetBitmap(TImage* bitmap, bool own, int32_t sizeMode);
  // The picture's point (0, 0) - offset at origin, its axes along U and V.
  void SetPlacement(TFloatPoint origin, TFloatPoint offset, TFlatVector u, TFlatVector v);
  void ResetPlacement();
  void SetBackgroundColor(TARGB colour);
  // The picture's bounds in control coordinates; empty when nothing shows.
  TRect GetImageRect();
  // A control point in picture coordinates.
  TFloatPoint MapToImage(int32_t x, int32_t y);

  void EnabledChanged() override;
  void Paint(TDrawSurfaceEx* surface) override;
  void GetPaintBounds(TRect& rect) override;
  bool ContainsPoint(int32_t x, int32_t y) override;

  TRef<TImage> Bitmap;
  bool OwnsBitmap = false;
  TRef<TImage> DisabledCopy;
  TFrame2D MapFrame;
  bool MappingValid = false;
  TFloatPoint Origin{0, 0};
  TFloatPoint Offset{0, 0};
  bool Transformed = false;
  TSurfaceDrawParams DrawParams;
  TARGB BackgroundColour = 0;
  // ≤ 0: the rectangle hits; ≥ 256: never hit.
  int32_t HitAlpha = 256;
  int32_t DisabledMode = idmFaded;

 protected:
  void Dispose() override;

 private:
  void ComputeDrawOffset();
  bool IsUsable() const { return Bitmap && (DrawParams.Kind == 0 || MappingValid); }
  TImage* MakeDisabledCopy();
  int32_t AlphaAt(int32_t x, int32_t y);
};

// New controls in host; the parent control holds them.
TFramePanel* CreatePanel(TDrawFrame* host, UnicodeStringView name);
TFrameImage* CreateImageControl(TDrawFrame* host);
