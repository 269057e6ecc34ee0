// The theme a drawn tab control asks for every size, rectangle and picture
// it draws: tab height and width, the strip and page rectangles, the arrow
// buttons, the state key of a picture and the pictures themselves. Themes
// are shared per style section like every control theme.
#pragma once

#include <cstdint>

#include "imaging/kvImage.h"
#include "ui/kvDrawFrames.h"
#include "ui/kvFrameControls.h"
#include "ui/kvThemedControlsTheme.h"

// State flags of a tab or arrow picture.
enum : int32_t { tsfHot = 2, tsfSelected = 4 };
// Edge kinds of a tab: where it sits in the row of visible tabs.
enum : int32_t {
  tekFirst = 0,
  tekMiddle = 1,
  tekLast = 2,
  tekSingle = 3,
  tekFirstAtStripEnd = 4,
  tekLastAtStripEnd = 5,
};
// Clip flags of a tab cut by an end of the strip.
enum : int32_t { tcfLeft = 1, tcfRight = 2 };

class TFrameTabControlTheme : public TFrameControlTheme {
 public:
  void Create() { TFrameControlTheme::Create(); }

  // The arrows mode a new tab control starts with.
  virtual int32_t GetDefaultArrowsMode(TFrameControl* control) = 0;
  // Milliseconds between repeated clicks of a held arrow.
  virtual int32_t GetArrowRepeatInterval() { return 120; }
  // Whether the tab touches an end of the strip.
  virtual bool IsStripEdge(const TRect& strip, const TRect& tab) {
    return strip.Left == tab.Left || strip.Right == tab.Right;
  }
  virtual int32_t GetTabHeight(TDrawFrame* frame) = 0;
  // The caption's rectangle inside a tab of that size.
  virtual TRect GetTabContentRect(TPoint size) = 0;
  // Added to the caption's position for those state flags.
  virtual TPoint GetTabOffset(int32_t flags) = 0;
  virtual TRect GetPageRect(TPoint size, bool atBottom) = 0;
  // index 0 scrolls right, 1 scrolls left.
  virtual TRect GetArrowRect(TDrawFrame* frame, TPoint size, int32_t index, bool atBottom) = 0;
  virtual TRect GetTabStripRect(TDrawFrame* frame, TPoint size, bool withArrows, bool atBottom) = 0;
  virtual int32_t GetTabWidthForContent(int32_t contentWidth) = 0;
  // Pixels kept free at the left and right ends of the strip.
  virtual void GetStripMargins(int32_t& left, int32_t& right) {
    left = 0;
    right = 0;
  }
  virtual UnicodeString GetStateKey(int32_t flags, bool atBottom) = 0;
  // Pictures; null when there is nothing to draw.
  virtual TRef<TImage> CreateStripImage(const UnicodeString& key, int32_t stripHeight, TPoint size) = 0;
  virtual TRef<TImage> CreateArrowImage(const UnicodeString& key, int32_t index, TPoint size) = 0;
  // offset: where the picture is drawn relative to the tab.
  virtual TRef<TImage> CreateTabImage(const UnicodeString& key, int32_t edge, int32_t clipFlags, TPoint size,
                                      TPoint& offset) = 0;
  virtual int32_t GetSingleTabEdges(int32_t arrowsMode) {
    (void)arrowsMode;
    return tekSingle;
  }
};

// The installed tab theme: the theme of that class for the styles' "tabctrl"
// section, shared; null without styles or without an installed class.
using TTabControlThemeClass = TFrameTabControlTheme* (*)(TControlStyles* styles);
extern TTabControlThemeClass TabControlThemeClass;
TFrameTabControlTheme* GetTabControlTheme(TControlStyles* styles);
