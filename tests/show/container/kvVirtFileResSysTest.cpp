/*
 * Tests how store names resolve against a chain of root folders. SetStoreRoots builds the chain
 * from "|"-separated fields with one primary, and ResolveStoreName then searches the roots in
 * order, follows .qivlnk link files through their item1 line, and falls back to the primary store
 * for names found nowhere. Also covered: %...% prefixes in store names, existence checks,
 * TFileLinker's item lists, and a check that resolving writes no files.
 */
#include "show/container/kvVirtFileResSys.h"

#include <gtest/gtest.h>

#include "show/container/kvQivFileAccessor2.h"
#include "tests/show/container/ContainerTestFiles.h"
#include "tests/support/AssertionText.h"

namespace {

class kvVirtFileResSysTest : public ::testing::Test {
 protected:
  // The roots are set through free functions, so they are cleared here to keep them from carrying
  // over into the next test.
  ~kvVirtFileResSysTest() override { ClearStoreRoots(); }

  // Roots are folders below the test folder, "|"-separated as a show gives
  // them; the primary is the field at primaryIndex.
  void SetRoots(const std::string& folders, int32_t primaryIndex) {
    UnicodeString fields;
    for (char c : folders) fields += c == '|' ? UnicodeString(u"|") : Folder.Path() + char16_t(c);
    TCommaList list;
    list.SplitUnicode(fields, '|');
    SetStoreRoots(list, primaryIndex);
  }

  UnicodeString Path(const char* name) { return Folder / AsciiToUnicode(name); }
  // Replaces the test folder prefix with "<folder>\" so expected values do not depend on the
  // temporary path; other results come back unchanged.
  std::string Resolve(const UnicodeString& name) {
    UnicodeString result = ResolveStoreName(name);
    UnicodeString base = Folder.Path();
    if (result.compare(0, base.size(), base) == 0) return "<folder>\\" + Utf8(result.substr(base.size()));
    return Utf8(result);
  }

  TTempFolder Folder;
};

// Roots are searched in field order, so both.png resolves to A even when B is the primary; the
// primary only receives names found in no root.
TEST_F(kvVirtFileResSysTest, MirrorsAndThePrimaryStore) {
  WriteFile(Folder, "A\\only-a.png", "a");
  WriteFile(Folder, "B\\only-b.png", "b");
  WriteFile(Folder, "A\\both.png", "a");
  WriteFile(Folder, "B\\both.png", "b");
  struct TCase {
    int32_t Primary;
    const char* Name;
    const char* Resolved;
  };
  // Roots A then B; the primary index picks the store that gets the names
  // found nowhere.
  const TCase cases[] = {
      {1, "only-b.png", "<folder>\\B\\only-b.png"}, {1, "only-a.png", "<folder>\\A\\only-a.png"},
      {1, "nowhere.png", "<folder>\\B\\nowhere.png"}, {1, "both.png", "<folder>\\A\\both.png"},
      {0, "only-b.png", "<folder>\\B\\only-b.png"}, {0, "nowhere.png", "<folder>\\A\\nowhere.png"},
      {0, "both.png", "<folder>\\A\\both.png"},
  };
  for (const TCase& c : cases) {
    SetRoots("A|B", c.Primary);
    EXPECT_EQ(Resolve(AsciiToUnicode(c.Name)), c.Resolved) << c.Name << " primary " << c.Primary;
  }
}

// An absolute name below a root resolves there even when it does not exist. IsUnderRoot ignores
// letter case and counts relative names as being under a root.
TEST_F(kvVirtFileResSysTest, AbsoluteNames) {
  WriteFile(Folder, "B\\x.png", "b");
  SetRoots("A|B", 1);
  // Below a root: looked up there; below none: unchanged.
  EXPECT_EQ(Resolve(Path("B\\x.png")), "<folder>\\B\\x.png");
  EXPECT_EQ(Resolve(Path("A\\x.png")), "<folder>\\A\\x.png");
  EXPECT_EQ(Resolve(u"D:\\elsewhere\\x.png"), "D:\\elsewhere\\x.png");
  EXPECT_TRUE(IsUnderRoot(GetStoreRoots().get(), Path("a\\X.PNG")));
  EXPECT_FALSE(IsUnderRoot(GetStoreRoots().get(), u"D:\\x"));
  EXPECT_TRUE(IsUnderRoot(GetStoreRoots().get(), u"relative\\x"));
}

// Known prefixes are matched without regard to case and are replaced by their folder, or dropped
// for %store%. An unknown prefix or an unclosed "%store" is left as it is.
TEST_F(kvVirtFileResSysTest, StoreNamesAreNormalised) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"%store%\\a\\b.png", u"\\a\\b.png"},
      {u"%STYLES%x.ini", u"Slide Styles\\x.ini"},
      {u"%Effects%y%z", u"Transitions\\y"},
      {u"%pics%\\a.png", u"%pics%\\a.png"},
      {u"plain.png", u"plain.png"},
      {u"%store", u"%store"},
  };
  for (const auto& [name, normal] : cases) EXPECT_EQ(Utf8(NormalizeStoreName(name)), Utf8(normal)) << Utf8(name);
}

// With no roots the prefixes still become folder names, but the result stays relative.
TEST_F(kvVirtFileResSysTest, WithoutRootsStoreNamesStayRelative) {
  ClearStoreRoots();
  EXPECT_EQ(Utf8(ResolveVirtualPath(u"%styles%\\a.x")), "Slide Styles\\a.x");
  EXPECT_EQ(Utf8(ResolveVirtualPath(u"%effects%\\b.y")), "Transitions\\b.y");
  EXPECT_EQ(Utf8(ResolveVirtualPath(u"%Store%\\c.z")), "c.z");
}

TEST_F(kvVirtFileResSysTest, StoreRootsReachedThroughVirtualPaths) {
  WriteFile(Folder, "S\\Slide Styles\\warm.ini", "w");
  SetRoots("S", 0);
  EXPECT_EQ(Utf8(ResolveVirtualPath(u"%STYLES%\\warm.ini")), Utf8(Path("S\\Slide Styles\\warm.ini")));
  EXPECT_TRUE(VirtualFileExists(u"%styles%\\warm.ini"));
  EXPECT_FALSE(VirtualFileExists(u"%styles%\\cold.ini"));
}

// A link to a missing file still resolves to its target, while a link with no item1 resolves to
// the linked name itself.
TEST_F(kvVirtFileResSysTest, LinkFilesLeadToTheirTargets) {
  WriteFile(Folder, "S\\x.png", "x");
  WriteFile(Folder, "S\\one.png.qivlnk", "item1=x.png\r\n");
  WriteFile(Folder, "S\\c.png", "c");
  WriteFile(Folder, "S\\a.png.qivlnk", "item1=b.png\r\n");
  WriteFile(Folder, "S\\b.png.qivlnk", "item1=c.png\r\n");
  WriteFile(Folder, "S\\dead.png.qivlnk", "item1=gone.png\r\n");
  WriteFile(Folder, "S\\empty.png.qivlnk", "item2=x.png\r\n");
  SetRoots("S", 0);
  EXPECT_EQ(Resolve(u"one.png"), "<folder>\\S\\x.png");
  EXPECT_EQ(Resolve(u"a.png"), "<folder>\\S\\c.png");
  EXPECT_EQ(Resolve(u"dead.png"), "<folder>\\S\\gone.png");
  EXPECT_EQ(Resolve(u"empty.png"), "<folder>\\S\\empty.png");
}

// Links that loop end at one of the names on the loop, and the hop count stays bounded: more than
// two hops, fewer than a hundred.
TEST_F(kvVirtFileResSysTest, LinksThatComeBackEnd) {
  WriteFile(Folder, "S\\p.png.qivlnk", "item1=q.png\r\n");
  WriteFile(Folder, "S\\q.png.qivlnk", "item1=p.png\r\n");
  WriteFile(Folder, "S\\self.png.qivlnk", "item1=self.png\r\n");
  SetRoots("S", 0);
  std::string p = Resolve(u"p.png");
  EXPECT_TRUE(p == "<folder>\\S\\p.png" || p == "<folder>\\S\\q.png") << p;
  EXPECT_EQ(Resolve(u"self.png"), "<folder>\\S\\self.png");
  int32_t hops = 0;
  ResolveLinkChain(Folder / u"S\\", Path("S\\p.png"), hops);
  EXPECT_GT(hops, 2);
  EXPECT_LT(hops, 100);
}

// The file set below the folder is snapshotted first, so any created, renamed or deleted file
// shows up after the lookups.
TEST_F(kvVirtFileResSysTest, ResolvingWritesNothing) {
  WriteFile(Folder, "S\\x.png", "x");
  WriteFile(Folder, "S\\one.png.qivlnk", "item1=x.png\r\n");
  WriteFile(Folder, "S\\a.png.qivlnk", "item1=b.png\r\n");
  WriteFile(Folder, "S\\b.png.qivlnk", "item1=c.png\r\n");
  WriteFile(Folder, "S\\c.png", "c");
  WriteFile(Folder, "S\\c.png.qivlnk", "item1=a.png\r\nitem2=z.png\r\n");
  WriteFile(Folder, "S\\noitems.png.qivlnk", "other=1\r\n");
  SetRoots("M|S", 1);
  std::set<std::string> before = FilesBelow(Folder);
  for (const char16_t* name : {u"one.png", u"a.png", u"noitems.png", u"missing.png"}) ResolveStoreName(name);
  EXPECT_EQ(FilesBelow(Folder), before);
}

// Items follow the item numbers and stop at the first gap, so item5 is never read. A.PNG is
// dropped as a duplicate of a.png, which gives three items.
TEST_F(kvVirtFileResSysTest, LinkerListsTheNamesOfTheTargetsLinkFile) {
  WriteFile(Folder, "S\\a.png.qivlnk", "item1=b.png\r\n");
  WriteFile(Folder, "S\\b.png.qivlnk", "item1=c.png\r\n");
  WriteFile(Folder, "S\\c.png", "c");
  WriteFile(Folder, "S\\c.png.qivlnk", "item1=B.PNG\r\nitem2=z.png\r\nitem3=A.PNG\r\nitem5=skipped.png\r\n");
  TRef<TFileLinker> linker = New<TFileLinker>(Folder / u"S", u"a.png", true);
  EXPECT_TRUE(linker->Loaded);
  EXPECT_EQ(Utf8(linker->GetTarget()), Utf8(Path("S\\c.png")));
  // Two hops: the linked name itself is listed first, then the target's
  // names without duplicates (letter case ignored).
  ASSERT_EQ(linker->ItemCount(), 3);
  EXPECT_EQ(Utf8(linker->GetItem(0)), "a.png");
  EXPECT_EQ(Utf8(linker->GetItem(1)), "B.PNG");
  EXPECT_EQ(Utf8(linker->GetItem(2)), "z.png");

  TRef<TFileLinker> direct = New<TFileLinker>(Folder / u"S\\", Path("S\\c.png"), false);
  EXPECT_EQ(Utf8(direct->GetTarget()), Utf8(Path("S\\c.png")));
  EXPECT_EQ(direct->ItemCount(), 3);
}

// An absolute name outside the linker's root raises an assertion; its text names the check.
TEST_F(kvVirtFileResSysTest, LinkerRefusesAbsoluteNamesOutsideItsRoot) {
  EXPECT_EQ(AssertionText([&] { New<TFileLinker>(Folder / u"S", u"D:\\other\\a.png", true); }),
            " TFileLinker.Create: AFileName Error (kvVirtFileResSys, line 430)");
}

// The mirror is the first root in the chain, M. With the last argument true, the primary P is
// searched as well, so deep.png counts as existing only then, whether it is given by its name or
// by its full path.
TEST_F(kvVirtFileResSysTest, ExistenceCountsLinksWithNamesOrTargets) {
  WriteFile(Folder, "M\\linked.png.qivlnk", "item1=x.png\r\n");
  WriteFile(Folder, "M\\x.png", "x");
  WriteFile(Folder, "M\\broken.png.qivlnk", "item1=gone.png\r\n");
  WriteFile(Folder, "M\\bare.png.qivlnk", "other=1\r\n");
  WriteFile(Folder, "P\\deep.png", "d");
  SetRoots("M|P", 1);
  TRef<TVirtFileSystem> roots = GetStoreRoots();
  const TVirtFileSystem* mirror = roots.get();
  EXPECT_TRUE(ExistsInStore(mirror, u"x.png", false));
  EXPECT_TRUE(ExistsInStore(mirror, u"linked.png", false));
  // A link that leads nowhere still lists the linked name; one without
  // item1 lists nothing.
  EXPECT_TRUE(ExistsInStore(mirror, u"broken.png", false));
  EXPECT_FALSE(ExistsInStore(mirror, u"bare.png", false));
  EXPECT_FALSE(ExistsInStore(mirror, u"deep.png", false));
  EXPECT_TRUE(ExistsInStore(mirror, u"deep.png", true));
  EXPECT_TRUE(ExistsInStore(mirror, Path("P\\deep.png"), true));
  EXPECT_FALSE(ExistsInStore(mirror, Path("P\\deep.png"), false));
}

// Walks the chain through Next and reads each root's folder and IsMirror flag. An empty list
// clears the roots completely, even though a primary index was given.
TEST_F(kvVirtFileResSysTest, RootChainFollowsTheFields) {
  SetRoots("A||B|C", 2);
  std::vector<std::pair<std::string, bool>> chain;
  TRef<TVirtFileSystem> roots = GetStoreRoots();
  for (const TVirtFileSystem* root = roots.get(); root; root = root->Next.get())
    chain.emplace_back(Utf8(root->Root.substr(Folder.Path().size())), root->IsMirror);
  // The empty field names no folder and makes no root; field 2 is B.
  const std::vector<std::pair<std::string, bool>> expected = {{"A\\", true}, {"B\\", false}, {"C\\", true}};
  EXPECT_EQ(chain, expected);
  TCommaList none;
  SetStoreRoots(none, 1);
  EXPECT_FALSE(GetStoreRoots());
}

}  // namespace
