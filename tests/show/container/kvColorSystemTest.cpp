/*
 * Tests how the colour system picks and finds colour profiles, using a fake of the platform's
 * system info. The fixture's fake returns the Display and Standard paths each case sets. It also
 * records every standard colour space id it is asked for. Its removal brings back the platform's
 * own answers.
 */
#include "show/container/kvColorSystem.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/host/HostColorSystem.h"
#include "tests/show/container/ContainerTestFiles.h"
#include "tests/support/PlatformFakes.h"

namespace {

// The colour system of the platform for one test.
class TFakeColorSystem : public TFakeSystemInfoAPI {
 public:
  UnicodeString GetDisplayColorProfile() override { return Display; }
  UnicodeString GetStandardColorSpaceProfile(uint32_t id) override {
    AskedSpaces.push_back(id);
    return Standard;
  }

  UnicodeString Display;
  UnicodeString Standard;
  std::vector<uint32_t> AskedSpaces;
};

class kvColorSystemTest : public ::testing::Test {
 protected:
  // Kept in an optional so a test can destroy it; the references below are bound to its fields and
  // must not be used after reset.
  std::optional<TFakeColorSystem> Fake{std::in_place};
  UnicodeString& Display = Fake->Display;
  UnicodeString& Standard = Fake->Standard;
  std::vector<uint32_t>& AskedSpaces = Fake->AskedSpaces;
  TTempFolder Folder;
};

TEST_F(kvColorSystemTest, LinuxDisplaysHaveNoProfile) {
  Fake.reset();  // the platform's own
  UnicodeString name = u"previous";
  // The name is cleared, not left as it was.
  GetDisplayColorProfile(name, 0);
  EXPECT_EQ(name, u"");
  // The shared ICC folder, when the system has one, in the system's form.
  UnicodeString folder = GetColorDirectory();
  EXPECT_EQ(folder, HostColorDirectory().empty() ? UnicodeString() : HostColorDirectory() + u"\\");
}

// The cases show the order: the display profile is taken when the id is 0 and its file exists.
// Otherwise the standard colour space profile is taken if its file exists. When neither file
// exists the result is empty.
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
    // An empty Display stands for a platform that reports no display profile.
    Display = *c.Display ? Folder / AsciiToUnicode(c.Display) : UnicodeString();
    Standard = Folder / AsciiToUnicode(c.Standard);
    AskedSpaces.clear();
    UnicodeString name;
    GetDisplayColorProfile(name, c.Id);
    EXPECT_EQ(Utf8(name), *c.Result ? Utf8(Folder / AsciiToUnicode(c.Result)) : "") << c.Display << " " << c.Id;
    // The standard colour space is asked only when the display gave none.
    std::vector<uint32_t> asked;
    // The expected asks: the id is asked for unless the display profile was found for id 0.
    if (c.Id != 0 || std::string(c.Result) != "display.icc") asked.push_back(uint32_t(c.Id));
    EXPECT_EQ(AskedSpaces, asked);
  }
}

// ResolveProfilePath returns true and keeps an existing full path. An unknown or empty name
// returns false and leaves the name unchanged.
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
  // The rest needs a shared ICC folder on the system, so it is skipped when there is none.
  if (folder.empty()) GTEST_SKIP() << "no shared ICC folder";
  // A profile installed on the system is found by its bare name.
  name = u"sRGB.icc";
  EXPECT_TRUE(ResolveProfilePath(name));
  // The colour directory ends with a backslash, so the name is joined directly onto it.
  EXPECT_EQ(name, folder + u"sRGB.icc");
}

}  // namespace
