/*
 * Checks the path and file helpers: when the long-path prefix is added or removed, including the
 * UNC form, that 64-bit file sizes come back whole, that deep directories and files can be made
 * and found through prefixed paths, and how the version and short-path queries behave on this
 * platform. Each file test works inside its own temporary folder.
 */
#include "core/winFileAPI.h"

#include <gtest/gtest.h>

#include "core/sxExceptions.h"
#include "core/sxFileUtils.h"
#include "tests/support/TempFolder.h"

namespace {

// Passes the text's buffer and its length in characters to the strip routine.
UnicodeString Strip(const UnicodeString& text) {
  return StripLongPathPrefix(text.data(), static_cast<int32_t>(text.size()));
}

TEST(winFileAPI, LongPathPrefixFrom248Characters) {
  // Drive plus 244 characters makes 247, which stays as is; one more character, 248, gets the
  // prefix.
  UnicodeString p247 = u"C:\\" + UnicodeString(244, u'a');
  UnicodeString p248 = p247 + u"b";
  ASSERT_EQ(p247.size(), 247u);
  EXPECT_EQ(ApplyLongPathPrefix(p247), p247);
  EXPECT_EQ(ApplyLongPathPrefix(p248), u"\\\\?\\" + p248);

  UnicodeString prefixed = u"\\\\?\\C:\\" + UnicodeString(293, u'x');
  EXPECT_EQ(ApplyLongPathPrefix(prefixed), prefixed);

  UnicodeString unc = u"\\\\srv\\share\\" + UnicodeString(288, u'x');
  ASSERT_EQ(unc.size(), 300u);
  // For a UNC path the leading pair of backslashes becomes the prefix plus UNC, so the result is
  // the prefix, UNC, and the path minus its first backslash.
  EXPECT_EQ(ApplyLongPathPrefix(unc), u"\\\\?\\UNC" + unc.substr(1));
  EXPECT_EQ(ApplyLongPathPrefix(unc).substr(0, 14), u"\\\\?\\UNC\\srv\\sh");
}

TEST(winFileAPI, StripLongPathPrefix) {
  EXPECT_EQ(Strip(u"\\\\?\\C:\\x"), u"C:\\x");
  EXPECT_EQ(Strip(u"\\\\?\\unc\\srv\\x"), u"\\\\srv\\x");
  EXPECT_EQ(Strip(u"\\\\?\\UNC\\srv\\share\\x"), u"\\\\srv\\share\\x");
  EXPECT_EQ(Strip(u"C:\\x"), u"C:\\x");
  EXPECT_EQ(Strip(u"\\\\?\\"), u"\\\\?\\");  // only longer texts carry a prefix
  // A negative length gives an empty text.
  EXPECT_EQ(StripLongPathPrefix(u"abc", -1), u"");
}

TEST(winFileAPI, SizeOfASparse4GiBFile) {
  TTempFolder folder;
  UnicodeString name = folder / u"sparse.bin";
  THandle file = FileOpen(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  // 4294967296 is 2 to the 32nd, one past the 32-bit range, so both the size query and seeking to
  // the end must report it as 64 bits.
  FileSetSize(file, 4294967296LL);
  EXPECT_EQ(FileAPI().GetFileSize(file), 4294967296LL);
  EXPECT_EQ(FileSeek(file, 0, FILE_END), 4294967296LL);
  FileClose(file);
}

TEST(winFileAPI, LongPathsReachTheDisk) {
  // A path well past 260 characters, through the prefixed form too.
  TTempFolder folder;
  UnicodeString deep = folder.Path();
  // Each level adds 60 characters and a separator, 366 in all, so the file name ends up well past
  // 360 characters.
  for (int i = 0; i < 6; ++i) {
    deep += UnicodeString(60, static_cast<char16_t>(u'a' + i)) + u"\\";
    ASSERT_TRUE(FileAPI().CreateDirectory(ApplyLongPathPrefix(deep), nullptr));
  }
  UnicodeString name = deep + u"file.txt";
  ASSERT_GT(name.size(), 360u);
  THandle file = FileOpen(ApplyLongPathPrefix(name), GENERIC_WRITE, 0, CREATE_NEW);
  FileClose(file);
  EXPECT_TRUE(FileExists(name));
  // The file is found both by its plain path and by its prefixed one.
  EXPECT_TRUE(FileExists(u"\\\\?\\" + name));
}

TEST(winFileAPI, NoVersionDataOnThisPlatform) {
  TTempFolder folder;
  FileClose(FileOpen(folder / u"lib.dll", GENERIC_WRITE, 0, CREATE_NEW));
  // GetFileVersion returns -1 both for a file that exists and for a missing one; only the missing
  // one leaves ERROR_FILE_NOT_FOUND as the last error.
  EXPECT_EQ(FileAPI().GetFileVersion(folder / u"lib.dll"), -1);
  EXPECT_EQ(FileAPI().GetFileVersion(folder / u"missing.dll"), -1);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(winFileAPI, ShortPathIsTheLongPath) {
  TTempFolder folder;
  FileClose(FileOpen(folder / u"caf\u00E9 long name.txt", GENERIC_WRITE, 0, CREATE_NEW));
  AnsiString shortPath;
  EXPECT_TRUE(FileAPI().GetShortPathName(folder / u"caf\u00E9 long name.txt", shortPath));
  EXPECT_EQ(shortPath, UnicodeToStdUtf8(folder.Path()) + "caf\xE9 long name.txt");  // ANSI code page
  // For a missing file the call returns false but still fills shortPath with the path given.
  EXPECT_FALSE(FileAPI().GetShortPathName(folder / u"missing", shortPath));
  EXPECT_EQ(shortPath, UnicodeToStdUtf8(folder / u"missing"));
}

}  // namespace
