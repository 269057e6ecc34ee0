// The font services the rest of the program measures and renders text
// through, independent of the platform: default font, metrics, underline
// metrics, text widths with overhangs and a text rendered into an image.
#pragma once

#include "imaging/kvImage.h"
#include "text/kvTextElement.h"

class TFontUtils : public TRefObject {
 public:
  // Arial 9 points, plain, black on white, transparent.
  virtual void GetDefaultFontParams(TFontParams& params);
  virtual void GetFontMetrics(TFontMetrics& metrics, const TFontParams& params) = 0;
  virtual void GetUnderlineMetrics(const TFontParams& params, int32_t& position, int32_t& thickness) = 0;
  // MeasureText without the overhangs.
  virtual int32_t GetTextWidth(const TFontParams& params, const UnicodeString& text, int32_t start, int32_t count);
  // Width of count characters from the 1-based start; the overhangs are 0
  // or negative.
  virtual int32_t MeasureText(const TFontParams& params, const UnicodeString& text, int32_t start, int32_t count,
                              int32_t& leftOverhang, int32_t& rightOverhang) = 0;
  // The rendered text and where it goes relative to the pen; nil for an
  // empty range.
  virtual TRef<TImage> RenderTextBitmap(const TFontParams& params, const UnicodeString& text, int32_t start,
                                        int32_t count, TPoint& origin) = 0;
};

// The process's font services, installed by the platform unit; nil without
// them (callers fall back).
extern TRef<TFontUtils> FontUtils;

// Unit end: releases FontUtils.
void DoneTextServices();
