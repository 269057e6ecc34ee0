// The fake frame device with the program's interface text elements,
// measured with the installed fonts.
#pragma once

#include "tests/support/FakeFrameDevice.h"
#include "text/kvImageTextElement.h"
#include "text/kvTextServices.h"

class TTextFrameDevice : public TFakeFrameDevice {
 public:
  TRef<TTextElement> CreateTextElement(const UnicodeString& text, int32_t start, int32_t length,
                                       const TFontParams& font, int32_t flags) override {
    return CreateImageTextElement(text, start, length, font, flags);
  }
  void GetFontMetrics(const TFontParams& font, TFontMetrics& metrics) override {
    FontUtils->GetFontMetrics(metrics, font);
  }
};
