// Classic three-dimensional tabs drawn pixel by pixel in the control
// styles' 3D colours, at fixed pixel sizes.
#pragma once

#include "imaging/kvBitmap.h"
#include "ui/kvThemedTabControl.h"

class TSimpleTabControlTheme : public TFrameTabControlTheme {
 public:
  void Create() { TFrameTabControlTheme::Create(); }

  int32_t GetDefaultArrowsMode(TFrameControl*) override { return 0; }
  int32_t GetArrowRepeatInterval() override { return 120; }
  int32_t GetTabHeight(TDrawFrame* frame) override;
  TRect GetTabContentRect(TPoint size) override;
  TPoint GetTabOffset(int32_t flags) override;
  TRect GetPageRect(TPoint size, bool atBottom) override;
  TRect GetArrowRect(TDrawFrame* frame, TPoint size, int32_t index, bool atBottom) override;
  TRect GetTabStripRect(TDrawFrame* frame, TPoint size, bool withArrows, bool atBottom) override;
  int32_t GetTabWidthForContent(int32_t contentWidth) override;
  UnicodeString GetStateKey(int32_t flags, bool atBottom) override;
  TRef<TImage> CreateStripImage(const UnicodeString& key, int32_t stripHeight, TPoint size) override;
  TRef<TImage> CreateArrowImage(const UnicodeString& key, int32_t index, TPoint size) override;
  TRef<TImage> CreateTabImage(const UnicodeString& key, int32_t edge, int32_t clipFlags, TPoint size,
                              TPoint& offset) override;
};

// A raised or sunken two-pixel frame around a filled middle.
void DrawFrame3D(TDirectBitmap* bitmap, TARGB outerTopLeft, TARGB innerTopLeft, TARGB outerBottomRight,
                 TARGB innerBottomRight, TARGB fill);
// A solid triangle of that height whose straight side is at x (pointing
// right) or height div 2 further right (pointing left).
void DrawArrowTriangle(TDirectBitmap* bitmap, int32_t x, int32_t y, int32_t height, TARGB colour, bool pointRight);

TFrameTabControlTheme* SimpleTabControlTheme(TControlStyles* styles);

void InitKvSimpleTabControlTheme();
void DoneKvSimpleTabControlTheme();
