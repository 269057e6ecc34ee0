/*
 * Tests the loader of KVGF containers, which hold a magic, a count of name and value fields, and a
 * raw-deflated BMP after them. Each test builds a container with Container, puts it in a memory
 * stream after some junk bytes, and loads it through LoadBitmapStore or LoadGfxImage. The store
 * keeps the payload until the first mip level is asked for, and only then inflates and decodes it.
 * Declined containers must leave the stream where it was. Smaller levels must match those of the
 * same BMP loaded plainly.
 */
#include "imaging/SysGfxLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/kvStreamUtils.h"
#include "core/sxZlibUnpack.h"
#include "tests/imaging/BmpTestFiles.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/support/RawDeflate.h"

namespace {

using TFields = std::vector<std::pair<std::string, std::string>>;

// Layout: "KVGF", a word with the field count, then each name and each value as a length word and
// its bytes, then the payload unchanged. An empty string writes only its length word of 0.
TBytes Container(const TFields& fields, const TBytes& payload) {
  TBytes out{'K', 'V', 'G', 'F'};
  PutWord(out, uint32_t(fields.size()));
  for (const auto& [name, value] : fields) {
    for (const std::string* text : {&name, &value}) {
      PutWord(out, uint32_t(text->size()));
      out.insert(out.end(), text->begin(), text->end());
    }
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The fields a container needs: the tests below show that one missing, or a Height that is not a
// number, declines the whole container.
const TFields Required = {{"File", "C:\\pics\\pic.bmp"}, {"Width", "4"}, {"Height", "3"}, {"OriginalSize", "1234"}};

TBytes GfxPictureBytes() {
  // A bottom-up 4 x 3 BMP of 24 bits: a pixel's value is x * 40 + r * 7, where r is the stored
  // row.
  TBmpSpec spec{4, 3, 24, 0, {}, {}, PackRows(4, 3, 24, [](int32_t x, int32_t r) { return uint32_t(x * 40 + r * 7); })};
  return BmpFile(spec);
}

TEST(SysGfxLoaderTest, ContainersLoadUnderEveryKeyOfTheirLoader) {
  TBytes file = Container(Required, RawDeflate(GfxPictureBytes()));
  // Every name here, including the empty one and a GIF atlas name, gives a TGfxBitmapStore; the
  // name becomes both the store's and its colour profile's.
  for (const char16_t* name : {u"a.kvgfx", u"A.KVGFX", u"a.png", u"a.bmp", u"a.dib", u"a.gif|framesatlas", u""}) {
    TRef<TMemoryStream> stream = StreamAfterJunk(file, 0);
    TRef<TBitmapStore> store = LoadBitmapStore(stream.get(), name, false, DefaultLoadParams);
    ASSERT_TRUE(store) << UnicodeToStdUtf8(name);
    auto* gfx = dynamic_cast<TGfxBitmapStore*>(store.get());
    ASSERT_NE(gfx, nullptr) << UnicodeToStdUtf8(name);
    EXPECT_EQ(store->Info.Name, name);
    EXPECT_EQ(store->Info.Size, (TPoint{4, 3}));
    EXPECT_EQ(store->Info.PixelFormat, PixelFormatA8R8G8B8);
    ASSERT_TRUE(dynamic_cast<TDumpColorProfile*>(store->ColorProfile.get()));
    EXPECT_EQ(store->ColorProfile->Name, name);
    EXPECT_TRUE(store->ColorProfile->Data.empty());
    EXPECT_EQ(gfx->Image->File, u"C:\\pics\\pic.bmp");
    EXPECT_EQ(gfx->Image->OriginalSize, 1234);
  }
  // Other keys never reach it.
  TRef<TMemoryStream> stream = StreamAfterJunk(file, 0);
  // The same bytes under a .jpg name are never offered to this loader.
  EXPECT_EQ(LoadBitmapStore(stream.get(), u"a.jpg", false, DefaultLoadParams), nullptr);
}

TEST(SysGfxLoaderTest, ThePayloadIsInflatedOnTheFirstLevelRequest) {
  // Five junk bytes come first, so the load must start at the stream's position, not at 0.
  TRef<TMemoryStream> stream = StreamAfterJunk(Container(Required, RawDeflate(GfxPictureBytes())), 5);
  TRef<TBitmapStore> store = LoadBitmapStore(stream.get(), u"p.kvgfx", true, DefaultLoadParams);
  ASSERT_TRUE(store);
  // Dropping the stream before any level is decoded shows that the store holds its own payload.
  stream.reset();  // the payload was copied
  TGfxImage* image = static_cast<TGfxBitmapStore*>(store.get())->Image.get();
  EXPECT_TRUE(image->Payload);
  EXPECT_FALSE(image->Bitmap);

  // The first level request inflates Payload into Bitmap and then clears Payload.
  TBitmap* level0 = store->GetMipLevel(0, nullptr, nullptr);
  EXPECT_FALSE(image->Payload);
  ASSERT_EQ(level0, image->Bitmap.get());
  auto* direct = static_cast<TDirectBitmap*>(level0);
  EXPECT_EQ(direct->PixelFormat, PixelFormatR8G8B8);
  // Screen row 0 is stored row 2, so x = 3 gives 3 * 40 + 2 * 7 = 134.
  EXPECT_EQ(direct->Rows24(0)[3].B, 3 * 40 + 2 * 7);  // top row is the last stored one
  // Screen row 2 is stored row 0: x = 1 gives 40.
  EXPECT_EQ(direct->Rows24(2)[1].B, 40);

  // Level 1 of 4 x 3 rounds up to 2 x 2; converted to ARGB, a picture without alpha comes out
  // opaque.
  auto* half = static_cast<TSysBitmap*>(store->GetMipLevel(1, PixelFormatA8R8G8B8, nullptr));
  EXPECT_EQ(half->Width, 2);
  EXPECT_EQ(half->Height, 2);
  EXPECT_EQ(half->Rows32(0)[0].A, 255);
}

TEST(SysGfxLoaderTest, FieldRules) {
  TFields repeated = Required;
  // A second Width goes ahead of the original, so the first one read is 17; both values are kept
  // under the one name.
  repeated.insert(repeated.begin() + 1, {"Width", "17"});
  repeated.push_back({"", ""});
  // The value is UTF-8 and is read back as UTF-16.
  repeated.push_back({"Comment", "gr\xc3\xbc\xc3\x9f"});
  TRef<TMemoryStream> stream = StreamAfterJunk(Container(repeated, RawDeflate(GfxPictureBytes())), 0);
  TRef<TGfxImage> image = New<TGfxImage>();
  ASSERT_TRUE(image->Load(stream.get(), u"n", true));
  EXPECT_EQ(image->Width, 17);  // the first value counts
  EXPECT_EQ(image->Fields->FindOrAdd(u"Width")->Count(), 2);
  UnicodeString text;
  EXPECT_TRUE(image->GetFieldText(u"", text));
  EXPECT_EQ(text, u"");
  EXPECT_TRUE(image->GetFieldText(u"Comment", text));
  EXPECT_EQ(text, u"gr\u00fc\u00df");
  EXPECT_FALSE(image->GetFieldText(u"comment", text));  // names compare exactly
  EXPECT_FALSE(image->Payload);                           // header only
}

TEST(SysGfxLoaderTest, UnusableContainersAreDeclinedUntouched) {
  auto without = [](const std::string& name) {
    TFields fields;
    for (const auto& field : Required)
      if (field.first != name) fields.push_back(field);
    return fields;
  };
  TFields notANumber = Required;
  notANumber[2].second = "3px";
  // A container with no payload whose count is raised to five; the single 0 byte that follows
  // starts a fifth length word that the end cuts off.
  TBytes cutLength = Container(Required, {});
  cutLength[4] = 5;  // a fifth field whose length is cut off by the end
  cutLength.push_back(0);
  struct Case {
    std::string Name;
    TBytes File;
  } cases[] = {
      {"no fields", Container({}, RawDeflate(GfxPictureBytes()))},
      {"no File", Container(without("File"), {})},
      {"no Width", Container(without("Width"), {})},
      {"no OriginalSize", Container(without("OriginalSize"), {})},
      {"Height not a number", Container(notANumber, {})},
      {"field length cut off", cutLength},
      {"wrong magic", TBytes{'K', 'V', 'G', 'X', 0, 0}},
      {"three bytes", TBytes{'K', 'V', 'G'}},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    // Six junk bytes first: each declined case must leave the position at 6, not where reading
    // stopped.
    TRef<TMemoryStream> stream = StreamAfterJunk(c.File, 6);
    EXPECT_EQ(LoadGfxImage(stream.get(), u"x.kvgfx", false, DefaultLoadParams), nullptr) << c.Name;
    EXPECT_EQ(stream->GetPosition(), 6) << c.Name;
  }
  // A stream that ends inside the field count is a read error.
  TRef<TMemoryStream> stream = StreamAfterJunk(TBytes{'K', 'V', 'G', 'F', 1}, 0);
  // Unlike "three bytes", which is declined, a magic followed by a partial count word throws
  // instead.
  EXPECT_THROW(LoadGfxImage(stream.get(), u"x.kvgfx", false, DefaultLoadParams), EStreamReadError);
}

// A payload without a BMP's headers holds no picture whose size could be
// known: it is declined at load (the load-error placeholder), never made a
// store of the size the fields claim.
TEST(SysGfxLoaderTest, PayloadsWithoutAPictureAreDeclinedAtLoad) {
  TFields huge = Required;
  huge[2].second = "60000";
  huge[3].second = "60000";
  struct Case {
    std::string Name;
    TBytes File;
  } cases[] = {
      {"empty payload", Container(Required, {})},
      {"no BMP inside", Container(Required, RawDeflate(TBytes(100, 'x')))},
      {"corrupt deflate data", Container(Required, TBytes{0xFF, 0xFF, 0xFF, 0x00, 0x13})},
      {"no BMP inside, fields claiming 60000 x 60000", Container(huge, RawDeflate(TBytes(100, 'x')))},
  };
  for (const Case& c : cases) {
    TRef<TMemoryStream> stream = StreamAfterJunk(c.File, 3);
    // The decline happens at load, and the position goes back to the 3 junk bytes.
    EXPECT_EQ(LoadGfxImage(stream.get(), u"x.kvgfx", false, DefaultLoadParams), nullptr) << c.Name;
    EXPECT_EQ(stream->GetPosition(), 3) << c.Name;
  }
}

// The decode names the fault; the store shows the placeholder of
// undecodable pictures for it (DamagedPictureTest) at the picture's size.
TEST(SysGfxLoaderTest, PayloadsCutShortFailAtTheirDecode) {
  TBmpSpec spec{64, 48, 24, 0, {}, {}, PackRows(64, 48, 24, [](int32_t x, int32_t r) { return uint32_t(x + r); })};
  TBytes bmp = BmpFile(spec);
  // Cutting the BMP in half keeps its headers, so the size is known, but loses pixel rows.
  bmp.resize(bmp.size() / 2);
  // The fields claim 4 x 3, yet the store's size comes from the BMP header, 64 x 48.
  TFields claim = Required;  // 4 x 3: the BMP's own size counts
  TRef<TMemoryStream> stream = StreamAfterJunk(Container(claim, RawDeflate(bmp)), 0);
  TRef<TBitmapStore> store = LoadGfxImage(stream.get(), u"x.kvgfx", false, DefaultLoadParams);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Info.Size, (TPoint{64, 48}));
  TMipLevelResult result;
  // DecodeLevel itself throws; GetMipLevel below catches that and gives a bitmap at the picture's
  // full size.
  EXPECT_ANY_THROW(static_cast<TGfxBitmapStore*>(store.get())->DecodeLevel(result, 0));
  TBitmap* level = nullptr;
  EXPECT_NO_THROW(level = store->GetMipLevel(0, nullptr, nullptr));
  ASSERT_TRUE(level);
  EXPECT_EQ((TPoint{level->Width, level->Height}), store->Info.Size);
}

// A picture drawn small reads its level from the inflated payload as it
// comes, whatever the BMP's depth and row order: the level is the one the
// same BMP gives from a file that can seek.
TEST(SysGfxLoaderTest, SmallerLevelsAreReadFromThePayloadOfAnyDepthAndRowOrder) {
  // Red v, green 2v, blue 3v.
  auto value = [](int32_t x, int32_t r) { return uint32_t(x + r) / 2; };
  // A negative Height makes a top-down BMP. Alpha is only set on stored rows 40 and below, and
  // only for 32 bits. In a bottom-up file those rows are the top of the picture, so its top-left
  // alpha is 128; in a top-down file they are the bottom, so the top left keeps 0. A picture whose
  // alpha is all 0 reads as opaque, 255.
  struct TCase {
    const char* Name;
    uint16_t Bits;
    int32_t Height;
    uint32_t Alpha;  // of every pixel of row 40 and below (stored order); the rest 0
    uint8_t ExpectedAlpha;  // of the level's top-left pixel
  } cases[] = {
      {"32-bit, alpha all 0", 32, 48, 0, 255},
      {"32-bit top-down, alpha all 0", 32, -48, 0, 255},
      {"32-bit with alpha in its last rows (the top ones)", 32, 48, 0x80, 128},
      {"32-bit top-down with alpha in its last rows", 32, -48, 0x80, 0},
      {"24-bit", 24, 48, 0, 255},
      {"24-bit top-down", 24, -48, 0, 255},
  };
  for (const TCase& c : cases) {
    // A top-down BMP still packs |Height| rows.
    const int32_t rows = c.Height < 0 ? -c.Height : c.Height;
    TBmpSpec spec{64, c.Height, c.Bits, 0, {}, {}, PackRows(64, rows, c.Bits, [&](int32_t x, int32_t r) {
                    // Multiplying by 0x010203 spreads v over the three colour bytes; the alpha
                    // byte is ORed into the top byte.
                    return value(x, r) * 0x010203u | (c.Bits == 32 && r >= 40 ? c.Alpha << 24 : 0u);
                  })};
    const TBytes bmp = BmpFile(spec);
    TRef<TMemoryStream> plain = StreamAfterJunk(bmp, 0);
    TRef<TBitmapStore> file = LoadBitmapStore(plain.get(), u"p.bmp", false, DefaultLoadParams);
    TRef<TMemoryStream> packed = StreamAfterJunk(Container(Required, RawDeflate(bmp)), 0);
    TRef<TBitmapStore> store = LoadBitmapStore(packed.get(), u"p.kvgfx", false, DefaultLoadParams);
    ASSERT_TRUE(file && store) << c.Name;
    // The same BMP loaded plainly gives the expected level 2, 64 x 48 quartered to 16 x 12.
    auto* expected = static_cast<TSysBitmap*>(file->GetMipLevel(2, PixelFormatA8R8G8B8, &TSysBitmap::Class));
    auto* level = static_cast<TSysBitmap*>(store->GetMipLevel(2, PixelFormatA8R8G8B8, &TSysBitmap::Class));
    ASSERT_EQ((TPoint{level->Width, level->Height}), (TPoint{16, 12})) << c.Name;
    // Its top-left pixel: the level halved in memory from the whole picture.
    TRef<TSysBitmap> halved =
        HalvedInMemory(file->GetMipLevel(0, nullptr, nullptr), 2, c.ExpectedAlpha != 255);
    EXPECT_EQ(level->Rows32(0)[0].A, c.ExpectedAlpha) << c.Name;
    ExpectSameLevel(level, halved.get(), c.Name);
    for (int32_t y = 0; y < level->Height; ++y)
      for (int32_t x = 0; x < level->Width; ++x)
        ASSERT_EQ(level->Rows32(y)[x], expected->Rows32(y)[x]) << c.Name << " at " << x << ", " << y;
  }
}

TEST(SysGfxLoaderTest, ReadingFromAWindowReportsProgressWhileInflating) {
  // A picture large enough to take several chunks.
  TBmpSpec spec{300, 200, 24, 0, {}, {}, PackRows(300, 200, 24, [](int32_t x, int32_t r) {
                  // A scrambled pattern that deflate cannot shrink much, so the payload spans many
                  // chunks of the window.
                  return uint32_t((x * 2654435761u) ^ (r * 40503u));
                })};
  TBytes file = Container(Required, RawDeflate(BmpFile(spec)));
  TRef<TMemoryStream> memory = StreamAfterJunk(file, 0);
  TRef<TPartialStream> window = New<TPartialStream>(memory.get(), 0, memory->GetSize(), false);
  int32_t calls = 0;
  // The callback is registered with a step of 1024 and counts its calls as the window is read.
  window->SetProgressCallback([&](TPartialStream*) { ++calls; }, 1024);
  TRef<TBitmapStore> store = LoadBitmapStore(window.get(), u"x.kvgfx", false, DefaultLoadParams);
  ASSERT_TRUE(store);
  // Counting from here measures only the reads of the first level's decode, which must call back
  // more than ten times.
  int32_t afterLoad = calls;
  TBitmap* bitmap = store->GetMipLevel(0, nullptr, nullptr);
  EXPECT_EQ(bitmap->Width, 300);
  EXPECT_GT(calls, afterLoad + 10);
}

}  // namespace
