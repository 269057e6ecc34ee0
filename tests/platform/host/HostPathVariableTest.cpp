#include "platform/host/HostPathVariable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Empty and relative entries (the current folder in any spelling) go;
// absolute ones keep their order. With none left the system's default
// stands in: an empty PATH would be the current folder again.
TEST(HostPathVariable, PathKeepsOnlyAbsoluteEntries) {
  struct {
    const char* Path;
    const char* Kept;
  } cases[] = {
      {"/usr/local/bin:/usr/bin:/bin", "/usr/local/bin:/usr/bin:/bin"},
      {".:/usr/bin", "/usr/bin"},
      {"/usr/bin:.", "/usr/bin"},
      {":/usr/bin", "/usr/bin"},
      {"/usr/bin:", "/usr/bin"},
      {"/usr/bin::/bin", "/usr/bin:/bin"},
      {"bin:./tools:../x:~/bin:/bin", "/bin"},
      {"", "/usr/local/bin:/usr/bin:/bin"},
      {".", "/usr/local/bin:/usr/bin:/bin"},
      {"bin:.", "/usr/local/bin:/usr/bin:/bin"},
      {":::", "/usr/local/bin:/usr/bin:/bin"},
      {"/a b/c:/d", "/a b/c:/d"},
  };
  for (const auto& c : cases) EXPECT_EQ(AbsolutePathEntries(c.Path), c.Kept) << c.Path;
}

TEST(HostPathVariable, PathIsRewrittenInPlace) {
  const char* saved = std::getenv("PATH");
  std::string before = saved ? saved : "";
  setenv("PATH", ".::/usr/bin:bin", 1);
  DropRelativePathEntries();
  EXPECT_STREQ(std::getenv("PATH"), "/usr/bin");
  setenv("PATH", ".", 1);
  DropRelativePathEntries();
  EXPECT_STREQ(std::getenv("PATH"), "/usr/local/bin:/usr/bin:/bin");
  setenv("PATH", before.c_str(), 1);
}
