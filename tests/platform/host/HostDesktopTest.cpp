#include "platform/host/HostDesktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/ShellAPI.h"
#include "core/sxLog.h"
#include "platform/host/HostPath.h"
#include "tests/support/DocumentBytes.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace DocumentBytes;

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

TEST_F(HostDesktopStandIn, DocumentsAndAddressesOpenInTheViewer) {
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

// What a file would run as is read from its real file's head: the system's
// loader under any of its names, a program, a script's interpreter as its
// "#!" line writes it (runnable or not, within the 256 bytes the system
// reads); a folder, a pipe or a missing file is nothing.
TEST(HostDesktop, WhatAFileRunsAsIsReadFromItsHead) {
  namespace fs = std::filesystem;
  if (!fs::exists("/lib64/ld-linux-x86-64.so.2")) GTEST_SKIP() << "needs the x86-64 loader";
  TTempFolder folder;
  fs::path root = folder.HostPath();
  auto write = [&](const char* name, const std::string& text, bool runnable) {
    std::ofstream(root / name, std::ios::binary) << text;
    fs::permissions(root / name, runnable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return StdUtf8ToUnicode((root / name).string());
  };
  fs::create_symlink("/lib64/ld-linux-x86-64.so.2", root / "viewer");
  ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0700), 0);
  fs::create_directory(root / "folder");
  struct TCase {
    UnicodeString File;
    bool Found, Runnable, Binary, Loader;
    std::string Interpreter;
  } cases[] = {
      {u"/lib64/ld-linux-x86-64.so.2", true, true, true, true, ""},
      {StdUtf8ToUnicode((root / "viewer").string()), true, true, true, true, ""},
      {u"/usr/bin/true", true, true, true, false, ""},
      {u"true", true, true, true, false, ""},
      {write("env-script", "#!  /usr/bin/env\tpython3 -u\nx\n", true), true, true, false, false, "/usr/bin/env"},
      {write("notes.py", "#!/usr/bin/python3\n", false), true, false, false, false, "/usr/bin/python3"},
      {write("long", "#!" + std::string(300, 'a') + "\n", true), true, true, false, false, std::string(254, 'a')},
      {write("empty-line", "#!\n/bin/sh\n", true), true, true, false, false, ""},
      {write("picture.png", "\x89PNG\r\n\x1a\n", true), true, true, false, false, ""},
      {StdUtf8ToUnicode((root / "pipe").string()), false, false, false, false, ""},
      {StdUtf8ToUnicode((root / "folder").string()), false, false, false, false, ""},
      {StdUtf8ToUnicode((root / "missing").string()), false, false, false, false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(UnicodeToStdUtf8(c.File));
    TProgramFile found = ExamineFileOnDesktop(c.File, u"");
    EXPECT_EQ(!found.Path.empty(), c.Found);
    EXPECT_EQ(found.Runnable, c.Runnable);
    EXPECT_EQ(found.Binary, c.Binary);
    EXPECT_EQ(found.Loader, c.Loader);
    EXPECT_EQ(UnicodeToStdUtf8(found.Interpreter), c.Interpreter);
  }
  // The real file, its links followed.
  EXPECT_EQ(UnicodeToStdUtf8(ExamineFileOnDesktop(StdUtf8ToUnicode((root / "viewer").string()), u"").Path),
            UnicodeToStdUtf8(FromHostPath(fs::canonical("/lib64/ld-linux-x86-64.so.2").string())));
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
  std::ofstream(root / "\xC3\xA9t\xC3\xA9.txt") << "text";
  std::ofstream(root / "\xE9t\xE9.txt") << "text";
  std::string url = "file://" + root.string();
  struct TCase {
    std::string File;
    bool Opens;
    std::string Handed = {};  // what the viewer gets: the checked path
  } cases[] = {
      {url + "/notes.txt", true, root.string() + "/notes.txt"},
      {url + "/", false},  // a folder is no document
      {"FILE://localhost" + root.string() + "/notes.txt", true, root.string() + "/notes.txt"},
      {url + "/notes.txt#page=2", true, root.string() + "/notes.txt"},
      {url + "/notes.txt?x=1", true, root.string() + "/notes.txt"},
      {url + "/a%23b/notes.txt", true, root.string() + "/a#b/notes.txt"},
      {url + "/%C3%A9t%C3%A9.txt", true, root.string() + "/\xC3\xA9t\xC3\xA9.txt"},
      {url + "/%E9t%E9.txt", false},  // escapes that spell no UTF-8 text name nothing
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

// Outside GNOME and KDE the viewer picks its program by what a file holds:
// a document reaches it only when it holds a kind the desktop views (PDF,
// pictures, text and web pages, office documents, sound and video) and its
// name, and the name its links lead to, agree. A Java archive named as a
// PDF or without an extension, a Windows shortcut named as a picture, a
// ZIP, a launcher without its extension never reach it, by path or as a
// "file:" link. A ZIP is refused when any of its readers would see a Java
// program, or when its readers may find different members (a decoy
// directory in the end record's comment, a second end record, bytes after
// it or before it); a byte-order mark starts text, read as it decodes
// (registry files, launchers and scripts in UTF-16 or after a UTF-8 mark);
// two bytes of an MPEG sync are sound only as frames of sound.
TEST_F(HostDesktopStandIn, DocumentsReachTheViewerOnlyWhenWhatTheyHoldIsWhatTheDesktopViews) {
  namespace fs = std::filesystem;
  SetDesktopPrograms(StandIn, "/nonexistent/lp");
  fs::path root = Folder.HostPath();
  std::string jar = ZipOf({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: Run\n"}, {"Run.class", "\xca\xfe"}});
  std::string docx = ZipOf({{"[Content_Types].xml", "<Types/>"}, {"_rels/.rels", "<r/>"}, {"word/document.xml", "<w/>"}});
  std::string odt = ZipOf({{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", "<o/>"}});
  std::string jpeg = std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11) + std::string(64, '\0');
  std::string decoy = WithDecoyDirectory(ZipOf(JavaMembers()), WordMembers());
  auto word = [](std::vector<TMember> more, size_t at) {
    std::vector<TMember> members = WordMembers();
    members.insert(members.begin() + at, more.begin(), more.end());
    return members;
  };
  std::string wordZip = ZipOf(WordMembers());
  size_t wordEnd = wordZip.size() - 22;
  std::string twoEnds = wordZip.substr(0, wordZip.size() - 2) + std::string("\x16\0", 2) + wordZip.substr(wordEnd);
  std::string gapBeforeEnd = wordZip.substr(0, wordEnd) + "gap!" + wordZip.substr(wordEnd);
  std::string withComment = wordZip.substr(0, wordZip.size() - 2) + std::string("\x07\0", 2) + "comment";
  std::string registry =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\X]\r\n\"a\"=\"b\"\r\n";
  struct TCase {
    std::string Name, Content;
    bool Opens;
  } cases[] = {
      {"report.pdf", jar, false},
      {"report", jar, false},
      {"classes.docx", ZipOf({{"[Content_Types].xml", "<Types/>"}, {"word/a.xml", "<w/>"}, {"x/Run.class", "\xca"}}),
       false},
      {"photo.jpg", std::string("L\0\0\0\x01\x14\x02\0\0\0\0\0\xc0\0\0\0\0\0\0\x46", 20), false},
      {"archive.zip", ZipOf({{"a.txt", "a"}}), false},
      {"archive.pdf", ZipOf({{"a.txt", "a"}}), false},
      {"launcher", "[Desktop Entry]\nType=Application\nExec=touch /tmp/x\n", false},
      {"notes.txt", "# comment\n[Desktop Entry]\nExec=x\n", false},
      {"site.txt", "[InternetShortcut]\nURL=file:///bin/sh\n", false},
      {"setup.doc", std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + std::string(64, '\0'), false},
      {"data.pdf", std::string("\x01\x02\x03\0binary", 10), false},
      {"picture.pdf", jpeg, false},  // a picture under a PDF's name
      {"paper.txt", "%PDF-1.4\n", false},
      {"settings.conf", "a=b\n", false},  // text under a name of no viewed kind
      {"real.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n", true},
      {"photo2.JPG", jpeg, true},
      {"photo3.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), true},
      {"letter.docx", docx, true},
      {"letter.odt", odt, true},
      {"readme.txt", "plain words\n", true},
      {"README", "plain words\n", true},
      {"page.html", "<!DOCTYPE html><html><body>x</body></html>\n", true},
      {"song.mp3", std::string("ID3\x03\0\0\0\0\0\0", 10), true},
      {"clip.mp4", std::string("\0\0\0\x18" "ftypisom\0\0\x02\0", 16), true},
      {"empty.txt", "", true},
      {"scan", jpeg, true},  // no extension: the content decides
      {"report.docx", decoy, false},
      {"report2", decoy, false},
      {"two-ends.docx", twoEnds, false},
      {"trailing.docx", wordZip + "x", false},
      {"gap.docx", gapBeforeEnd, false},
      {"meta.docx", ZipOf(word({{"META-INF/", ""}}, 0)), false},
      {"marked.docx", ZipOf(word({{"word/x.xml", "<x/>", std::string("\xfe\xca\0\0", 4)}}, 3)), false},
      {"hidden-manifest.docx", ZipOf(word({{"META-INF/MANIFEST.MF", "Main-Class: Run\n", "", false, false}}, 1)),
       false},
      {"hidden-class.docx",
       ZipOf(word({{"word/media.xml", "PK-looking data", "", true}, {"Run.class", "\xca\xfe", "", false, false}}, 3)),
       false},
      {"commented.docx", withComment, true},
      {"described.docx", ZipOf(word({{"word/media.xml", "data", "", true}}, 3)), true},
      {"settings", Utf16(registry), false},
      {"song2.mp3", Utf16(registry), false},
      {"settings.txt", Utf16(registry, false), false},
      {"launcher2", Utf16("[Desktop Entry]\nType=Application\nExec=x\n"), false},
      {"old-registry.txt", "REGEDIT\r\nHKEY_CLASSES_ROOT\\.txt = x\r\n", false},
      {"marked-script.txt", "\xef\xbb\xbf#!/bin/sh\necho\n", false},
      {"wide-script.txt", Utf16("#!/bin/sh\necho\n"), false},
      {"wide-launcher.txt", "\xef\xbb\xbf[Desktop Entry]\nExec=x\n", false},
      {"noise.mp3", std::string("\xff\xfb\xff\xff\x01\x02\0", 7), false},               // no valid frame header
      {"one-frame.mp3", Mp3Frames(1).substr(0, 417) + std::string(40, '\x01'), false},  // no second frame
      {"wide.txt", Utf16("plain words\r\n"), true},
      {"marked.txt", "\xef\xbb\xbfplain words\n", true},
      {"frames.mp3", Mp3Frames(3), true},
      {"short.mp3", Mp3Frames(1).substr(0, 200), true},  // too short for a second frame
      {"frames.aac", AdtsFrames(3), true},
      // A Java runtime runs an archive at a file's end whatever is before
      // it: a text before it (as self-extracting archives are made), a
      // PDF's end before it.
      {"self-extracting.txt", "Read me first.\n" + jar, false},
      {"with-archive.pdf", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n" + jar, false},
      {"far-archive.txt", "plain words\n" + std::string(70000, 'w') + "\n" + jar, false},
      {"ended.pdf", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n", true},
  };
  for (const TCase& c : cases) std::ofstream(root / c.Name, std::ios::binary) << c.Content;
  // Links are judged by their own name and by their target's.
  fs::create_symlink(root / "real.pdf", root / "view.pdf");
  fs::create_symlink(root / "photo2.JPG", root / "image.pdf");
  fs::create_symlink(root / "report.pdf", root / "other.pdf");
  std::vector<TCase> all(std::begin(cases), std::end(cases));
  all.push_back({"view.pdf", "", true});
  all.push_back({"image.pdf", "", false});
  all.push_back({"other.pdf", "", false});
  for (const TCase& c : all) {
    for (bool asLink : {false, true}) {
      std::string path = (root / c.Name).string();
      SCOPED_TRACE(c.Name + (asLink ? " as a file: link" : " by path"));
      UnicodeString file = asLink ? StdUtf8ToUnicode("file://" + path) : FromHostPath(path);
      UnicodeString program;
      int32_t probe = ProbeExecuteOnDesktop(file, u"", program);
      int32_t result = ShellExecuteOnDesktop(u"", file, u"", u"");
      EXPECT_EQ(probe > 32, c.Opens);
      EXPECT_EQ(result > 32, c.Opens);
      EXPECT_TRUE(program.empty());
      if (c.Opens) {
        std::vector<std::string> record = WaitForRecord();
        ASSERT_EQ(record.size(), 3u);
        EXPECT_EQ(record[2], path);
      }
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(Record)) << "the viewer got something it must not";
}

// A "file:" address naming no file that exists, a folder, and a document
// whose name ends in a blank (whether a file of that name exists or not),
// open nothing and are refused with the log line of every refusal.
TEST_F(HostDesktopStandIn, MissingAddressesAndNamesEndingInABlankAreRefusedWithALogLine) {
  namespace fs = std::filesystem;
  SetDesktopPrograms(StandIn, "/nonexistent/lp");
  struct TLines : TLog {
    void Write(const UnicodeString& text) override { Lines.push_back(UnicodeToStdUtf8(text)); }
    std::vector<std::string> Lines;
  };
  TRef<TLog> savedLog = TRef<TLog>::Share(GetLog());
  TRef<TLines> log = New<TLines>();
  SetLog(log);
  fs::path root = Folder.HostPath();
  std::ofstream(root / "notes.txt") << "text";
  std::ofstream(root / "blank.txt ") << "text";
  fs::create_directory(root / "folder");
  std::string url = "file://" + root.string(), blank = "has a name that ends in a blank";
  struct TCase {
    std::string File, Why;
  } cases[] = {
      {url + "/missing.txt", "names no file that exists"},
      {url + "/missing.txt#.pdf", "names no file that exists"},
      {url + "/blank.txt%20", blank},
      {url + "/notes.txt%20", blank},
      {url + "/notes.txt%C2%A0", blank},
      {(root / "blank.txt ").string(), blank},
      {(root / "notes.txt ").string(), blank},
      {(root / "notes.txt\t").string(), blank},
      {url + "/folder", "is a folder"},
      {url + "/folder/", "is a folder"},
      {(root / "folder").string(), "is a folder"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    UnicodeString file = c.File[0] == '/' ? FromHostPath(c.File) : StdUtf8ToUnicode(c.File);
    UnicodeString program;
    log->Lines.clear();
    EXPECT_EQ(ProbeExecuteOnDesktop(file, u"", program), SE_ERR_ACCESSDENIED);
    EXPECT_EQ(ShellExecuteOnDesktop(u"", file, u"", u""), SE_ERR_ACCESSDENIED);
    EXPECT_EQ(log->Lines, std::vector<std::string>{"Not opened: " + c.File + " " + c.Why});
  }
  // A name ending in a blank is refused in the folder it is taken in too.
  log->Lines.clear();
  EXPECT_EQ(ShellExecuteOnDesktop(u"", u"notes.txt ", u"", Folder.Path()), SE_ERR_ACCESSDENIED);
  EXPECT_EQ(log->Lines.size(), 1u);
  SetLog(savedLog);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(Record)) << "the viewer got something it must not";
}

}  // namespace
