#include "platform/win/kvIcoFile.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/imaging/PictureTestFiles.h"

namespace {

// One directory entry and the image bytes it points at.
struct TEntrySpec {
  uint8_t WidthByte = 0;
  uint8_t HeightByte = 0;
  uint16_t BitCount = 32;
  TBytes Image;
};

void PutWord(TBytes& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void PutDWord(TBytes& out, uint32_t v) {
  PutWord(out, uint16_t(v));
  PutWord(out, uint16_t(v >> 16));
}

// A 32-bit colour-plus-mask image of side × side pixels, every pixel argb.
TBytes IconBitmap(int32_t side, uint32_t argb = 0xFF336699) {
  TBytes out;
  PutDWord(out, 40);
  PutDWord(out, uint32_t(side));
  PutDWord(out, uint32_t(side * 2));
  PutWord(out, 1);
  PutWord(out, 32);
  for (int i = 0; i < 6; ++i) PutDWord(out, 0);
  for (int32_t i = 0; i < side * side; ++i) PutDWord(out, argb);
  out.resize(out.size() + size_t((side + 31) / 32 * 4 * side), 0);
  return out;
}

TBytes IcoFile(const std::vector<TEntrySpec>& entries, uint16_t type = 1) {
  TBytes out;
  PutWord(out, 0);
  PutWord(out, type);
  PutWord(out, uint16_t(entries.size()));
  uint32_t offset = uint32_t(6 + 16 * entries.size());
  for (const TEntrySpec& e : entries) {
    out.push_back(e.WidthByte);
    out.push_back(e.HeightByte);
    out.push_back(0);
    out.push_back(0);
    PutWord(out, 1);
    PutWord(out, e.BitCount);
    PutDWord(out, uint32_t(e.Image.size()));
    PutDWord(out, offset);
    offset += uint32_t(e.Image.size());
  }
  for (const TEntrySpec& e : entries) out.insert(out.end(), e.Image.begin(), e.Image.end());
  return out;
}

TEntrySpec Square(int32_t side, uint16_t bitCount = 32) {
  return {uint8_t(side), uint8_t(side), bitCount, IconBitmap(side)};
}

TRef<TIcoFile> Open(const TBytes& bytes) {
  TRef<TMemoryStream> stream = MemoryStreamOf(bytes);
  return New<TIcoFile>(stream.get(), true, u"test.ico");
}

int32_t WidthOf(const TRef<TImage>& image) { return image ? image->GetBitmap()->Width : -1; }

TEST(kvIcoFile, BestEntryIsTheSmallestLargeEnoughElseTheLargestSmaller) {
  TBytes bytes = IcoFile({Square(16), Square(32), Square(48)});
  TRef<TIcoFile> file = Open(bytes);
  ASSERT_EQ(file->Count, 3);
  EXPECT_FALSE(file->IsCursor);
  struct {
    int32_t Asked;
    int32_t Loaded;
  } cases[] = {{24, 32}, {64, 48}, {32, 32}, {16, 16}, {8, 16}};
  for (const auto& c : cases) EXPECT_EQ(WidthOf(file->LoadBestImage(c.Asked, c.Asked, false)), c.Loaded) << c.Asked;
}

TEST(kvIcoFile, WidthByteZeroRanksAs255AndReduceHalvesA256PixelImage) {
  TEntrySpec big = {0, 0, 32, IconBitmap(256)};
  TRef<TIcoFile> file = Open(IcoFile({Square(48), big}));
  // 255 is at least 64, and narrower than nothing else that large.
  EXPECT_EQ(WidthOf(file->LoadBestImage(64, 64, false)), 256);
  EXPECT_EQ(WidthOf(file->LoadBestImage(32, 32, false)), 48);
  TRef<TIcoFile> only = Open(IcoFile({big}));
  TRef<TImage> reduced = only->LoadBestImage(32, 32, true);
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced->GetBitmap()->Width, 32);
  EXPECT_EQ(reduced->GetBitmap()->Height, 32);
  // An image below twice the size is kept as it is.
  EXPECT_EQ(WidthOf(only->LoadBestImage(200, 200, true)), 256);
}

TEST(kvIcoFile, PngEntriesAreFoundByTheirSignature) {
  TPngSpec spec;
  spec.Width = 20;
  spec.Height = 20;
  TEntrySpec png = {20, 20, 1, EncodePng(spec)};  // the bit count says nothing
  TRef<TIcoFile> file = Open(IcoFile({png}));
  TRef<TImage> image = file->LoadEntry(0);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetBitmap()->Width, 20);
}

TEST(kvIcoFile, HeadersThatAreNoIconsGiveCountZero) {
  TBytes good = IcoFile({Square(16)});
  TBytes reserved = good;
  reserved[0] = 1;
  TBytes type3 = good;
  type3[2] = 3;
  TBytes cursor = good;
  cursor[2] = 2;
  EXPECT_EQ(Open(reserved)->Count, 0);
  EXPECT_EQ(Open(type3)->Count, 0);
  EXPECT_FALSE(Open(reserved)->LoadBestImage(16, 16, false));
  TRef<TIcoFile> cur = Open(cursor);
  EXPECT_TRUE(cur->IsCursor);
  EXPECT_EQ(WidthOf(cur->LoadBestImage(16, 16, false)), 16);
  TBytes empty = {0, 0, 1, 0, 0, 0};
  EXPECT_EQ(Open(empty)->Count, 0);
}

TEST(kvIcoFile, DamagedFilesGiveNoIcon) {
  // A directory cut short is a read error.
  TBytes cut = IcoFile({Square(16)});
  cut.resize(12);
  EXPECT_THROW(Open(cut), EStreamReadError);
  // Offsets outside the data, images cut short, indexes outside the directory.
  TBytes farOffset = IcoFile({Square(16)});
  farOffset[18] = 0xFF;
  farOffset[21] = 0x7F;
  TBytes shortImage = IcoFile({Square(16)});
  shortImage.resize(6 + 16 + 30);
  for (const TBytes& bytes : {farOffset, shortImage}) {
    TRef<TIcoFile> file = Open(bytes);
    EXPECT_EQ(file->Count, 1);
    EXPECT_FALSE(file->LoadBestImage(16, 16, false));
  }
  TRef<TIcoFile> file = Open(IcoFile({Square(16)}));
  EXPECT_FALSE(file->LoadEntry(-1));
  EXPECT_FALSE(file->LoadEntry(1));
}

TEST(kvIcoFile, ImageOffsetsCountFromTheHeaderPosition) {
  TBytes bytes = {'x', 'y', 'z'};
  TBytes ico = IcoFile({Square(16)});
  bytes.insert(bytes.end(), ico.begin(), ico.end());
  TRef<TMemoryStream> stream = MemoryStreamOf(bytes);
  stream->SetPosition(3);
  TRef<TIcoFile> file = New<TIcoFile>(stream.get(), false, u"inner");
  EXPECT_EQ(file->BasePos, 3);
  EXPECT_EQ(WidthOf(file->LoadEntry(0)), 16);
}

}  // namespace
