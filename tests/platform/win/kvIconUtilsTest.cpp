/*
 * Checks how icon locations are opened. A location is a path, optionally followed by a comma and
 * an index, or by a comma, a minus and an identifier or name. The tests also cover the mapping of
 * imageres identifiers to shell32 ones, the fallback to shell32 when imageres is missing, and the
 * installable icon service. Files are written into a temporary folder, and for the system library
 * cases a fake shell API answers the system folder with that folder.
 */
#include "platform/win/kvIconUtils.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/platform/win/IconTestFiles.h"
#include "tests/support/PlatformFakes.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace IconTestFiles;

void WriteFile(const std::filesystem::path& path, const TBytes& bytes) {
  // Creating parent folders lets the system32 paths below be written into a fresh folder.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

int32_t IconWidthOf(const TRef<TImage>& image) { return image ? image->GetBitmap()->Width : -1; }
// Asking for 1 by 1 returns the smallest entry, so its width tells which group was opened.
int32_t IconWidthOf(const TRef<TIcoFile>& file) { return file ? IconWidthOf(file->LoadBestImage(1, 1, false)) : -1; }

// In resource order the groups are MAINICON 16, OTHER 20, 3 24, 7 28, 9 36. ",3" is the fourth by
// index, giving 28. ",-7" finds identifier 7, also 28. ",x", ",-" and no suffix give the first
// group. ",-8" and ",5" name nothing. Plain .ico and .cur paths are read directly.
TEST(kvIconUtils, LocationsSelectGroupsByIndexOrName) {
  TTempFolder folder;
  // Groups in resource order: named ones first, then by identifier.
  WriteFile(folder.HostPath() / "icons.dll",
            PEWithResources(IconGroups({u"MAINICON", u"OTHER", u"3", u"7", u"9"}, {16, 20, 24, 28, 36})));
  WriteFile(folder.HostPath() / "noresources.exe", PEFile({{".text", TBytes(16, 0x90), 0x1000}}));
  WriteFile(folder.HostPath() / "plain.ico", IcoFile({Square(40)}));
  WriteFile(folder.HostPath() / "arrow.cur", IcoFile({Square(44)}, 2));
  UnicodeString dll = folder / u"icons.dll";
  struct {
    UnicodeString Location;
    int32_t Width;  // -1: no icon file
  } cases[] = {
      {dll + u",3", 28},
      {dll + u",0", 16},
      {dll + u",x", 16},
      {dll + u",-7", 28},
      {dll + u",-OTHER", 20},
      {dll + u",-", 16},
      {dll, 16},
      {dll + u",-8", -1},
      {dll + u",5", -1},
      {folder / u"plain.ico", 40},
      {folder / u"arrow.cur", 44},
      {folder / u"missing.ico", -1},
      {folder / u"noresources.exe", -1},
      {folder / u"noresources.exe,0", -1},
      {folder / u"missing.dll,0", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IconWidthOf(OpenIconFile(c.Location)), c.Width) << std::string(c.Location.begin(), c.Location.end());
  EXPECT_TRUE(OpenIconFile(folder / u"arrow.cur")->IsCursor);
  // Loading picks the best entry of the group.
  EXPECT_EQ(IconWidthOf(LoadIconFromLocation(dll + u",4", 32, 32, true)), 36);
}

TEST(kvIconUtils, ImageresIdsMapToShell32) {
  struct {
    int32_t Imageres, Shell32;
  } cases[] = {{2, 1},  {15, 1}, {23, 116}, {28, 6},  {29, 6}, {30, 12},   {37, 12}, {31, 11}, {32, 9},
               {36, 9}, {75, 9}, {33, 10},  {34, 13}, {35, 8}, {143, 172}, {174, 4}, {1, 5},   {-15, 5}};
  // Each pair must map exactly. Negative input is not folded: -15 gives 5, while 15 gives 1.
  for (const auto& c : cases) EXPECT_EQ(MapImageresIconId(c.Imageres), c.Shell32) << c.Imageres;
}

// The system folder lives in a temporary folder for these tests.
class TSystemRootFake : public TFakeShellAPI {
 public:
  explicit TSystemRootFake(UnicodeString root) : Root(std::move(root)) {}
  UnicodeString GetSpecialFolderPath(int32_t csidl) override {
    // One folder identifier is answered with Root. Every other one goes on to Next.
    return csidl == 36 ? Root : Next.GetSpecialFolderPath(csidl);
  }
  UnicodeString Root;
};

TEST(kvIconUtils, WithoutImageresTheSharedLibraryReadsShell32WithMappedIds) {
  TTempFolder folder;
  UnicodeString root = folder.Path();
  // Path ends in a separator, which is dropped before Root is used as a folder.
  root.pop_back();
  TSystemRootFake fake(root);
  // Clears the shared library kept from any earlier test.
  DoneKvIconUtils();  // forget a library read before
  WriteFile(folder.HostPath() / "system32" / "shell32.dll",
            PEWithResources(IconGroups({u"1", u"9", u"15"}, {24, 32, 48})));
  // imageres.dll,-15 is shell32.dll's 1; -36 its 9.
  EXPECT_EQ(IconWidthOf(OpenIconFile(u"%SystemRoot%\\system32\\imageres.dll,-15")), 24);
  EXPECT_EQ(IconWidthOf(OpenIconFile(u"%SystemRoot%\\system32\\imageres.dll,-36")), 32);
  EXPECT_EQ(IconWidthOf(OpenIconFile(u"%SystemRoot%\\system32\\imageres.dll,2")), 48);
  // shell32.dll itself is read as any file, without mapping.
  EXPECT_EQ(IconWidthOf(OpenIconFile(u"%SystemRoot%\\system32\\shell32.dll,-15")), 48);
  DoneKvIconUtils();
}

// The first attempt's result is kept. An imageres written afterwards is seen only once
// DoneKvIconUtils clears it.
TEST(kvIconUtils, TheSharedLibraryIsTriedOnce) {
  TTempFolder folder;
  UnicodeString root = folder.Path();
  root.pop_back();
  TSystemRootFake fake(root);
  DoneKvIconUtils();
  EXPECT_FALSE(OpenIconFile(u"%SystemRoot%\\system32\\imageres.dll,-15"));
  WriteFile(folder.HostPath() / "system32" / "imageres.dll", PEWithResources(IconGroups({u"15"}, {24})));
  EXPECT_FALSE(OpenIconFile(u"%SystemRoot%\\system32\\imageres.dll,-15"));
  DoneKvIconUtils();
  EXPECT_EQ(IconWidthOf(OpenIconFile(u"%SystemRoot%\\system32\\imageres.dll,-15")), 24);
  DoneKvIconUtils();
}

// Answers every location with a picture of a fixed size.
class TFixedIcons : public TIconUtils {
 public:
  // Records the asked size and returns null for an empty location. Otherwise it returns a Side by
  // Side image whatever size was asked.
  TRef<TImage> LoadIconImage(const UnicodeString& location, int32_t width, int32_t height) override {
    Asked = {width, height};
    if (location.empty()) return nullptr;
    TBytes ico = IcoFile({Square(Side)});
    TRef<TMemoryStream> stream = New<TMemoryStream>();
    stream->Write(ico, int32_t(ico.size()));
    stream->SetPosition(0);
    return New<TIcoFile>(stream.get(), true, location)->LoadEntry(0);
  }
  int32_t Side = 48;
  TPoint Asked;
};

TEST(kvIconUtils, ScaledLoadsGoThroughTheInstalledService) {
  TRef<TFixedIcons> icons = New<TFixedIcons>();
  SetIconUtils(icons.get());
  EXPECT_EQ(GetIconUtils(), icons.get());
  // A height of 0 asks the service for a square 20 by 20. Without exact sizing, the 48 pixel image
  // comes back as loaded.
  EXPECT_EQ(IconWidthOf(LoadIconScaled(u"x", false, 20, 0)), 48);
  EXPECT_EQ(icons->Asked, (TPoint{20, 20}));
  // With exact sizing the bitmap is resized to the asked 20 by 10.
  TRef<TImage> exact = LoadIconScaled(u"x", true, 20, 10);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->GetBitmap()->Width, 20);
  EXPECT_EQ(exact->GetBitmap()->Height, 10);
  // The image keeps its 48 pixels while the record reports the asked width.
  TIconImageRec rec = LoadIconAtSize(u"x", 24, 24);
  EXPECT_EQ(IconWidthOf(rec.Image), 48);
  EXPECT_EQ(rec.Width, 24);
  TIconImageRec none = LoadIconAtSize(u"", 24, 24);
  EXPECT_FALSE(none.Image);
  EXPECT_EQ(none.Width, 0);
  EXPECT_EQ(none.Height, 0);
  // Without an installed service, GetIconUtils hands out a base one. It fails each request and
  // clears the strings passed to it.
  SetIconUtils(nullptr);
  // Without a service a base one knows nothing.
  UnicodeString location = u"set", name = u"set";
  EXPECT_FALSE(GetIconUtils()->GetFolderIconAndName(u"C:\\", location, name));
  EXPECT_TRUE(location.empty() && name.empty());
  EXPECT_FALSE(GetIconUtils()->LoadIconImage(u"a.ico", 16, 16));
  SetIconUtils(nullptr);
}

}  // namespace
