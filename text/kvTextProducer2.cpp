#include "text/kvTextProducer2.h"

#include <algorithm>
#include <cmath>

#include "core/sxExceptions.h"
#include "imaging/SysPixelFormat.h"

const UnicodeString DefaultText = u"Text";
const TTextParams DefaultTextParams;
const TFontParams DefaultVectorTextFont{u"Arial", 72.0f, 0, TFColor{0, 0, 0}, TFColor{255, 255, 255}, true};

namespace {
constexpr const char* Unit = "kvTextProducer2";

// Round to nearest, ties to even.
int32_t RoundEven(double value) { return int32_t(std::nearbyint(value)); }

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
  TRef<TTextElement> element = vectorizer->CreateTextElement(font, line, 1, int32_t(line.size()));
  auto* ex = dynamic_cast<TTextElementEx*>(element.get());
  Assert(ex != nullptr, u"", unit, assertLine);
  return TRef<TTextElementEx>::Share(ex);
}

TGlyphMetrics GlyphMetricsOf(const TGlyphInfo& info) {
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

// TLineBounds

void TLineBounds::Add(const TGlyphMetrics& glyph) {
  int32_t x0 = glyph.X, x1 = x0 + glyph.A, x2 = x1 + glyph.B, x3 = x2 + glyph.C;
  int32_t low = std::min({x0, x1, x2, x3}), high = std::max({x0, x1, x2, x3});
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

void TLineBounds::Finish(TLineMetrics& metrics, const TVectorText* text) const {
  metrics = TLineMetrics();
  if (Count > 0) {
    metrics.Ascent = Ascent;
    metrics.Descent = Descent;
    metrics.Advance = PenEnd - PenStart;
    metrics.A = InkLeft - PenStart;
    metrics.C = PenEnd - InkRight;
    metrics.B = metrics.Advance - metrics.A - metrics.C;
  } else {
    metrics.Ascent = text->Metrics.Ascent;
    metrics.Descent = text->Metrics.Descent;
  }
  metrics.Height = metrics.Ascent + metrics.Descent;
}

// TSimpleVectorText

void TSimpleVectorText::Create(const TFontParams& font, TStringList* lines) {
  TVectorText::Create();
  Vectorizer = VectorizerFactory ? VectorizerFactory() : nullptr;
  if (!Vectorizer) return;
  Vectorizer->GetDecorationMetrics(Metrics, font);
  int32_t count = lines ? lines->GetCount() : 0;
  Elements.reserve(size_t(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) {
    Elements.push_back(LayOutLine(Vectorizer.get(), font, lines->GetString(i), Unit, 170));
  }
  LineCount = int32_t(Elements.size());
}

void TSimpleVectorText::Dispose() {
  Elements.clear();
  Vectorizer.reset();
  TVectorText::Dispose();
}

TTextElementEx* TSimpleVectorText::Element(int32_t line) const {
  Assert(line >= 0 && line < int32_t(Elements.size()), u"", Unit, 200);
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
  for (int32_t j = 0; j < count; ++j) {
    TGlyphMetrics glyph;
    GetGlyphInfo(glyph, line, j);
    bounds.Add(glyph);
  }
  bounds.Finish(metrics, this);
}

TRef<TSimpleVectorText> CreateVectorText(const TFontParams& font, TStringList* lines) {
  return New<TSimpleVectorText>(font, lines);
}

// Layout

void LayoutVectorText(TVectorText* text, double scale, float lineSpacing, TVectorTextLayout& layout) {
  const int32_t lines = text->LineCount;
  Assert(int32_t(layout.Rects.size()) == lines, u"", Unit, 492);
  Assert(int32_t(layout.Pos.size()) == lines, u"", Unit, 493);
  const double ascent = text->Metrics.Ascent, descent = text->Metrics.Descent;
  const double lineHeight = (ascent + descent) * scale;
  layout.Size = TFloatPoint();
  layout.MaxAscent = layout.MaxDescent = layout.LeftOverhang = layout.RightOverhang = 0;
  for (int32_t i = 0; i < lines; ++i) {
    TLineMetrics m;
    text->GetLineBounds(m, i);
    TRect& rect = layout.Rects[size_t(i)];
    rect = TRect{0, int32_t(std::floor(-ascent * scale)), int32_t(std::ceil(m.Advance * scale)),
                 int32_t(std::ceil(descent * scale))};
    layout.Size.X = std::max(layout.Size.X, float(rect.Width()));
    if (i > 0) layout.Size.Y = float(layout.Size.Y + lineSpacing * lineHeight / 200);
    layout.Pos[size_t(i)] = TFloatPoint{0, layout.Size.Y};
    layout.Size.Y = float(layout.Size.Y + lineHeight);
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
  int32_t w = RoundEven(layout.Size.X) + int32_t(std::ceil(layout.LeftOverhang)) +
              int32_t(std::ceil(layout.RightOverhang)) + 2;
  int32_t h = RoundEven(layout.Size.Y) + TopMargin(text, scale, layout) +
              int32_t(std::ceil(layout.MaxDescent - text->Metrics.Descent * scale)) + 2;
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
  TRefObject::Dispose();
}

void TTextProducer::SetVectorText(TVectorText* text, bool owns) {
  TVectorText* previous = VectorText;
  bool ownedPrevious = OwnsText;
  // The new text first, so that the same text given again survives.
  if (owns && text) text->AddRef();
  VectorText = text;
  OwnsText = owns && text;
  if (ownedPrevious && previous) previous->Release();
}

bool TTextProducer::CheckStop() {
  bool stop = false;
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
  MakeRectPath(bar, 0, float(RoundEven(-position)), float(m.B + m.C), float(RoundEven(size - position)));
  Painter->FillPath(bar, false);
}

TRef<TImage> TTextProducer::RenderEx(TARGB color, TARGB back, double scale, bool underline, bool strikeOut,
                                     TFloatPoint offset, const UnicodeString& name) {
  Assert(VectorText != nullptr, u"", Unit, 700);
  TVectorText* text = VectorText;
  TVectorTextLayout layout;
  LayoutFor(text, scale, LineSpacing, layout);
  // A text without lines still gets the 1 × 1 bitmap its size promises.
  TPoint size = VectorTextBitmapSize(text, scale, layout);

  if (!Painter) Painter = New<TRasterHelper>();
  LineRects.Count = 0;
  Painter->Color = color;
  Painter->OnTransform = [this](TRasterHelper*, const TPathItem& item) {
    return TFloatPoint{float(item.X * Scale + Origin.X), float(item.Y * Scale + Origin.Y)};
  };
  Painter->BeginPaint(size.X, size.Y);
  TRef<TDirectBitmap> bitmap;
  try {
    const float blockWidth = float(RoundEven(layout.Size.X));
    const double ascent = text->Metrics.Ascent * scale;
    TPath path;
    for (int32_t i = 0; i < text->LineCount; ++i) {
      TFloatPoint& pos = layout.Pos[size_t(i)];
      TRect& rect = layout.Rects[size_t(i)];
      pos.X += offset.X + 1;
      pos.Y += offset.Y + 1;
      if (Alignment == 1)
        pos.X = float(pos.X + blockWidth * 0.5 - (rect.Left + rect.Right) * 0.5);
      else if (Alignment == 2)
        pos.X = blockWidth + pos.X - float(rect.Right);
      int32_t dx = RoundEven(pos.X), dy = RoundEven(pos.Y + ascent);
      LineRects.Add(TRect{rect.Left + dx, rect.Top + dy, rect.Right + dx, rect.Bottom + dy});
      Scale = float(scale);
      int32_t glyphs = text->GetGlyphCount(i);
      for (int32_t j = 0; j < glyphs; ++j) {
        TGlyphMetrics g;
        text->GetGlyphInfo(g, i, j);
        path.Count = 0;
        text->GetGlyphOutline(path, i, j);
        Origin = TFloatPoint{float(pos.X + g.X * scale + layout.LeftOverhang), pos.Y + layout.MaxAscent};
        Painter->FillPath(path, false);
      }
      Origin = TFloatPoint{pos.X + layout.LeftOverhang, pos.Y + layout.MaxAscent};
      if (underline) FillBar(text->Metrics.UnderlinePosition, text->Metrics.UnderlineSize, i);
      if (strikeOut) FillBar(text->Metrics.StrikeOutPosition, text->Metrics.StrikeOutSize, i);
      if (CheckStop()) break;
    }
  } catch (...) {
    Painter->EndPaint();
    throw;
  }
  bitmap = Painter->EndPaint();

  if (!SameColor(back, color & 0x00FFFFFF, false)) {
    const TFColorA backPixel = ARGBToFColorA(back);
    for (int32_t y = 0; y < bitmap->Height; ++y) {
      TFColorA* row = bitmap->Rows32(y);
      for (int32_t x = 0; x < bitmap->Width; ++x) {
        TFColorA& p = row[x];
        if (p.A == 255) continue;
        TFColorA blended = backPixel;
        if (p.A != 0) BlendPixelOver(blended, FColorAToARGB(p));
        p = blended;
      }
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
  producer->SetVectorText(text.get(), true);
  return producer->Render(color, back, scale);
}

void InitKvTextProducer2() { RenderTextPicture = &RenderTextLines; }

void DoneKvTextProducer2() {
  if (RenderTextPicture == &RenderTextLines) RenderTextPicture = nullptr;
}
