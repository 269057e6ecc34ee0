// Editors on a device whose text elements give every character 10 pixels
// (line height 15, ascent 12), a surface that records the texts and fills
// it draws, and a clipboard in the test's hands.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "core/kvTimer2.h"
#include "platform/win/kvClipbrd.h"
#include "tests/support/PlatformFakes.h"
#include "tests/ui/StyledTestUtils.h"

namespace edit_test {

// Every character advances exactly this many pixels, so the caret after n characters sits at n ×
// 10.
constexpr int32_t CharWidth = 10;

// A text element without shaping: ascent 12, descent 3, height 15, and each character 10 pixels
// wide.
class TFixedWidthElement : public TTextElement {
 public:
  void Create(const UnicodeString& text, const TFontParams& font) {
    TTextElement::Create(font, 0);
    Text = text;
    // Length must match Text, because spans and extents are computed from it.
    Length = int32_t(text.size());
  }
  void GetFontMetrics(TFontMetrics& metrics) override { metrics = TFontMetrics{12, 3, 15}; }
  TCharSpan GetCharSpan(int32_t n) override {
    // n is clamped to 0..Length: character 3 spans 20 to 30, 0 gives an empty span, and any index
    // past the end gives the last character's span.
    n = std::clamp(n, 0, Length);
    return n <= 0 ? TCharSpan{0, 0} : TCharSpan{(n - 1) * CharWidth, n * CharWidth};
  }
  bool IsClusterContinuation(int32_t) override { return false; }
  int32_t GetUnderlineThickness() override { return 1; }
  int32_t GetUnderlinePosition() override { return -2; }
  // The start is ignored, so the width depends only on the count.
  int32_t MeasureRange(int32_t, int32_t count) override { return count * CharWidth; }
  void GetTextExtent(TTextExtent& extent) override {
    extent = TTextExtent{0, Length * CharWidth, 0, Length * CharWidth};
  }
  TRef<TTextElement> CopyRange(int32_t start, int32_t count) override {
    // Start is 1-based, as in the other text elements.
    return New<TFixedWidthElement>(Text.substr(size_t(start - 1), size_t(count)), Font);
  }
  UnicodeString Text;
};

class TFixedTextDevice : public TFakeFrameDevice {
 public:
  TRef<TTextElement> CreateTextElement(const UnicodeString& text, int32_t start, int32_t length,
                                       const TFontParams& font, int32_t) override {
    // The last argument is ignored, and every element is created with state 0.
    return New<TFixedWidthElement>(text.substr(size_t(start - 1), size_t(length)), font);
  }
};

// Texts as drawn (the element's text, pen, clip and colours) and fills.
class TTextSurface : public TFrameRecordingSurface {
 public:
  struct TDrawn {
    UnicodeString Text;
    TPoint Pen;
    TRect Clip;
    TFontParams Font;
  };
  struct TFill {
    TRect Rect;
    TARGB Color;
  };
  void DrawTextElement(TTextElement* element, TPoint pen, const TRect& clip) override {
    // The static_cast relies on every drawn element coming from TFixedTextDevice.
    Drawn.push_back({static_cast<TFixedWidthElement*>(element)->Text, pen, clip, element->Font});
  }
  void FillRect(const TRect& r, TARGB color, float) override { Fills.push_back({r, color}); }
  void DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) override {
    Images.push_back({image, clip, x, y});
  }
  struct TImageDraw {
    TImage* Image;
    TRect Clip;
    int32_t X, Y;
  };
  std::vector<TDrawn> Drawn;
  std::vector<TFill> Fills;
  std::vector<TImageDraw> Images;
};

// Installed for its lifetime in place of the process's clipboard.
class TFakeClipboard : public TClipbrd {
 public:
  UnicodeString GetText() override { return Text; }
  void SetText(const UnicodeString& text) override {
    Text = text;
    ++Puts;
  }
  void SetPicture(TImage*) override {}
  // The sequence number counts SetText calls, so a test can tell whether anything was copied.
  int32_t GetSequenceNumber() override { return Puts; }
  // The second argument is ignored, and the comparison is exact.
  bool TextEquals(const UnicodeString& text, bool) override { return text == Text; }
  TRef<TImage> GetPicture() override { return nullptr; }

  UnicodeString Text;
  int32_t Puts = 0;
};

// Without an application the clipboard's change check ticks on a timer
// that never fires; the multiplexed timer it made goes with the scope.
class TClipboardScope {
 public:
  // Previous shares the current clipboard so that it can be put back. The idle timer API is
  // installed only when no multiplexed timer exists yet, so the destructor tears down only what
  // this scope caused.
  TClipboardScope() : Previous(TRef<TClipbrd>::Share(Clipbrd())) {
    if (!GetMultiTimer()) IdleTimers.emplace(&IdleTimer);
    Fake = New<TFakeClipboard>();
    SetClipbrd(Fake.get());
  }
  ~TClipboardScope() {
    SetClipbrd(Previous.get());
    Fake.reset();
    // Timers are shut down only if this scope installed the timer API and no events remain, and
    // this happens before IdleTimers is reset.
    if (IdleTimers && GetMultiTimer() && GetMultiTimer()->EventCount() == 0) DoneKvTimer2();
    IdleTimers.reset();
  }
  // Given to the timer API as the maker of the timers it needs.
  static TRef<TCustomTimer> IdleTimer() { return New<TCustomTimer>(0); }

  TRef<TClipbrd> Previous;
  std::optional<TFakeTimerAPI> IdleTimers;
  TRef<TFakeClipboard> Fake;
};

inline std::string EditStylesText() {
  std::string text = styled_test::TestStylesText();
  // Adds two colour lines just after the base text's first line, then appends a [txt] section with
  // def and sel objects.
  text.insert(text.find("\r\n") + 2, "selfone = #0000FF\r\n3DShadow = #A0A0A0\r\n");
  return text +
         "[txt]\r\nobject def\r\n  fone = #FFFFFF\r\n  color = #000000\r\n  framecolor = #808080\r\nend\r\n"
         "object sel\r\n  fone = #3060C0\r\n  color = #FFFFF0\r\nend\r\n";
}

class TEditFixture : public styled_test::TStyledFixture {
 public:
  TEditFixture() : TStyledFixture(TRef<TFakeFrameDevice>(New<TFixedTextDevice>()), EditStylesText()) {}
  void Key(uint16_t key, uint32_t shift = 0, int32_t kind = kkDown) {
    TRef<TKeyboardData> record = New<TKeyboardData>(key, shift, kind);
    // Handled is kept in LastHandled so the test can check whether anything took the key.
    TFrameControl::DispatchKey(Root.get(), record.get());
    LastHandled = record->Handled;
  }
  void Type(const UnicodeString& text) {
    // Each UTF-16 unit becomes its own character key, so a surrogate pair arrives as two keys.
    for (char16_t ch : text) Key(ch, 0, kkChar);
  }
  bool LastHandled = false;
};

}  // namespace edit_test
