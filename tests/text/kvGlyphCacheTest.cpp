/*
 * Tests the process's glyph cache and the vector texts that point into it: the stream format of a
 * cached text, the loading of a font's glyphs, lookup by key and owner, the scaling of cached
 * outlines, line bounds, and rendering with the installed fonts and the faces that stand in for
 * them. Each fixture test clears the shared FontCache first and last, so glyphs added by one test
 * never serve another. Bytes and StreamOf move data between memory streams and byte vectors for
 * exact comparison, and InkOf and RenderWhite measure what a TTextProducer draws.
 */
#include "text/kvGlyphCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/AssertionText.h"

namespace {

std::vector<uint8_t> Bytes(TMemoryStream* stream) {
  return std::vector<uint8_t>(stream->Memory(), stream->Memory() + stream->GetSize());
}

TRef<TMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  // Nothing is written when there are no bytes; the position goes back to 0 so that a reader
  // starts at the first byte.
  if (!bytes.empty()) stream->Write(bytes, int32_t(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// The font cache is the process's: every test starts from an empty one and
// leaves it empty.
class kvGlyphCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FontCache->Clear();
    // The owner is reset to empty as well, so a guid left behind by one test cannot clear or keep
    // fonts in the next.
    FontCache->SetOwnerGuid(u"");
  }
  void TearDown() override { FontCache->Clear(); }

  // A glyph of the key: a square of side size from the pen, above the
  // baseline, with the given metrics.
  static void AddSquare(const UnicodeString& key, uint16_t index, float size, int32_t a, int32_t b) {
    int32_t at;
    TGlyphCache* font = FontCache->FindFont(key, at);
    if (!font) font = FontCache->AddFont(key, at);
    TGlyphInfo info;
    info.FontKey = key;
    info.GlyphIndex = index;
    info.Size = size;
    info.A = a;
    info.B = b;
    info.Ascent = 8;
    info.Descent = 2;
    TPath path;
    // The square spans y from -size to 0 and x from 0 to size, so it lies wholly above the
    // baseline.
    PathAddRect(path, 0, -size, size, size);
    font->AddGlyph(info, path, at);
  }
};

// One line with one glyph: index 36 of "Arial:" at size 12, pen x 0.
const std::vector<uint8_t> Example = {
    0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0,
    0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0xA0, 0x40, 0x00, 0x00, 0x80, 0x3F, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x41, 0x24, 0x00, 0x06, 0x00, 0x00, 0x00, 'A',  0x00,
    'r',  0x00, 'i',  0x00, 'a',  0x00, 'l',  0x00, ':',  0x00,
};

TEST_F(kvGlyphCacheTest, WritesTheExampleByteForByte) {
  TRef<TCachedVectorText> text = New<TCachedVectorText>(1);
  text->Metrics = TDecorationMetrics{16, 4, -2.0f, 1.0f, 5.0f, 1.0f};
  text->Lines[0].Glyphs.push_back(TGlyphPointer{36, u"Arial:", 0, 12});
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  WriteVectorText(text.get(), stream.get());
  EXPECT_EQ(Bytes(stream.get()), Example);
  ASSERT_EQ(Example.size(), 58u);

  std::vector<UnicodeString> keys;
  TRef<TCachedVectorText> read;
  // The callback fires once for each glyph pointer read, as the later round trip's count of 4 for
  // four glyphs shows.
  ReadVectorText(read, StreamOf(Example).get(), [&](const UnicodeString& key) { keys.push_back(key); });
  EXPECT_EQ(keys, std::vector<UnicodeString>{u"Arial:"});
  ASSERT_EQ(read->LineCount, 1);
  EXPECT_EQ(read->Metrics.Ascent, 16);
  EXPECT_EQ(read->Metrics.UnderlinePosition, -2.0f);
  EXPECT_EQ(read->Metrics.StrikeOutPosition, 5.0f);
  ASSERT_EQ(read->GetGlyphCount(0), 1);
  const TGlyphPointer& pointer = read->Lines[0].Glyphs[0];
  EXPECT_EQ(pointer.GlyphIndex, 36);
  EXPECT_EQ(pointer.FontKey, u"Arial:");
  EXPECT_EQ(pointer.Size, 12.0f);
}

TEST_F(kvGlyphCacheTest, ATextOfNoLinesIsTheHeaderAlone) {
  TRef<TCachedVectorText> text = New<TCachedVectorText>(0);
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  WriteVectorText(text.get(), stream.get());
  // A text of no lines writes 28 bytes, which ReadVectorText reads back as zero lines.
  EXPECT_EQ(stream->GetSize(), 28);
  TRef<TCachedVectorText> read;
  ReadVectorText(read, stream.get(), nullptr);
  EXPECT_EQ(read->LineCount, 0);
}

TEST_F(kvGlyphCacheTest, OnlyCachedVectorTextIsWritten) {
  class TOther : public TVectorText {
    void GetLineBounds(TLineMetrics&, int32_t) override {}
    int32_t GetGlyphCount(int32_t) override { return 0; }
    void GetGlyphOutline(TPath&, int32_t, int32_t) override {}
    void GetGlyphInfo(TGlyphMetrics&, int32_t, int32_t) override {}
  };
  TRef<TOther> other = New<TOther>();
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  // Writing any other kind of TVectorText fails an assertion instead of writing; the expected text
  // quotes where that assertion stands in kvGlyphCache, so moving the assertion changes this test.
  EXPECT_EQ(AssertionText([&] { WriteVectorText(other.get(), stream.get()); }),
            "Assertion failed (kvGlyphCache, line 328)");
}

TEST_F(kvGlyphCacheTest, DamagedStreamsRaiseTheReadErrorKeepingWhatWasRead) {
  // Cut inside the glyph record: the text and its line stay.
  std::vector<uint8_t> cut(Example.begin(), Example.begin() + 40);
  TRef<TCachedVectorText> read;
  // The reader throws only after it has handed out the text, with its metrics and its line count
  // already set.
  EXPECT_THROW(ReadVectorText(read, StreamOf(cut).get(), nullptr), EStreamReadError);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->LineCount, 1);
  EXPECT_EQ(read->Metrics.Ascent, 16);

  // Counts that the stream cannot hold are refused before anything is
  // made for them.
  for (size_t offset : {size_t(0), size_t(28), size_t(42)}) {
    std::vector<uint8_t> huge = Example;
    // At each of the three offsets, the byte three places further on is set to 0x7F or to 0x80,
    // and both streams must be refused with EStreamReadError; the offset is printed on failure.
    huge[offset + 3] = 0x7F;
    TRef<TCachedVectorText> text;
    EXPECT_THROW(ReadVectorText(text, StreamOf(huge).get(), nullptr), EStreamReadError) << offset;
    std::vector<uint8_t> negative = Example;
    negative[offset + 3] = 0x80;
    EXPECT_THROW(ReadVectorText(text, StreamOf(negative).get(), nullptr), EStreamReadError) << offset;
  }
}

TEST_F(kvGlyphCacheTest, GlyphStreams) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->WriteLongInt(2);
  stream->WriteLongInt(2);
  stream->WriteUnicode(u"F:");
  // Each glyph record is a 16-bit index, five 32-bit values offset by the index, a float size, a
  // point count and the points. For glyph 9, A comes out as 1 + 9 = 10, B as 10 + 9 = 19 and
  // Descent as 3 + 9 = 12.
  for (uint16_t index : {7, 9}) {
    stream->WriteWord(index);
    for (int32_t v : {1, 10, 2, 8, 3}) stream->WriteLongInt(v + index);
    stream->WriteSingle(10);
    stream->WriteLongInt(2);
    for (float v : {0.5f, -1.0f}) {
      stream->WriteSingle(v);
      stream->WriteSingle(v * 2);
      // The first point, at (0.5, 1), is a move; the second, at (-1, -2), is a line.
      stream->WriteLongInt(v > 0 ? pkMove : pkLine);
    }
  }
  stream->SetPosition(0);
  TGlyphCache* font = FontCache->NewFont();
  font->LoadFromStream(stream.get());
  EXPECT_EQ(font->FontName, u"F:");
  ASSERT_EQ(font->Glyphs.size(), 2u);
  int32_t index;
  TGlyphData* nine = font->FindGlyph(9, index);
  ASSERT_TRUE(nine);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(nine->Info.A, 10);
  EXPECT_EQ(nine->Info.B, 19);
  EXPECT_EQ(nine->Info.Descent, 12);
  EXPECT_EQ(nine->Info.Size, 10.0f);
  // FontKey is not filled in from the stream, so it stays empty.
  EXPECT_EQ(nine->Info.FontKey, u"");
  ASSERT_EQ(nine->Outline.Count, 2);
  EXPECT_EQ(nine->Outline.Items[1], (TPathItem{-1.0f, -2.0f, pkLine}));
  EXPECT_FALSE(font->FindGlyph(8, index));
  EXPECT_EQ(index, -1);

  // A short stream keeps the glyphs read so far; the last one's points no
  // longer fit, so none of them is read.
  std::vector<uint8_t> bytes(stream->Memory(), stream->Memory() + stream->GetSize() - 5);
  EXPECT_THROW(font->LoadFromStream(StreamOf(bytes).get()), EStreamReadError);
  ASSERT_EQ(font->Glyphs.size(), 2u);
  EXPECT_EQ(font->Glyphs[0]->Outline.Count, 2);
  EXPECT_EQ(font->Glyphs[1]->Outline.Count, 0);
}

TEST_F(kvGlyphCacheTest, AGlyphBelongsToItsFont) {
  int32_t index;
  TGlyphCache* font = FontCache->AddFont(u"A:", index);
  TGlyphInfo info;
  info.FontKey = u"B:";
  TPath path;
  // AddGlyph asserts that the info's FontKey names the font it is added to; here B: is added to
  // A:.
  EXPECT_EQ(AssertionText([&] { font->AddGlyph(info, path, index); }), "Assertion failed (kvGlyphCache, line 456)");
}

TEST_F(kvGlyphCacheTest, FontsByExactKeyAndOwner) {
  int32_t index;
  FontCache->AddFont(u"Arial:", index);
  FontCache->AddFont(u"arial:", index);
  // Keys are compared with case, so arial: becomes a second font at index 1 and ARIAL: is not
  // found.
  EXPECT_EQ(index, 1);
  EXPECT_EQ(FontCache->FindFont(u"arial:", index)->FontName, u"arial:");
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(FontCache->FindFont(u"ARIAL:", index));
  EXPECT_EQ(index, -1);

  // A new owner guid empties the cache; setting the same guid again keeps its fonts, and going
  // back to empty clears them once more.
  FontCache->SetOwnerGuid(u"{one}");
  EXPECT_TRUE(FontCache->Fonts.empty());
  FontCache->AddFont(u"Arial:", index);
  FontCache->SetOwnerGuid(u"{one}");
  EXPECT_EQ(FontCache->Fonts.size(), 1u);
  FontCache->SetOwnerGuid(u"");
  EXPECT_TRUE(FontCache->Fonts.empty());
}

TEST_F(kvGlyphCacheTest, GlyphsScaleFromTheirCachedSize) {
  AddSquare(u"F:", 5, 10, 1, 10);
  TRef<TCachedVectorText> text = New<TCachedVectorText>(1);
  text->Lines[0].Glyphs.push_back(TGlyphPointer{5, u"F:", 3, 15});
  TPath path;
  text->GetGlyphOutline(path, 0, 0);
  // Drawn at size 15 from a glyph cached at 10, the outline scales by 1.5, so the corner (10, -10)
  // becomes (15, -15). The pen x of 3 is not added to the points.
  ASSERT_EQ(path.Count, 5);
  EXPECT_EQ(path.Items[2], (TPathItem{15, 0, pkLine}));
  EXPECT_EQ(path.Items[1], (TPathItem{15, -15, pkLine}));
  TGlyphMetrics metrics;
  text->GetGlyphInfo(metrics, 0, 0);
  // A and B come back as cached, 1 and 10, with no scaling, while X is the pointer's pen x.
  EXPECT_EQ(metrics.A, 1);
  EXPECT_EQ(metrics.B, 10);
  EXPECT_EQ(metrics.X, 3);
}

TEST_F(kvGlyphCacheTest, UncachedGlyphsHaveNoInkAndNoBounds) {
  AddSquare(u"F:", 1, 10, 0, 10);
  TRef<TCachedVectorText> text = New<TCachedVectorText>(1);
  text->Metrics.Ascent = 8;
  text->Metrics.Descent = 2;
  text->Lines[0].Glyphs = {TGlyphPointer{1, u"F:", 0, 10}, TGlyphPointer{2, u"F:", 10, 10},
                           TGlyphPointer{1, u"G:", 20, 10}};
  TLineMetrics m;
  text->GetLineBounds(m, 0);
  // The advance is 10, the width of the one cached glyph; the glyphs at pens 10 and 20 have no
  // cache entry and add nothing to it.
  EXPECT_EQ(m.Advance, 10);
  TPath path;
  // The path is given a point first, so a count of 0 shows that an uncached glyph's outline clears
  // the path rather than leaving it as it was.
  PathAddPoint(path, 1, 1, pkMove);
  text->GetGlyphOutline(path, 0, 2);
  EXPECT_EQ(path.Count, 0);
  TGlyphMetrics metrics;
  text->GetGlyphInfo(metrics, 0, 1);
  EXPECT_EQ(metrics.B, 0);
  EXPECT_EQ(metrics.X, 10);
}

TEST_F(kvGlyphCacheTest, LaysOutWithInstalledFontsAndRoundTrips) {
  TRef<TStringList> lines = New<TStringList>();
  lines->Add(u"Tee");
  lines->Add(u"e");
  TFontParams font = DefaultVectorTextFont;
  font.Size = 30;
  TRef<TCachedVectorText> text = CreateCachedVectorText(font, lines.get());
  ASSERT_EQ(text->LineCount, 2);
  ASSERT_EQ(text->GetGlyphCount(0), 3);
  EXPECT_GT(text->Metrics.Ascent, 0);
  // One font, its glyphs cached once each.
  ASSERT_EQ(FontCache->Fonts.size(), 1u);
  EXPECT_EQ(FontCache->Fonts[0]->FontName, u"Arial:");
  // The two lines hold only two distinct glyphs, T and e, and each is cached once even though e
  // appears three times.
  EXPECT_EQ(FontCache->Fonts[0]->Glyphs.size(), 2u);
  TPath path;
  text->GetGlyphOutline(path, 0, 0);
  EXPECT_GT(path.Count, 0);

  TRef<TMemoryStream> stream = New<TMemoryStream>();
  WriteVectorText(text.get(), stream.get());
  int32_t reported = 0;
  TRef<TCachedVectorText> read;
  ReadVectorText(read, stream.get(), [&](const UnicodeString&) { ++reported; });
  // Four reports, one for each glyph pointer of the two lines (three plus one), even though they
  // all share one font.
  EXPECT_EQ(reported, 4);
  EXPECT_EQ(GetVectorTextSize(read.get(), 1, 0), GetVectorTextSize(text.get(), 1, 0));
}

// The first and last rows and columns of a rendered text that hold ink,
// and how many of its pixels are of a colour (channels far apart).
struct TInk {
  int32_t Top = -1, Bottom = -1, Left = -1, Right = -1;
  int32_t Colored = 0;
};
TInk InkOf(TDirectBitmap* bitmap) {
  TInk ink;
  if (!bitmap) return ink;
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      const TFColorA p = bitmap->Rows32(y)[x];
      if (p.A == 0) continue;
      if (ink.Top < 0) ink.Top = y;
      ink.Bottom = y;
      ink.Left = ink.Left < 0 ? x : std::min(ink.Left, x);
      ink.Right = std::max(ink.Right, x);
      // A pixel counts as coloured only when it is mostly opaque and its largest and smallest
      // channels differ by more than 80, so white or grey ink and soft edges are left out.
      if (p.A > 128 && std::max({p.R, p.G, p.B}) - std::min({p.R, p.G, p.B}) > 80) ++ink.Colored;
    }
  return ink;
}
TInk InkOf(TImage* image) {
  // When level 0 is not a direct bitmap, the null pointer yields a TInk whose fields are all
  // unset.
  return InkOf(dynamic_cast<TDirectBitmap*>(image->Store->GetMipLevel(0, PixelFormatA8R8G8B8, &TDirectBitmap::Class)));
}

TRef<TImage> RenderWhite(TVectorText* text, double scale) {
  TRef<TTextProducer> producer = New<TTextProducer>();
  producer->SetVectorText(text, false);
  return producer->RenderEx(0xFFFFFFFF, 0x00FFFFFF, scale, false, false, TFloatPoint(), u"");
}

TEST_F(kvGlyphCacheTest, TheLineHoldsTheWholeInkOfItsGlyphs) {
  // A glyph whose ink reaches 12 above and 6 below the baseline, in a font
  // of ascent 8 and descent 2 (a fallback face's tall mark and long tail).
  int32_t at;
  TGlyphCache* font = FontCache->AddFont(u"F:", at);
  TGlyphInfo info;
  info.FontKey = u"F:";
  info.GlyphIndex = 1;
  info.Size = 10;
  info.B = 10;
  info.Ascent = 8;
  info.Descent = 2;
  TPath path;
  // The rect runs from y -12 to 6, reaching above the font's ascent of 8 and below its descent of
  // 2.
  PathAddRect(path, 0, -12, 10, 18);
  font->AddGlyph(info, path, at);
  for (float size : {10.0f, 20.0f}) {
    SCOPED_TRACE(size);
    TRef<TCachedVectorText> text = New<TCachedVectorText>(1);
    text->Metrics.Ascent = 8;
    text->Metrics.Descent = 2;
    text->Lines[0].Glyphs.push_back(TGlyphPointer{1, u"F:", 0, size});
    TLineMetrics m;
    text->GetLineBounds(m, 0);
    const float k = size / 10;
    // Line bounds follow the ink, not the font: at size 20 (k = 2) the ascent is 24, the descent
    // 12, and the picture holds 36 rows of ink.
    EXPECT_EQ(m.Ascent, int32_t(12 * k));
    EXPECT_EQ(m.Descent, int32_t(6 * k));
    TRef<TImage> image = RenderWhite(text.get(), 1);
    const TInk ink = InkOf(image.get());
    EXPECT_EQ(ink.Bottom - ink.Top + 1, int32_t(18 * k)) << "nothing cut off";
    // Ink that stays off the first and last rows shows a clear margin, so nothing reaches the
    // picture's edge.
    EXPECT_GT(ink.Top, 0);
    EXPECT_LT(ink.Bottom, image->Info.Size.Y - 1);
  }
}

// Texts laid out with the installed fonts, where other faces stand in for
// the requested one.
class kvGlyphCacheFallbackTest : public kvGlyphCacheTest {
 protected:
  // Sets out one line in the default vector font at the given size using the installed fonts,
  // which may choose other faces for some of its glyphs.
  TRef<TCachedVectorText> Lay(const UnicodeString& line, float size) {
    TRef<TStringList> lines = New<TStringList>();
    lines->Add(line);
    TFontParams font = DefaultVectorTextFont;
    font.Size = size;
    return CreateCachedVectorText(font, lines.get());
  }
  // The font key of each glyph of the first line.
  static std::vector<UnicodeString> Keys(TCachedVectorText* text) {
    std::vector<UnicodeString> keys;
    for (const TGlyphPointer& pointer : text->Lines[0].Glyphs) keys.push_back(pointer.FontKey);
    return keys;
  }
};

TEST_F(kvGlyphCacheFallbackTest, MarksAndTailsOfAFallbackFaceAreNotCutOff) {
  // Arabic with its vowel marks; the face standing in for Arial draws the
  // marks below the final letters lower than its own descent.
  TRef<TCachedVectorText> text =
      Lay(u"\u0645\u064E\u0631\u0652\u062D\u064E\u0628\u064B\u0627 "
          u"\u0628\u0650\u0627\u0644\u0652\u0639\u064E\u0627\u0644\u064E\u0645\u0650",
          40);
  std::vector<UnicodeString> keys = Keys(text.get());
  ASSERT_FALSE(keys.empty());
  // If the first glyph still has the key Arial:, no other face stood in, and the test cannot run.
  if (keys[0] == u"Arial:") GTEST_SKIP() << "needs a face with Arabic (fonts-dejavu-core or fonts-noto-core)";
  for (double scale : {1.0, 2.5}) {
    SCOPED_TRACE(scale);
    TRef<TImage> image = RenderWhite(text.get(), scale);
    const TInk ink = InkOf(image.get());
    ASSERT_GE(ink.Top, 0);
    // The one-pixel margin around the picture stays clear: no ink is cut.
    EXPECT_GT(ink.Top, 0);
    EXPECT_LT(ink.Bottom, image->Info.Size.Y - 1);
    EXPECT_GT(ink.Left, 0);
    EXPECT_LT(ink.Right, image->Info.Size.X - 1);
  }
}

TEST_F(kvGlyphCacheFallbackTest, EveryRunIsDrawnAtTheRequestedSize) {
  // Latin, Chinese, Thai and Devanagari: the faces of the last three stand
  // in for Arial.
  TRef<TCachedVectorText> text = Lay(u"Ab \u4E2D\u6587 \u0E44\u0E17\u0E22 \u0915\u093E", 30);
  std::vector<UnicodeString> keys = Keys(text.get());
  // Skipped when every glyph kept the key Arial:, since then no other face was used.
  if (std::count(keys.begin(), keys.end(), u"Arial:") == std::ptrdiff_t(keys.size()))
    GTEST_SKIP() << "needs faces for other scripts (fonts-noto-core, fonts-noto-cjk)";
  for (const TGlyphPointer& pointer : text->Lines[0].Glyphs)
    EXPECT_EQ(pointer.Size, 30.0f) << UnicodeToStdUtf8(pointer.FontKey);
}

TEST_F(kvGlyphCacheFallbackTest, ColourEmojiKeepTheirColours) {
  TRef<TCachedVectorText> text = Lay(u"a \U0001F44D \U0001F600", 40);
  std::vector<UnicodeString> keys = Keys(text.get());
  // Five glyphs: a, space, emoji, space, emoji; the emoji are at places 2 and 4.
  ASSERT_EQ(keys.size(), 5u);
  int32_t colored = 0;
  for (int32_t j : {2, 4}) {
    float k = 0;
    TColorGlyph* color = text->GetColorGlyph(0, j, k);
    if (!color) continue;
    ++colored;
    EXPECT_EQ(k, 1.0f);
    // Scaled to the line: about an em high (40 points are 53 pixels),
    // standing on the baseline.
    const float em = 40.0f * 96 / 72;
    EXPECT_NEAR(color->Box.Bottom - color->Box.Top, em, em / 4);
    EXPECT_LT(color->Box.Top, -em / 2);
    EXPECT_GT(color->Box.Bottom, 0);
  }
  // No colour glyph at either place means there is no colour emoji face; if there is one, both
  // places must give colour glyphs.
  if (colored == 0) GTEST_SKIP() << "needs a colour emoji face (fonts-noto-color-emoji)";
  EXPECT_EQ(colored, 2);
  float unused = 0;
  EXPECT_FALSE(text->GetColorGlyph(0, 0, unused)) << "a letter is drawn from its outline";
  for (double scale : {0.5, 1.0, 3.0}) {
    SCOPED_TRACE(scale);
    TRef<TImage> image = RenderWhite(text.get(), scale);
    const TInk ink = InkOf(image.get());
    // The bound grows with the area: more than 25 coloured pixels at scale 0.5, 100 at scale 1 and
    // 900 at scale 3.
    EXPECT_GT(ink.Colored, int32_t(100 * scale * scale)) << "drawn in their own colours";
    EXPECT_GT(ink.Top, 0);
    EXPECT_LT(ink.Bottom, image->Info.Size.Y - 1);
  }
  // Asked for, the colour glyphs come alone too: no letter among them.
  TRef<TTextProducer> producer = New<TTextProducer>();
  producer->SetVectorText(text.get(), false);
  // KeepColorLayer makes RenderEx keep the colour glyphs in ColorLayer as a separate bitmap, as
  // wide as the picture.
  producer->KeepColorLayer = true;
  TRef<TImage> image = producer->RenderEx(0xFFFFFFFF, 0x00FFFFFF, 1, false, false, TFloatPoint(), u"");
  ASSERT_TRUE(producer->ColorLayer);
  EXPECT_EQ(producer->ColorLayer->Width, image->Info.Size.X);
  const TInk all = InkOf(image.get()), colors = InkOf(producer->ColorLayer.get());
  EXPECT_EQ(colors.Colored, all.Colored);
  // Every coloured pixel is in the layer, and the layer's ink starts more than 10 pixels right of
  // the whole picture's ink, where the letter a stands.
  EXPECT_GT(colors.Left, all.Left + 10) << "the letter a is not in it";
  TRef<TCachedVectorText> letters = Lay(u"abc", 40);
  producer->SetVectorText(letters.get(), false);
  producer->RenderEx(0xFFFFFFFF, 0x00FFFFFF, 1, false, false, TFloatPoint(), u"");
  // Rendering a text of letters alone leaves ColorLayer empty, even with KeepColorLayer still set.
  EXPECT_FALSE(producer->ColorLayer) << "none without colour glyphs";
}

}  // namespace
