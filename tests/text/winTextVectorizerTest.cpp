/*
 * Tests the outline side of text vectorizing. It covers parsing font keys back into a name and a
 * style, turning GetGlyphOutlineW polygon data into path items, fitting an outline into its
 * glyph's ABC box, and producing real outlines and decoration metrics for installed faces.
 * TOutlineData writes the outline format byte by byte, so the parser can be fed exact or
 * deliberately damaged data. The later tests go through VectorizerFactory: CreateTextElement lays
 * out text, GetGlyphInfo names a glyph, and GetGlyphOutline turns it into a path.
 */
#include "text/winTextVectorizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/AssertionText.h"
#include "text/winTextElement.h"

namespace {

// Outline data as GetGlyphOutlineW writes it, built record by record.
class TOutlineData {
 public:
  // Closes any open polygon, then writes a size placeholder of 0, the polygon type and the start
  // point, 16 bytes in all; End patches the size once the curves are written.
  void Polygon(double x, double y, uint32_t type = TT_POLYGON_TYPE) {
    End();
    Start = Bytes.size();
    Word(0);
    Word(type);
    Point(x, y);
  }
  // A curve record is a 16-bit type, a 16-bit point count and 8 bytes per point, so a line with
  // two points takes 4 + 16 = 20 bytes.
  void Curve(uint16_t type, std::initializer_list<std::pair<double, double>> points) {
    Half(type);
    Half(uint16_t(points.size()));
    for (auto [x, y] : points) Point(x, y);
  }
  // Must be called after the last record, or the last polygon keeps size 0.
  std::vector<uint8_t> Finish() {
    End();
    return Bytes;
  }
  // Overwrites a 32-bit word (for damaged data).
  void Poke(size_t offset, uint32_t value) { std::memcpy(&Bytes[offset], &value, 4); }
  std::vector<uint8_t> Bytes;

 private:
  void End() {
    // The size counts from the polygon's header to the current end, header included; SIZE_MAX
    // means no polygon is open.
    if (Start != SIZE_MAX) Poke(Start, uint32_t(Bytes.size() - Start));
    Start = SIZE_MAX;
  }
  void Word(uint32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    Bytes.insert(Bytes.end(), b, b + 4);
  }
  void Half(uint16_t v) {
    Bytes.push_back(uint8_t(v));
    Bytes.push_back(uint8_t(v >> 8));
  }
  void Point(double x, double y) {
    // Coordinates are 16.16 fixed point: 5.5 becomes 360448, and negative values pass through
    // int32 as two's-complement words.
    Word(uint32_t(int32_t(x * 65536)));
    Word(uint32_t(int32_t(y * 65536)));
  }
  size_t Start = SIZE_MAX;
};

std::vector<TPathItem> VectorItems(const TPath& path) {
  // Only the first Count items are in use.
  return std::vector<TPathItem>(path.Items.begin(), path.Items.begin() + path.Count);
}

TPath ParsePath(const std::vector<uint8_t>& data) {
  TPath path;
  // This point must be gone afterwards, which shows that ParseGlyphOutline empties the path before
  // filling it.
  PathAddPoint(path, 99, 99, pkLine);  // emptied first
  ParseGlyphOutline(data.data(), uint32_t(data.size()), path);
  return path;
}

// At 96 DPI, 72 points is a 96-pixel em, large enough for the outline checks.
TFontParams Font(const UnicodeString& name, float size = 72, uint8_t style = 0) {
  TFontParams font;
  MakeFontParams(font, name, size, style, TFColor(), MakeFColor(255, 255, 255), true);
  return font;
}

TEST(winTextVectorizer, ParsesFontKeys) {
  struct Case {
    const char16_t* Key;
    const char16_t* Name;
    uint8_t Style;
  } cases[] = {
      {u"Arial:Bold,Italic", u"Arial", 3},
      {u"Arial: Underline", u"Arial", 4},
      {u"Times New Roman:\tStrikeOut,Bold", u"Times New Roman", 9},
      {u"Arial:", u"Arial", 0},
      {u"Arial", u"Arial", 0},
      {u"Arial:bold,Heavy", u"Arial", 0},
      {u"Arial:x,y,z,w,Bold", u"Arial", 0},  // only four words count
      {u"Arial:Italic:rest", u"Arial", 2},
  };
  // From the cases, Bold is 1, Italic 2, Underline 4 and StrikeOut 8, so Bold with Italic is 3 and
  // StrikeOut with Bold is 9. Blanks after the colon are skipped, a lowercase or unknown word
  // gives 0, a fifth word gives 0, and a second colon ends the list.
  for (const Case& c : cases) {
    UnicodeString name;
    // Seeded with 99, so a key without style words must still write 0.
    uint8_t style = 99;
    ParseFontKey(c.Key, name, style);
    EXPECT_EQ(name, c.Name) << UnicodeToStdUtf8(c.Key);
    EXPECT_EQ(style, c.Style) << UnicodeToStdUtf8(c.Key);
  }
}

TEST(winTextVectorizer, ParsesOutlineRecords) {
  TOutlineData data;
  // One polygon with line, quadratic, cubic, unknown and short records, then a second polygon, all
  // parsed in one call.
  data.Polygon(1, 2);
  data.Curve(TT_PRIM_LINE, {{3, 4}, {5.5, -6.25}});
  data.Curve(TT_PRIM_QSPLINE, {{0, 0}, {10, 0}, {10, 10}});
  data.Curve(TT_PRIM_CSPLINE, {{1, 1}, {2, 2}, {3, 3}, {9, 9}});  // the fourth point is no group
  data.Curve(7, {{50, 50}});                                       // unknown: skipped
  data.Curve(TT_PRIM_QSPLINE, {{70, 70}});                         // one point: nothing
  data.Polygon(-1.5, 0);
  data.Curve(TT_PRIM_LINE, {{0, 1}});
  TPath path = ParsePath(data.Finish());
  // Each polygon's start becomes a pkMove. The quadratic's points (0,0), (10,0), (10,10) come out
  // as four items with (5,0) added, and the cubic keeps only its first complete group of three.
  std::vector<TPathItem> expected = {
      {1, 2, pkMove},       {3, 4, pkLine},       {5.5f, -6.25f, pkLine},
      // P0 (2), midpoint (P0, P1) (2), P1 (2), P2 (2)
      {0, 0, pkQuadratic},  {5, 0, pkQuadratic},  {10, 0, pkQuadratic}, {10, 10, pkQuadratic},
      {1, 1, pkCubic},      {2, 2, pkCubic},      {3, 3, pkCubic},
      {-1.5f, 0, pkMove},   {0, 1, pkLine},
  };
  EXPECT_EQ(VectorItems(path), expected);
}

TEST(winTextVectorizer, RefusesOtherPolygonTypes) {
  TOutlineData data;
  // Type 25 is not TT_POLYGON_TYPE, so parsing raises the assertion whose full text is compared.
  data.Polygon(0, 0, 25);
  std::vector<uint8_t> bytes = data.Finish();
  TPath path;
  EXPECT_EQ(AssertionText([&] { ParseGlyphOutline(bytes.data(), uint32_t(bytes.size()), path); }),
            "GetGlyphOutline: don't exist HeaderType (winTextVectorizer, line 208)");
}

TEST(winTextVectorizer, DamagedSizesStayInsideTheData) {
  // A polygon size of 0 would never advance.
  TOutlineData zero;
  zero.Polygon(1, 1);
  zero.Curve(TT_PRIM_LINE, {{2, 2}});
  // Overwrites the first polygon's size at offset 0; the parser must stop rather than loop on the
  // same header.
  zero.Poke(0, 0);
  EXPECT_EQ(ParsePath(zero.Bytes).Count, 0);

  // A size past the data and a point count past the polygon are cut.
  TOutlineData longer;
  longer.Polygon(1, 1);
  longer.Curve(TT_PRIM_LINE, {{2, 2}, {3, 3}});
  longer.Finish();
  // The header takes 16 bytes, the curve type sits at 16 and its point count at 18. The size
  // points far past the data and the count says 5000, yet only the two points present are read.
  longer.Poke(0, 100000);
  uint16_t count = 5000;
  std::memcpy(&longer.Bytes[18], &count, 2);
  TPath path = ParsePath(longer.Bytes);
  EXPECT_EQ(VectorItems(path), (std::vector<TPathItem>{{1, 1, pkMove}, {2, 2, pkLine}, {3, 3, pkLine}}));
}

TEST(winTextVectorizer, FitsOutlinesIntoTheABCBox) {
  auto xs = [](const TPath& path) {
    std::vector<float> v;
    for (int32_t i = 0; i < path.Count; ++i) v.push_back(path.Items[size_t(i)].X);
    return v;
  };
  TPath left;
  for (float x : {-2.0f, 3.0f, 8.0f}) PathAddPoint(left, x, 0, pkLine);
  // With A = 1 and B = 10, the ink starts at -2, so every x shifts by 3 to start at A.
  FitOutlineToABC(left, ABC{1, 10, 1});
  EXPECT_EQ(xs(left), (std::vector<float>{1, 6, 11})) << "ink starting left of A moves right";

  TPath wide;
  for (float x : {2.0f, 12.0f, 22.0f}) PathAddPoint(wide, x, 0, pkLine);
  // The ink spans 20 pixels but B is 10, so x is scaled by 0.5 about the left edge 2: 12 becomes 7
  // and 22 becomes 12.
  FitOutlineToABC(wide, ABC{2, 10, 0});
  EXPECT_EQ(xs(wide), (std::vector<float>{2, 7, 12})) << "ink past A + B is compressed, left edge kept";

  TPath inside;
  for (float x : {3.0f, 9.0f}) PathAddPoint(inside, x, 0, pkLine);
  // Ink from 3 to 9 already lies between A = 2 and A + B = 12, so it is left alone.
  FitOutlineToABC(inside, ABC{2, 10, 0});
  EXPECT_EQ(xs(inside), (std::vector<float>{3, 9}));
}

TEST(winTextVectorizer, FactoryMakesTheVectorizer) {
  // The installed factory must differ from the nil one, which itself yields no vectorizer.
  ASSERT_NE(VectorizerFactory, &NilVectorizerFactory);
  TRef<TVectorizer> vectorizer = VectorizerFactory();
  ASSERT_TRUE(vectorizer);
  EXPECT_TRUE(dynamic_cast<TWinVectorizer*>(vectorizer.get()));
  EXPECT_FALSE(NilVectorizerFactory());
}

TEST(winTextVectorizer, OutlinesOfInstalledGlyphs) {
  TRef<TVectorizer> vectorizer = VectorizerFactory();
  TFontParams font = Font(u"Arial");
  EXPECT_TRUE(vectorizer->IsOutlineFont(font));
  // H and a space: start 1 (1-based), count 2.
  TRef<TTextElement> element = vectorizer->CreateTextElement(font, u"H ", 1, 2);
  auto* laidOut = dynamic_cast<TTextElementEx*>(element.get());
  ASSERT_TRUE(laidOut);
  ASSERT_EQ(laidOut->GetGlyphCount(), 2);

  TGlyphInfo h;
  laidOut->GetGlyphInfo(0, h);
  // A regular face has no style words after the colon.
  EXPECT_EQ(h.FontKey, u"Arial:");
  TPath path;
  EXPECT_TRUE(vectorizer->GetGlyphOutline(h, path));
  ASSERT_GT(path.Count, 4);
  EXPECT_EQ(path.Items[0].Kind, pkMove);
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
  for (int32_t i = 0; i < path.Count; ++i) {
    minX = std::min(minX, path.Items[size_t(i)].X);
    maxX = std::max(maxX, path.Items[size_t(i)].X);
    minY = std::min(minY, path.Items[size_t(i)].Y);
    maxY = std::max(maxY, path.Items[size_t(i)].Y);
  }
  // 72 points at 96 DPI: a 96-pixel em; the H stands on the baseline and
  // rises about two thirds of it (y grows downwards).
  EXPECT_NEAR(maxY, 0, 0.5);
  // The H rises about 67 of the 96 pixels, so its lowest y, with up being negative, is near -67.
  EXPECT_NEAR(minY, -67, 3);
  // The ink must stay inside the ABC box, between A and A + B, allowing a little float rounding.
  EXPECT_GE(minX, float(h.A) - 0.01f);
  EXPECT_LE(maxX, float(h.A + h.B) + 0.01f);

  TGlyphInfo space;
  laidOut->GetGlyphInfo(1, space);
  // A space has no ink: the call still succeeds and empties the path it was given, even though
  // that path held the H.
  EXPECT_TRUE(vectorizer->GetGlyphOutline(space, path));
  EXPECT_EQ(path.Count, 0);
}

TEST(winTextVectorizer, DecorationMetrics) {
  TRef<TVectorizer> vectorizer = VectorizerFactory();
  TDecorationMetrics m;
  vectorizer->GetDecorationMetrics(m, Font(u"Arial"));
  // Ascent and descent together, about 107, exceed the 96-pixel em.
  EXPECT_NEAR(m.Ascent, 87, 1);
  EXPECT_NEAR(m.Descent, 20, 1);
  EXPECT_LT(m.UnderlinePosition, 0);
  EXPECT_GT(m.UnderlineSize, 0);
  EXPECT_GT(m.StrikeOutPosition, 0);
  EXPECT_GT(m.StrikeOutSize, 0);
}

TEST(winTextVectorizer, GlyphsOfSeveralThreads) {
  TRef<TVectorizer> vectorizer = VectorizerFactory();
  std::vector<std::thread> threads;
  std::vector<int32_t> counts(4);
  for (int32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int32_t i = 0; i < 20; ++i) {
        // Each thread uses its own size, 20 to 23 points, through the one shared vectorizer, and
        // writes only its own slot of counts.
        TRef<TTextElement> element = vectorizer->CreateTextElement(Font(u"Arial", 20 + t), u"Wave", 1, 4);
        auto* laidOut = dynamic_cast<TTextElementEx*>(element.get());
        TGlyphInfo info;
        laidOut->GetGlyphInfo(0, info);
        TPath path;
        vectorizer->GetGlyphOutline(info, path);
        counts[size_t(t)] = path.Count;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int32_t count : counts) EXPECT_GT(count, 0);
}

}  // namespace
