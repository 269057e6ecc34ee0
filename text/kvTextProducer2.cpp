/*
 * Lays text lines out as vector glyphs and rasterises them. TSimpleVectorText builds one
 * TTextElementEx per line through the vectorizer; TLineBounds folds each line's glyph metrics and
 * outline extents into TLineMetrics, and LayoutVectorText stacks the lines into a
 * TVectorTextLayout from which the bitmap size and text rectangle follow. TTextProducer::RenderEx
 * repeats that layout, fills every glyph outline through a TRasterHelper whose transform reads the
 * producer's Scale and Origin, lays colour glyphs over the result and blends in the background.
 */
#include "text/kvTextProducer2.h"

#include <algorithm>
#include <cmath>

#include "core/sxExceptions.h"
#include "imaging/SysPixelFormat.h"

const UnicodeString DefaultText = u"Text";
const TTextParams DefaultTextParams;
const TFontParams DefaultVectorTextFont{u"Arial", 72.0f, 0, TFColor{0, 0, 0}, TFColor{255, 255, 255}, true};

namespace {
constexpr const char* KvTextProducer2Unit = "kvTextProducer2";

// Round to nearest, ties to even.
int32_t RoundEven(double value) { return int32_t(std::nearbyint(value)); }

// One channel-summed sample of a colour glyph's premultiplied pixels.
struct TColorSample {
  float C[4] = {0, 0, 0, 0};  // blue, green, red, alpha
  void Add(uint32_t pixel, float weight) {
    for (int32_t c = 0; c < 4; ++c) C[c] += float((pixel >> (8 * c)) & 0xFF) * weight;
  }
};

uint32_t GlyphPixel(const TColorGlyph& glyph, int32_t x, int32_t y) {
  // Outside the picture reads as transparent black, so bilinear samples fade out at the edges.
  if (x < 0 || y < 0 || x >= glyph.Width || y >= glyph.Height) return 0;
  return glyph.Pixels[size_t(y) * size_t(glyph.Width) + size_t(x)];
}

// The average of the picture over [x0, x1) × [y0, y1) in its pixels.
TColorSample SampleArea(const TColorGlyph& glyph, float x0, float x1, float y0, float y1) {
  TColorSample sample;
  const float area = (x1 - x0) * (y1 - y0);
  // A zero, negative or NaN span gives an empty sample.
  if (!(area > 0)) return sample;
  // Each source pixel weighs by its overlap divided by the span's area: a 4 × 4 picture into a 2 ×
  // 2 box gives spans of 2, and output pixel (0, 0) averages source pixels 0..1 × 0..1 at 1/4
  // each.
  for (int32_t sy = int32_t(std::floor(y0)); float(sy) < y1; ++sy) {
    const float wy = std::min(y1, float(sy + 1)) - std::max(y0, float(sy));
    if (sy < 0 || sy >= glyph.Height || wy <= 0) continue;
    for (int32_t sx = int32_t(std::floor(x0)); float(sx) < x1; ++sx) {
      const float wx = std::min(x1, float(sx + 1)) - std::max(x0, float(sx));
      if (sx < 0 || sx >= glyph.Width || wx <= 0) continue;
      sample.Add(GlyphPixel(glyph, sx, sy), wx * wy / area);
    }
  }
  return sample;
}

// The picture between its pixel centres at (x, y) in its pixels.
TColorSample SampleBilinear(const TColorGlyph& glyph, float x, float y) {
  TColorSample sample;
  // The shift moves from pixel edges to pixel centres: x = 1.5 becomes 1 with fx = 0, so the
  // sample is pixel 1 alone; x = 2 blends pixels 1 and 2 equally.
  x -= 0.5f;
  y -= 0.5f;
  const int32_t x0 = int32_t(std::floor(x)), y0 = int32_t(std::floor(y));
  const float fx = x - float(x0), fy = y - float(y0);
  sample.Add(GlyphPixel(glyph, x0, y0), (1 - fx) * (1 - fy));
  sample.Add(GlyphPixel(glyph, x0 + 1, y0), fx * (1 - fy));
  sample.Add(GlyphPixel(glyph, x0, y0 + 1), (1 - fx) * fy);
  sample.Add(GlyphPixel(glyph, x0 + 1, y0 + 1), fx * fy);
  return sample;
}

// The colour glyph's picture stretched over box (bitmap pixels) and laid
// over the straight-alpha pixels: each pixel takes the average of the
// picture under it when shrinking, a smooth blend of its pixels when
// enlarging.
void DrawColorGlyph(TDirectBitmap* bitmap, const TColorGlyph& glyph, const TFloatRect& box) {
  const float w = box.Right - box.Left, h = box.Bottom - box.Top;
  if (!(w > 0) || !(h > 0) || glyph.Width <= 0 || glyph.Height <= 0) return;
  // Steps are picture pixels per bitmap pixel; at 1 or more on both axes the area average is used,
  // otherwise a bilinear sample at the pixel's centre.
  const float stepX = float(glyph.Width) / w, stepY = float(glyph.Height) / h;
  const int32_t left = std::max(0, int32_t(std::floor(box.Left))),
                right = std::min(bitmap->Width, int32_t(std::ceil(box.Right)));
  const int32_t top = std::max(0, int32_t(std::floor(box.Top))),
                bottom = std::min(bitmap->Height, int32_t(std::ceil(box.Bottom)));
  for (int32_t y = top; y < bottom; ++y) {
    TFColorA* row = bitmap->Rows32(y);
    const float sy0 = (float(y) - box.Top) * stepY, sy1 = sy0 + stepY;
    for (int32_t x = left; x < right; ++x) {
      const float sx0 = (float(x) - box.Left) * stepX, sx1 = sx0 + stepX;
      const TColorSample s = stepX >= 1 && stepY >= 1 ? SampleArea(glyph, sx0, sx1, sy0, sy1)
                                                      : SampleBilinear(glyph, (sx0 + sx1) / 2, (sy0 + sy1) / 2);
      const float a = std::clamp(s.C[3], 0.0f, 255.0f);
      if (a <= 0) continue;
      TFColorA& p = row[x];
      // Premultiplied source over the straight destination.
      const float keep = float(p.A) * (255 - a) / 255;
      // keep is what shows of the destination's alpha under the source. An opaque source (a = 255)
      // gives keep 0 and the sample's own colour; over a transparent pixel the premultiplied
      // sample is divided by a, giving straight colour.
      const float outA = a + keep;
      const float b = (s.C[0] * 255 + float(p.B) * keep) / outA, g = (s.C[1] * 255 + float(p.G) * keep) / outA,
                  r = (s.C[2] * 255 + float(p.R) * keep) / outA;
      p = TFColorA{uint8_t(std::clamp(std::lround(b), 0l, 255l)), uint8_t(std::clamp(std::lround(g), 0l, 255l)),
                   uint8_t(std::clamp(std::lround(r), 0l, 255l)), uint8_t(std::clamp(std::lround(outA), 0l, 255l))};
    }
  }
}

// The four corners of a rectangle as one figure.
void MakeRectPath(TPath& path, float left, float top, float right, float bottom) {
  path.Count = 0;
  PathAddPoint(path, left, top, pkMove);
  PathAddPoint(path, right, top, pkLine);
  PathAddPoint(path, right, bottom, pkLine);
  PathAddPoint(path, left, bottom, pkLine);
}
}  // namespace

// Shared by the vector texts

TRef<TTextElementEx> LayOutLine(TVectorizer* vectorizer, const TFontParams& font, const UnicodeString& line,
                                const char* unit, int32_t assertLine) {
  // The element covers positions 1 to the line's length, the whole line in 1-based positions.
  TRef<TTextElement> element = vectorizer->CreateTextElement(font, line, 1, int32_t(line.size()));
  auto* ex = dynamic_cast<TTextElementEx*>(element.get());
  // Only elements that also give glyphs can become vector text; any other fails the assertion.
  Assert(ex != nullptr, u"", unit, assertLine);
  return TRef<TTextElementEx>::Share(ex);
}

TGlyphMetrics GlyphMetricsOf(const TGlyphInfo& info) {
  // FontKey, GlyphIndex and Size are not carried over.
  TGlyphMetrics metrics;
  metrics.A = info.A;
  metrics.B = info.B;
  metrics.C = info.C;
  metrics.Advance = info.Advance;
  metrics.Ascent = info.Ascent;
  metrics.Descent = info.Descent;
  metrics.Height = info.Height;
  std::copy(std::begin(info.Reserved), std::end(info.Reserved), metrics.Reserved);
  metrics.X = info.X;
  return metrics;
}

// Plain vector texts have no colour glyphs, so RenderEx fills outlines only.
TColorGlyph* TVectorText::GetColorGlyph(int32_t, int32_t, float&) { return nullptr; }

// TLineBounds

void TLineBounds::Add(const TGlyphMetrics& glyph) {
  // x0 is the pen, x1 after A, x2 after the ink, x3 the next pen. X = 10, A = -2, B = 8, C = 1
  // give 10, 8, 16, 17: ink 8..17, pen 10..17. Min and max are taken because A or C can be
  // negative.
  int32_t x0 = glyph.X, x1 = x0 + glyph.A, x2 = x1 + glyph.B, x3 = x2 + glyph.C;
  int32_t low = std::min({x0, x1, x2, x3}), high = std::max({x0, x1, x2, x3});
  // The first glyph sets the extents outright instead of widening from the zero defaults.
  if (Count == 0) {
    InkLeft = low;
    InkRight = high;
    PenStart = x0;
    PenEnd = x3;
  } else {
    InkLeft = std::min(InkLeft, low);
    InkRight = std::max(InkRight, high);
    PenStart = std::min(PenStart, x0);
    PenEnd = std::max(PenEnd, x3);
  }
  Ascent = std::max(Ascent, glyph.Ascent);
  Descent = std::max(Descent, glyph.Descent);
  ++Count;
}

void TLineBounds::AddInk(float top, float bottom) {
  if (!(top <= bottom)) return;  // no ink, or not a number
  // Beyond any drawable size a glyph's ink says nothing about the line.
  constexpr float Limit = 1e6f;
  // top is negative above the baseline: top = -52.3 makes InkAscent at least 53. The clamp at 0
  // keeps ink lying wholly below the baseline from giving a negative ascent.
  InkAscent = std::max(InkAscent, int32_t(std::ceil(std::clamp(-top, 0.0f, Limit))));
  InkDescent = std::max(InkDescent, int32_t(std::ceil(std::clamp(bottom, 0.0f, Limit))));
}

void TLineBounds::AddInk(const TPath& outline, float k) {
  const int32_t count = std::min<int32_t>(outline.Count, int32_t(outline.Items.size()));
  // top > bottom means no point yet; an outline of close items only stays that way and adds no
  // ink.
  float top = 0, bottom = -1;
  for (int32_t i = 0; i < count; ++i) {
    const TPathItem& item = outline.Items[size_t(i)];
    if (item.Kind == pkClose) continue;
    const float y = item.Y * k;
    if (top > bottom) top = bottom = y;
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  AddInk(top, bottom);
}

void TLineBounds::Finish(TLineMetrics& metrics, const TVectorText* text) const {
  metrics = TLineMetrics();
  if (Count > 0) {
    metrics.Ascent = std::max(Ascent, InkAscent);
    metrics.Descent = std::max(Descent, InkDescent);
    metrics.Advance = PenEnd - PenStart;
    // Continuing the example of Add: pen 10..17 and ink 8..17 give Advance 7, A = -2, C = 0, B =
    // 9.
    metrics.A = InkLeft - PenStart;
    metrics.C = PenEnd - InkRight;
    metrics.B = metrics.Advance - metrics.A - metrics.C;
  } else {
    // A line with no glyphs takes the font's ascent and descent, with all widths 0.
    metrics.Ascent = text->Metrics.Ascent;
    metrics.Descent = text->Metrics.Descent;
  }
  metrics.Height = metrics.Ascent + metrics.Descent;
}

// TSimpleVectorText

void TSimpleVectorText::Create(const TFontParams& font, TStringList* lines) {
  TVectorText::Create();
  Vectorizer = VectorizerFactory ? VectorizerFactory() : nullptr;
  // Without a factory or a vectorizer the text gets no elements.
  if (!Vectorizer) return;
  Vectorizer->GetDecorationMetrics(Metrics, font);
  int32_t count = lines ? lines->GetCount() : 0;
  Elements.reserve(size_t(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) {
    Elements.push_back(LayOutLine(Vectorizer.get(), font, lines->GetString(i), KvTextProducer2Unit, 170));
  }
  LineCount = int32_t(Elements.size());
}

void TSimpleVectorText::Dispose() {
  Elements.clear();
  Vectorizer.reset();
  TVectorText::Dispose();
}

TTextElementEx* TSimpleVectorText::Element(int32_t line) const {
  Assert(line >= 0 && line < int32_t(Elements.size()), u"", KvTextProducer2Unit, 200);
  return Elements[size_t(line)].get();
}

int32_t TSimpleVectorText::GetGlyphCount(int32_t line) { return Element(line)->GetGlyphCount(); }

void TSimpleVectorText::GetGlyphInfo(TGlyphMetrics& metrics, int32_t line, int32_t glyph) {
  TGlyphInfo info;
  Element(line)->GetGlyphInfo(glyph, info);
  metrics = GlyphMetricsOf(info);
}

void TSimpleVectorText::GetGlyphOutline(TPath& path, int32_t line, int32_t glyph) {
  TGlyphInfo info;
  Element(line)->GetGlyphInfo(glyph, info);
  Vectorizer->GetGlyphOutline(info, path);
}

void TSimpleVectorText::GetLineBounds(TLineMetrics& metrics, int32_t line) {
  TLineBounds bounds;
  int32_t count = GetGlyphCount(line);
  TPath outline;
  for (int32_t j = 0; j < count; ++j) {
    TGlyphMetrics glyph;
    GetGlyphInfo(glyph, line, j);
    bounds.Add(glyph);
    // Reset so that only this glyph's points are measured.
    outline.Count = 0;
    GetGlyphOutline(outline, line, j);
    bounds.AddInk(outline, 1);
  }
  bounds.Finish(metrics, this);
}

TRef<TSimpleVectorText> CreateVectorText(const TFontParams& font, TStringList* lines) {
  return New<TSimpleVectorText>(font, lines);
}

// Layout

void LayoutVectorText(TVectorText* text, double scale, float lineSpacing, TVectorTextLayout& layout) {
  const int32_t lines = text->LineCount;
  // Callers size Rects and Pos to LineCount first, as LayoutFor does.
  Assert(int32_t(layout.Rects.size()) == lines, u"", KvTextProducer2Unit, 492);
  Assert(int32_t(layout.Pos.size()) == lines, u"", KvTextProducer2Unit, 493);
  const double ascent = text->Metrics.Ascent, descent = text->Metrics.Descent;
  const double lineHeight = (ascent + descent) * scale;
  layout.Size = TFloatPoint();
  layout.MaxAscent = layout.MaxDescent = layout.LeftOverhang = layout.RightOverhang = 0;
  for (int32_t i = 0; i < lines; ++i) {
    TLineMetrics m;
    text->GetLineBounds(m, i);
    TRect& rect = layout.Rects[size_t(i)];
    // Every line box uses the font's ascent and descent, so all lines are equally tall; only the
    // width follows the line's advance.
    rect = TRect{0, int32_t(std::floor(-ascent * scale)), int32_t(std::ceil(m.Advance * scale)),
                 int32_t(std::ceil(descent * scale))};
    layout.Size.X = std::max(layout.Size.X, float(rect.Width()));
    if (i > 0) layout.Size.Y = float(layout.Size.Y + lineSpacing * lineHeight / 200);
    layout.Pos[size_t(i)] = TFloatPoint{0, layout.Size.Y};
    layout.Size.Y = float(layout.Size.Y + lineHeight);
    // Negative A or C, ink past the pen, become overhangs; positive bearings leave them 0.
    layout.LeftOverhang = std::max(layout.LeftOverhang, float(-m.A * scale));
    layout.RightOverhang = std::max(layout.RightOverhang, float(-m.C * scale));
    layout.MaxAscent = std::max(layout.MaxAscent, float(m.Ascent * scale));
    layout.MaxDescent = std::max(layout.MaxDescent, float(m.Descent * scale));
  }
}

namespace {
void LayoutFor(TVectorText* text, double scale, float lineSpacing, TVectorTextLayout& layout) {
  layout.Rects.assign(size_t(std::max(text->LineCount, 0)), TRect());
  layout.Pos.assign(size_t(std::max(text->LineCount, 0)), TFloatPoint());
  LayoutVectorText(text, scale, lineSpacing, layout);
}

int32_t TopMargin(TVectorText* text, double scale, const TVectorTextLayout& layout) {
  return int32_t(std::ceil(layout.MaxAscent - text->Metrics.Ascent * scale));
}
}  // namespace

TPoint VectorTextBitmapSize(TVectorText* text, double scale, const TVectorTextLayout& layout) {
  // The rounded block, whole-pixel overhangs and one pixel of margin on each side: Size.X 100.5
  // and LeftOverhang 1.2 give 100 + 2 + 0 + 2 = 104, as nearbyint rounds 100.5 to 100 under the
  // default rounding mode.
  int32_t w = RoundEven(layout.Size.X) + int32_t(std::ceil(layout.LeftOverhang)) +
              int32_t(std::ceil(layout.RightOverhang)) + 2;
  // Height adds whatever ink needs above the font's ascent and below its descent.
  int32_t h = RoundEven(layout.Size.Y) + TopMargin(text, scale, layout) +
              int32_t(std::ceil(layout.MaxDescent - text->Metrics.Descent * scale)) + 2;
  // At least 1 × 1, even with no lines.
  return TPoint{std::max(w, 1), std::max(h, 1)};
}

TFloatPoint GetVectorTextSize(TVectorText* text, double scale, float lineSpacing) {
  TVectorTextLayout layout;
  LayoutFor(text, scale, lineSpacing, layout);
  TPoint size = VectorTextBitmapSize(text, scale, layout);
  return TFloatPoint{float(size.X), float(size.Y)};
}

void GetVectorTextRect(TVectorText* text, TFloatRect& rect, double scale, float lineSpacing) {
  TVectorTextLayout layout;
  LayoutFor(text, scale, lineSpacing, layout);
  rect.Left = layout.LeftOverhang;
  rect.Top = float(TopMargin(text, scale, layout));
  rect.Right = rect.Left + std::max(layout.Size.X, 1.0f);
  rect.Bottom = rect.Top + std::max(layout.Size.Y, 1.0f);
}

double GetVectorTextLineHeight(TVectorText* text, double scale) {
  return (double(text->Metrics.Ascent) + text->Metrics.Descent) * scale;
}

// TTextProducer

void TTextProducer::Dispose() {
  SetVectorText(nullptr, false);
  Painter.reset();
  ColorLayer.reset();
  TRefObject::Dispose();
}

void TTextProducer::SetVectorText(TVectorText* text, bool owns) {
  TVectorText* previous = VectorText;
  bool ownedPrevious = OwnsText;
  // The new text first, so that the same text given again survives.
  if (owns && text) text->AddRef();
  VectorText = text;
  // A text given with owns false is never released by the producer; the caller must keep it alive
  // while it is set.
  OwnsText = owns && text;
  if (ownedPrevious && previous) previous->Release();
}

bool TTextProducer::CheckStop() {
  bool stop = false;
  // The handler may set stop; RenderEx asks after each line and after each background row.
  if (OnCheckStop) OnCheckStop(this, stop);
  return stop;
}

TRef<TImage> TTextProducer::Render(TARGB color, TARGB back, double scale) {
  return RenderEx(color, back, scale, false, false, TFloatPoint(), UnicodeString());
}

void TTextProducer::FillBar(float position, float size, int32_t line) {
  TLineMetrics m;
  VectorText->GetLineBounds(m, line);
  TPath bar;
  // The bar runs from the line origin to B + C in unscaled units that the painter's transform
  // scales; position 10 and size 3 give y from -10 to -7.
  MakeRectPath(bar, 0, float(RoundEven(-position)), float(m.B + m.C), float(RoundEven(size - position)));
  Painter->FillPath(bar, false);
}

TRef<TImage> TTextProducer::RenderEx(TARGB color, TARGB back, double scale, bool underline, bool strikeOut,
                                     TFloatPoint offset, const UnicodeString& name) {
  Assert(VectorText != nullptr, u"", KvTextProducer2Unit, 700);
  TVectorText* text = VectorText;
  TVectorTextLayout layout;
  LayoutFor(text, scale, LineSpacing, layout);
  // A text without lines still gets the 1 × 1 bitmap its size promises.
  TPoint size = VectorTextBitmapSize(text, scale, layout);

  if (!Painter) Painter = New<TRasterHelper>();
  LineRects.Count = 0;
  Painter->Color = color;
  // Every path point goes through Scale and Origin, which the loop sets before each fill.
  Painter->OnTransform = [this](TRasterHelper*, const TPathItem& item) {
    return TFloatPoint{float(item.X * Scale + Origin.X), float(item.Y * Scale + Origin.Y)};
  };
  Painter->BeginPaint(size.X, size.Y);
  TRef<TDirectBitmap> bitmap;
  // Colour glyphs keep their own colours: laid over the filled outlines.
  struct TColorDraw {
    TRef<TColorGlyph> Glyph;
    TFloatRect Box;
  };
  std::vector<TColorDraw> colorDraws;
  try {
    const float blockWidth = float(RoundEven(layout.Size.X));
    const double ascent = text->Metrics.Ascent * scale;
    TPath path;
    for (int32_t i = 0; i < text->LineCount; ++i) {
      TFloatPoint& pos = layout.Pos[size_t(i)];
      TRect& rect = layout.Rects[size_t(i)];
      // The +1 is the one-pixel margin VectorTextBitmapSize leaves.
      pos.X += offset.X + 1;
      pos.Y += offset.Y + 1;
      // With blockWidth 100 and a line rect 0..60, alignment 1 shifts the line by 20 and alignment
      // 2 by 40; any other value leaves it at the left.
      if (Alignment == 1)
        pos.X = float(pos.X + blockWidth * 0.5 - (rect.Left + rect.Right) * 0.5);
      else if (Alignment == 2)
        pos.X = blockWidth + pos.X - float(rect.Right);
      // dy is the line's baseline, so the recorded rectangle is the line box in bitmap pixels.
      int32_t dx = RoundEven(pos.X), dy = RoundEven(pos.Y + ascent);
      LineRects.Add(TRect{rect.Left + dx, rect.Top + dy, rect.Right + dx, rect.Bottom + dy});
      Scale = float(scale);
      int32_t glyphs = text->GetGlyphCount(i);
      for (int32_t j = 0; j < glyphs; ++j) {
        TGlyphMetrics g;
        text->GetGlyphInfo(g, i, j);
        path.Count = 0;
        text->GetGlyphOutline(path, i, j);
        // The glyph's pen x is scaled and moved past the left overhang; y is the baseline,
        // MaxAscent below the line top.
        Origin = TFloatPoint{float(pos.X + g.X * scale + layout.LeftOverhang), pos.Y + layout.MaxAscent};
        Painter->FillPath(path, false);
        float k = 1;
        if (TColorGlyph* color = text->GetColorGlyph(i, j, k)) {
          // The colour box is in the glyph's units times k, so it is scaled by scale × k from the
          // same origin.
          const float s = float(scale) * k;
          const TFloatRect& b = color->Box;
          colorDraws.push_back(
              TColorDraw{TRef<TColorGlyph>::Share(color), TFloatRect{Origin.X + b.Left * s, Origin.Y + b.Top * s,
                                                                     Origin.X + b.Right * s, Origin.Y + b.Bottom * s}});
        }
      }
      Origin = TFloatPoint{pos.X + layout.LeftOverhang, pos.Y + layout.MaxAscent};
      if (underline) FillBar(text->Metrics.UnderlinePosition, text->Metrics.UnderlineSize, i);
      if (strikeOut) FillBar(text->Metrics.StrikeOutPosition, text->Metrics.StrikeOutSize, i);
      if (CheckStop()) break;
    }
  } catch (...) {
    // EndPaint runs before the rethrow so the painter is not left painting.
    Painter->EndPaint();
    throw;
  }
  bitmap = Painter->EndPaint();
  // A previous render's layer is dropped; a new, transparent one is made only when asked for and
  // there are colour glyphs.
  ColorLayer.reset();
  if (KeepColorLayer && !colorDraws.empty()) {
    ColorLayer = New<TDirectBitmap>(bitmap->Width, bitmap->Height, PixelFormatA8R8G8B8);
    FillDirectBitmapRect(ColorLayer.get(), TRect{0, 0, bitmap->Width, bitmap->Height}, 0x00FFFFFF);
  }
  // Colour glyphs go on after EndPaint, over the filled outlines; the layer gets the same glyphs
  // alone.
  for (const TColorDraw& draw : colorDraws) {
    DrawColorGlyph(bitmap.get(), *draw.Glyph, draw.Box);
    if (ColorLayer) DrawColorGlyph(ColorLayer.get(), *draw.Glyph, draw.Box);
  }

  if (!SameColor(back, color & 0x00FFFFFF, false)) {
    const TFColorA backPixel = ARGBToFColorA(back);
    for (int32_t y = 0; y < bitmap->Height; ++y) {
      TFColorA* row = bitmap->Rows32(y);
      for (int32_t x = 0; x < bitmap->Width; ++x) {
        TFColorA& p = row[x];
        // Opaque pixels keep their colour; any other becomes back with the pixel blended over it,
        // so a fully transparent one becomes back.
        if (p.A == 255) continue;
        TFColorA blended = backPixel;
        if (p.A != 0) BlendPixelOver(blended, FColorAToARGB(p));
        p = blended;
      }
      // A stop leaves the rows below unblended.
      if (CheckStop()) break;
    }
  }
  return ImageFromBitmap(bitmap.get(), true, name);
}

// The file accessor's placeholders

TRef<TImage> RenderTextLines(const std::vector<UnicodeString>& lines, TARGB color, TARGB back, double scale) {
  TRef<TStringList> list = New<TStringList>();
  for (const UnicodeString& line : lines) list->Add(line);
  TRef<TSimpleVectorText> text = CreateVectorText(DefaultVectorTextFont, list.get());
  TRef<TTextProducer> producer = New<TTextProducer>();
  // The producer takes its own reference to the text (owns true) and releases it when disposed.
  producer->SetVectorText(text.get(), true);
  return producer->Render(color, back, scale);
}

void InitKvTextProducer2() { RenderTextPicture = &RenderTextLines; }

void DoneKvTextProducer2() {
  // Clears the hook only while it still points here, so a renderer installed since is kept.
  if (RenderTextPicture == &RenderTextLines) RenderTextPicture = nullptr;
}
