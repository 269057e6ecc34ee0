/*
 * Checks the mapping between Windows-form paths and Linux paths. ToHostPath treats drive C as the
 * root and folds "." and "..". It strips the extended-length prefix and resolves relative paths
 * against the working directory. It fails with a specific last error for other drives, network
 * paths, empty input and an embedded NUL. FromHostPath goes the other way. ToUserPath gives the
 * form shown in messages. Existing names on disk are found regardless of case, and the name
 * comparison and wildcard matching used for that are checked directly.
 */
#include "platform/host/HostPath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/sxExceptions.h"
#include "core/winFileAPI.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(HostPath, SystemPathsBecomeLinuxPaths) {
  struct {
    const char16_t* Path;
    const char* Host;
  } cases[] = {
      {u"C:\\", "/"},
      {u"c:\\tmp", "/tmp"},
      {u"\\tmp\\x", "/tmp/x"},                     // root of the current drive
      {u"C:/tmp//x\\.\\y\\..\\z", "/tmp/x/z"},     // "." and ".." by name
      {u"C:\\..\\..\\tmp", "/tmp"},                // never above the root
      {u"\\\\?\\C:\\tmp\\a", "/tmp/a"},            // extended-length prefix
      {u"\\\\?\\c:\\", "/"},
  };
  for (const auto& c : cases) {
    std::string host;
    // The path is streamed as UTF-8 on failure so that the case is identifiable.
    ASSERT_TRUE(ToHostPath(c.Path, host)) << UnicodeToStdUtf8(c.Path);
    EXPECT_EQ(host, c.Host) << UnicodeToStdUtf8(c.Path);
  }
  // Relative input is joined to the working directory. When that directory is "/" the prefix is
  // empty, so the result is "/some/relative" rather than a doubled slash.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
  std::string host;
  ASSERT_TRUE(ToHostPath(u"some\\relative", host));
  EXPECT_EQ(host, std::string(cwd == std::string("/") ? "" : cwd) + "/some/relative");
}

TEST(HostPath, PathsWithoutALinuxForm) {
  struct {
    const char16_t* Path;
    // Lengths are explicit so that the embedded NUL of the last case stays inside the view; built
    // from a plain string it would end at the NUL.
    size_t Length;
    uint32_t Error;
  } cases[] = {
      {u"D:\\x", 4, ERROR_PATH_NOT_FOUND},
      {u"z:", 2, ERROR_PATH_NOT_FOUND},
      {u"\\\\srv\\share\\x", 13, ERROR_BAD_NETPATH},
      {u"\\\\?\\UNC\\srv\\share", 17, ERROR_BAD_NETPATH},
      {u"", 0, ERROR_PATH_NOT_FOUND},
      {u"C:\\a\0b", 6, ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    std::string host;
    // The error is zeroed first so that a value left by an earlier case cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(ToHostPath(UnicodeStringView(c.Path, c.Length), host)) << c.Length;
    EXPECT_EQ(GetLastError(), c.Error) << c.Length;
  }
}

TEST(HostPath, LinuxPathsInTheSystemForm) {
  EXPECT_EQ(FromHostPath("/"), u"C:\\");
  // The two UTF-8 bytes of é become the single UTF-16 unit U+00E9, and separators turn into
  // backslashes under C:\.
  EXPECT_EQ(FromHostPath("/home/user/caf\xC3\xA9.txt"), u"C:\\home\\user\\caf\u00E9.txt");
}

// What a message shows: the path as it is written on Linux.
TEST(HostPath, PathsInTheUsersForm) {
  struct {
    const char16_t* Path;
    const char16_t* User;
  } cases[] = {
      {u"C:\\srv\\shows\\trip.qivshow", u"/srv/shows/trip.qivshow"},
      {u"c:\\srv\\caf\u00E9 \U0001F600.qiv", u"/srv/caf\u00E9 \U0001F600.qiv"},
      {u"C:\\", u"/"},
      {u"C:", u"/"},
      {u"\\\\?\\C:\\long\\name", u"/long/name"},
      {u"\\home\\u", u"/home/u"},
      {u"shows\\trip.qivshow", u"shows/trip.qivshow"},
      {u"/srv/already", u"/srv/already"},
      // Nothing on Linux stands for these: shown as they are.
      {u"D:\\x\\y", u"D:\\x\\y"},
      {u"\\\\srv\\share\\x", u"\\\\srv\\share\\x"},
      {u"\\\\?\\UNC\\srv\\share", u"\\\\?\\UNC\\srv\\share"},
      {u"", u""},
  };
  // Paths with a Linux form lose the drive and use forward slashes. A path already in Linux form
  // is kept, while other drives, network paths and the empty path come back unchanged.
  for (const auto& c : cases) EXPECT_EQ(ToUserPath(c.Path), c.User) << UnicodeToStdUtf8(c.Path);
  // Through the file API, as the program's messages reach it; the system
  // form of a Linux path comes back as the Linux path.
  EXPECT_EQ(UserPath(FromHostPath("/srv/shows/trip.qivshow")), u"/srv/shows/trip.qivshow");
}

TEST(HostPath, StoredNamesAreFoundWithoutRegardToCase) {
  TTempFolder folder;
  std::filesystem::create_directories(folder.HostPath() / "Photos" / "\xC3\x84rger");  // "Ärger"
  std::ofstream(folder.HostPath() / "Photos" / "\xC3\x84rger" / "Holiday.JPG") << "x";
  std::string root = folder.HostPath().string();
  std::string host;
  // Every component is matched regardless of case, including the non-ASCII Ä, and the result uses
  // the names as stored on disk.
  ASSERT_TRUE(ToHostPath(folder / u"PHOTOS\\\u00E4RGER\\holiday.jpg", host));
  EXPECT_EQ(host, root + "/Photos/\xC3\x84rger/Holiday.JPG");
  // A name found nowhere is kept as given below the folders that exist.
  ASSERT_TRUE(ToHostPath(folder / u"photos\\New File.txt", host));
  EXPECT_EQ(host, root + "/Photos/New File.txt");
  // A component that does not exist ends the lookup, so the components after it keep their given
  // case too.
  ASSERT_TRUE(ToHostPath(folder / u"missing\\photos", host));
  EXPECT_EQ(host, root + "/missing/photos");
  // An exact name wins over a name that differs only in case.
  std::ofstream(folder.HostPath() / "photos") << "file";
  // With both "photos" and "Photos" present, the exact spelling is chosen.
  ASSERT_TRUE(ToHostPath(folder / u"photos", host));
  EXPECT_EQ(host, root + "/photos");
}

TEST(HostPath, NamesCompareWithoutRegardToCase) {
  EXPECT_TRUE(SameNameNoCase(u"README.Txt", u"readme.tXT"));
  // Upper and lower case must fold in Latin-1, Latin Extended-A, Greek and Cyrillic, not only
  // ASCII.
  EXPECT_TRUE(SameNameNoCase(u"\u00C4\u0141\u0394\u0416", u"\u00E4\u0142\u03B4\u0436"));
  EXPECT_FALSE(SameNameNoCase(u"a", u"b"));
  // A prefix does not match; lengths must agree.
  EXPECT_FALSE(SameNameNoCase(u"abc", u"ab"));
}

TEST(HostPath, WildcardMasks) {
  struct {
    const char16_t* Name;
    const char16_t* Mask;
    bool Match;
  } cases[] = {
      {u"photo.JPG", u"*.jpg", true},   {u"photo.jpeg", u"*.jpg", false}, {u"noext", u"*.*", true},
      {u".hidden", u"*", true},         {u"a.txt", u"?.txt", true},       {u"ab.txt", u"?.txt", false},
      {u"x[1].txt", u"x[1].txt", true}, {u"x1.txt", u"x[1].txt", false},  {u"abcabd", u"*abd", true},
      {u"a", u"a*", true},              {u"", u"*", true},                {u"abc", u"a*c*", true},
      {u"abc", u"", false},             {u"Mix\u00C4.png", u"mix\u00E4.PNG", true},
  };
  // The cases show that * matches any run, even an empty one, and ? matches exactly one character.
  // Brackets are literal, matching ignores case, and an empty mask matches nothing. "*abd" against
  // "abcabd" needs the star to skip past the first "ab".
  for (const auto& c : cases)
    EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Match) << UnicodeToStdUtf8(c.Name) << " / " << UnicodeToStdUtf8(c.Mask);
}

}  // namespace
