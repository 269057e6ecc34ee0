/*
 * Checks how text keys become images. MeasureTextImage reads a pre-built vector text and its
 * font's glyphs through a show-entry opener, or falls back to installed fonts. TTextBitmapStore
 * then renders the result into mip levels tagged with line rectangles. A fake show serves byte
 * entries by name and records every name asked for, which reveals lookup order and repeats. The
 * square font and text writers build entries whose glyphs are plain bars, so pixel rows and sizes
 * can be worked out by hand. FontCache is cleared around each case because loaded fonts persist
 * between calls.
 */
#include "text/kvTextImage.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "core/sxStringUtils.h"
#include "imaging/SysPixelFormat.h"

namespace {

// A show's entries by name, with the names asked for. Copies share them.
struct TFakeShow {
  // Held behind a shared pointer so copies of the show, and openers made from it, see the same
  // entries and the same record of asked names.
  struct TData {
    std::map<UnicodeString, TBytes> Entries;
    std::vector<UnicodeString> Asked;
  };
  std::shared_ptr<TData> Data = std::make_shared<TData>();
  std::map<UnicodeString, TBytes>& Entries = Data->Entries;
  std::vector<UnicodeString>& Asked = Data->Asked;
};

// The opener captures the shared data rather than the show, so it stays usable after the show goes
// out of scope.
TShowEntryOpener AccessorOf(TFakeShow& show) {
  return [data = show.Data](const UnicodeString& name) -> TRef<TStream> {
    data->Asked.push_back(name);
    auto found = data->Entries.find(name);
    // A missing entry comes back as null, which is how the opener reports that the show lacks it.
    if (found == data->Entries.end()) return nullptr;
    TRef<TMemoryStream> stream = New<TMemoryStream>();
    stream->Write(found->second, int32_t(found->second.size()));
    // Rewound so readers start at the first written byte.
    stream->SetPosition(0);
    return stream;
  };
}

TBytes BytesOf(TMemoryStream* stream) { return TBytes(stream->Memory(), stream->Memory() + stream->GetSize()); }

UnicodeString Key(std::initializer_list<const char16_t*> texts, const TTextParams& params = TTextParams()) {
  TRef<TStringList> lines = New<TStringList>();
  for (const char16_t* text : texts) lines->Add(text);
  // Lines are escaped before the key is built, so their case survives in the key.
  return MakeTextParamsKey(EscapeTextLinesForKey(lines.get()).get(), params);
}

// A glyph stream of one font whose glyphs 1 and 2 (A 0, B 10, C 0 at size
// 10) are bars 10 pixels wide and 4 high standing on the baseline.
TBytes SquareFont(const UnicodeString& key) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->WriteLongInt(2);
  // The key is written as a length followed by its characters.
  stream->WriteLongInt(int32_t(key.size()));
  stream->WriteUnicode(key);
  for (uint16_t index : {1, 2}) {
    stream->WriteWord(index);
    for (int32_t v : {0, 10, 0, 10, 4}) stream->WriteLongInt(v);
    stream->WriteSingle(10);
    TPath path;
    // The rectangle runs 10 wide from y = -4 up to the baseline at 0.
    PathAddRect(path, 0, -4, 10, 4);
    // Each outline point is written as two singles and a kind.
    stream->WriteLongInt(path.Count);
    for (int32_t i = 0; i < path.Count; ++i) {
      stream->WriteSingle(path.Items[size_t(i)].X);
      stream->WriteSingle(path.Items[size_t(i)].Y);
      stream->WriteLongInt(path.Items[size_t(i)].Kind);
    }
  }
  return BytesOf(stream.get());
}

// A stored vector text of lines with glyphs 1 and 2 of the font side by
// side; ascent 10, descent 4, underline 2 below the baseline, strike-out
// 4 above, both 2 thick.
TBytes SquareText(const UnicodeString& fontKey, int32_t lines = 1) {
  TRef<TCachedVectorText> text = New<TCachedVectorText>(lines);
  text->Metrics = TDecorationMetrics{10, 4, -2, 2, 6, 2};
  for (TGlyphLine& line : text->Lines)
    line.Glyphs = {TGlyphPointer{1, fontKey, 0, 10}, TGlyphPointer{2, fontKey, 10, 10}};
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  WriteVectorText(text.get(), stream.get());
  return BytesOf(stream.get());
}

class kvTextImageTest : public ::testing::Test {
 protected:
  // A font loaded into FontCache by one case would otherwise satisfy another case's lookup.
  void SetUp() override { FontCache->Clear(); }
  void TearDown() override { FontCache->Clear(); }

  // A show holding the pre-built text of the key in the font "Nowhere"
  // (installed nowhere) and that font's glyphs.
  TFakeShow PrebuiltShow(const UnicodeString& key, int32_t lines = 1) {
    TFakeShow show;
    // The entry name is derived from the text key the same way the lookup derives it, so
    // MeasureTextImage finds it.
    show.Entries[VectorTextEntryName(TextKeyToVectorTextKey(key))] = SquareText(u"Nowhere:", lines);
    show.Entries[u"VectTextCache: Nowhere:"] = SquareFont(u"Nowhere:");
    return show;
  }

  // Measuring comes first, since the store needs the size, vector text and parameters that
  // MeasureTextImage returns.
  TRef<TTextBitmapStore> Store(const UnicodeString& key, TFakeShow& show) {
    TRef<TCachedVectorText> text;
    TTextParams params;
    TPoint size = MeasureTextImage(key, AccessorOf(show), text, params);
    return New<TTextBitmapStore>(key, size, DefaultLoadParams, text.get(), params);
  }

  static TDirectBitmap* Level(TBitmapStore* store, int32_t level) {
    // Null if the level is not a TDirectBitmap.
    return dynamic_cast<TDirectBitmap*>(store->GetMipLevel(level, PixelFormatA8R8G8B8, &TDirectBitmap::Class));
  }
};

TEST_F(kvTextImageTest, KeysDifferingInCaseMeasureApart) {
  UnicodeString upper = Key({u"HELLO"}), lower = Key({u"hello"});
  UnicodeString upperEntry = VectorTextEntryName(TextKeyToVectorTextKey(upper));
  UnicodeString lowerEntry = VectorTextEntryName(TextKeyToVectorTextKey(lower));
  // Upper-casing both names would make them equal if case were not escaped into them.
  EXPECT_NE(UpperCase(upperEntry), UpperCase(lowerEntry));
  TFakeShow show;
  TRef<TCachedVectorText> a, b;
  TTextParams pa, pb;
  TPoint sizeA = MeasureTextImage(upper, AccessorOf(show), a, pa);
  TPoint sizeB = MeasureTextImage(lower, AccessorOf(show), b, pb);
  // With no entries, both texts fall back to an installed font, where the capitals measure wider.
  EXPECT_GT(sizeA.X, sizeB.X);
  // The text's pre-built entry is the first name asked for.
  EXPECT_EQ(show.Asked.front(), upperEntry);
}

TEST_F(kvTextImageTest, TwoLinesGiveAnEntryNameOnOneLine) {
  UnicodeString name = VectorTextEntryName(TextKeyToVectorTextKey(Key({u"ONE", u"TWO"})));
  // The break between the two lines appears as a backslash and n, keeping the name on one line.
  EXPECT_EQ(name, u"VectTxt2: Arial::\"ONE\\nTWO\"");
}

TEST_F(kvTextImageTest, PrebuiltTextsPlayWithoutTheirFont) {
  TTextParams params;
  params.FontName = u"Nowhere";
  params.Scale = 2;
  UnicodeString key = Key({u"ab"}, params);
  TFakeShow show = PrebuiltShow(key);
  TRef<TCachedVectorText> text;
  TTextParams read;
  TPoint size = MeasureTextImage(key, AccessorOf(show), text, read);
  // Scale and font name are read back from the key.
  EXPECT_EQ(read.Scale, 2);
  EXPECT_EQ(read.FontName, u"Nowhere");
  // Two glyphs side by side at scale 2: 40 × 28 and the margin.
  EXPECT_EQ(size, (TPoint{42, 30}));
  int32_t index;
  // The glyph stream has loaded "Nowhere:" into FontCache even though no such font is installed.
  EXPECT_TRUE(FontCache->FindFont(u"Nowhere:", index));
  // The glyph stream was opened once for the two glyphs.
  EXPECT_EQ(std::count(show.Asked.begin(), show.Asked.end(), u"VectTextCache: Nowhere:"), 1);

  TRef<TTextBitmapStore> store = New<TTextBitmapStore>(key, size, DefaultLoadParams, text.get(), read);
  TDirectBitmap* bitmap = Level(store.get(), 0);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->Width, 42);
  // White ink on transparent; the baseline lies at 1 + 20, the bars fill
  // the rows 13 to 20.
  EXPECT_EQ(bitmap->Rows32(13)[5], (TFColorA{255, 255, 255, 255}));
  // Column 39 is inside the second bar, which spans columns 21 to 40 after the one-pixel margin.
  EXPECT_EQ(bitmap->Rows32(20)[39], (TFColorA{255, 255, 255, 255}));
  // Rows 12 and 21 lie just outside the bars, so they stay transparent.
  EXPECT_EQ(bitmap->Rows32(12)[5].A, 0);
  EXPECT_EQ(bitmap->Rows32(21)[5].A, 0);
  // The line's rectangle is the store's tag.
  TRectListWrapper* lines = TBitmapStore::FindTag<TRectListWrapper>(store.get());
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->List.Count, 1);
  // The line rectangle covers rows 1 to 28 (margin 1 plus 28 high), so y 29 falls outside.
  EXPECT_TRUE(lines->List.ContainsPoint(20, 28));
  EXPECT_FALSE(lines->List.ContainsPoint(20, 29));
  // Smaller levels are halved from it.
  TDirectBitmap* half = Level(store.get(), 1);
  ASSERT_TRUE(half);
  // Half of 42 is 21.
  EXPECT_EQ(half->Width, 21);
}

TEST_F(kvTextImageTest, AFontWithoutItsEntryIsLookedForOnce) {
  UnicodeString key = Key({u"ab"});
  TFakeShow show;
  show.Entries[VectorTextEntryName(TextKeyToVectorTextKey(key))] = SquareText(u"Missing:");
  TRef<TCachedVectorText> text;
  TTextParams params;
  MeasureTextImage(key, AccessorOf(show), text, params);
  // Both glyphs refer to "Missing:", yet the failed lookup is not repeated.
  EXPECT_EQ(std::count(show.Asked.begin(), show.Asked.end(), u"VectTextCache: Missing:"), 1);
  int32_t index;
  // A font whose entry is missing is not added to FontCache.
  EXPECT_FALSE(FontCache->FindFont(u"Missing:", index));
}

TEST_F(kvTextImageTest, UnderlineAndStrikeOutBars) {
  // Each style gets its own key and show, so the three stores are independent.
  auto store = [this](uint8_t style) {
    TTextParams params;
    params.FontName = u"Nowhere";
    params.Style = style;
    UnicodeString key = Key({u"ab"}, params);
    TFakeShow show = PrebuiltShow(key);
    return Store(key, show);
  };
  TRef<TTextBitmapStore> plain = store(0), underlined = store(fsUnderline), struck = store(fsStrikeOut);
  // The baseline lies at 11, the glyphs fill the rows 7 to 10; the
  // underline takes 13 and 14, the strike-out 5 and 6.
  for (int32_t row : {13, 14}) {
    // The underline starts 2 below baseline 11 and is 2 thick, covering rows 13 and 14.
    EXPECT_EQ(Level(underlined.get(), 0)->Rows32(row)[5].A, 255) << row;
    EXPECT_EQ(Level(plain.get(), 0)->Rows32(row)[5].A, 0) << row;
  }
  for (int32_t row : {5, 6}) {
    // The strike-out starts 6 above baseline 11 at row 5 and, 2 thick, covers row 6 too.
    EXPECT_EQ(Level(struck.get(), 0)->Rows32(row)[5].A, 255) << row;
    EXPECT_EQ(Level(plain.get(), 0)->Rows32(row)[5].A, 0) << row;
  }
  // Underlining adds no strike-out bar.
  EXPECT_EQ(Level(underlined.get(), 0)->Rows32(5)[5].A, 0);
}

TEST_F(kvTextImageTest, MeasuresOfTheStore) {
  TTextParams params;
  params.FontName = u"Nowhere";
  params.Scale = 1.5;
  params.LineSpacing = 100;
  UnicodeString key = Key({u"ab", u"ab"}, params);
  TFakeShow show = PrebuiltShow(key, 2);
  TRef<TTextBitmapStore> store = Store(key, show);
  TFloatRect own, scaled;
  store->GetTextBounds(own, 0);
  store->GetTextBounds(scaled, 1.5);
  // A scale of 0 yields the same bounds as asking for the store's own 1.5.
  EXPECT_EQ(own, scaled);
  // Two lines of 21 pixels with half a line between them: 52.5, rounded
  // to even for the bitmap.
  EXPECT_EQ(own.Bottom - own.Top, 52.5f);
  // Ascent 10 plus descent 4, times 1.5.
  EXPECT_EQ(store->GetLineHeight(), 21);
  // Width is 2 × 10 × 1.5 = 30 plus the two-pixel margin; height is 52.5 plus 2, giving 54.5,
  // which rounds to the even 54.
  EXPECT_EQ(store->GetTextSize(), (TFloatPoint{32, 54}));
  EXPECT_EQ(store->Info.Size, (TPoint{32, 54}));
}

TEST_F(kvTextImageTest, TextsOfInstalledFontsWithoutAShow) {
  UnicodeString key = Key({u"Hello"});
  TRef<TCachedVectorText> text;
  TTextParams params;
  // Without an opener, the text is built from an installed font.
  TPoint size = MeasureTextImage(key, nullptr, text, params);
  ASSERT_TRUE(text);
  // One glyph for each character of "Hello".
  EXPECT_EQ(text->GetGlyphCount(0), 5);
  EXPECT_GT(size.X, size.Y);
  TRef<TTextBitmapStore> store = New<TTextBitmapStore>(key, size, DefaultLoadParams, text.get(), params);
  // The rendered level has exactly the measured height.
  EXPECT_EQ(Level(store.get(), 0)->Height, size.Y);
}

TEST_F(kvTextImageTest, IdentityColourCubes) {
  // At 32 wide and 1024 high the bitmap holds 32 slices of 32 rows, so row slice × 32 + r and
  // column c address one cube entry.
  TRef<TDirectBitmap> cube24 = New<TDirectBitmap>(32, 1024, PixelFormatR8G8B8);
  FillIdentityLut24(cube24.get());
  // Index 31 maps to 255 and index 0 to 0 in its channel.
  EXPECT_EQ(cube24->Rows24(31 * 32 + 0)[16], (TFColor{255, 0, 132}));
  EXPECT_EQ(cube24->Rows24(1 * 32 + 2)[3], (TFColor{8, 16, 24}));

  TRef<TDirectBitmap> memory = New<TDirectBitmap>(32, 1024, PixelFormatA8R8G8B8);
  // Wraps the same memory, so what FillIdentityLut32 writes is read back through memory.
  TRef<TSysDirectWrapper> cube32 = New<TSysDirectWrapper>(memory.get(), false);
  FillIdentityLut32(cube32.get());
  EXPECT_EQ(memory->Rows32(31 * 32 + 0)[16], (TFColorA{255, 0, 132, 255}));
  // The last entry, 31 in all three indexes, is white with full alpha.
  EXPECT_EQ(memory->Rows32(1023)[31], (TFColorA{255, 255, 255, 255}));
}

}  // namespace
