/*
 * Checks that special folders come from the XDG variables, with their standard defaults under
 * HOME, and are given as C: paths with backslashes. It also checks that item-identifier calls fail
 * quietly when there is no shell, and that environment names match in any case. TEnvironment
 * changes variables for one test and puts them back when it goes out of scope.
 */
#include "platform/host/HostShellFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/ProcessAPI.h"
#include "core/ShellAPI.h"
#include "platform/host/HostEnvironment.h"

namespace {

// Sets or clears environment variables for the length of a test.
class TEnvironment {
 public:
  // Records the old value on every call, so a name set twice is saved twice. A null value unsets
  // the name.
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // A std::string cannot be built from a null pointer, so an unset name is stored as empty with
    // Had false, which keeps it apart from a name set to an empty string.
    Saved.push_back({name, old ? old : "", old != nullptr});
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~TEnvironment() {
    // Restoring newest first leaves a name that was set twice at the value it had before its first
    // Set. XDG_CONFIG_HOME, set to null and then to /etc/xdg-user, goes back to unset and then to
    // its original value.
    for (auto it = Saved.rbegin(); it != Saved.rend(); ++it)
      if (it->Had)
        setenv(it->Name.c_str(), it->Value.c_str(), 1);
      else
        unsetenv(it->Name.c_str());
  }

 private:
  struct TSaved {
    std::string Name, Value;
    bool Had;
  };
  std::vector<TSaved> Saved;
};

TEST(HostShellFolders, SpecialFoldersAreXdgFolders) {
  TEnvironment env;
  env.Set("HOME", "/home/viewer");
  env.Set("XDG_CONFIG_HOME", nullptr);
  env.Set("XDG_DATA_HOME", nullptr);
  env.Set("XDG_DATA_DIRS", nullptr);
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), u"C:\\home\\viewer\\.config");
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_LOCAL_APPDATA), u"C:\\home\\viewer\\.local\\share");
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_APPDATA), u"C:\\usr\\local\\share");
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_WINDOWS), u"");  // no system folder here
  EXPECT_EQ(GetSpecialFolderPath(9999), u"");
  env.Set("XDG_CONFIG_HOME", "/etc/xdg-user");
  // A relative XDG_DATA_HOME is not used, so the local folder falls back to HOME/.local/share.
  // Only the first XDG_DATA_DIRS entry names the common folder.
  env.Set("XDG_DATA_HOME", "relative/ignored");
  env.Set("XDG_DATA_DIRS", "/opt/share:/usr/share");
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), u"C:\\etc\\xdg-user");
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_LOCAL_APPDATA), u"C:\\home\\viewer\\.local\\share");
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_APPDATA), u"C:\\opt\\share");
  EXPECT_EQ(ShellAPI().GetSpecialFolderPath(CSIDL_APPDATA), u"C:\\etc\\xdg-user");
}

TEST(HostShellFolders, ItemIdentifiersWithoutAShell) {
  EXPECT_EQ(AllocPidl(20), nullptr);
  TItemIdList* list = nullptr;
  EXPECT_FALSE(FreePidl(list));
  const uint8_t one[] = {20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0};
  EXPECT_EQ(GetPidlSize(nullptr), 0);
  EXPECT_EQ(GetPidlSize(one), 22);
  EXPECT_EQ(ConcatPidls(nullptr, one), nullptr);
  // A non-null pointer, so the test can see the call overwrite it with null.
  TShellFolder* desktop = reinterpret_cast<TShellFolder*>(1);
  GetDesktopFolder(desktop);
  EXPECT_EQ(desktop, nullptr);
  EXPECT_EQ(GetDisplayNameOf(nullptr, one, 0), u"");
  EXPECT_EQ(GetPathFromIDList(one), u"");
  TItemIdList* item = nullptr;
  uint32_t attributes = 0;
  EXPECT_FALSE(FindChildPidl(nullptr, u"x", item, attributes));
  EXPECT_FALSE(GetPidlFromPath(nullptr, u"C:\\x", item, attributes));
  EXPECT_EQ(item, nullptr);
}

TEST(HostEnvironment, NamesIgnoreCase) {
  TEnvironment env;
  env.Set("OSTREL_Mixed_Case", "yes");
  UnicodeString value;
  EXPECT_TRUE(GetHostEnvironmentVariable(u"OSTREL_MIXED_CASE", value));
  EXPECT_EQ(value, u"yes");
  EXPECT_TRUE(ProcessAPI().GetEnvironmentVariable(u"ostrel_mixed_case", value));
  EXPECT_FALSE(GetHostEnvironmentVariable(u"OSTREL_NOT_SET_ANYWHERE", value));
  // An empty name is never found.
  EXPECT_FALSE(GetHostEnvironmentVariable(u"", value));
}

}  // namespace
