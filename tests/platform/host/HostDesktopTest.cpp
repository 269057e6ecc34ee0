#include "platform/host/HostDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ShellAPI.h"
#include "platform/host/HostPath.h"
#include "tests/support/TempFolder.h"

namespace {

// Every program the shell would start is the stand-in script, which records
// how it was started; the real viewer and print command are never reached.
class HostDesktopStandIn : public testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("OSTREL_SOURCE_DIR");
    if (!source) GTEST_SKIP() << "OSTREL_SOURCE_DIR not set";
    Fixtures = std::string(source) + "/tests/fixtures";
    StandIn = Fixtures + "/fake-desktop.sh";
    Record = (Folder.HostPath() / "record").string();
    SetVariable("OSTREL_SHELL_RECORD", Record.c_str());
    // The viewer is started only where a desktop exists.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) SetVariable("DISPLAY", ":99");
  }
  void TearDown() override {
    SetDesktopPrograms("", "");
    for (auto it = Saved.rbegin(); it != Saved.rend(); ++it)
      if (it->Had)
        setenv(it->Name.c_str(), it->Value.c_str(), 1);
      else
        unsetenv(it->Name.c_str());
  }

  void SetVariable(const char* name, const char* value) {
    const char* old = std::getenv(name);
    Saved.push_back({name, old ? old : "", old != nullptr});
    setenv(name, value, 1);
  }

  // The stand-in's record: its name, working folder and arguments; empty
  // when it did not run within the deadline.
  std::vector<std::string> WaitForRecord() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream file(Record);
      if (file) {
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        std::remove(Record.c_str());
        return lines;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  UnicodeString MakeDocument(const std::string& name) {
    std::ofstream(Folder.HostPath() / name) << "text";
    return Folder / StdUtf8ToUnicode(name);
  }

  struct TSaved {
    std::string Name, Value;
    bool Had;
  };
  std::vector<TSaved> Saved;
  TTempFolder Folder;
  std::string Fixtures, StandIn, Record;
};

TEST_F(HostDesktopStandIn, PrintHandsTheDocumentToThePrintCommandOnly) {
  SetDesktopPrograms("/nonexistent/viewer", StandIn);
  UnicodeString document = MakeDocument("frame one.bmp");
  EXPECT_GT(ShellExecuteOnDesktop(u"print", document, u"", u""), 32);
  std::vector<std::string> record = WaitForRecord();
  ASSERT_EQ(record.size(), 3u);
  EXPECT_EQ(record[2], (Folder.HostPath() / "frame one.bmp").string());
  // Nothing prints folders or addresses; without a print command nothing
  // handles the verb.
  EXPECT_EQ(ShellExecuteOnDesktop(u"print", Folder.Path(), u"", u""), SE_ERR_NOASSOC);
  EXPECT_EQ(ShellExecuteOnDesktop(u"print", u"https://example.org/", u"", u""), SE_ERR_NOASSOC);
  SetDesktopPrograms(StandIn, "/nonexistent/lp");
  EXPECT_EQ(ShellExecuteOnDesktop(u"PRINT", document, u"", u""), SE_ERR_NOASSOC);
}

TEST_F(HostDesktopStandIn, DocumentsFoldersAndAddressesOpenInTheViewer) {
  SetDesktopPrograms(StandIn, "/nonexistent/lp");
  MakeDocument("notes.txt");
  struct TCase {
    const char16_t* Verb;
    UnicodeString File;
    UnicodeString Folder;
    std::string Expected;
  } cases[] = {
      {u"", u"notes.txt", Folder.Path(), (Folder.HostPath() / "notes.txt").string()},
      {u"open", Folder / u"notes.txt", u"", (Folder.HostPath() / "notes.txt").string()},
      {u"Open", Folder.Path(), u"", Folder.HostPath().string()},
      {u"", u"https://example.org/a b?c=1", u"", "https://example.org/a b?c=1"},
      {u"", u"mailto:someone@example.org", u"", "mailto:someone@example.org"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    EXPECT_GT(ShellExecuteOnDesktop(c.Verb, c.File, u"", c.Folder), 32);
    std::vector<std::string> record = WaitForRecord();
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(record[2], c.Expected);
  }
  EXPECT_EQ(ShellExecuteOnDesktop(u"edit", Folder / u"notes.txt", u"", u""), SE_ERR_NOASSOC);
}

TEST_F(HostDesktopStandIn, ProgramsRunWithTheirParametersInTheirFolder) {
  EXPECT_GT(ShellExecuteOnDesktop(u"", FromHostPath(StandIn), u"one \"two three\"  four", Folder.Path()), 32);
  EXPECT_EQ(WaitForRecord(),
            (std::vector<std::string>{"fake-desktop.sh", Folder.HostPath().string(), "one", "two three", "four"}));
  // A program named without a folder is looked for in the search path.
  const char* path = std::getenv("PATH");
  SetVariable("PATH", (Fixtures + ":" + (path ? path : "/usr/bin:/bin")).c_str());
  EXPECT_GT(ShellExecuteOnDesktop(u"open", u"fake-desktop.sh", u"x", u""), 32);
  std::vector<std::string> record = WaitForRecord();
  ASSERT_EQ(record.size(), 3u);
  EXPECT_EQ(record[2], "x");
  EXPECT_EQ(ShellExecuteOnDesktop(u"", u"no-such-program", u"", u""), SE_ERR_FNF);
}

TEST_F(HostDesktopStandIn, MissingFilesAndFoldersGiveTheirCodes) {
  SetDesktopPrograms(StandIn, StandIn);
  EXPECT_EQ(ShellExecuteOnDesktop(u"", Folder / u"missing.exe", u"", u""), SE_ERR_FNF);
  EXPECT_EQ(ShellExecuteOnDesktop(u"print", Folder / u"missing.bmp", u"", u""), SE_ERR_FNF);
  EXPECT_EQ(ShellExecuteOnDesktop(u"", Folder / u"no folder\\missing.exe", u"", u""), SE_ERR_PNF);
  EXPECT_EQ(ShellExecuteOnDesktop(u"", u"missing.exe", u"", Folder.Path()), SE_ERR_FNF);
  EXPECT_EQ(ShellExecuteOnDesktop(u"", u"notes.txt", u"", Folder / u"no folder"), SE_ERR_PNF);
  EXPECT_EQ(ShellExecuteOnDesktop(u"", u"", u"", u""), SE_ERR_FNF);
}

// The program a start would run, as the start finds it: by path, in the
// folder, in the search path (its absolute entries only), every link
// followed; nothing for documents, folders, addresses and dangling links.
TEST(HostDesktop, ProgramsAreFoundWhereTheStartFindsThemAndByTheirTargets) {
  namespace fs = std::filesystem;
  TTempFolder folder;
  fs::path root = folder.HostPath();
  for (const char* name : {"bin", "real", "bin/folder"}) fs::create_directories(root / name);
  std::ofstream(root / "real" / "tool") << "#!/bin/true\n";
  fs::permissions(root / "real" / "tool", fs::perms::owner_all);
  std::ofstream(root / "real" / "notes.txt") << "text";
  fs::create_symlink("../real/tool", root / "bin" / "tool-link");
  fs::create_symlink("tool-link", root / "bin" / "chain");
  fs::create_symlink("../real/notes.txt", root / "bin" / "notes");
  fs::create_symlink("../real/missing", root / "bin" / "dangling");
  UnicodeString tool = FromHostPath(fs::canonical(root / "real" / "tool").string());
  const char* saved = std::getenv("PATH");
  std::string before = saved ? saved : "";
  setenv("PATH", ("/nonexistent:bin:" + before).c_str(), 1);
  struct TCase {
    UnicodeString File, Folder, Program;
  } cases[] = {
      {folder / u"bin\\tool-link", u"", tool},
      {StdUtf8ToUnicode((root / "bin" / "chain").string()), u"", tool},
      {u"tool-link", folder / u"bin", tool},
      {u"..\\bin\\chain", folder / u"real", tool},
      {u"chain", folder.Path(), u""},  // a relative search path entry counts for nothing
      {u"tool-link", u"", u""},
      {u"notes", folder / u"bin", u""},
      {folder / u"bin\\folder", u"", u""},
      {u"dangling", folder / u"bin", u""},
      {u"missing", folder.Path(), u""},
      {u"https://example.org/link", u"", u""},
      {u"tool-link", folder / u"no folder", u""},
      {u"", u"", u""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(UnicodeToStdUtf8(c.File + u" in " + c.Folder));
    EXPECT_EQ(UnicodeToStdUtf8(ProgramOnDesktop(c.File, c.Folder)), UnicodeToStdUtf8(c.Program));
  }
  // Found where it would be started from, its links not followed.
  UnicodeString program;
  EXPECT_GT(ProbeExecuteOnDesktop(u"tool-link", folder / u"bin", program), 32);
  EXPECT_EQ(UnicodeToStdUtf8(program), UnicodeToStdUtf8(FromHostPath((root / "bin" / "tool-link").string())));
  unsetenv("PATH");
  // Without a search path, the C library's own.
  EXPECT_EQ(UnicodeToStdUtf8(ProgramOnDesktop(u"true", u"")),
            UnicodeToStdUtf8(FromHostPath(fs::canonical("/bin/true").string())));
  if (saved) setenv("PATH", before.c_str(), 1);
}

// Nothing is looked for in the current folder: not a program named like a
// system one, not one of its own name, not through an empty or "." entry
// of the search path, not by a relative path.
TEST_F(HostDesktopStandIn, NothingIsStartedFromTheCurrentFolder) {
  namespace fs = std::filesystem;
  fs::path here = Folder.HostPath() / "here";
  fs::create_directories(here / "sub");
  for (fs::path file : {here / "true", here / "only-here", here / "sub" / "tool"}) {
    std::ofstream(file) << "#!/bin/sh\n: > '" << Record << "'\n";
    fs::permissions(file, fs::perms::owner_all);
  }
  fs::path saved = fs::current_path();
  fs::current_path(here);
  const char* path = std::getenv("PATH");
  SetVariable("PATH", (std::string(":.:") + (path ? path : "/usr/bin:/bin") + ":").c_str());
  UnicodeString program;
  EXPECT_GT(ProbeExecuteOnDesktop(u"true", u"", program), 32);
  std::string system = UnicodeToStdUtf8(ToUserPath(program));
  EXPECT_NE(system, (here / "true").string());
  EXPECT_TRUE(system == "/usr/bin/true" || system == "/bin/true") << system;
  struct TCase {
    const char16_t* File;
    int32_t Result;
  } cases[] = {{u"only-here", SE_ERR_FNF}, {u"sub\\tool", SE_ERR_FNF}, {u"sub/tool", SE_ERR_FNF}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(UnicodeToStdUtf8(c.File));
    EXPECT_EQ(ProbeExecuteOnDesktop(c.File, u"", program), c.Result);
    EXPECT_TRUE(program.empty());
    EXPECT_EQ(ShellExecuteOnDesktop(u"", c.File, u"", u""), c.Result);
    EXPECT_EQ(UnicodeToStdUtf8(ProgramOnDesktop(c.File, u"")), "");
  }
  EXPECT_GT(ShellExecuteOnDesktop(u"", u"true", u"", u""), 32);
  fs::current_path(saved);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(Record)) << "a program of the current folder ran";
}

// The viewer opens documents and folders, by path or as "file:" links, but
// is never handed a program, a script (by its "#!" or its name) or a
// launcher, whatever the link's spelling; it gets the checked path, never
// the link, which it would read its own way (a query or fragment dropped,
// escapes decoded).
TEST_F(HostDesktopStandIn, TheViewerGetsNoProgramsScriptsOrLaunchers) {
  namespace fs = std::filesystem;
  SetDesktopPrograms(StandIn, "/nonexistent/lp");
  fs::path root = Folder.HostPath();
  std::ofstream(root / "notes.txt") << "text";
  std::ofstream(root / "run.sh") << "echo\n";
  std::ofstream(root / "script") << "#!/bin/sh\necho\n";
  std::ofstream(root / "app.desktop") << "[Desktop Entry]\nExec=touch /tmp/x\n";
  std::ofstream(root / "my app.DESKTOP") << "[Desktop Entry]\n";
  std::ofstream(root / "program") << "\x7f"
                                     "ELF";
  fs::permissions(root / "program", fs::perms::owner_all);
  fs::create_symlink(root / "app.desktop", root / "picture.png");
  // Runners of other systems' programs take these by their names or heads.
  for (const char* name : {"setup.exe", "app.jar", "tool.AppImage", "setup.msi", "run.bat", "run.cmd", "run.com",
                           "tool.py", "launch.jnlp"})
    std::ofstream(root / name) << "data";
  std::ofstream(root / "setup.txt") << "MZ\x90";
  fs::create_directories(root / "a#b");
  std::ofstream(root / "a#b" / "notes.txt") << "text";
  std::string url = "file://" + root.string();
  struct TCase {
    std::string File;
    bool Opens;
    std::string Handed = {};  // what the viewer gets: the checked path
  } cases[] = {
      {url + "/notes.txt", true, root.string() + "/notes.txt"},
      {url + "/", true, root.string() + "/"},
      {"FILE://localhost" + root.string() + "/notes.txt", true, root.string() + "/notes.txt"},
      {url + "/notes.txt#page=2", true, root.string() + "/notes.txt"},
      {url + "/notes.txt?x=1", true, root.string() + "/notes.txt"},
      {url + "/a%23b/notes.txt", true, root.string() + "/a#b/notes.txt"},
      {url + "/run.sh#.txt", false},
      {url + "/run.sh?.pdf", false},
      {url + "/setup.exe#.txt", false},
      {url + "/app.jar?.pdf", false},
      {url + "/tool.AppImage#x", false},
      {url + "/setup.msi", false},
      {url + "/run.bat", false},
      {url + "/run.cmd", false},
      {url + "/run.com", false},
      {url + "/tool.py", false},
      {url + "/launch.jnlp", false},
      {url + "/setup.txt", false},  // a Windows program's head under a document's name
      {url + "/program#.txt", false},
      {url + "/a#b/notes.txt", false},  // the path is "a": no such file
      {"file:notes.txt", false},       // no absolute path: nothing to check
      {url + "/notes%00.txt", false},
      {url + "/run.sh", false},
      {url + "/script", false},
      {url + "/app.desktop", false},
      {url + "/my%20app.DESKTOP", false},
      {url + "/program", false},
      {url + "/picture.png", false},  // a link to a launcher
      {url + "/run%2Esh", false},
      {"file:" + root.string() + "/run.sh", false},
      {"file://other.example" + root.string() + "/notes.txt", false},
      {(root / "notes.txt").string(), true},
      {(root / "run.sh").string(), false},
      {(root / "script").string(), false},
      {(root / "app.desktop").string(), false},
      {(root / "picture.png").string(), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    UnicodeString file = c.File[0] == '/' ? FromHostPath(c.File) : StdUtf8ToUnicode(c.File);
    UnicodeString program;
    int32_t probe = ProbeExecuteOnDesktop(file, u"", program);
    int32_t result = ShellExecuteOnDesktop(u"open", file, u"", u"");
    if (c.Opens) {
      EXPECT_GT(result, 32);
      EXPECT_GT(probe, 32);
      std::vector<std::string> record = WaitForRecord();
      ASSERT_EQ(record.size(), 3u);
      if (!c.Handed.empty()) {
        EXPECT_EQ(record[2], c.Handed);
      }
    } else {
      EXPECT_LE(result, 32);
      EXPECT_EQ(probe, result);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(Record)) << "the viewer got something it must not";
}

}  // namespace
