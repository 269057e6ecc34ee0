/*
 * Tests TWinIconUtils, which resolves icon locations of the form "file,index" and loads images for
 * them. Locations are resolved for stock kinds, drive roots, folders customised by desktop.ini,
 * file extensions through the registry, and files. The fixture swaps DriveTypeHook for
 * FakeDriveType and clears the registry and the extension icon cache before and after each test,
 * so no test sees another's entries or cached answers. Helpers write real files into temporary
 * folders, and the loading tests build PE and ICO bytes with the IconTestFiles builders.
 */
#include "platform/win/winIconUtils.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/sxExceptions.h"
#include "imaging/kvBitmap.h"
#include "platform/win/winRegistry.h"
#include "platform/win/winStockIcons.h"
#include "tests/platform/win/IconTestFiles.h"
#include "tests/support/PlatformFakes.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace IconTestFiles;

// Creates missing parent folders first; binary mode writes "\r\n" unchanged.
void WriteTextFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}
void WriteTextFile(const std::filesystem::path& path, const TBytes& bytes) {
  WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}
// Removes write permission for owner, group and others.
void MakeReadOnly(const std::filesystem::path& path) {
  std::filesystem::permissions(
      path,
      std::filesystem::perms::owner_write | std::filesystem::perms::group_write | std::filesystem::perms::others_write,
      std::filesystem::perm_options::remove);
}

uint32_t FakeDriveType(const UnicodeString& root) {
  switch (root[0] & ~0x20) {
    case u'C':
    case u'D':
      return DRIVE_FIXED;
    case u'E':
      return DRIVE_CDROM;
    case u'F':
      return DRIVE_REMOVABLE;
    case u'G':
      return DRIVE_REMOTE;
    case u'H':
      return DRIVE_RAMDISK;
    case u'I':
      return 9;
    case u'J':
      return DRIVE_UNKNOWN;
    default:
      return DRIVE_NO_ROOT_DIR;
  }
}

class winIconUtils : public testing::Test {
 protected:
  // The real hook is saved before it is replaced and restored in TearDown.
  void SetUp() override {
    SavedDriveType = DriveTypeHook;
    DriveTypeHook = &FakeDriveType;
    ClearRegistry();
    ClearExtensionIconCache();
  }
  void TearDown() override {
    DriveTypeHook = SavedDriveType;
    ClearRegistry();
    ClearExtensionIconCache();
  }

  TRef<TWinIconUtils> Icons = New<TWinIconUtils>();
  TDriveTypeFunc SavedDriveType = nullptr;
};

// Builds an imageres location with the id negated, as the first assertion spells out.
UnicodeString Id(int32_t id) { return ImageresLocation(id); }

TEST_F(winIconUtils, StockKinds) {
  EXPECT_EQ(Id(98), u"%SystemRoot%\\system32\\imageres.dll,-98");
  // Kind 0 has no location and kinds 1 to 4 each have a fixed id; kind 5 raises EAssertionFailed.
  struct {
    int32_t Kind;
    UnicodeString Location;
  } cases[] = {{0, u""}, {1, Id(98)}, {2, Id(84)}, {3, Id(99)}, {4, Id(81)}};
  for (const auto& c : cases) EXPECT_EQ(Icons->GetStockIconLocation(c.Kind), c.Location) << c.Kind;
  try {
    Icons->GetStockIconLocation(5);
    FAIL() << "kind 5 passed";
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Unknown TDlgIconType (winIconUtils, line 783)");
  }
}

TEST_F(winIconUtils, DriveRoots) {
  struct {
    UnicodeString Root;
    int32_t Id;
  } cases[] = {{u"C:\\", 36}, {u"c:", 36},   {u"D:\\", 32}, {u"\\\\server\\share", 143},
               {u"E:\\", 30}, {u"F:\\", 35}, {u"G:\\", 33}, {u"H:\\", 34},
               {u"I:\\", 32}, {u"J:\\", 75}, {u"K:\\", 75}};
  for (const auto& c : cases) {
    EXPECT_EQ(Icons->GetPathIconLocation(c.Root), Id(c.Id)) << std::string(c.Root.begin(), c.Root.end());
    UnicodeString location, name;
    EXPECT_TRUE(Icons->GetFolderIconAndName(c.Root, location, name));
    EXPECT_EQ(location, Id(c.Id));
  }
}

TEST_F(winIconUtils, CustomisedFolders) {
  TTempFolder temp;
  // IconResource wins over IconFile and IconIndex; IconFile with an index gives "file,index" and
  // without one just the file; a CLSID is looked up under its DefaultIcon key. Other sections and
  // entries with no icon give the generic folder Id(4), for which GetFolderIconLocation returns
  // false but still fills location.
  struct {
    const char* Folder;
    std::string Ini;
    bool ReadOnly;
    UnicodeString Icon;  // empty: the generic folder
  } cases[] = {
      {"file", "[.ShellClassInfo]\r\nIconFile=shell32.dll\r\nIconIndex=4\r\n", true, u"shell32.dll,4"},
      {"fileonly", "[.ShellClassInfo]\r\nIconFile=a.ico\r\n", true, u"a.ico"},
      {"resource", "[.ShellClassInfo]\r\nIconFile=shell32.dll\r\nIconIndex=4\r\nIconResource=x.dll,-7\r\n", true,
       u"x.dll,-7"},
      {"clsid", "[.ShellClassInfo]\r\nCLSID={1234}\r\n", true, u"y.dll,2"},
      {"writable", "[.ShellClassInfo]\r\nIconFile=shell32.dll\r\n", false, u"shell32.dll"},
      {"other section", "[Other]\r\nIconFile=shell32.dll\r\n", true, u""},
      {"noicon", "[.ShellClassInfo]\r\nLocalizedResourceName=Pictures\r\n", true, u""},
  };
  ASSERT_TRUE(WriteRegistryString(HKEY_CLASSES_ROOT, u"CLSID\\{1234}\\DefaultIcon", u"", u"y.dll,2"));
  for (const auto& c : cases) {
    WriteTextFile(temp.HostPath() / c.Folder / "desktop.ini", c.Ini);
    if (c.ReadOnly) MakeReadOnly(temp.HostPath() / c.Folder);
    // HostPath serves for writing files, while temp / name builds the program's path for the same
    // folder.
    UnicodeString folder = temp / UnicodeString(c.Folder, c.Folder + strlen(c.Folder));
    UnicodeString expected = c.Icon.empty() ? Id(4) : c.Icon;
    EXPECT_EQ(Icons->GetPathIconLocation(folder), expected) << c.Folder;
    UnicodeString location;
    EXPECT_EQ(Icons->GetFolderIconLocation(folder, location), !c.Icon.empty()) << c.Folder;
    EXPECT_EQ(location, expected) << c.Folder;
  }
  UnicodeString location, name;
  // With no icon entry the call returns false yet still yields the generic location and the
  // LocalizedResourceName text; a missing folder also returns false with the generic location.
  EXPECT_FALSE(Icons->GetFolderIconAndName(temp / u"noicon", location, name));
  EXPECT_EQ(location, Id(4));
  EXPECT_EQ(name, u"Pictures");
  EXPECT_FALSE(Icons->GetFolderIconAndName(temp / u"missing", location, name));
  EXPECT_EQ(location, Id(4));
}

TEST_F(winIconUtils, LocalizedNamesFromStringTables) {
  TTempFolder temp;
  // Block 2 holds strings 16 to 31; string 17 is the second.
  TBytes block;
  // Each string is a length word followed by its UTF-16 units, written under resource type "6",
  // name "2".
  for (const std::u16string& text : {std::u16string(u"sixteen"), std::u16string(u"Holiday pictures")}) {
    PutWord(block, uint16_t(text.size()));
    for (char16_t c : text) PutWord(block, uint16_t(c));
  }
  WriteTextFile(temp.HostPath() / "names.dll", PEWithResources({{u"6", u"2", block}}));
  UnicodeString dll = temp / u"names.dll";
  // "@path,-17" asks for string 17 of that file, the second string of block 2.
  std::string ini = "[.ShellClassInfo]\r\nLocalizedResourceName=@" + std::string(dll.begin(), dll.end()) +
                    ",-17\r\nIconResource=z.dll,1\r\n";
  WriteTextFile(temp.HostPath() / "named" / "desktop.ini", ini);
  MakeReadOnly(temp.HostPath() / "named");
  UnicodeString location, name;
  EXPECT_TRUE(Icons->GetFolderIconAndName(temp / u"named", location, name));
  EXPECT_EQ(location, u"z.dll,1");
  EXPECT_EQ(name, u"Holiday pictures");
  // 18 lies past the two stored strings and 40 in a block that was not written; both give empty
  // text.
  EXPECT_EQ(LoadStringResource(temp / u"names.dll", 16), u"sixteen");
  EXPECT_EQ(LoadStringResource(temp / u"names.dll", 18), u"");
  EXPECT_EQ(LoadStringResource(temp / u"names.dll", 40), u"");
}

TEST_F(winIconUtils, ExtensionsThroughTheRegistry) {
  // The class DefaultIcon comes back without quotes and with the system32 prefix for a bare file
  // name. .own has a key but no class, so its own DefaultIcon is used; .mach is found under the
  // machine's Classes key, and .EXE gets Id(15) with no entry at all.
  ASSERT_TRUE(WriteRegistryString(HKEY_CLASSES_ROOT, u".txt", u"", u"txtfile"));
  ASSERT_TRUE(WriteRegistryString(HKEY_CLASSES_ROOT, u"txtfile\\DefaultIcon", u"", u"\"notepad.exe\",1"));
  ASSERT_TRUE(WriteRegistryString(HKEY_CLASSES_ROOT, u".own\\DefaultIcon", u"", u"C:\\icons\\own.ico"));
  HKEY key = 0;
  TRef<TRegistry> registry = New<TRegistry>();
  ASSERT_TRUE(registry->CreateKey(HKEY_CLASSES_ROOT, u".own", KEY_ALL_ACCESS, key));
  registry->CloseKey(key);
  ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.mach", u"", u"machfile"));
  ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\machfile\\DefaultIcon", u"", u"m.dll"));
  ASSERT_TRUE(WriteRegistryString(HKEY_CLASSES_ROOT, u".one", u"", u"onefile"));
  ASSERT_TRUE(WriteRegistryString(HKEY_CLASSES_ROOT, u"onefile\\DefaultIcon", u"", u"x"));
  struct {
    UnicodeString Extension;
    UnicodeString Location;
  } cases[] = {
      {u".txt", u"%SystemRoot%\\system32\\notepad.exe,1"},
      {u".own", u"C:\\icons\\own.ico"},  // no class: the extension's own DefaultIcon
      {u".mach", u"%SystemRoot%\\system32\\m.dll"},
      {u".one", u"x"},  // one character: kept as it is
      {u".none", u""},
      {u".EXE", Id(15)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Icons->GetExtensionIconLocation(c.Extension), c.Location)
        << std::string(c.Extension.begin(), c.Extension.end());
  // Answers are kept: another letter case after the registry went.
  ClearRegistry();
  // The cached answer for .txt serves .TXT once the registry is cleared, while .one now gives
  // empty text.
  EXPECT_EQ(Icons->GetExtensionIconLocation(u".TXT"), u"%SystemRoot%\\system32\\notepad.exe,1");
  EXPECT_EQ(Icons->GetExtensionIconLocation(u".one"), u"");
}

TEST_F(winIconUtils, PathsOfFiles) {
  TTempFolder temp;
  // An existing exe is its own location; a missing .exe or .ICO gives Id(15), an unknown extension
  // Id(2) and a folder Id(4).
  WriteTextFile(temp.HostPath() / "app.exe", std::string("MZ"));
  ASSERT_TRUE(WriteRegistryString(HKEY_CLASSES_ROOT, u".doc\\DefaultIcon", u"", u"w.dll,3"));
  struct {
    UnicodeString Path;
    UnicodeString Location;
  } cases[] = {
      {temp / u"app.exe", temp / u"app.exe"}, {temp / u"gone.exe", Id(15)},
      {temp / u"gone.ICO", Id(15)},           {temp / u"letter.doc", u"%SystemRoot%\\system32\\w.dll,3"},
      {temp / u"unknown.zzz", Id(2)},         {temp.Path(), Id(4)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Icons->GetPathIconLocation(c.Path), c.Location) << std::string(c.Path.begin(), c.Path.end());
}

// Returns Root for special folder 36 and passes every other request on to Next.
class TIconSystemRootFake : public TFakeShellAPI {
 public:
  explicit TIconSystemRootFake(UnicodeString root) : Root(std::move(root)) {}
  UnicodeString GetSpecialFolderPath(int32_t csidl) override {
    return csidl == 36 ? Root : Next.GetSpecialFolderPath(csidl);
  }
  UnicodeString Root;
};

TEST_F(winIconUtils, LoadingFallsBackToTheProgramAndDocumentIcons) {
  TTempFolder temp;
  UnicodeString root = temp.Path();
  // Drops the trailing separator so the root joins cleanly with \system32.
  root.pop_back();
  TIconSystemRootFake fake(root);
  // Called before and after so that no state loaded under another root is used here or kept
  // afterwards.
  DoneKvIconUtils();
  // shell32.dll stands in for imageres.dll: 15 is its 1, 2 its 1 as well.
  WriteTextFile(temp.HostPath() / "system32" / "shell32.dll", PEWithResources(IconGroups({u"1"}, {24})));
  WriteTextFile(temp.HostPath() / "plain.exe", PEFile({{".text", TBytes(16, 0x90), 0x1000}}));
  WriteTextFile(temp.HostPath() / "good.ico", IcoFile({Square(20)}));
  TBytes damaged = IcoFile({Square(20)});
  damaged.resize(10);
  WriteTextFile(temp.HostPath() / "damaged.ico", damaged);
  auto width = [&](const UnicodeString& location, int32_t size) {
    TRef<TImage> image = Icons->LoadIconImage(location, size, size);
    return image ? image->GetBitmap()->Width : -1;
  };
  // Size 0 gives no image. plain.exe has no icon and damaged.ico is cut to 10 bytes, so both fall
  // back to the 24-pixel group written into system32\shell32.dll, as does the imageres location.
  EXPECT_EQ(width(temp / u"good.ico", 0), -1);
  EXPECT_EQ(width(temp / u"good.ico", 32), 20);
  EXPECT_EQ(width(temp / u"plain.exe", 32), 24);
  EXPECT_EQ(width(temp / u"damaged.ico", 32), 24);
  EXPECT_EQ(width(u"%SystemRoot%\\system32\\imageres.dll,-15", 32), 24);
  DoneKvIconUtils();
}

TEST_F(winIconUtils, StockIconsAreDrawnByTheProgram) {
  // Asked sizes snap to the drawn ones, 20 to 24 and 200 to 64. Corners are transparent and the
  // centre opaque, with red matched within 40.
  struct {
    int32_t Kind;
    int32_t Asked;
    int32_t Width;
    uint8_t CentreRed;  // the mark's colour at the middle, or the background's
  } cases[] = {{1, 32, 32, 255}, {1, 20, 24, 255}, {2, 48, 48, 0x20}, {3, 48, 48, 0x19},
               {3, 16, 16, 212}, {4, 64, 64, 255}, {4, 200, 64, 255}};
  for (const auto& c : cases) {
    TRef<TImage> image = Icons->LoadIconImage(Icons->GetStockIconLocation(c.Kind), c.Asked, c.Asked);
    ASSERT_TRUE(image) << c.Kind;
    TBitmap* bitmap = image->Store->GetMipLevel(0, PixelFormatA8R8G8B8, nullptr);
    ASSERT_EQ(bitmap->Width, c.Width) << c.Kind;
    std::vector<TFColorA> row(size_t(bitmap->Width));
    bitmap->GetPixels32(row, 0, 0, 0, bitmap->Width);
    EXPECT_EQ(row[0].A, 0) << c.Kind;  // the corners are transparent
    bitmap->GetPixels32(row, 0, 0, bitmap->Height / 2, bitmap->Width);
    EXPECT_EQ(row[size_t(bitmap->Width / 2)].A, 255) << c.Kind;
    EXPECT_NEAR(row[size_t(bitmap->Width / 2)].R, c.CentreRed, 40) << c.Kind;
  }
  // Kind 0 has no file; location matching ignores letter case, and Id(2) is no stock kind.
  EXPECT_TRUE(StockIconFile(0).empty());
  EXPECT_EQ(StockIconKindOfLocation(u"%SYSTEMROOT%\\System32\\imageres.dll,-81"), 4);
  EXPECT_EQ(StockIconKindOfLocation(Id(2)), 0);
}

}  // namespace
