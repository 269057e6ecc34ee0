// The toolkit's single-line text label: one text element in the caption's
// own font, centred vertically, aligned by the text's reading direction or
// explicitly, cut with an ellipsis when it does not fit, with optional
// child controls (icons, small labels) lined up with the text.
#pragma once

#include <cstdint>

#include "ui/kvFrameControls.h"

// The character put after (before, for right-to-left text) a cut text.
extern const UnicodeString CaptionEllipsisText;

// Applied to every text before a caption stores it.
using TCaptionTextFilter = void (*)(UnicodeString& out, const UnicodeString& text);

// Alignments: by reading direction, centre, left, right.
enum : uint8_t { caDirection = 0, caCenter = 1, caLeft = 2, caRight = 3 };
// Child placements: one block with the text, left edge, right edge.
enum : uint8_t { cpBlock = 0, cpLeft = 1, cpRight = 2 };
// What is drawn: nothing, the whole text, the cut text and the ellipsis.
enum : int32_t { cmNone = 0, cmWhole = 1, cmCut = 2 };

// The first letter decides: Hebrew and Arabic letters make it right to
// left; a text without letters reads left to right.
bool IsRightToLeftText(UnicodeStringView text);
// The x of width pixels aligned between left and right; an alignment
// outside 0..3 is an assertion failure.
int32_t AlignInSpan(uint8_t alignment, bool rightToLeft, int32_t left, int32_t right, int32_t width);

class TFrameCaption : public TFrameControl {
 public:
  void Create(TDrawFrame* frame);

  void SetText(const UnicodeString& text);
  // mask: the parts that keep following the inherited font (0: none).
  void SetFont(const TFontParams& font, uint32_t mask);
  void SetAlignment(uint8_t value);
  // Drops the text elements and makes them again from Text and Font.
  void Rebuild(bool notify, bool newEllipsis);
  // Places the text and the children; owners changing ChildPlacement,
  // ChildGap or Ellipsis call it.
  void Layout();

  void GetFont(TFontParams& font) override;
  void FontChanged(bool& proceed) override;
  void StylesChanged() override;
  int32_t GetAutoWidth() override;
  int32_t GetAutoHeight(int32_t forWidth) override;
  void Resized() override;
  void ChildAdded(TFrameControl* child) override;
  void ChildRemoved(TFrameControl* child) override;
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;
  void MouseEvent(TFrameMouse* mouse) override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  void GetPaintBounds(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;

  bool Disposing = false;
  TFontParams Font;
  uint8_t ParentFontMask = 15;
  UnicodeString Text;
  bool RightToLeft = false;
  TRef<TTextElement> TextElement;
  TRef<TTextElement> TruncatedElement;
  TRef<TTextElement> EllipsisElement;
  int32_t TruncatedCount = 0;
  int32_t TextX = 0;
  int32_t TextY = 0;
  int32_t Mode = cmNone;
  uint8_t Alignment = caDirection;
  uint8_t ChildPlacement = cpBlock;
  int32_t ChildGap = 0;
  bool Ellipsis = true;
  bool MouseTransparent = true;
  TCaptionTextFilter TextFilter = nullptr;

 protected:
  void Dispose() override;

 private:
  // The inherited font with the masked parts copied into Font.
  void CopyInheritedFont();
  // Mode 2: the cut text and the ellipsis in painting order with their x.
  struct TCutPart {
    TTextElement* Element;
    int32_t X;
  };
  int32_t CutParts(TCutPart (&parts)[2]);
};

// A new caption in frame, named.
TRef<TFrameCaption> CreateCaption(TDrawFrame* frame, UnicodeStringView name);
