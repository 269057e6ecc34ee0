// The rules of the text and button objects that need no object: the lines
// of a "Text" value, the render scale of a text bitmap, the colour a text
// is rendered in, the text alignment names, and a button's width and its
// caption's scale.
#pragma once

#include <cstdint>

#include "core/kvStrings.h"
#include "core/sxTypes.h"
#include "imaging/kvColors.h"
#include "show/model/kvQivObjectProps.h"

// The rows of a text's key frames that scale it across and down.
constexpr int32_t RowScaleX = 4, RowScaleY = 5;

// Limits of a text bitmap: pixels per side and in all.
constexpr double MaxTextBitmapSide = 30000;
constexpr double MaxTextBitmapArea = 10000000;

// The most UTF-16 units a text object shows, as written and again after its
// macros: laying out a text of megabytes takes minutes and gigabytes.
constexpr int32_t MaxTextLength = 16384;

// The most UTF-16 units the texts of one slide show together: fifty texts
// of MaxTextLength each took minutes to lay out and gigabytes to draw. A
// text that comes when the slide's texts have used it shows what is left.
constexpr int32_t MaxSlideTextLength = 2 * MaxTextLength;

// The units the lines hold in all (line breaks not counted).
int64_t TextLinesLength(TStringList* lines);

// Cuts the lines so that they hold at most limit units in all (line breaks
// not counted), never between the halves of a surrogate pair; lines after
// the cut go. Answers whether anything was cut.
bool CutTextLines(TStringList* lines, int32_t limit);

// Fills lines from a "Text" value: surrounding quotes dropped, split into
// lines; a button caption keeps its first line. Answers whether every
// line is empty (also without any line); such a text then gets a line of
// one space, so that it still measures and renders.
bool LoadTextLines(UnicodeStringView value, bool caption, TStringList* lines);

// "Left" 0, "Center" 1, "Right" 2 ignoring case; anything else Center.
uint8_t TextAlignFromName(UnicodeStringView name);

// The largest absolute Scale.X or Scale.Y (percent) among the key frames
// that animate the Scale group; 100 when none does.
double MaxKeyFrameScale(const TQivObjectProps* props);

// The scale a text bitmap of the measured size is rendered at: the
// largest scale m it reaches times the parent's height P over its own
// height (for a caption also its current Scale.Y), halved until it fits
// the limits. A scale that is not finite or not positive (no parent
// height yet) renders at 1.
double TextRenderScale(double m, double parentHeight, float width, float height, bool caption, double captionScaleY);

// The colour the bitmap is rendered in: the colour, opaque, when all three
// state colours are equal; else opaque white, and the drawing tints it.
TARGB TextRenderColor(const TFColor& normal, const TFColor& hover, const TFColor& click);

// A button's picture width for a caption of aspect a (width / height): the
// largest of the minimum width, the caption with its offset, and the
// height itself. m: 100 − the caption's Scale.X.
int32_t ButtonWidthForCaption(int32_t height, double minWidth, double offsetX, double m, double a);

// The theme's caption offset m makes the caption's first key frame scale
// 100 − m both ways (unless it already is). A caption without key frames
// is left as it is.
void SetCaptionThemeScale(TQivObjectProps* caption, double offset);
