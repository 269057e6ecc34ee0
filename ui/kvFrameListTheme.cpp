/*
 * Holds the list theme: item margins, the font and outline colours for an item's state, and the
 * painting of an item's background and outline. It also gives the item height used as the wheel
 * step. Themes come through a factory pointer that Init installs, so GetListTheme returns null
 * until then and after Done removes it.
 */
#include "ui/kvFrameListTheme.h"

#include <cmath>

#include "ui/kvControlStyles.h"
#include "ui/kvDrawFrames.h"

namespace {

TRef<TListTheme> NewListTheme() { return New<TListTheme>(); }

}  // namespace

TListThemeFactory ListThemeFactory = nullptr;

void TListTheme::Create() {
  TFrameControlTheme::Create();
  ItemMargins = TRect{6, 3, 6, 3};
}

bool TListTheme::GetItemFont(bool active, bool enabled, int32_t state, TFontParams& font, TFColor& frameColour) {
  // Returns false when the item keeps the plain look: no styles, or enabled and neither focused
  // nor selected. The frame colour is then left default. A disabled item gets Light3D text and a
  // frame equal to its back colour.
  frameColour = TFColor{};
  if (!Styles) return false;
  font = Styles->TextFont;
  if (!enabled) {
    font.TextColor = ARGBToFColor(Styles->Light3D);
    frameColour = font.BackColor;
    return true;
  }
  if (!(state & (lisFocused | lisSelected))) return false;
  if (active) {
    font = Styles->SelFont;
  } else {
    // An inactive list tints the plain back colour halfway toward Shadow3D instead of taking the
    // selection font.
    font.BackColor = AverageFColor(font.BackColor, ARGBToFColor(Styles->Shadow3D));
  }
  // A selection without the focus stays lighter than the focused item.
  if (!(state & lisFocused)) font.BackColor = AverageFColor(font.BackColor, Styles->TextFont.BackColor);
  frameColour = LerpFColor(font.BackColor, font.TextColor, 64);
  return true;
}

void TListTheme::PaintItemBackground(bool active, bool enabled, int32_t state, int32_t prevState, int32_t,
                                     TDrawSurfaceEx* canvas, const TRect& r) {
  TFontParams font;
  TFColor frame;
  if (!GetItemFont(active, enabled, state, font, frame)) return;
  canvas->FillRect(r, FColorToARGB(font.BackColor, 255));
  // A frame equal to the fill, as in the disabled case, or an empty rectangle gets only the fill.
  if (frame == font.BackColor || r.IsEmpty()) return;
  TARGB line = FColorToARGB(frame, 255);
  // Runs of highlighted items share one outline: no top row under one.
  bool top = !(prevState & (lisFocused | lisSelected));
  int32_t sidesTop = top ? r.Top + 1 : r.Top;
  if (top) canvas->FillRect(TRect{r.Left, r.Top, r.Right, r.Top + 1}, line);
  // The side lines stop one row short of the bottom, which the bottom line covers.
  canvas->FillRect(TRect{r.Left, sidesTop, r.Left + 1, r.Bottom - 1}, line);
  canvas->FillRect(TRect{r.Right - 1, sidesTop, r.Right, r.Bottom - 1}, line);
  canvas->FillRect(TRect{r.Left, r.Bottom - 1, r.Right, r.Bottom}, line);
}

TRect TListTheme::ScaledMargins(double s) {
  // Rounds in the current rounding mode, to nearest by default: margin 3 at scale 1.25 gives 3.75,
  // which becomes 4.
  auto scale = [s](int32_t v) { return int32_t(std::nearbyint(v * s)); };
  return TRect{scale(ItemMargins.Left), scale(ItemMargins.Top), scale(ItemMargins.Right), scale(ItemMargins.Bottom)};
}

int32_t TListTheme::GetItemHeight(TDrawFrame* frame) {
  // The margins as the items scale them, so that a step is one item.
  TRect m = ScaledMargins(frame && frame->Device ? frame->Device->DpiX / 96.0 : 1.0);
  TFontMetrics metrics;
  if (frame && Styles) frame->GetFontMetrics(Styles->TextFont, metrics);
  return m.Top + m.Bottom + metrics.Height;
}

TListTheme* GetListTheme(TControlStyles* styles) {
  if (!ListThemeFactory) return nullptr;
  return GetControlTheme<TListTheme>(styles, u"list", ListThemeFactory);
}

void InitKvFrameListTheme() { ListThemeFactory = &NewListTheme; }
void DoneKvFrameListTheme() {
  // Clears the factory only while it is still the default one, so another factory installed since
  // stays.
  if (ListThemeFactory == &NewListTheme) ListThemeFactory = nullptr;
}
