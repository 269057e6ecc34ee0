#include "show/container/kvColorSystem.h"

#include <gtest/gtest.h>

#include "core/HostServices.h"
#include "platform/host/HostColorSystem.h"
#include "tests/show/container/ContainerTestFiles.h"

namespace {

// Replaces the colour system of the platform for one test.
class kvColorSystemTest : public ::testing::Test {
 protected:
  kvColorSystemTest() : Saved(HostServices()) {
    Instance = this;
    HostServices().GetDisplayColorProfile = [] { return Instance->Display; };
    HostServices().GetStandardColorSpaceProfile = [](uint32_t id) {
      Instance->AskedSpaces.push_back(id);
      return Instance->Standard;
    };
  }
  ~kvColorSystemTest() override {
    HostServices() = Saved;
    Instance = nullptr;
  }

  static kvColorSystemTest* Instance;
  THostServices Saved;
  UnicodeString Display;
  UnicodeString Standard;
  std::vector<uint32_t> AskedSpaces;
  TTempFolder Folder;
};
kvColorSystemTest* kvColorSystemTest::Instance = nullptr;

TEST_F(kvColorSystemTest, LinuxDisplaysHaveNoProfile) {
  HostServices() = Saved;
  UnicodeString name = u"previous";
  GetDisplayColorProfile(name, 0);
  EXPECT_EQ(name, u"");
  // The shared ICC folder, when the system has one, in the system's form.
  UnicodeString folder = GetColorDirectory();
  EXPECT_EQ(folder, HostColorDirectory().empty() ? UnicodeString() : HostColorDirectory() + u"\\");
}

TEST_F(kvColorSystemTest, TheDisplayProfileMustExist) {
  WriteFile(Folder, "display.icc", "icc");
  WriteFile(Folder, "standard.icc", "icc");
  struct TCase {
    const char* Display;
    const char* Standard;
    int32_t Id;
    const char* Result;
  };
  const TCase cases[] = {
      {"display.icc", "standard.icc", 0, "display.icc"},
      {"missing.icc", "standard.icc", 0, "standard.icc"},
      {"", "standard.icc", 0, "standard.icc"},
      {"display.icc", "standard.icc", 7, "standard.icc"},
      {"missing.icc", "missing.icc", 0, ""},
  };
  for (const TCase& c : cases) {
    Display = *c.Display ? Folder / AsciiToUnicode(c.Display) : UnicodeString();
    Standard = Folder / AsciiToUnicode(c.Standard);
    AskedSpaces.clear();
    UnicodeString name;
    GetDisplayColorProfile(name, c.Id);
    EXPECT_EQ(Utf8(name), *c.Result ? Utf8(Folder / AsciiToUnicode(c.Result)) : "") << c.Display << " " << c.Id;
    // The standard colour space is asked only when the display gave none.
    std::vector<uint32_t> asked;
    if (c.Id != 0 || std::string(c.Result) != "display.icc") asked.push_back(uint32_t(c.Id));
    EXPECT_EQ(AskedSpaces, asked);
  }
}

TEST_F(kvColorSystemTest, ProfilesResolveInTheColourFolder) {
  UnicodeString folder = GetColorDirectory();
  WriteFile(Folder, "here.icc", "icc");
  UnicodeString name = Folder / u"here.icc";
  EXPECT_TRUE(ResolveProfilePath(name));
  EXPECT_EQ(name, Folder / u"here.icc");
  name = u"surely-no-such-profile.icc";
  EXPECT_FALSE(ResolveProfilePath(name));
  EXPECT_EQ(name, u"surely-no-such-profile.icc");
  name.clear();
  EXPECT_FALSE(ResolveProfilePath(name));
  if (folder.empty()) GTEST_SKIP() << "no shared ICC folder";
  // A profile installed on the system is found by its bare name.
  name = u"sRGB.icc";
  EXPECT_TRUE(ResolveProfilePath(name));
  EXPECT_EQ(name, folder + u"sRGB.icc");
}

}  // namespace
