/*
 * Draws classic three-dimensional tabs, the page frame and the two arrow buttons into new
 * transparent ARGB bitmaps in the control styles' 3D colours, and answers the tab control's layout
 * questions with fixed pixel metrics. Only the tab height comes from the font; the strip and arrow
 * rectangles are derived from it, while the page rectangle assumes a fixed strip. GetStateKey
 * builds the keys that the image methods read back, and they look only at the selected mark. Init
 * installs SimpleTabControlTheme as the tab control theme factory and Done removes it only if it
 * is still installed.
 */
#include "ui/kvSimpleTabControlTheme.h"

#include <algorithm>

#include "imaging/kvColors.h"

namespace {

// Fixed pixel metrics; the theme does not scale.
constexpr int32_t CaptionInsetX = 7;
constexpr int32_t CaptionInsetY = 2;
constexpr int32_t SelectedRaise = 2;
constexpr int32_t PlainTabHeight = 22;
constexpr int32_t ArrowInset = 2;
constexpr int32_t PageTopInset = 4;
constexpr int32_t PageInset = 6;
// The page area assumes this strip height whatever the font.
constexpr int32_t PageStripHeight = 22;

constexpr TARGB Black = 0xFF000000u;

// Keys from GetStateKey hold 's' only for a selected tab; 'b' and 'h' are ignored here.
bool IsSelectedKey(const UnicodeString& key) { return key.find(u's') != UnicodeString::npos; }

struct TTabColours {
  TARGB Face, Text, Light, HiLight, Shadow, DkShadow;
};

TTabColours ColoursOf(TControlStyles* styles) {
  // Without styles, fixed greys with black text are used so drawing still works.
  if (!styles) return TTabColours{0xFFC0C0C0u, Black, 0xFFE0E0E0u, 0xFFFFFFFFu, 0xFF808080u, 0xFF404040u};
  return TTabColours{styles->DefaultFone, FColorToARGB(styles->Font.TextColor, 255),
                     styles->Light3D,     styles->HiLight3D,
                     styles->Shadow3D,    styles->DkShadow3D};
}

// Pixels start transparent.
TRef<TDirectBitmap> NewPicture(int32_t w, int32_t h) { return New<TDirectBitmap>(w, h, PixelFormatA8R8G8B8); }

void Fill(TDirectBitmap* bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom, TARGB colour) {
  FillDirectBitmapRect(bitmap, TRect{left, top, right, bottom}, colour);
}

// A one-pixel frame: top and left in one colour, bottom and right in the
// other (which wins at the two mixed corners).
void DrawBevelFrame(TDirectBitmap* bitmap, const TRect& r, TARGB topLeft, TARGB bottomRight) {
  Fill(bitmap, r.Left, r.Top, r.Right, r.Top + 1, topLeft);
  Fill(bitmap, r.Left, r.Top, r.Left + 1, r.Bottom, topLeft);
  Fill(bitmap, r.Left, r.Bottom - 1, r.Right, r.Bottom, bottomRight);
  Fill(bitmap, r.Right - 1, r.Top, r.Right, r.Bottom, bottomRight);
}

}  // namespace

// The outer ring is drawn at the bitmap's edge and the inner ring one pixel in; bottom and right
// are drawn after top and left, so they win at the corners. For a 10×6 bitmap the fill covers x
// 2..7, y 2..3.
void DrawFrame3D(TDirectBitmap* bitmap, TARGB outerTopLeft, TARGB innerTopLeft, TARGB outerBottomRight,
                 TARGB innerBottomRight, TARGB fill) {
  int32_t w = bitmap->Width, h = bitmap->Height;
  Fill(bitmap, 0, 0, w, 1, outerTopLeft);
  Fill(bitmap, 0, 1, 1, h, outerTopLeft);
  Fill(bitmap, 1, 1, w - 1, 2, innerTopLeft);
  Fill(bitmap, 1, 2, 2, h - 1, innerTopLeft);
  Fill(bitmap, 0, h - 1, w, h, outerBottomRight);
  Fill(bitmap, w - 1, 0, w, h, outerBottomRight);
  Fill(bitmap, w - 2, 1, w - 1, h - 2, innerBottomRight);
  Fill(bitmap, 1, h - 2, w - 1, h - 1, innerBottomRight);
  Fill(bitmap, 2, 2, w - 2, h - 2, fill);
}

// Each of the n = height div 2 rows at either end is j+1 pixels wide, and a final middle row n
// pixels wide is drawn at y+n. For height 7, n = 3: rows 0–2 and 6–4 have widths 1, 2, 3, and row
// 3 fills the gap. For an even height that middle row overwrites row n.
void DrawArrowTriangle(TDirectBitmap* bitmap, int32_t x, int32_t y, int32_t height, TARGB colour, bool pointRight) {
  int32_t n = height / 2;
  for (int32_t j = 0; j < n; ++j) {
    if (pointRight) {
      Fill(bitmap, x, y + j, x + j + 1, y + j + 1, colour);
      Fill(bitmap, x, y + height - j - 1, x + j + 1, y + height - j, colour);
    } else {
      Fill(bitmap, x + n - j - 1, y + j, x + n, y + j + 1, colour);
      Fill(bitmap, x + n - j - 1, y + height - j - 1, x + n, y + height - j, colour);
    }
  }
  Fill(bitmap, x, y + n, x + n, y + n + 1, colour);
}

// Font height plus the caption inset above and below; a 16-pixel font gives 20. Without a frame or
// styles the plain 22 is used.
int32_t TSimpleTabControlTheme::GetTabHeight(TDrawFrame* frame) {
  if (!frame || !Styles) return PlainTabHeight;
  const TFontParams& font = Styles->Font;
  TFontMetrics metrics;
  UnicodeString sample = u"Wg";
  // A device without text elements still knows its font's metrics.
  if (TRef<TTextElement> element = frame->CreateTextElement(sample, 1, int32_t(sample.size()), font, 0))
    element->GetFontMetrics(metrics);
  else
    frame->GetFontMetrics(font, metrics);
  return metrics.Height + 2 * CaptionInsetY;
}

TRect TSimpleTabControlTheme::GetTabContentRect(TPoint size) {
  return TRect{CaptionInsetX, CaptionInsetY, size.X - CaptionInsetX, size.Y};
}

// A selected tab is drawn two pixels higher than the others.
TPoint TSimpleTabControlTheme::GetTabOffset(int32_t flags) {
  return (flags & tsfSelected) ? TPoint{0, -SelectedRaise} : TPoint{0, 0};
}

// At the top, a 200×150 control gets {6, 26, 194, 144}; at the bottom it gets {6, 4, 194, 122}.
TRect TSimpleTabControlTheme::GetPageRect(TPoint size, bool atBottom) {
  if (atBottom) return TRect{PageInset, PageTopInset, size.X - PageInset, size.Y - PageStripHeight - PageInset};
  return TRect{PageInset, PageStripHeight + PageTopInset, size.X - PageInset, size.Y - PageInset};
}

TRect TSimpleTabControlTheme::GetTabStripRect(TDrawFrame* frame, TPoint size, bool withArrows, bool atBottom) {
  // The strip is one tab height plus 2. Two square arrows of side t−2 take 2·(t−2) off the right,
  // so a tab height of 20 gives a 22-pixel strip that is 40 pixels narrower.
  int32_t t = GetTabHeight(frame) + 2;
  TRect r = atBottom ? TRect{0, size.Y - t, size.X, size.Y} : TRect{0, 0, size.X, t};
  // Room for two square arrow buttons.
  if (withArrows) r.Right -= 2 * (t - 2);
  return r;
}

TRect TSimpleTabControlTheme::GetArrowRect(TDrawFrame* frame, TPoint size, int32_t index, bool atBottom) {
  // The strip is measured without arrows so that the arrow side is not reduced by the arrows
  // themselves.
  TRect strip = GetTabStripRect(frame, size, false, atBottom);
  int32_t a = strip.Height() - ArrowInset;
  int32_t w = size.X;
  // Index 0 is the rightmost arrow and index 1 sits to its left. With a 22-pixel strip (a = 20)
  // and width 200 they span x 180..200 and 160..180.
  if (index == 0) return TRect{w - a, strip.Top, w, strip.Top + a};
  return TRect{w - 2 * a, strip.Top, w - a, strip.Top + a};
}

// This inverts GetTabContentRect's horizontal insets.
int32_t TSimpleTabControlTheme::GetTabWidthForContent(int32_t contentWidth) { return contentWidth + 2 * CaptionInsetX; }

UnicodeString TSimpleTabControlTheme::GetStateKey(int32_t flags, bool atBottom) {
  UnicodeString key;
  if (atBottom) key += u'b';
  if (flags & tsfSelected) key += u's';
  if (flags & tsfHot) key += u'h';
  return key;
}

TRef<TImage> TSimpleTabControlTheme::CreateStripImage(const UnicodeString&, int32_t stripHeight, TPoint size) {
  if (size.X <= 0 || size.Y <= 0) return nullptr;
  TTabColours c = ColoursOf(Styles.get());
  TRef<TDirectBitmap> bitmap = NewPicture(size.X, size.Y);
  // Only the page area below stripHeight is framed and filled; the strip rows stay transparent,
  // and a negative height is clamped to 0. The key is not used.
  TRect page{0, std::max(stripHeight, 0), size.X, size.Y};
  if (!page.IsEmpty()) {
    DrawBevelFrame(bitmap.get(), page, c.HiLight, c.Text);
    TRect inner{page.Left + 1, page.Top + 1, page.Right - 1, page.Bottom - 1};
    if (!inner.IsEmpty()) DrawBevelFrame(bitmap.get(), inner, c.Light, c.Shadow);
    Fill(bitmap.get(), page.Left + 2, page.Top + 2, page.Right - 2, page.Bottom - 2, c.Face);
  }
  return ImageFromBitmap(bitmap.get(), true, u"");
}

TRef<TImage> TSimpleTabControlTheme::CreateArrowImage(const UnicodeString& key, int32_t index, TPoint size) {
  if (size.X <= 0 || size.Y <= 0) return nullptr;
  TTabColours c = ColoursOf(Styles.get());
  // A pressed arrow gets a sunken frame and an arrow shifted one pixel right and down.
  bool pressed = IsSelectedKey(key);
  TRef<TDirectBitmap> bitmap = NewPicture(size.X, size.Y);
  if (pressed)
    DrawFrame3D(bitmap.get(), c.Shadow, c.DkShadow, c.HiLight, c.Face, c.Face);
  else
    DrawFrame3D(bitmap.get(), c.Face, c.HiLight, c.DkShadow, c.Shadow, c.Face);
  // The arrow position uses the width for both x and y, which assumes square buttons. For 20×20: x
  // = 8, y = 5, height 10.
  int32_t x = size.X / 2 - size.X / 8;
  int32_t y = size.X / 4;
  if (pressed) {
    ++x;
    ++y;
  }
  // Index 1 points left and is nudged one pixel left, so the pair of arrows mirrors each other.
  if (index == 1) --x;
  DrawArrowTriangle(bitmap.get(), x, y, size.Y / 2, Black, index == 0);
  return ImageFromBitmap(bitmap.get(), true, u"");
}

TRef<TImage> TSimpleTabControlTheme::CreateTabImage(const UnicodeString& key, int32_t edge, int32_t clipFlags,
                                                    TPoint size, TPoint& offset) {
  offset = TPoint{0, 0};
  if (size.X <= 0 || size.Y <= 0) return nullptr;
  TTabColours c = ColoursOf(Styles.get());
  int32_t w = size.X, h = size.Y;
  int32_t top = 0, bottom = h;
  // A selected tab's image grows by SelectedRaise on each side and upward, and offset moves it up
  // and left by the same amount. For a 60×20 tab: a 64×24 image, offset (−2, −2), sides ending at
  // row 22. A first tab at the strip end keeps x 0 and its width.
  if (IsSelectedKey(key)) {
    // Raised, and wider on both sides except at the strip's left end.
    offset = TPoint{-SelectedRaise, -SelectedRaise};
    if (edge == tekFirstAtStripEnd)
      offset.X = 0;
    else
      w += 2 * SelectedRaise;
    h += 2 * SelectedRaise;
    bottom = h - SelectedRaise;
  }
  TRef<TDirectBitmap> bitmap = NewPicture(w, h);
  int32_t left = 0, right = w;
  // An unclipped side gets a two-pixel edge starting two rows down, with one corner pixel at row
  // 1. Together with the top line starting at x 2, this leaves the corner chamfered.
  if (!(clipFlags & tcfLeft)) {
    Fill(bitmap.get(), 0, top + 2, 1, bottom + 1, c.HiLight);
    Fill(bitmap.get(), 1, top + 1, 2, top + 2, c.HiLight);
    Fill(bitmap.get(), 1, top + 2, 2, bottom + 1, c.Face);
    left = 2;
  }
  if (!(clipFlags & tcfRight)) {
    Fill(bitmap.get(), w - 1, top + 2, w, bottom + 1, c.Text);
    Fill(bitmap.get(), w - 2, top + 1, w - 1, top + 2, c.Text);
    Fill(bitmap.get(), w - 2, top + 2, w - 1, bottom + 1, c.DkShadow);
    right = w - 2;
  }
  Fill(bitmap.get(), left, top, right, top + 1, c.HiLight);
  // The face fill reaches the image's bottom row, below the point where the side edges stop on a
  // selected tab.
  Fill(bitmap.get(), left, top + 1, right, h, c.Face);
  return ImageFromBitmap(bitmap.get(), true, u"");
}

TFrameTabControlTheme* SimpleTabControlTheme(TControlStyles* styles) {
  return GetControlTheme<TSimpleTabControlTheme>(styles, u"tabctrl");
}

void InitKvSimpleTabControlTheme() { TabControlThemeClass = &SimpleTabControlTheme; }
void DoneKvSimpleTabControlTheme() {
  // Only our own factory is removed, so a theme installed later stays in place.
  if (TabControlThemeClass == &SimpleTabControlTheme) TabControlThemeClass = nullptr;
}
