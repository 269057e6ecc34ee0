// The look of list items, read from the form's control styles: the item
// margins, the item font and fill for each state (plain, focused, selected,
// disabled, in an active or inactive list) and the outline that joins runs
// of highlighted items.
#pragma once

#include <cstdint>

#include "ui/kvThemedControlsTheme.h"

class TDrawFrame;
class TDrawSurfaceEx;

// Item state bits given to the theme (0 for a missing neighbour).
enum : int32_t { lisFocused = 1, lisSelected = 2 };

class TListTheme : public TFrameControlTheme {
 public:
  void Create();

  // Font: set to the item's font. True when the item has a fill of its own
  // (the font's background), with frameColour its outline colour.
  virtual bool GetItemFont(bool active, bool enabled, int32_t state, TFontParams& font, TFColor& frameColour);
  virtual void PaintItemBackground(bool active, bool enabled, int32_t state, int32_t prevState, int32_t nextState,
                                   TDrawSurfaceEx* canvas, const TRect& rect);
  // The height of a one-line text item as the frame measures the font, at
  // the frame's device scale.
  int32_t GetItemHeight(TDrawFrame* frame);
  // The item margins at that scale, rounded.
  TRect ScaledMargins(double scale);

  // Left, top, right, bottom at scale 1.
  TRect ItemMargins{6, 3, 6, 3};
};

// Makes the theme of the "list" section; replaceable for another look.
using TListThemeFactory = TRef<TListTheme> (*)();
extern TListThemeFactory ListThemeFactory;

// The styles' list theme, made through the factory on first request; null
// without styles or factory.
TListTheme* GetListTheme(TControlStyles* styles);

void InitKvFrameListTheme();
void DoneKvFrameListTheme();
