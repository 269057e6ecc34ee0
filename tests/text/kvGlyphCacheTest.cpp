#include "text/kvGlyphCache.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/AssertionText.h"

namespace {

std::vector<uint8_t> Bytes(TMemoryStream* stream) {
  return std::vector<uint8_t>(stream->Memory(), stream->Memory() + stream->GetSize());
}

TRef<TMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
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
  EXPECT_EQ(AssertionText([&] { WriteVectorText(other.get(), stream.get()); }),
            "Assertion failed (kvGlyphCache, line 328)");
}

TEST_F(kvGlyphCacheTest, DamagedStreamsRaiseTheReadErrorKeepingWhatWasRead) {
  // Cut inside the glyph record: the text and its line stay.
  std::vector<uint8_t> cut(Example.begin(), Example.begin() + 40);
  TRef<TCachedVectorText> read;
  EXPECT_THROW(ReadVectorText(read, StreamOf(cut).get(), nullptr), EStreamReadError);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->LineCount, 1);
  EXPECT_EQ(read->Metrics.Ascent, 16);

  // Counts that the stream cannot hold are refused before anything is
  // made for them.
  for (size_t offset : {size_t(0), size_t(28), size_t(42)}) {
    std::vector<uint8_t> huge = Example;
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
  for (uint16_t index : {7, 9}) {
    stream->WriteWord(index);
    for (int32_t v : {1, 10, 2, 8, 3}) stream->WriteLongInt(v + index);
    stream->WriteSingle(10);
    stream->WriteLongInt(2);
    for (float v : {0.5f, -1.0f}) {
      stream->WriteSingle(v);
      stream->WriteSingle(v * 2);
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
  EXPECT_EQ(AssertionText([&] { font->AddGlyph(info, path, index); }), "Assertion failed (kvGlyphCache, line 456)");
}

TEST_F(kvGlyphCacheTest, FontsByExactKeyAndOwner) {
  int32_t index;
  FontCache->AddFont(u"Arial:", index);
  FontCache->AddFont(u"arial:", index);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(FontCache->FindFont(u"arial:", index)->FontName, u"arial:");
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(FontCache->FindFont(u"ARIAL:", index));
  EXPECT_EQ(index, -1);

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
  ASSERT_EQ(path.Count, 5);
  EXPECT_EQ(path.Items[2], (TPathItem{15, 0, pkLine}));
  EXPECT_EQ(path.Items[1], (TPathItem{15, -15, pkLine}));
  TGlyphMetrics metrics;
  text->GetGlyphInfo(metrics, 0, 0);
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
  EXPECT_EQ(m.Advance, 10);
  TPath path;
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
  EXPECT_EQ(FontCache->Fonts[0]->Glyphs.size(), 2u);
  TPath path;
  text->GetGlyphOutline(path, 0, 0);
  EXPECT_GT(path.Count, 0);

  TRef<TMemoryStream> stream = New<TMemoryStream>();
  WriteVectorText(text.get(), stream.get());
  int32_t reported = 0;
  TRef<TCachedVectorText> read;
  ReadVectorText(read, stream.get(), [&](const UnicodeString&) { ++reported; });
  EXPECT_EQ(reported, 4);
  EXPECT_EQ(GetVectorTextSize(read.get(), 1, 0), GetVectorTextSize(text.get(), 1, 0));
}

}  // namespace
