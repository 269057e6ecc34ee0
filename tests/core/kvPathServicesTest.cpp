/*
 * Exercises the path routines of kvPathServices: finding and expanding %NAME% macros, combining
 * and resolving relative paths, trailing backslashes and roots, the temporary folder, folder
 * enumeration, file details and link targets. TFakeProgram and TEnvironment change global state in
 * their constructors and put it back in their destructors, so each test works with its own program
 * location and environment variables and later tests see the old values. File tests run in a
 * TTempFolder, whose HostPath is used to create entries with the standard library and whose Path,
 * or folder / name, is what the routines receive.
 */
#include "core/kvPathServices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "tests/support/PlatformFakes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Utf8Text.h"

namespace {

// Runs a test with ExeName and ExeFolder set to a program in a given folder.
class TFakeProgram {
 public:
  // Saves both globals before overwriting them; ExeFolder is derived from the new name, so for
  // C:\Shows\Player\player.bin it becomes C:\Shows\Player\.
  explicit TFakeProgram(const UnicodeString& exeName) : SavedName(ExeName), SavedFolder(ExeFolder) {
    ExeName = exeName;
    ExeFolder = ExtractFilePath(exeName);
  }
  // Restores the saved values, so a failing test still leaves the program location as it was.
  ~TFakeProgram() {
    ExeName = SavedName;
    ExeFolder = SavedFolder;
  }

 private:
  UnicodeString SavedName, SavedFolder;
};

// Sets an environment variable for the length of a test.
class TEnvironment {
 public:
  // A null value unsets the variable. Whether it existed before is recorded, so the destructor can
  // tell an unset variable from one set to the empty string.
  TEnvironment(const char* name, const char* value) : Name(name) {
    // The comma operator stores the old value and marks it as present in one statement.
    if (const char* old = std::getenv(name)) Old = old, HadOld = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Restores the old value, or removes a variable that did not exist before.
  ~TEnvironment() {
    if (HadOld)
      setenv(Name.c_str(), Old.c_str(), 1);
    else
      unsetenv(Name.c_str());
  }

 private:
  std::string Name, Old;
  bool HadOld = false;
};

// Start and Position are 1-based. The cases expect a found token to leave Position just past its
// closing sign, and a miss with Anywhere to leave it at the length plus one. When Anywhere is
// false and no macro starts at Start, Position stays where it was. Fold lower-cases the returned
// token.
TEST(kvPathServices, FindPathMacro) {
  struct {
    const char16_t* Text;
    int32_t Start;
    bool Fold, Anywhere, Found;
    const char16_t* Token;
    int32_t Position;
  } cases[] = {
      {u"a%b", 1, false, true, false, u"", 4},
      {u"%APPPATH%\\x", 1, false, false, true, u"%APPPATH%", 10},
      {u"x\\%Store%\\y", 1, true, true, true, u"%store%", 10},
      {u"x\\%Store%\\y", 1, false, false, false, u"", 1},  // not at the start
      {u"%A%%B%", 4, false, true, true, u"%B%", 7},
      {u"%A%%B%", 0, false, false, true, u"%A%", 4},      // below 1 counts as 1
      {u"ab%", 1, false, true, false, u"", 4},             // the last character never opens
      {u"%%", 1, false, true, true, u"%%", 3},
      {u"", 1, false, true, false, u"", 1},
  };
  // Position is both the input and the output, so each case starts it from its own Start.
  for (const auto& c : cases) {
    int32_t position = c.Start;
    UnicodeString token;
    EXPECT_EQ(FindPathMacro(c.Text, position, token, c.Fold, c.Anywhere), c.Found) << Utf8(c.Text);
    // The token is checked only on a match, because nothing is expected of it on a miss.
    if (c.Found) {
      EXPECT_EQ(token, c.Token) << Utf8(c.Text);
    }
    EXPECT_EQ(position, c.Position) << Utf8(c.Text);
  }
}

// SYSTEMROOT is unset, yet the cases expect C:\Windows. DEVROOT holds a Linux folder, which the
// cases expect in drive-letter form with backslashes. Unknown names and degenerate tokens give the
// empty string.
TEST(kvPathServices, MacroValues) {
  TFakeProgram program(u"C:\\Shows\\Player\\player.bin");
  TEnvironment devroot("DEVROOT", "/home/dev/tree");
  TEnvironment plain("OSTREL_PLAIN", "plain value");
  TEnvironment appdata("APPDATA", "C:\\Roaming");
  TEnvironment systemroot("SYSTEMROOT", nullptr);
  struct {
    const char16_t* Token;
    const char16_t* Value;
  } cases[] = {
      {u"%TARGETOS%", u"Win64"},
      {u"%TargetOS%", u"Win64"},
      {u"TARGETOS", u"Win64"},  // without the signs
      {u"%APPNAME%", u"player"},
      {u"%APPPATH%", u"C:\\Shows\\Player"},
      {u"%EXENAME%", u"C:\\Shows\\Player\\player.bin"},
      {u"%SYSTEMROOT%", u"C:\\Windows"},
      {u"%DEVROOT%", u"C:\\home\\dev\\tree"},  // a Linux folder in the system's form
      {u"%OSTREL_PLAIN%", u"plain value"},
      {u"%OSTREL_UNDEFINED%", u""},
      {u"%", u""},
      {u"", u""},
      {u"%%", u""},
  };
  // The false flag asks for values without a trailing backslash.
  for (const auto& c : cases) EXPECT_EQ(GetPathMacroValue(c.Token, false), c.Value) << Utf8(c.Token);
  // With true, the same folder comes back ending in a backslash.
  EXPECT_EQ(GetPathMacroValue(u"%APPPATH%", true), u"C:\\Shows\\Player\\");
}

// The fake shell answers only for the CSIDL held in AppData. While that is -1 no request matches,
// so each value must come from the environment.
TEST(kvPathServices, SpecialFoldersFallBackToTheEnvironment) {
  class TShellFolders : public TFakeShellAPI {
   public:
    UnicodeString GetSpecialFolderPath(int32_t csidl) override {
      return csidl == AppData ? UnicodeString(u"C:\\home\\me\\.config") : UnicodeString();
    }
    int32_t AppData = -1;  // none available
  } shell;
  {
    TEnvironment appdata("APPDATA", "C:\\Users\\me\\Roaming");
    TEnvironment local("LOCALAPPDATA", "C:\\Users\\me\\Local");
    EXPECT_EQ(GetPathMacroValue(u"%APPDATA%", false), u"C:\\Users\\me\\Roaming");
    EXPECT_EQ(GetPathMacroValue(u"%LOCALAPPDATA%", false), u"C:\\Users\\me\\Local");
    // The case expects PROGRAMDATA to take APPDATA's value.
    EXPECT_EQ(GetPathMacroValue(u"%PROGRAMDATA%", false), u"C:\\Users\\me\\Roaming");  // APPDATA, not PROGRAMDATA
  }
  // The environment variables are back to their old values here, so the result can only come from
  // the fake shell, and the true flag adds the backslash.
  shell.AppData = CSIDL_APPDATA;
  EXPECT_EQ(GetPathMacroValue(u"%APPDATA%", true), u"C:\\home\\me\\.config\\");
}

// ExpandPathMacros reports whether anything was replaced. Unknown macros stay in the text and
// scanning goes on past them, and StartOnly expands only a macro at the very start.
TEST(kvPathServices, ExpandPathMacros) {
  TFakeProgram program(u"C:\\Shows\\Player\\player.bin");
  TEnvironment undefined("UNDEFINED", nullptr);
  struct {
    const char16_t* Text;
    bool StartOnly, Replaced;
    const char16_t* Result;
  } cases[] = {
      {u"%UNDEFINED%\\x", false, false, u"%UNDEFINED%\\x"},
      {u"%%\\x", false, false, u"%%\\x"},
      {u"%APPPATH%\\%TARGETOS%", true, true, u"C:\\Shows\\Player\\%TARGETOS%"},
      {u"%APPPATH%\\%TARGETOS%", false, true, u"C:\\Shows\\Player\\Win64"},
      {u"x\\%TARGETOS%", true, false, u"x\\%TARGETOS%"},
      {u"%UNDEFINED%%TARGETOS%", false, true, u"%UNDEFINED%Win64"},
      {u"%TARGETOS%%TARGETOS%", false, true, u"Win64Win64"},
  };
  for (const auto& c : cases) {
    UnicodeString text = c.Text;
    EXPECT_EQ(ExpandPathMacros(text, c.StartOnly), c.Replaced) << Utf8(c.Text);
    EXPECT_EQ(text, c.Result) << Utf8(c.Text);
  }
}

TEST(kvPathServices, CombineAndExpandPaths) {
  TFakeProgram program(u"C:\\Shows\\Player\\player.bin");
  EXPECT_EQ(ExpandPath(u"..\\Common\\%TargetOS%\\AVLibs"), u"C:\\Shows\\Common\\Win64\\AVLibs");
  EXPECT_EQ(ExpandPath(u"%APPPATH%styles.txt"), u"C:\\Shows\\Playerstyles.txt");
  EXPECT_EQ(ExpandPath(u""), u"C:\\Shows\\Player");
  EXPECT_EQ(ExpandPath(u"D:\\x\\..\\y"), u"D:\\x\\..\\y");
  EXPECT_EQ(ExpandPath(u"show.qiv"), u"C:\\Shows\\Player\\show.qiv");
  struct {
    const char16_t *Base, *Relative;
    char16_t Separator;
    const char16_t* Result;
  } cases[] = {
      {u"C:\\a\\b\\", u"..\\..\\..\\x", u'\\', u"x"},
      {u"C:\\a\\b", u"..\\", u'\\', u"C:\\a"},
      {u"C:\\a", u"\\d", u'\\', u"C:\\a\\d"},
      {u"C:/a", u"b/c", u'/', u"C:\\a\\b\\c"},
      {u"C:\\a\\b\\", u"..\\c", u'\\', u"C:\\a\\c"},
      {u"C:\\a\\b", u"\\\\srv\\share\\x", u'\\', u"\\\\srv\\share\\x"},
      {u"C:\\a\\b", u"..", u'\\', u"C:\\a\\b\\.."},  // a step needs its backslash
  };
  for (const auto& c : cases)
    EXPECT_EQ(CombinePath(c.Base, c.Relative, c.Separator), c.Result) << Utf8(c.Base) << " + " << Utf8(c.Relative);
  // Resolves against ExeFolder, so one step up from C:\Shows\Player gives C:\Shows\x.
  EXPECT_EQ(ResolvePath(u"..\\x", u'\\'), u"C:\\Shows\\x");
}

// Adding a backslash twice adds only one, and an empty path stays empty.
TEST(kvPathServices, TrailingBackslashAndRoots) {
  UnicodeString path = u"C:\\a";
  SetTrailingBackslash(path, true);
  EXPECT_EQ(path, u"C:\\a\\");
  SetTrailingBackslash(path, true);
  EXPECT_EQ(path, u"C:\\a\\");
  SetTrailingBackslash(path, false);
  EXPECT_EQ(path, u"C:\\a");
  UnicodeString empty;
  SetTrailingBackslash(empty, true);
  EXPECT_EQ(empty, u"");
  for (const char16_t* root : {u"C:", u"C:\\", u"\\\\srv\\share", u"\\\\srv\\share\\"}) EXPECT_TRUE(IsRootPath(root));
  // A lone backslash, a server with no share, and a drive followed by two backslashes are not
  // roots.
  for (const char16_t* other : {u"C:\\a", u"\\", u"", u"\\\\srv", u"C:\\\\"}) EXPECT_FALSE(IsRootPath(other));
}

// TEMP names an existing folder, so both calls use it. With true, the result equals folder.Path(),
// and the macro gives it without the trailing backslash.
TEST(kvPathServices, TempFolder) {
  TTempFolder folder;
  std::string host = folder.HostPath().string();
  {
    TEnvironment temp("TEMP", host.c_str());
    EXPECT_EQ(GetTempFolder(true), folder.Path());
    EXPECT_EQ(GetPathMacroValue(u"%TEMP%", false), ExcludeTrailingBackslash(folder.Path()));
  }
  {
    // TEMP names a missing folder and the other candidates are unset, so the expected result is
    // the Linux temporary folder in drive-letter form.
    TEnvironment temp("TEMP", "/nonexistent/ostrel");
    TEnvironment tmp("TMP", nullptr);
    TEnvironment windir("WINDIR", nullptr);
    TEnvironment tmpdir("TMPDIR", nullptr);
    EXPECT_EQ(GetTempFolder(false), u"C:\\tmp");  // the Linux temporary folder
  }
}

TEST(kvPathServices, EnumFolder) {
  TTempFolder folder;
  // Each temporary stream writes its own name into the file and closes it at the end of the
  // statement.
  for (const char* name : {"a.lock", "b.LOCK", "c.txt"}) std::ofstream(folder.HostPath() / name) << name;
  std::filesystem::create_directory(folder.HostPath() / "sub.lock");
  std::set<std::string> names;
  std::vector<int32_t> indexes;
  // The callback's return value decides whether an entry is counted. The match is case-insensitive
  // (b.LOCK), and it includes directories, so the count is 2 while three names are seen.
  int32_t count = EnumFolder(folder.Path(), u"*.lock", [&](int32_t index, const TFileParams& params, bool&) {
    names.insert(Utf8(params.Name));
    indexes.push_back(index);
    return !params.IsDirectory;
  });
  EXPECT_EQ(count, 2);
  EXPECT_EQ(names, (std::set<std::string>{"a.lock", "b.LOCK", "sub.lock"}));
  // With no callback every match is counted: three files and one folder.
  EXPECT_EQ(EnumFolder(folder.Path(), u"*", nullptr), 4);  // no "." or ".."
  EXPECT_EQ(EnumFolder(folder.Path(), u"*.none", nullptr), 0);
  // Setting stop ends the run after the first entry, which is still counted because the callback
  // returned true.
  int32_t stopped = EnumFolder(folder.Path(), u"*", [](int32_t, const TFileParams&, bool& stop) {
    stop = true;
    return true;
  });
  EXPECT_EQ(stopped, 1);
  try {
    // A missing folder raises EFolderNotFound carrying the system error code and its message text.
    EnumFolder(folder / u"missing", u"*", nullptr);
    FAIL() << "no exception";
  } catch (const EFolderNotFound& e) {
    EXPECT_EQ(e.ErrorCode, static_cast<int32_t>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(Utf8(e.Message), "The system cannot find the path specified.");
  }
  // A callback's own failure comes through.
  EXPECT_THROW(EnumFolder(folder.Path(), u"*", [](int32_t, const TFileParams&, bool&) -> bool {
                 throw TCommonException(u"callback");
               }),
               TCommonException);
}

// The lookup uses upper-case letters, yet Name comes back as it is stored on disk.
TEST(kvPathServices, FileParamsAndAttributes) {
  TTempFolder folder;
  std::ofstream(folder.HostPath() / "photo.jpeg") << "12345";
  std::filesystem::create_directory(folder.HostPath() / "dir");
  TFileParams params;
  ASSERT_TRUE(GetFileParams(folder / u"PHOTO.JPEG", params));
  EXPECT_EQ(params.Name, u"photo.jpeg");
  // ExtPos is the 1-based position of the dot: photo has 5 letters, so the dot is at 6.
  EXPECT_EQ(params.ExtPos, 6);
  EXPECT_EQ(params.ShortName, u"photo.jpeg");
  EXPECT_EQ(params.Size, 5u);
  EXPECT_FALSE(params.IsDirectory);
  EXPECT_GE(params.LastWriteTime.wYear, 2024);
  ASSERT_TRUE(GetFileParams(folder / u"dir", params));
  EXPECT_TRUE(params.IsDirectory);
  EXPECT_EQ(params.Size, 0u);
  // With no extension, ExtPos is the length plus one: dir gives 4.
  EXPECT_EQ(params.ExtPos, 4);
  EXPECT_FALSE(GetFileParams(folder / u"missing", params));
  uint16_t attributes = 0;
  EXPECT_TRUE(GetPathAttributes(folder / u"dir", attributes));
  // A plain directory has exactly the directory attribute and no other bits.
  EXPECT_EQ(attributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(GetPathAttributes(folder / u"missing", attributes));
}

// One link has a target relative to its own folder and the other an absolute target. Both are
// expected to resolve to the same real folder.
TEST(kvPathServices, ReparseTargets) {
  TTempFolder folder;
  std::filesystem::create_directory(folder.HostPath() / "real");
  std::filesystem::create_directory_symlink("real", folder.HostPath() / "relative");
  std::filesystem::create_directory_symlink(folder.HostPath() / "real", folder.HostPath() / "absolute");
  UnicodeString target;
  // Starts true so the test can tell that the call wrote false for a symbolic link.
  bool mountPoint = true;
  EXPECT_TRUE(GetReparseTarget(folder / u"absolute", target, mountPoint));
  EXPECT_FALSE(mountPoint);
  EXPECT_EQ(target, folder / u"real");
  EXPECT_TRUE(GetReparseTarget(folder / u"relative", target, mountPoint));
  EXPECT_EQ(target, folder / u"real");  // relative to the link's folder
  // A folder that is not a link, and a path that does not exist, both give false.
  EXPECT_FALSE(GetReparseTarget(folder / u"real", target, mountPoint));
  EXPECT_FALSE(GetReparseTarget(folder / u"missing", target, mountPoint));
}

}  // namespace
