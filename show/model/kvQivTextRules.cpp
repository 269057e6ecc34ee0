/*
 * Pure helpers for the text and button objects, each taking plain values or key-frame props and
 * touching no object state. LoadTextLines fills the lines that TextLinesLength counts and
 * CutTextLines trims to the text and slide limits.
 */
#include "show/model/kvQivTextRules.h"

#include <algorithm>
#include <cmath>

#include "core/sxStringUtils.h"
#include "text/kvTextKeys.h"

namespace {
// Rows of the Scale group.
}  // namespace

bool LoadTextLines(UnicodeStringView value, bool caption, TStringList* lines) {
  SplitQuotedTextLines(value, lines);
  if (caption)
    while (lines->GetCount() > 1) lines->Delete(lines->GetCount() - 1);
  bool allEmpty = true;
  // The loop stops at the first non-empty line; with no lines at all, allEmpty stays true.
  for (int32_t i = 0; i < lines->GetCount() && allEmpty; ++i) allEmpty = lines->GetString(i).empty();
  if (allEmpty) lines->Add(u" ");
  return allEmpty;
}

int64_t TextLinesLength(TStringList* lines) {
  int64_t length = 0;
  for (int32_t i = 0; lines && i < lines->GetCount(); ++i) length += int64_t(lines->GetString(i).size());
  return length;
}

bool CutTextLines(TStringList* lines, int32_t limit) {
  int64_t left = limit;
  for (int32_t i = 0; i < lines->GetCount(); ++i) {
    const UnicodeString line = lines->GetString(i);
    if (int64_t(line.size()) <= left) {
      left -= int64_t(line.size());
      continue;
    }
    size_t keep = size_t(left);
    // A high surrogate just before the cut would lose its low half, so it goes too: a limit of 3
    // on a line whose unit 2 is a high surrogate keeps 2 units.
    if (keep > 0 && line[keep - 1] >= 0xD800 && line[keep - 1] <= 0xDBFF) --keep;
    lines->SetString(i, line.substr(0, keep));
    // The cut line becomes the last, and the lines after it are dropped.
    lines->SetCount(i + 1);
    return true;
  }
  return false;
}

uint8_t TextAlignFromName(UnicodeStringView name) {
  if (CompareWideStrings(name, u"Left", true) == 0) return 0;
  if (CompareWideStrings(name, u"Right", true) == 0) return 2;
  return 1;
}

double MaxKeyFrameScale(const TQivObjectProps* props) {
  // Starts below any absolute value, so a text with no Scale frame is told apart from a real scale
  // of 0.
  double m = -1;
  for (int32_t i = 0; props && i < props->KeyFrameCount(); ++i) {
    TQivKeyFrame* key = props->KeyFrame(i);
    if (!key->Has(pgScale)) continue;
    m = std::max(
        {m, std::fabs(double(key->GetParamValue(RowScaleX))), std::fabs(double(key->GetParamValue(RowScaleY)))});
  }
  return m < 0 ? 100 : m;
}

double TextRenderScale(double m, double parentHeight, float width, float height, bool caption, double captionScaleY) {
  // For a plain text, m 100, parent height 600 and measured height 20 give 30; a caption's Scale.Y
  // is a percent too, hence the extra 100.
  double s = caption ? captionScaleY * m * parentHeight / 10000 / height : m * parentHeight / 100 / height;
  if (!std::isfinite(s) || s <= 0) return 1;
  const double w = width, h = height;
  while (s * h > MaxTextBitmapSide || s * w > MaxTextBitmapSide || s * s * w * h > MaxTextBitmapArea) s /= 2;
  return s;
}

TARGB TextRenderColor(const TFColor& normal, const TFColor& hover, const TFColor& click) {
  if (normal == hover && normal == click) return FColorToARGB(normal, 255);
  return 0xFFFFFFFFu;
}

int32_t ButtonWidthForCaption(int32_t height, double minWidth, double offsetX, double m, double a) {
  const double h = height;
  const double w1 = std::round(h * minWidth / 100);
  // The caption's height is h less its Scale.X share m; its width is that height times aspect a,
  // added to the offset.
  const double w2 = std::round(h * offsetX / 100 + (h - std::round(h * m / 100)) * a);
  double width = std::max({w1, w2, h});
  // A width that is not finite or beyond int32 falls back to the height.
  if (!std::isfinite(width) || width > 2147483647.0) return height;
  return int32_t(width);
}

void SetCaptionThemeScale(TQivObjectProps* caption, double offset) {
  TQivKeyFrame* key = caption ? caption->KeyFrame(0) : nullptr;
  if (!key) return;
  const float scale = float(100 - offset);
  if (key->GetParamValue(RowScaleX) != scale) key->SetParamValue(RowScaleX, scale);
  if (key->GetParamValue(RowScaleY) != scale) key->SetParamValue(RowScaleY, scale);
}
