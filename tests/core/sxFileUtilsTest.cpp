/*
 * Exercises the file helpers against a temporary folder: opening, reading, writing, seeking,
 * resizing and deleting files, then the path-string functions, then creating folders and deleting
 * them recursively. Paths are built in backslash form with the folder's "/" operator, while
 * HostPath gives the native form that exception messages use and that std::filesystem needs to
 * make symbolic links. Failures are checked through the exception type, its Message and its
 * ErrorCode. One test swaps the global FileAPIClass for a wrapper that refuses every change to the
 * disk, and puts the saved pointer back before its checks run.
 */
#include "core/sxFileUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/support/Utf8Text.h"

namespace {

// Creates or truncates the file and writes the text without its terminator, which leaves the
// position at the end; the handle stays open, shared for reading only, and the caller must close
// it.
THandle CreateWith(const UnicodeString& name, const char* text) {
  THandle file = FileOpen(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  std::string content(text);
  FileWrite(file, content.data(), 0, static_cast<int32_t>(content.size()));
  return file;
}

TEST(sxFileUtils, OpenMissingFileRaisesWithTheName) {
  TTempFolder folder;
  UnicodeString name = folder / u"missing.txt";
  try {
    FileOpen(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    FAIL() << "no exception";
  } catch (const EFileOpenError& e) {
    // As the user writes it, not in the internal drive form.
    EXPECT_EQ(e.Message, StdUtf8ToUnicode((folder.HostPath() / "missing.txt").string()));
    // The exception itself carries no system code here, yet the last error is still set, as the
    // check after the block requires.
    EXPECT_EQ(e.ErrorCode, 0);
  }
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(sxFileUtils, ReadWriteSeek) {
  TTempFolder folder;
  THandle file = CreateWith(folder / u"data.bin", "0123456789");
  EXPECT_EQ(FileGetSize(file), 10);
  // The seek returns the new absolute position; reading 4 bytes into the buffer from offset 1 then
  // takes bytes 2 to 5, giving "2345".
  EXPECT_EQ(FileSeek(file, 2, FILE_BEGIN), 2);
  char buffer[8] = {};
  EXPECT_EQ(FileRead(file, buffer, 1, 4), 4);
  EXPECT_EQ(std::string(buffer + 1, 4), "2345");
  // One byte before the end of 10 bytes is 9, so only 1 byte is left for the 8-byte read.
  EXPECT_EQ(FileSeek(file, -1, FILE_END), 9);
  EXPECT_EQ(FileRead(file, buffer, 0, 8), 1);  // fewer at the end
  EXPECT_EQ(FileSeek(file, 0, FILE_CURRENT), 10);
  // From position 10, -20 would land at -10, which raises instead of clamping to 0.
  EXPECT_THROW(FileSeek(file, -20, FILE_CURRENT), EFileSeekError);
  FileClose(file);
}

TEST(sxFileUtils, SetSizeKeepsThePosition) {
  TTempFolder folder;
  // 200 bytes with the position moved to 100, then cut to 10, show that shrinking leaves the
  // position where it was.
  THandle file = CreateWith(folder / u"data.bin", std::string(200, 'x').c_str());
  FileSeek(file, 100, FILE_BEGIN);
  FileSetSize(file, 10);
  EXPECT_EQ(FileGetSize(file), 10);
  EXPECT_EQ(FileSeek(file, 0, FILE_CURRENT), 100);  // now past the end
  // Sets the size to 5 and the position to 3 in one call.
  FileSetSizeAndPosition(file, 5, 3);
  EXPECT_EQ(FileGetSize(file), 5);
  EXPECT_EQ(FileSeek(file, 0, FILE_CURRENT), 3);
  FileClose(file);
}

TEST(sxFileUtils, FailuresCarryTheSystemCode) {
  TTempFolder folder;
  THandle file = CreateWith(folder / u"data.bin", "abc");
  FileClose(file);
  // A read-only handle cannot change the size or be written.
  THandle reader = FileOpen(folder / u"data.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  try {
    // Resizing through a handle opened with GENERIC_READ only must fail and report both the system
    // code and the system's message text.
    FileSetSize(reader, 1);
    FAIL() << "no exception";
  } catch (const EFileAccessError& e) {
    EXPECT_EQ(e.ErrorCode, static_cast<int32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Utf8(e.Message), "Access is denied.");
  }
  EXPECT_THROW(FileWrite(reader, "x", 0, 1), EFileWriteError);
  FileClose(reader);
  // A closed handle is invalid for every operation.
  try {
    // Even a zero-byte read into a null buffer checks the handle, so the closed handle raises
    // EFileReadError with the invalid-handle code.
    FileRead(reader, nullptr, 0, 0);
    FAIL() << "no exception";
  } catch (const EFileReadError& e) {
    EXPECT_EQ(e.ErrorCode, static_cast<int32_t>(ERROR_INVALID_HANDLE));
  }
  // INVALID_HANDLE_VALUE raises the base EFileError for a size query but the more specific
  // EFileAccessError for closing.
  EXPECT_THROW(FileGetSize(INVALID_HANDLE_VALUE), EFileError);
  EXPECT_THROW(FileClose(INVALID_HANDLE_VALUE), EFileAccessError);
}

TEST(sxFileUtils, ForceDeleteFile) {
  TTempFolder folder;
  UnicodeString name = folder / u"readonly.txt";
  FileClose(CreateWith(name, "keep"));
  // The read-only attribute makes the plain DeleteFile below fail, and ForceDeleteFile must still
  // remove the file.
  ASSERT_TRUE(FileAPI().SetFileAttributes(name, FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(FileAPI().DeleteFile(name));  // read-only files resist a plain delete
  ForceDeleteFile(name);
  EXPECT_FALSE(FileExists(name));
  // A missing file is not an error for a forced delete.
  EXPECT_NO_THROW(ForceDeleteFile(folder / u"missing.txt"));
}

TEST(sxFileUtils, ForceDeleteOfALockedFileRaisesAndKeepsAttributes) {
  TTempFolder folder;
  UnicodeString name = folder / u"locked.txt";
  // The holder handle stays open during the forced delete, which makes it fail.
  THandle holder = CreateWith(name, "busy");
  ASSERT_TRUE(FileAPI().SetFileAttributes(name, FILE_ATTRIBUTE_READONLY));
  try {
    ForceDeleteFile(name);
    FAIL() << "no exception";
  } catch (const EFileAccessError& e) {
    // The message is the number 32, a space and the path exactly as it was passed.
    EXPECT_EQ(e.Message, u"32 " + name);
  }
  EXPECT_TRUE(FileExists(name));
  // A failed forced delete leaves the read-only flag set.
  EXPECT_TRUE(FileAPI().GetFileAttributes(name) & FILE_ATTRIBUTE_READONLY);
  FileClose(holder);
}

TEST(sxFileUtils, Existence) {
  TTempFolder folder;
  FileClose(CreateWith(folder / u"f.txt", ""));
  EXPECT_TRUE(FileExists(folder / u"f.txt"));
  // A file is never reported as a directory nor a directory as a file, and a missing name is
  // neither.
  EXPECT_FALSE(DirectoryExists(folder / u"f.txt"));
  EXPECT_FALSE(FileExists(folder.Path()));
  EXPECT_TRUE(DirectoryExists(folder.Path()));
  EXPECT_FALSE(FileExists(folder / u"nothing"));
  EXPECT_FALSE(DirectoryExists(folder / u"nothing"));
}

}  // namespace

namespace {

struct TPathCase {
  const char16_t* Input;
  const char16_t* Expected;
};

TEST(sxFileUtilsPaths, TrailingBackslashes) {
  // An empty path gains a lone backslash, and Exclude below removes only one trailing backslash
  // per call, so two become one.
  EXPECT_EQ(IncludeTrailingBackslash(u""), u"\\");
  EXPECT_EQ(IncludeTrailingBackslash(u"C:\\a"), u"C:\\a\\");
  EXPECT_EQ(IncludeTrailingBackslash(u"C:\\a\\"), u"C:\\a\\");
  EXPECT_EQ(ExcludeTrailingBackslash(u"C:\\a\\\\"), u"C:\\a\\");
  EXPECT_EQ(ExcludeTrailingBackslash(u"C:\\a"), u"C:\\a");
  EXPECT_EQ(ExcludeTrailingBackslash(u""), u"");
}

TEST(sxFileUtilsPaths, Roots) {
  struct {
    const char16_t* Path;
    int32_t Length;
  } cases[] = {
      {u"c:\\x", 2},          {u"C:", 2},       {u"1:\\x", 0},         {u"\\\\srv\\share\\x", 11},
      {u"\\\\srv\\share", 11}, {u"\\\\srv", 0},  {u"\\\\srv\\", 0},     {u"\\\\\\share\\x", 0},
      {u"\\\\srv\\\\x", 0},    {u"\\x\\y", 0},   {u"relative\\x", 0},   {u"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetPathRootLength(c.Path), c.Length) << UnicodeToStdUtf8(c.Path);
    // ExtractPathRoot must return exactly the prefix whose length GetPathRootLength gives.
    EXPECT_EQ(ExtractPathRoot(c.Path), UnicodeString(c.Path).substr(0, c.Length));
  }
}

TEST(sxFileUtilsPaths, FolderNameAndExtension) {
  // With the flag the folder keeps its trailing backslash; a path already ending in one drops it
  // first, so "C:\a\" yields "C:\", and a bare name yields "".
  TPathCase withBackslash[] = {{u"C:\\a\\b.txt", u"C:\\a\\"}, {u"C:\\a\\", u"C:\\"}, {u"name.txt", u""}, {u"", u""},
                               {u"\\x", u"\\"}};
  for (const auto& c : withBackslash) EXPECT_EQ(ExtractFilePath(c.Input, true), c.Expected) << UnicodeToStdUtf8(c.Input);
  // Without the flag "C:\a\" yields "C:", the drive root without its backslash.
  TPathCase without[] = {{u"C:\\a\\b.txt", u"C:\\a"}, {u"C:\\a\\", u"C:"}, {u"name.txt", u""}};
  for (const auto& c : without) EXPECT_EQ(ExtractFilePath(c.Input, false), c.Expected) << UnicodeToStdUtf8(c.Input);
  // A trailing backslash is ignored, so the last folder's name is returned.
  TPathCase names[] = {{u"C:\\a\\b.txt", u"b.txt"}, {u"C:\\a\\", u"a"}, {u"plain", u"plain"}, {u"", u""}};
  for (const auto& c : names) EXPECT_EQ(ExtractFileName(c.Input), c.Expected) << UnicodeToStdUtf8(c.Input);
  // Only a dot in the last component counts; the extension runs from the last dot and keeps it, a
  // final dot alone gives "", and a name that starts with a dot is all extension.
  TPathCase extensions[] = {{u"C:\\dir.x\\file", u""}, {u"a.tar.gz", u".gz"}, {u"name.", u""}, {u"C:\\a\\b.TXT", u".TXT"},
                            {u".hidden", u".hidden"}};
  for (const auto& c : extensions) EXPECT_EQ(ExtractFileExt(c.Input), c.Expected) << UnicodeToStdUtf8(c.Input);
}

TEST(sxFileUtilsPaths, ChangeFileExt) {
  // The new extension gets a dot only if it lacks one; an empty one removes just the last
  // extension, so "a.tar.gz" becomes "a.tar".
  EXPECT_EQ(ChangeFileExt(u"a.txt", u"bak"), u"a.bak");
  EXPECT_EQ(ChangeFileExt(u"a.txt", u".bak"), u"a.bak");
  EXPECT_EQ(ChangeFileExt(u"a.txt", u""), u"a");
  EXPECT_EQ(ChangeFileExt(u"C:\\dir.x\\file", u"png"), u"C:\\dir.x\\file.png");
  EXPECT_EQ(ChangeFileExt(u"a.tar.gz", u""), u"a.tar");
}

TEST(sxFileUtilsPaths, JoinPath) {
  struct {
    const char16_t *Folder, *Name, *Joined;
  } cases[] = {
      {u"C:\\a\\", u"\\b", u"C:\\a\\b"}, {u"C:\\a", u"b", u"C:\\a\\b"}, {u"C:\\a\\", u"b", u"C:\\a\\b"},
      {u"C:\\a", u"\\b", u"C:\\a\\b"},   {u"", u"b", u"b"},            {u"C:\\a", u"", u"C:\\a"},
  };
  // Exactly one backslash separates the parts whichever side brings it; an empty folder gives the
  // name, an empty name gives the folder unchanged.
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.Folder, c.Name), c.Joined);
}

TEST(sxFileUtilsPaths, RelativePaths) {
  struct {
    const char16_t *Base, *Target, *Relative;
  } cases[] = {
      {u"C:\\a\\b", u"C:\\A\\c\\f.txt", u"..\\c\\f.txt"},
      {u"C:\\a\\b", u"D:\\x", u"D:\\x"},
      {u"C:\\a\\b\\", u"C:\\a\\b\\c\\d.txt", u"c\\d.txt"},
      {u"C:\\a\\b", u"C:\\a\\b", u""},
      {u"C:\\a\\b\\c", u"C:\\x.txt", u"..\\..\\..\\x.txt"},
      {u"relative\\dir", u"relative\\dir\\x", u"relative\\dir\\x"},  // no root: unchanged
      {u"\\\\srv\\share\\a", u"\\\\SRV\\share\\b", u"..\\b"},
  };
  // Components compare without case ("A", "SRV"), and the base counts as a folder with or without
  // a trailing backslash; different roots or no root give the target unchanged, equal paths give
  // "". Trace: from C:\a\b\c to C:\x.txt three folders are climbed, giving three "..\".
  for (const auto& c : cases)
    EXPECT_EQ(ExtractRelativePath(c.Base, c.Target), c.Relative) << UnicodeToStdUtf8(c.Base) << " "
                                                                  << UnicodeToStdUtf8(c.Target);
}

TEST(sxFileUtilsPaths, SamePathIgnoresCase) {
  // Case is folded beyond ASCII, Ä against ä, but a trailing backslash makes two paths differ.
  EXPECT_TRUE(SamePath(u"C:\\Photos\\\u00C4.JPG", u"c:\\photos\\\u00E4.jpg"));
  EXPECT_FALSE(SamePath(u"C:\\a", u"C:\\a\\"));
}

TEST(sxFileUtilsPaths, EnvironmentVariables) {
  // The variables are set in the POSIX environment, which is where ExpandEnvVariable finds them.
  setenv("OSTREL_TEST_VAR", "value", 1);
  unsetenv("OSTREL_TEST_UNDEFINED");
  EXPECT_EQ(ExpandEnvVariable(u"OSTREL_TEST_VAR"), u"value");
  // A name may come bare or wrapped in percent signs.
  EXPECT_EQ(ExpandEnvVariable(u"%OSTREL_TEST_VAR%"), u"value");
  EXPECT_EQ(ExpandEnvVariable(u"%ostrel_test_var%"), u"value");  // names ignore case
  EXPECT_EQ(ExpandEnvVariable(u"OSTREL_TEST_UNDEFINED"), u"");
  EXPECT_EQ(ExpandEnvVariable(u"%"), u"");
  EXPECT_EQ(ExpandEnvVariable(u""), u"");
  EXPECT_EQ(ExpandEnvVariable(u"%OSTREL_TEST_VAR"), u"");  // a sign at one end only
  // Only defined names are replaced; undefined names keep their signs, and "%%" stays as it is.
  EXPECT_EQ(ExpandEnvStrings(u"a%OSTREL_TEST_VAR%b%OSTREL_TEST_UNDEFINED%c%%d%"),
            u"avalueb%OSTREL_TEST_UNDEFINED%c%%d%");
  // Trace: "%x%" names x, which is undefined, so "%x" is kept and its closing sign opens
  // "%OSTREL_TEST_VAR%", giving "%xvalue".
  EXPECT_EQ(ExpandEnvStrings(u"%x%OSTREL_TEST_VAR%"), u"%xvalue");  // a sign that opens nothing may close
}

TEST(sxFileUtilsPaths, ProgramNameAndFolder) {
  // The program's name has no extension, and ExeFolder is its folder with the trailing backslash.
  EXPECT_EQ(ExtractFileName(ExeName), u"core_tests");
  EXPECT_EQ(ExeFolder, ExtractFilePath(ExeName));
  EXPECT_EQ(ExeFolder.back(), u'\\');
  EXPECT_TRUE(FileExists(ExeName));
  EXPECT_EQ(GetCurrentDir(false).back() == u'\\', GetCurrentDir(false) == u"C:");
  // With the flag the current folder always ends in a backslash.
  EXPECT_EQ(GetCurrentDir(true).back(), u'\\');
}

TEST(sxFileUtilsFolders, ForceDirectories) {
  TTempFolder folder;
  // An empty path fails; a trailing backslash is accepted and each missing level is created.
  EXPECT_FALSE(ForceDirectories(u""));
  EXPECT_TRUE(ForceDirectories(folder / u"a\\b\\c\\"));
  EXPECT_TRUE(DirectoryExists(folder / u"a\\b\\c"));
  EXPECT_TRUE(ForceDirectories(folder / u"a\\b"));  // exists already
  EXPECT_FALSE(ForceDirectories(u"nofolder"));     // no parent to start from
  FileClose(CreateWith(folder / u"file", ""));
  // A file standing where a folder should be makes creation fail.
  EXPECT_FALSE(ForceDirectories(folder / u"file\\sub"));
}

TEST(sxFileUtilsFolders, DeleteDirectoryDeletesTheTree) {
  TTempFolder folder;
  ASSERT_TRUE(ForceDirectories(folder / u"tree\\sub\\deeper"));
  FileClose(CreateWith(folder / u"tree\\a.txt", "a"));
  FileClose(CreateWith(folder / u"tree\\sub\\ro.txt", "r"));
  FileClose(CreateWith(folder / u"tree\\sub\\deeper\\b.txt", "b"));
  // A read-only file inside the tree must not stop the deletion.
  ASSERT_TRUE(FileAPI().SetFileAttributes(folder / u"tree\\sub\\ro.txt", FILE_ATTRIBUTE_READONLY));
  // A trailing backslash is accepted, and true means the whole tree is gone.
  EXPECT_TRUE(DeleteDirectory(folder / u"tree\\"));
  EXPECT_FALSE(DirectoryExists(folder / u"tree"));
  EXPECT_FALSE(DeleteDirectory(u""));
}

TEST(sxFileUtilsFolders, DeleteDirectoryStopsAtALockedFile) {
  TTempFolder folder;
  ASSERT_TRUE(ForceDirectories(folder / u"tree"));
  FileClose(CreateWith(folder / u"tree\\first.txt", "1"));
  THandle locked = CreateWith(folder / u"tree\\locked.txt", "L");
  // The open handle makes the deletion fail and the folder and the locked file remain; once the
  // handle is closed the same call succeeds.
  EXPECT_FALSE(DeleteDirectory(folder / u"tree"));
  EXPECT_TRUE(FileExists(folder / u"tree\\locked.txt"));
  EXPECT_TRUE(DirectoryExists(folder / u"tree"));
  FileClose(locked);
  EXPECT_TRUE(DeleteDirectory(folder / u"tree"));
}

TEST(sxFileUtilsFolders, DeleteDirectoryRemovesLinksNotTheirTargets) {
  TTempFolder folder;
  TTempFolder outside;
  FileClose(CreateWith(outside / u"precious.txt", "keep"));
  ASSERT_TRUE(ForceDirectories(folder / u"tree"));
  // The link points outside the tree; deleting the tree must remove the link without entering it.
  std::filesystem::create_directory_symlink(outside.HostPath(), folder.HostPath() / "tree" / "link");
  EXPECT_TRUE(DeleteDirectory(folder / u"tree"));
  EXPECT_FALSE(DirectoryExists(folder / u"tree"));
  EXPECT_TRUE(FileExists(outside / u"precious.txt"));
}

// Forwards to the real file-system API but refuses, and records, every call
// that would change the disk: a check that goes wrong cannot do harm.
class TNoChangesFileAPI : public TFileAPI {
 public:
  // Holds the real API by reference, so it must outlive this wrapper.
  explicit TNoChangesFileAPI(TFileAPI& real) : Real(real) {}
  UnicodeString GetModuleFileName(THandle module) override { return Real.GetModuleFileName(module); }
  std::vector<UnicodeString> GetArguments() override { return Real.GetArguments(); }
  UnicodeString GetCurrentDirectory() override { return Real.GetCurrentDirectory(); }
  bool SetCurrentDirectory(const UnicodeString& path) override { return Refuse(path); }
  THandle FindFirstFile(const UnicodeString& pattern, TWin32FindData& data) override {
    // Each search pattern is recorded before forwarding, so a test can tell whether a folder was
    // listed at all.
    Searches.push_back(pattern);
    return Real.FindFirstFile(pattern, data);
  }
  bool FindNextFile(THandle search, TWin32FindData& data) override { return Real.FindNextFile(search, data); }
  bool FindClose(THandle search) override { return Real.FindClose(search); }
  uint32_t GetFileAttributes(const UnicodeString& path) override { return Real.GetFileAttributes(path); }
  bool SetFileAttributes(const UnicodeString& path, uint32_t) override { return Refuse(path); }
  bool CreateDirectory(const UnicodeString& path, TSecurityAttributes*) override { return Refuse(path); }
  bool RemoveDirectory(const UnicodeString& path) override { return Refuse(path); }
  THandle CreateFile(const UnicodeString& path, uint32_t, uint32_t, TSecurityAttributes*, uint32_t, uint32_t,
                     THandle) override {
    // CreateFile returns a handle, so after recording the refusal it reports failure with
    // INVALID_HANDLE_VALUE.
    Refuse(path);
    return INVALID_HANDLE_VALUE;
  }
  int64_t GetFileSize(THandle file) override { return Real.GetFileSize(file); }
  bool CloseFile(THandle handle) override { return Real.CloseFile(handle); }
  bool MoveFile(const UnicodeString& from, const UnicodeString&, uint8_t) override { return Refuse(from); }
  bool DeleteFile(const UnicodeString& path) override { return Refuse(path); }
  int32_t GetFileVersion(const UnicodeString& path) override { return Real.GetFileVersion(path); }
  bool GetShortPathName(const UnicodeString& path, AnsiString& shortPath) override {
    return Real.GetShortPathName(path, shortPath);
  }
  int64_t Seek(THandle file, int64_t distance, uint32_t method) override { return Real.Seek(file, distance, method); }
  // Handle-based calls have no path, so the name of the call is recorded instead.
  bool SetEndOfFile(THandle) override { return Refuse(u"SetEndOfFile"); }
  bool ReadFile(THandle file, void* buffer, uint32_t count, uint32_t& transferred) override {
    return Real.ReadFile(file, buffer, count, transferred);
  }
  bool WriteFile(THandle, const void*, uint32_t, uint32_t&) override { return Refuse(u"WriteFile"); }
  bool GetLinkTarget(const UnicodeString& path, UnicodeString& target) override {
    return Real.GetLinkTarget(path, target);
  }
  UnicodeString GetRealPath(const UnicodeString& name, const UnicodeString& folder) override {
    return Real.GetRealPath(name, folder);
  }

  // Refused holds the path or call name of each refused change in call order; Searches holds each
  // FindFirstFile pattern.
  std::vector<UnicodeString> Refused, Searches;

 private:
  // Each refusal returns false with the last error set to access denied.
  bool Refuse(const UnicodeString& what) {
    Refused.push_back(what);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  TFileAPI& Real;
};

TEST(sxFileUtilsFolders, RootsAreNeverDeleted) {
  TNoChangesFileAPI guarded(FileAPI());
  TFileAPI* saved = FileAPIClass;
  // The guard is global only for the loop, and the saved API is restored before the checks so
  // later tests use the real one.
  FileAPIClass = &guarded;
  UnicodeString climbs;
  // 64 levels of ".." climb above any folder to the root.
  for (int i = 0; i < 64; ++i) climbs += u"..\\";
  // Each name reaches a top root, a drive or a server share, written with doubled, forward or
  // long-path separators or with "." and "..", and every one must be refused.
  for (const UnicodeString& root : {UnicodeString(u"\\"), UnicodeString(u"C:\\"), UnicodeString(u"C:"),
                                    UnicodeString(u"c:\\\\"), UnicodeString(u"C:/"), UnicodeString(u"\\\\?\\C:\\"),
                                    UnicodeString(u"C:\\tmp\\.."), UnicodeString(u"C:\\.\\x\\..\\"), climbs,
                                    UnicodeString(u"\\\\srv\\share\\")})
    EXPECT_FALSE(DeleteDirectory(root)) << UnicodeToStdUtf8(root);
  FileAPIClass = saved;
  // Not even a folder listing may happen: the roots must be rejected from the path alone.
  EXPECT_TRUE(guarded.Refused.empty());
  EXPECT_TRUE(guarded.Searches.empty());
}

TEST(sxFileUtilsFolders, AFolderThatIsALinkGoesAsALink) {
  TTempFolder folder;
  TTempFolder outside;
  FileClose(CreateWith(outside / u"precious.txt", "keep"));
  std::filesystem::create_directory_symlink(outside.HostPath(), folder.HostPath() / "link");
  // A folder that is itself a link goes as a link, leaving the target and its file.
  EXPECT_TRUE(DeleteDirectory(folder / u"link"));
  // symlink_status does not follow the link, so this checks that the link itself is gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder.HostPath() / "link")));
  EXPECT_TRUE(FileExists(outside / u"precious.txt"));
}

}  // namespace
