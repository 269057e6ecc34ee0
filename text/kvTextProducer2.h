// Vector text and the text producer. Text on slides is not drawn with the
// system's text output: it is first turned into vector text (lines of
// glyphs, each with its metrics, its pen position in the line and an
// outline); the producer lays the lines out at a scale, fills every glyph
// outline anti-aliased into a new 32-bit bitmap, adds underline and
// strike-out bars and composites the result over a back colour. The same
// layout tells, without rendering, how large the bitmap will be and where
// the text block lies in it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/kvStrings.h"
#include "imaging/kvGeometry.h"
#include "imaging/kvImage.h"
#include "text/kvRasterizerUtils.h"
#include "text/kvRectUtils.h"
#include "text/kvTextElementEx.h"
#include "text/kvTextKeys.h"
#include "text/kvTextVectorizer.h"

// A laid-out glyph's ABC widths, advance and font metrics and its pen x from
// the start of its line, in pixels of the text at scale 1.
struct TGlyphMetrics {
  int32_t A = 0;
  int32_t B = 0;
  int32_t C = 0;
  int32_t Advance = 0;
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;
  int32_t Reserved[3] = {};
  int32_t X = 0;
};

// A line's extent: A from the pen start to the leftmost ink, B the ink
// width, C from the rightmost ink to the end of the advance.
struct TLineMetrics {
  int32_t A = 0;
  int32_t B = 0;
  int32_t C = 0;
  int32_t Advance = 0;
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;
  int32_t Reserved[3] = {};
};

// Lines of positioned glyphs with the decoration metrics of the text's main
// font. Used by one thread at a time.
class TVectorText : public TRefObject {
 public:
  virtual void GetLineBounds(TLineMetrics& metrics, int32_t line) = 0;
  virtual int32_t GetGlyphCount(int32_t line) = 0;
  // In pixels at scale 1, origin at the glyph's pen position on the
  // baseline, y downwards.
  virtual void GetGlyphOutline(TPath& path, int32_t line, int32_t glyph) = 0;
  virtual void GetGlyphInfo(TGlyphMetrics& metrics, int32_t line, int32_t glyph) = 0;
  // The glyph's colour picture and the factor its box is scaled by; nil for
  // a glyph drawn from its outline.
  virtual TColorGlyph* GetColorGlyph(int32_t line, int32_t glyph, float& scale);

  int32_t LineCount = 0;
  TDecorationMetrics Metrics;
};

// What every kind of vector text does alike: one line laid out by the
// vectorizer (its element must carry glyphs: an assertion of unit at
// assertLine otherwise), a glyph's metrics and the extent of a line.
TRef<TTextElementEx> LayOutLine(TVectorizer* vectorizer, const TFontParams& font, const UnicodeString& line,
                                const char* unit, int32_t assertLine);
TGlyphMetrics GlyphMetricsOf(const TGlyphInfo& info);

// Gathers the extent of a line glyph by glyph.
class TLineBounds {
 public:
  void Add(const TGlyphMetrics& glyph);
  // A glyph's ink from top to bottom in pixels (y down, 0 on the baseline):
  // the line's ascent and descent grow to hold it, as a fallback face's
  // marks and tails may reach past its own font's ascent and descent.
  void AddInk(float top, float bottom);
  // The same for the points of an outline scaled by k.
  void AddInk(const TPath& outline, float k);
  // With no glyph added, the text's ascent and descent and no extent.
  void Finish(TLineMetrics& metrics, const TVectorText* text) const;

 private:
  int32_t Count = 0;
  int32_t InkLeft = 0;
  int32_t InkRight = 0;
  int32_t PenStart = 0;
  int32_t PenEnd = 0;
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t InkAscent = 0;
  int32_t InkDescent = 0;
};

// Vector text over live text elements laid out with the installed fonts.
class TSimpleVectorText : public TVectorText {
 public:
  // One element per line; without a vectorizer there are no lines.
  void Create(const TFontParams& font, TStringList* lines);

  void GetLineBounds(TLineMetrics& metrics, int32_t line) override;
  int32_t GetGlyphCount(int32_t line) override;
  void GetGlyphOutline(TPath& path, int32_t line, int32_t glyph) override;
  void GetGlyphInfo(TGlyphMetrics& metrics, int32_t line, int32_t glyph) override;

  TRef<TVectorizer> Vectorizer;
  std::vector<TRef<TTextElementEx>> Elements;

 protected:
  void Dispose() override;

 private:
  TTextElementEx* Element(int32_t line) const;
};

TRef<TSimpleVectorText> CreateVectorText(const TFontParams& font, TStringList* lines);

// Where the lines of a vector text go at a scale: per line its box (x from
// 0, y around the baseline) and pen origin, the size of the text block and
// the largest ink overhangs and line heights, all at least 0.
struct TVectorTextLayout {
  std::vector<TRect> Rects;
  std::vector<TFloatPoint> Pos;
  TFloatPoint Size;
  float MaxAscent = 0;
  float MaxDescent = 0;
  float LeftOverhang = 0;
  float RightOverhang = 0;
};
// rects and pos must have LineCount entries each.
void LayoutVectorText(TVectorText* text, double scale, float lineSpacing, TVectorTextLayout& layout);
// Pixel size of the bitmap for a layout, each at least 1.
TPoint VectorTextBitmapSize(TVectorText* text, double scale, const TVectorTextLayout& layout);

// The size of the bitmap the producer renders, at least (1, 1).
TFloatPoint GetVectorTextSize(TVectorText* text, double scale, float lineSpacing);
// The text block inside that bitmap, before the one-pixel margin.
void GetVectorTextRect(TVectorText* text, TFloatRect& rect, double scale, float lineSpacing);
double GetVectorTextLineHeight(TVectorText* text, double scale);

class TTextProducer;
// Asked after every line and every composited row; true stops the work.
using TCheckStopEvent = std::function<void(TTextProducer* sender, bool& stop)>;

class TTextProducer : public TRefObject {
 public:
  // Frees the current text when owned; then holds text (owning it when
  // owns is set).
  void SetVectorText(TVectorText* text, bool owns);
  TRef<TImage> Render(TARGB color, TARGB back, double scale);
  // The text in color over back (no compositing when back is color with
  // alpha 0: the background stays transparent), moved by offset; the name
  // is the image's.
  TRef<TImage> RenderEx(TARGB color, TARGB back, double scale, bool underline, bool strikeOut, TFloatPoint offset,
                        const UnicodeString& name);

  TVectorText* VectorText = nullptr;
  bool OwnsText = false;
  TRef<TRasterHelper> Painter;
  // Pen origin of the glyph being filled, in bitmap pixels.
  TFloatPoint Origin;
  float Scale = 0;
  // Bitmap rectangle of every rendered line.
  TRectList LineRects;
  // 100 adds half a line height between lines, 200 a whole one.
  float LineSpacing = 0;
  // 0 left, 1 centre, 2 right; other values act as 0.
  uint8_t Alignment = 0;
  TCheckStopEvent OnCheckStop;
  // Set: a render with colour glyphs also leaves them alone, where they lie
  // in the picture, in ColorLayer (nil without colour glyphs), so that they
  // can be drawn untinted over a tinted picture.
  bool KeepColorLayer = false;
  TRef<TDirectBitmap> ColorLayer;

 protected:
  void Dispose() override;

 private:
  bool CheckStop();
  void FillBar(float position, float size, int32_t line);
};

// Lines laid out in the default font and rendered in color on back at
// scale: the pictures the file accessor shows for missing files.
TRef<TImage> RenderTextLines(const std::vector<UnicodeString>& lines, TARGB color, TARGB back, double scale);
// Unit start installs RenderTextLines as RenderTextPicture (kvImage).
void InitKvTextProducer2();
void DoneKvTextProducer2();

// The defaults the text stores and show objects start from.
extern const UnicodeString DefaultText;
extern const TTextParams DefaultTextParams;
// "Arial", 72 points, no style, black on white, transparent.
extern const TFontParams DefaultVectorTextFont;
