/*
 * Holds the process's font services and supplies two defaults: Arial at 9 points, plain, and a
 * text width taken from MeasureText with its overhangs thrown away.
 */
#include "text/kvTextServices.h"

TRef<TFontUtils> FontUtils;

void TFontUtils::GetDefaultFontParams(TFontParams& params) {
  MakeFontParams(params, u"Arial", 9.0f, 0, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);
}

int32_t TFontUtils::GetTextWidth(const TFontParams& params, const UnicodeString& text, int32_t start,
                                 int32_t count) {
  int32_t left = 0, right = 0;
  return MeasureText(params, text, start, count, left, right);
}

void DoneTextServices() { FontUtils = nullptr; }
