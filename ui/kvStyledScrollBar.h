// The scroll bar drawn from the "scroll" style section: arrow buttons at
// the ends, page areas between them and a draggable thumb whose length
// shows the page size. Holding an arrow or a page area repeats its step on
// the device's animation ticks.
#pragma once

#include <cstdint>

#include "imaging/kvImage.h"
#include "ui/kvStdFrameControls.h"
#include "ui/kvStyledControls.h"

// Parts of a scroll bar.
enum : int32_t { spNone = 0, spArrow1 = 1, spArrow2 = 2, spPageBefore = 3, spPageAfter = 4 };
// Arrow directions and glyph colours.
enum : int32_t { adLeft = 0, adUp = 1, adRight = 2, adDown = 3 };
enum : int32_t { acFull = 0, acSelection = 1, acDimmed = 2 };

// Repeat timing in milliseconds: the first repeat after the press, then
// the least time between steps.
constexpr int64_t ScrollRepeatDelay = 400;
constexpr int64_t ScrollRepeatInterval = 50;

class TScrollStyle : public TCustomStyle {
 public:
  void ScaleChanged() override;
  // Made once per pair; null without the "Arrow" icon.
  TImage* GetArrowGlyph(int32_t direction, int32_t color);

  int32_t Width = 0;
  TRef<TImage> ArrowGlyphs[4][3];
  bool GlyphMade[4][3] = {};

 protected:
  void Dispose() override;
};

TScrollStyle* GetScrollStyle(TFrameControl* control);

class TStyledScrollBar : public TFrameScrollBar {
 public:
  void Create(TDrawFrame* frame, uint8_t kind);

  void LayoutThumb();
  void Step();
  TRect GetPartRect(int32_t part);
  // The part under a point, spNone on the thumb or outside.
  int32_t PartAt(int32_t x, int32_t y);

  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Resized() override;
  void PositionChanged() override;
  void EnabledChanged() override;
  void StylesChanged() override;
  int32_t HitTest(TFrameMouse* mouse) override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  void MouseEvent(TFrameMouse* mouse) override;
  void MouseLeave() override;
  void DoAnimate() override;
  void Paint(TDrawSurfaceEx* surface) override;

  TScrollStyle* Style = nullptr;  // shared, owned by its section
  TRef<TStageView> ArrowImages[2];
  TRef<TStyledThumb> Thumb;
  int32_t UpdateDepth = 0;
  bool ArrowHot = false;
  int32_t PressedPart = spNone;
  TPoint PressPoint;
  int64_t NextRepeat = 0;
  int32_t RepeatCount = 0;
  int32_t PaintedPart = spNone;
  bool PaintedHot = false;
  bool PaintedEnabled = false;

 protected:
  void Dispose() override;

 private:
  static void ThumbDragFilter(void* data, int32_t& x, int32_t& y);
  int32_t Thickness() const { return Style ? Style->Width : 0; }
  bool OnThumb(int32_t x, int32_t y);
  void StartRepeat();
  void StopRepeat();
};

TFrameControl* CreateStyledScrollBar(TDrawFrame* host, uint8_t kind, UnicodeStringView name);

void InitKvStyledScrollBar();
void DoneKvStyledScrollBar();
