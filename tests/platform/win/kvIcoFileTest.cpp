/*
 * Checks the icon file reader against icon and cursor files built in memory by IconTestFiles, then
 * checks the PE resource table reader and the rebuilding of icon files from icon groups. The icon
 * tests open a stream, ask for the best entry at a size or for one entry by index, and compare the
 * width of the bitmap they get, with -1 for no image. The PE tests load a TPEResourceList from a
 * whole file, then look items up by order or by type and name. A group item and its source stream
 * are passed to WriteIconFileFromGroup, and its output is read back as an icon file.
 */
#include "platform/win/kvIcoFile.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/imaging/PictureTestFiles.h"
#include "tests/platform/win/IconTestFiles.h"

namespace {

using namespace IconTestFiles;

TRef<TIcoFile> Open(const TBytes& bytes) {
  TRef<TMemoryStream> stream = MemoryStreamOf(bytes);
  return New<TIcoFile>(stream.get(), true, u"test.ico");
}

// Mapping a missing image to -1 lets each case compare one number.
int32_t WidthOf(const TRef<TImage>& image) { return image ? image->GetBitmap()->Width : -1; }

// The chosen entry is the smallest one at least as large as asked, else the largest smaller one.
// 24 loads 32 (16 is too small), 64 loads 48 (nothing reaches it), 32 and 16 match exactly, and 8
// takes 16.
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
  // Width and height bytes of zero ahead of a real 256 pixel bitmap.
  TEntrySpec big = {0, 0, 32, IconBitmap(256)};
  TRef<TIcoFile> file = Open(IcoFile({Square(48), big}));
  // 255 is at least 64, and narrower than nothing else that large.
  EXPECT_EQ(WidthOf(file->LoadBestImage(64, 64, false)), 256);
  // 48 is at least 32 and ranks below 255, so it wins over the big entry.
  EXPECT_EQ(WidthOf(file->LoadBestImage(32, 32, false)), 48);
  TRef<TIcoFile> only = Open(IcoFile({big}));
  // With reduce set, the 256 pixel image comes back as 32 by 32.
  TRef<TImage> reduced = only->LoadBestImage(32, 32, true);
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced->GetBitmap()->Width, 32);
  EXPECT_EQ(reduced->GetBitmap()->Height, 32);
  // An image below twice the size is kept as it is.
  EXPECT_EQ(WidthOf(only->LoadBestImage(200, 200, true)), 256);
}

// Only a PNG signature in the data can mark this entry, since its bit count of 1 would suggest a
// plain bitmap.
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

// The first header word must be zero and the second must be 1 for an icon or 2 for a cursor. The
// entry count follows at byte 4.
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
  // An empty directory yields no best image, not a failure.
  EXPECT_FALSE(Open(reserved)->LoadBestImage(16, 16, false));
  TRef<TIcoFile> cur = Open(cursor);
  EXPECT_TRUE(cur->IsCursor);
  // A cursor file lists its entries the same way an icon file does.
  EXPECT_EQ(WidthOf(cur->LoadBestImage(16, 16, false)), 16);
  // A valid header with a count of zero.
  TBytes empty = {0, 0, 1, 0, 0, 0};
  EXPECT_EQ(Open(empty)->Count, 0);
}

TEST(kvIcoFile, DamagedFilesGiveNoIcon) {
  // A directory cut short is a read error.
  TBytes cut = IcoFile({Square(16)});
  // Six header bytes and only six of the sixteen that a directory entry takes.
  cut.resize(12);
  EXPECT_THROW(Open(cut), EStreamReadError);
  // Offsets outside the data, images cut short, indexes outside the directory.
  TBytes farOffset = IcoFile({Square(16)});
  // These bytes fall in the entry's image offset field, which starts 12 bytes into the entry.
  // Setting them moves the offset far past the data.
  farOffset[18] = 0xFF;
  farOffset[21] = 0x7F;
  TBytes shortImage = IcoFile({Square(16)});
  // Header, one directory entry, and only 30 bytes of the image.
  shortImage.resize(6 + 16 + 30);
  for (const TBytes& bytes : {farOffset, shortImage}) {
    TRef<TIcoFile> file = Open(bytes);
    // The directory is still whole, so the entry is counted and only loading it fails.
    EXPECT_EQ(file->Count, 1);
    EXPECT_FALSE(file->LoadBestImage(16, 16, false));
  }
  TRef<TIcoFile> file = Open(IcoFile({Square(16)}));
  // Indexes below zero or past a one-entry directory give null rather than a read.
  EXPECT_FALSE(file->LoadEntry(-1));
  EXPECT_FALSE(file->LoadEntry(1));
}

// Three bytes come before the header, and reading starts at position 3. BasePos records that
// position, and entry offsets count from it, so entry 0 still loads.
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

namespace {

using namespace IconTestFiles;

// Turns a failed Load into null, so cases can test the pointer.
TRef<TPEResourceList> LoadList(const TBytes& bytes) {
  TRef<TMemoryStream> stream = MemoryStreamOf(bytes);
  TRef<TPEResourceList> list = New<TPEResourceList>();
  if (!list->Load(stream.get())) return nullptr;
  return list;
}

// Type, name and language joined, so one comparison checks the whole path.
std::u16string Names(const TPEResourceItem* item) {
  return item->TypeName + u"/" + item->ResName + u"/" + item->Language;
}

// Items without a language in the spec show 1033. Find returns the first match, here language 1031
// of two. DataPos is a position in the file bytes, not a section address. A name that is present
// under another type's missing id gives null.
TEST(kvIcoFilePE, ItemsCarryTheNamesOfTheirPathAndTheirDataOffset) {
  TBytes data = {1, 2, 3, 4, 5};
  TBytes bytes = PEWithResources({{u"3", u"7", data, 1031},
                                  {u"3", u"7", {9}, 1033},
                                  {u"14", u"MAINICON", {8, 8}},
                                  {u"14", u"2", {7}},
                                  {u"MYTYPE", u"X", {6}}});
  TRef<TPEResourceList> list = LoadList(bytes);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Count(), 5);
  // Named entries come before identifiers at every level.
  const char16_t* expected[] = {u"MYTYPE/X/1033", u"3/7/1031", u"3/7/1033", u"14/MAINICON/1033", u"14/2/1033"};
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(Names(list->Item(i)), expected[i]) << i;
  TPEResourceItem* first = list->Find(u"3", u"7");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Language, u"1031");
  EXPECT_EQ(first->Size, 5u);
  EXPECT_EQ(first->Owner, list.get());
  EXPECT_EQ(TBytes(bytes.begin() + first->DataPos, bytes.begin() + first->DataPos + 5), data);
  EXPECT_FALSE(list->Find(u"3", u"8"));
}

TEST(kvIcoFilePE, FilesWithoutResourcesOrNotPE) {
  TBytes noResources = PEFile({{".text", TBytes(16, 0x90), 0x1000}});
  TBytes notMZ = PEWithResources({{u"3", u"1", {1}}});
  // Breaks the MZ mark at the start.
  notMZ[0] = 'X';
  TBytes notPE = PEWithResources({{u"3", u"1", {1}}});
  // The helper places the PE signature at byte 64.
  notPE[64] = 'X';
  TBytes shortCoff = PEWithResources({{u"3", u"1", {1}}});
  shortCoff.resize(80);
  // A file without an optional header still has its resource section found.
  TBytes withoutOptional = PEFile({{".rsrc", ResourceSection({{u"3", u"1", {1}}}, 0x2000), 0x2000}}, false);
  // Each of these makes Load report false rather than throw.
  for (const TBytes& bytes : {noResources, notMZ, notPE, shortCoff}) EXPECT_FALSE(LoadList(bytes));
  ASSERT_TRUE(LoadList(withoutOptional));
  EXPECT_EQ(LoadList(withoutOptional)->Count(), 1);
  // Cut before the signature: the typed reads fail.
  TBytes cut(notMZ.begin(), notMZ.begin() + 30);
  // The MZ mark is restored so reading goes on and hits the end of the 30 bytes.
  cut[0] = 'M';
  EXPECT_THROW(LoadList(cut), EStreamReadError);
}

// Two sections whose names start with .rsrc: only the second one's two resources are listed.
// DataPos of the second item still points at its byte in the whole file.
TEST(kvIcoFilePE, ASplitResourceSectionIsReadFromItsLastPart) {
  TBytes first = ResourceSection({{u"3", u"1", {1}}}, 0x2000);
  TBytes second = ResourceSection({{u"3", u"2", {2}}, {u"3", u"3", {3}}}, 0x3000);
  TBytes bytes = PEFile({{".rsrc$01", first, 0x2000}, {".rsrc$02", second, 0x3000}});
  TRef<TPEResourceList> list = LoadList(bytes);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->Item(0)->ResName, u"2");
  EXPECT_EQ(bytes[size_t(list->Item(1)->DataPos)], 3);
}

TEST(kvIcoFilePE, DirectoriesThatReferBackOrGoTooDeepAreNotFollowed) {
  TBytes section = ResourceSection({{u"3", u"1", {1}}}, 0x2000);
  // The root's only entry leads to the type directory at 24; its entry
  // (at 40) leads to the name directory at 48, whose entry (at 64) leads to
  // the data entry. Point the name directory's entry back at the root.
  TBytes loop = section;
  // A set high bit marks a subdirectory, and offset zero is the root.
  SetDWord(loop, 68, 0x80000000u);
  // And a language entry that claims a fourth level.
  TBytes deep = section;
  // Offset 24 is the type directory, reached again at the language level.
  SetDWord(deep, 68, 0x80000000u | 24);
  TBytes selfType = section;
  // The type directory's own entry points back at itself.
  SetDWord(selfType, 44, 0x80000000u | 24);
  for (const TBytes& raw : {loop, deep, selfType}) {
    TRef<TPEResourceList> list = LoadList(PEFile({{".rsrc", raw, 0x2000}}));
    ASSERT_TRUE(list);
    // Such links are skipped: Load still succeeds, with no items.
    EXPECT_EQ(list->Count(), 0);
  }
}

TEST(kvIcoFilePE, DamagedNamesAndEntriesAddNothingOrTheirNumber) {
  TBytes section = ResourceSection({{u"3", u"NAME", {1}}}, 0x2000);
  // The name's string lies outside the section.
  TBytes badName = section;
  // A name entry with the high bit set and a string offset outside the section.
  SetDWord(badName, 40, 0x80FFFFF0u);
  TRef<TPEResourceList> list = LoadList(PEFile({{".rsrc", badName, 0x2000}}));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Count(), 1);
  // The unreadable name falls back to the entry's raw value as a signed number: 0x80FFFFF0 is
  // 2164260848, minus 2^32 gives -2130706448.
  EXPECT_EQ(list->Item(0)->ResName, u"-2130706448");
  // A directory claiming more entries than the data holds.
  TBytes manyEntries = section;
  // The directory's identifier count lies at bytes 14 and 15. 0xFFFF is far more entries than the
  // section holds, yet Load still succeeds.
  manyEntries[14] = 0xFF;
  manyEntries[15] = 0xFF;
  EXPECT_TRUE(LoadList(PEFile({{".rsrc", manyEntries, 0x2000}})));
}

// Group 1 names icons 5 and 6, which both exist. Group 2 names 5 and the missing 9. The stream is
// left at 17 to check that WriteIconFileFromGroup restores its position after success and after
// each failure.
TEST(kvIcoFilePE, GroupsBecomeIcoFiles) {
  TEntrySpec small = Square(16, 32, 0xFF112233);
  TEntrySpec large = Square(32, 32, 0xFF445566);
  std::vector<TResSpec> resources = {{u"3", u"5", small.Image},
                                     {u"3", u"6", large.Image},
                                     {u"14", u"1", IconGroup({small, large}, {5, 6})},
                                     {u"14", u"2", IconGroup({small, large}, {5, 9})}};
  TRef<TMemoryStream> pe = MemoryStreamOf(PEWithResources(resources));
  TRef<TPEResourceList> list = New<TPEResourceList>();
  ASSERT_TRUE(list->Load(pe.get()));
  pe->SetPosition(17);
  TRef<TMemoryStream> ico = New<TMemoryStream>();
  ASSERT_TRUE(WriteIconFileFromGroup(pe.get(), ico.get(), list->Find(u"14", u"1")));
  EXPECT_EQ(pe->GetPosition(), 17);
  ico->SetPosition(0);
  TRef<TIcoFile> file = New<TIcoFile>(ico.get(), false, u"group");
  ASSERT_EQ(file->Count, 2);
  EXPECT_EQ(WidthOf(file->LoadBestImage(32, 32, false)), 32);
  EXPECT_EQ(WidthOf(file->LoadBestImage(16, 16, false)), 16);
  // A group naming a missing icon, an icon item, a missing stream: nothing.
  TRef<TMemoryStream> other = New<TMemoryStream>();
  EXPECT_FALSE(WriteIconFileFromGroup(pe.get(), other.get(), list->Find(u"14", u"2")));
  // An icon item is not a group and yields nothing.
  EXPECT_FALSE(WriteIconFileFromGroup(pe.get(), other.get(), list->Find(u"3", u"5")));
  EXPECT_FALSE(WriteIconFileFromGroup(nullptr, other.get(), list->Find(u"14", u"1")));
  EXPECT_EQ(pe->GetPosition(), 17);
}

TEST(kvIcoFilePE, GroupsWhoseCountsOrOffsetsLeadOutsideTheDataGiveNothing) {
  TEntrySpec icon = Square(16);
  struct TCase {
    const char* Name;
    std::vector<TResSpec> Resources;
  } cases[] = {
      {"count above the group's size",
       {{u"3", u"1", icon.Image},
        {u"14", u"1",
         [&] {
           TBytes group = IconGroup({icon}, {1});
           // The group's entry count lies at byte 4. 200 entries cannot fit in a one-entry group.
           group[4] = 200;
           return group;
         }()}}},
      {"group shorter than its header", {{u"3", u"1", icon.Image}, {u"14", u"1", {0, 0, 1}}}},
      {"one icon named many times",
       {{u"3", u"1", icon.Image},
        {u"14", u"1", IconGroup(std::vector<TEntrySpec>(40, icon), std::vector<uint16_t>(40, 1))}}},
  };
  for (const TCase& c : cases) {
    TRef<TMemoryStream> pe = MemoryStreamOf(PEWithResources(c.Resources));
    TRef<TPEResourceList> list = New<TPEResourceList>();
    ASSERT_TRUE(list->Load(pe.get())) << c.Name;
    TRef<TMemoryStream> ico = New<TMemoryStream>();
    EXPECT_FALSE(WriteIconFileFromGroup(pe.get(), ico.get(), list->Find(u"14", u"1"))) << c.Name;
  }
  // An icon whose data lies past the end of the file.
  TBytes bytes = PEWithResources({{u"3", u"1", icon.Image}, {u"14", u"1", IconGroup({icon}, {1})}});
  TRef<TMemoryStream> pe = MemoryStreamOf(bytes);
  TRef<TPEResourceList> list = New<TPEResourceList>();
  ASSERT_TRUE(list->Load(pe.get()));
  // Enlarging the stored size makes the icon's data run past the end of the stream.
  list->Find(u"3", u"1")->Size = 1u << 30;
  TRef<TMemoryStream> ico = New<TMemoryStream>();
  EXPECT_FALSE(WriteIconFileFromGroup(pe.get(), ico.get(), list->Find(u"14", u"1")));
}

}  // namespace
