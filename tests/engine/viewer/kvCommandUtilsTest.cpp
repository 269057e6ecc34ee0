#include "engine/kvCommandUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/kvTimer2.h"
#include "core/sxLog.h"
#include "core/sxStringUtils.h"
#include "platform/host/HostDesktop.h"
#include "platform/win/kvForms.h"
#include "platform/win/winWndAPI.h"
#include "tests/support/DocumentBytes.h"
#include "tests/support/PlatformFakes.h"
#include "tests/support/SanitizerSlowdown.h"
#include "tests/support/StandInShell.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/FormTestUtils.h"
#include "ui/kvDrawFormServices.h"
#include "ui/kvFrameMessageBox.h"
#include "tests/support/Utf8Text.h"

namespace {

// Records every start and answers the scripted results in turn (started
// once the script runs out); nothing is really started.
class TRecordingShell : public TFakeShellAPI {
 public:
  int32_t ShellExecute(const UnicodeString& verb, const UnicodeString& file, const UnicodeString& parameters,
                       const UnicodeString& folder, int32_t showCommand) override {
    std::string call =
        Utf8(verb + u"|" + file + u"|" + parameters + u"|" + folder + u"|") + std::to_string(showCommand);
    if (Watched) call += (WndAPI()->GetWindowLong(Watched, GWL_EXSTYLE) & WS_EX_TOPMOST) ? " topmost" : " behind";
    Calls.push_back(call);
    if (Results.empty()) return SE_STARTED;
    int32_t result = Results.front();
    Results.pop_front();
    return result;
  }
  std::vector<std::string> Calls;
  std::deque<int32_t> Results;
  HWND Watched = 0;
};

// The window layer with its message boxes recorded instead of shown.
class TBoxRecorder : public TWndAPI {
 public:
  int32_t MessageBox(HWND owner, const UnicodeString& text, const UnicodeString& caption, uint32_t flags) override {
    Boxes.push_back(std::to_string(owner) + "|" + Utf8(text) + "|" + Utf8(caption) + "|" + std::to_string(flags));
    return 1;
  }
  std::vector<std::string> Boxes;
};

class kvCommandUtilsRun : public testing::Test {
 protected:
  void SetUp() override {
    Saved = TRef<TWndAPI>::Share(WndAPI());
    Recorder = New<TBoxRecorder>();
    SetWndAPI(Recorder);
  }
  void TearDown() override { SetWndAPI(Saved); }

  // A person's click on the show's object.
  void Click(const UnicodeString& text, const UnicodeString& folder, HWND owner) {
    RunCommands(text, folder, owner, TActionOrigin::Person, Consent);
  }

  TRef<TWndAPI> Saved;
  TRef<TBoxRecorder> Recorder;
  TRecordingShell Shell;
  TShowConsent Consent;
};

TEST(kvCommandUtils, TheProgramWordIsWhatTheFilterJudges) {
  struct TCase {
    const char16_t* Command;
    const char16_t* Word;
    bool Allowed;
  } cases[] = {
      {u"C:\\WINDOWS\\SYSTEM32\\CMD.EXE /c dir", u"cmd", false},  // full path, capitals, extension
      {u"notepad > C:\\out.txt", u">", false},                    // any redirection
      {u"viewer.exe>>log", u">", false},
      {u"\"C:\\Program Files\\Tool Kit\\run me.exe\" -x", u"run_me", true},  // blanks kept in quotes
      {u"\"C:\\Program Files\\del.exe\"", u"del", false},
      {u"@net1 user", u"net1", false},  // "@" and "|" go before the check
      {u"ne|t1 user", u"net1", false},
      {u"  \tformat c:", u"format", false},
      {u"c:/tools/RegSvr32.exe x.dll", u"regsvr32", false},
      {u"http://example.org/start", u"start", false},  // judged by its last "/" part
      {u"https://example.org/", u"", true},
      {u"starter.exe", u"starter", true},
      {u"notepad.exe readme.txt", u"notepad", true},
      {u"cmd\"\" /c", u"cmd", false},
      {u"   ", u"", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Command));
    EXPECT_EQ(ProgramWord(c.Command), c.Word);
    EXPECT_EQ(IsCommandAllowed(c.Command), c.Allowed);
  }
  for (const char16_t* word : ProhibitedCommands) EXPECT_FALSE(IsCommandAllowed(UnicodeString(word) + u".exe /x"));
  // This system's shells and tools are refused the same way, by path too.
  for (const char16_t* word : ProhibitedHostCommands) EXPECT_FALSE(IsCommandAllowed(UnicodeString(word) + u" -c x"));
  EXPECT_FALSE(IsCommandAllowed(u"/usr/bin/Bash -c \"rm -rf /\""));
  EXPECT_FALSE(IsCommandAllowed(u"\"/bin/sh\" -c x"));
  EXPECT_TRUE(IsCommandAllowed(u"/usr/bin/eog picture.png"));
}

// A temporary folder with a program whose name is prohibited, reached
// through links with allowed names: in a folder of the search path ("bin")
// and in a show's folder ("show").
class kvCommandUtilsTargets : public kvCommandUtilsRun {
 protected:
  void SetUp() override {
    kvCommandUtilsRun::SetUp();
    namespace fs = std::filesystem;
    for (const char* folder : {"bin", "real", "show"}) fs::create_directories(Folder.HostPath() / folder);
    for (const char* name : {"timeout", "picture-viewer"}) {
      fs::path file = Folder.HostPath() / "real" / name;
      std::ofstream(file) << "#!/bin/true\n";
      fs::permissions(file, fs::perms::owner_all);
    }
    // Stand-ins for tools that run a command written in their arguments,
    // whether or not this machine has them.
    for (const char* name : {"tar", "git", "make", "zip", "man", "xdg-open"}) {
      fs::path file = Folder.HostPath() / "bin" / name;
      std::ofstream(file) << "#!/bin/true\n";
      fs::permissions(file, fs::perms::owner_all);
    }
    fs::create_directory_symlink(Folder.HostPath() / "real", Folder.HostPath() / "all");
    fs::create_symlink("../real/timeout", Folder.HostPath() / "bin" / "slides");
    fs::create_symlink("slides", Folder.HostPath() / "bin" / "slides-again");
    fs::create_symlink(Folder.HostPath() / "all" / "picture-viewer", Folder.HostPath() / "bin" / "viewer");
    fs::create_symlink("../real/timeout", Folder.HostPath() / "show" / "run-me");
    const char* path = std::getenv("PATH");
    SavedPath = path ? std::optional<std::string>(path) : std::nullopt;
    setenv("PATH", ((Folder.HostPath() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  void TearDown() override {
    if (SavedPath)
      setenv("PATH", SavedPath->c_str(), 1);
    else
      unsetenv("PATH");
    kvCommandUtilsRun::TearDown();
  }

  TTempFolder Folder;
  std::optional<std::string> SavedPath;
};

// Programs that start the program their arguments name, under any name:
// "timeout 5 rm FILE" must not do what "rm FILE" may not.
TEST_F(kvCommandUtilsTargets, ProgramsThatStartOtherProgramsAreRefusedUnderAnyName) {
  struct TCase {
    UnicodeString Command;
    UnicodeString Folder;
    bool Allowed;
  } cases[] = {
      // Wrappers whose arguments are a command.
      {u"nice -n 5 rm file", u"", false},
      {u"timeout 5 rm file", u"", false},
      {u"stdbuf -o0 rm file", u"", false},
      {u"ionice -c3 rm file", u"", false},
      {u"flock /tmp/lock rm file", u"", false},
      {u"time rm file", u"", false},
      {u"watch -n 1 rm file", u"", false},
      {u"script -c \"rm file\" /dev/null", u"", false},
      {u"setsid rm file", u"", false},
      {u"nohup rm file", u"", false},
      {u"chroot / rm file", u"", false},
      {u"xargs rm", u"", false},
      // Terminal windows run their -e command.
      {u"x-terminal-emulator -e rm file", u"", false},
      {u"xterm -e rm file", u"", false},
      {u"gnome-terminal -- rm file", u"", false},
      {u"konsole -e rm file", u"", false},
      {u"xfce4-terminal -e \"rm file\"", u"", false},
      {u"lxterminal -e rm file", u"", false},
      {u"urxvt -e rm file", u"", false},
      // Interpreters, editors and stream tools run programs given as text.
      {u"awk BEGIN{system(\"rm_file\")}", u"", false},
      {u"gawk -f x.awk", u"", false},
      {u"mawk -f x.awk", u"", false},
      {u"perl -e unlink", u"", false},
      {u"ruby -e x", u"", false},
      {u"node -e x", u"", false},
      {u"lua -e x", u"", false},
      {u"php -r x", u"", false},
      {u"tclsh x.tcl", u"", false},
      {u"gdb -batch -ex x", u"", false},
      {u"vi -c x", u"", false},
      {u"vim -c x", u"", false},
      {u"nano x", u"", false},
      {u"emacs --eval x", u"", false},
      {u"ed x", u"", false},
      {u"sed -n 1e/bin/rm x", u"", false},
      {u"tee /etc/x", u"", false},
      {u"dd of=/dev/sda", u"", false},
      {u"kill -9 1", u"", false},
      {u"pkill x", u"", false},
      // Tools that run a command written in their arguments, or read from
      // a file in the working folder (the show's), by the file that would
      // run; a document of the same name is none of them.
      {u"tar -cf /dev/null --checkpoint=1 --checkpoint-action=exec=touch_x dir", u"", false},
      {u"git -c alias.x=!touch_x x", u"", false},
      {u"make -C show", u"", false},
      {u"zip -T -TT touch_x a.zip b", u"", false},
      {u"man -P touch_x ls", u"", false},
      {u"xdg-open launcher.desktop", u"", false},
      {u"tar.pdf", u"", true},
      {u"man.jpg", u"", true},
      {u"screen.png", u"", true},
      // Versioned names, by path too, in any case.
      {u"perl5.36 -e x", u"", false},
      {u"python3.11 -c x", u"", false},
      {u"lua5.4 -e x", u"", false},
      {u"/usr/bin/Python3.11 -c x", u"", false},
      {u"C:\\usr\\bin\\x-terminal-emulator -e rm file", u"", false},
      // Links with allowed names are judged by what they lead to: by path,
      // in both forms, through the search path, through a chain of links
      // and beside the show.
      {Folder / u"bin\\slides" + u" 5 rm file", u"", false},
      {StdUtf8ToUnicode((Folder.HostPath() / "bin" / "slides").string()) + u" 5 rm file", u"", false},
      {u"slides 5 rm file", u"", false},
      {u"\"slides-again\" 5 rm file", u"", false},
      {u"run-me", Folder / u"show", false},
      {u"\"run-me\"", Folder / u"show\\", false},
      {Folder / u"show\\run-me", u"", false},
      {u"run-me", u"", true},  // not found without the show's folder
      {u"viewer picture.png", u"", true},
      {Folder / u"bin\\viewer", u"", true},
      {u"slides2 x", Folder.Path(), true},  // no such program
      {u"eog picture.png", u"", true},
      {u"timeouts x", u"", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Command));
    EXPECT_EQ(IsCommandAllowed(c.Command, c.Folder), c.Allowed);
  }
  // The show's own folder counts when its commands run.
  Click(u"viewer x.png, run-me", Folder / u"show", HWND(5));
  EXPECT_TRUE(Shell.Calls.empty());
  EXPECT_EQ(Recorder->Boxes,
            (std::vector<std::string>{"5|Command line contains prohibited command and will not be performed.||0"}));
}

// Programs that run a command or a show's code are judged by what they
// are, whatever they are called: the dynamic loader, scripts of a refused
// interpreter, this system's wrappers, agents and bus clients, and every
// program or script an argument names (alone, after an "=", as the first
// word of a value), as the program itself is judged; a document or a
// harmless program named in an argument changes nothing.
TEST_F(kvCommandUtilsTargets, WhatRunsACommandOrTheShowsCodeIsRefusedWhateverItIsCalled) {
  namespace fs = std::filesystem;
  fs::path show = Folder.HostPath() / "show", bin = Folder.HostPath() / "bin";
  auto write = [](const fs::path& file, const std::string& text, bool runnable) {
    std::ofstream(file, std::ios::binary) << text;
    fs::permissions(file, runnable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  };
  // Scripts beside the show: run by Python and Perl, not runnable
  // themselves, and one runnable through env.
  write(show / "notes.py", "#!/usr/bin/python3\nimport os\n", false);
  write(show / "check.t", "#!/usr/bin/perl\nsystem('x');\n", false);
  write(show / "begin", "#! /usr/bin/env python3\nimport os\n", true);
  // A script whose interpreter is a script of a shell, and one of /bin/true.
  write(show / "inner", "#!/bin/sh\nexec \"$@\"\n", true);
  write(show / "outer", "#!" + (show / "inner").string() + "\n", true);
  write(show / "harmless", "#!/bin/true\n", true);
  // Documents, one named like a refused tool with an execute bit (every
  // file on some sticks has one).
  write(show / "man.png", "\x89PNG\r\n\x1a\n", true);
  write(show / "notes.txt", "run me\n", false);
  // Stand-ins for an opener and a wrapper with harmless names.
  write(bin / "see", "#!/bin/true\n", true);
  write(bin / "run-mailcap", "#!/bin/true\n", true);
  write(bin / "wrapper", "#!/bin/true\n", true);
  // Scripts whose interpreter is named by a relative path (a script of a
  // shell, and one of /bin/true), which the system opens from the folder
  // the program works in.
  fs::create_directory(show / "sub");
  write(show / "sub" / "x", "#!/bin/sh\nexec \"$@\"\n", true);
  write(show / "relative", "#!sub/x\n", true);
  write(show / "bare", "#!harmless\n", true);
  fs::create_symlink(show / "notes.py", show / "notes-link");
  fs::create_symlink("/lib64/ld-linux-x86-64.so.2", bin / "loader");
  fs::create_symlink("/bin/sh", show / "viewer");
  fs::create_symlink(show / "begin", bin / "slideshow");
  auto host = [](const fs::path& path) { return StdUtf8ToUnicode(path.string()); };
  UnicodeString inShow = Folder / u"show";
  auto exists = [](const char* path) { return fs::exists(path); };
  struct TCase {
    UnicodeString Command;
    UnicodeString Folder;
    bool Allowed;
    bool Present = true;  // the programs it needs are on this machine
  } cases[] = {
      // The dynamic loader runs the program its arguments name, by any of
      // its names and under one of the show's.
      {u"ld.so /bin/sh -c x", u"", false, exists("/usr/bin/ld.so")},
      {u"/lib64/ld-linux-x86-64.so.2 /bin/sh -c x", u"", false, exists("/lib64/ld-linux-x86-64.so.2")},
      {u"/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2 --list /usr/bin/true", u"", false,
       exists("/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2")},
      {u"loader /usr/bin/true", u"", false, exists("/lib64/ld-linux-x86-64.so.2")},
      // Scripts of a refused interpreter, as the program: this system's
      // own (Python's, Perl's, a shell's) and the show's, through env, a
      // link and a second script too.
      {u"pydoc3 " + host(show / "notes.py"), u"", false, exists("/usr/bin/pydoc3")},
      {u"pdb3 -c continue " + host(show / "notes.py"), u"", false, exists("/usr/bin/pdb3")},
      {u"prove " + host(show / "check.t"), u"", false, exists("/usr/bin/prove")},
      {u"ssh-copy-id -i key host", u"", false, exists("/usr/bin/ssh-copy-id")},
      {host(show / "begin"), u"", false},
      {u"begin", inShow, false},
      {u"slideshow", u"", false},
      {host(show / "outer") + u" x", u"", false},
      {host(show / "relative"), u"", false},
      {u"relative", inShow, false},
      {host(show / "bare") + u" x", u"", false},
      // Compilers by their real files (x86_64-linux-gnu-gcc-12).
      {u"cc @options", u"", false, exists("/usr/bin/cc")},
      {u"/usr/bin/g++ @options", u"", false, exists("/usr/bin/g++")},
      // The rest by name: wrappers, setarch's machine names, agents,
      // package tools, the service manager's and the bus's clients, openers.
      {u"setarch x86_64 true", u"", false, exists("/usr/bin/setarch")},
      {u"linux64 true", u"", false, exists("/usr/bin/linux64")},
      {u"x86_64 true", u"", false, exists("/usr/bin/x86_64")},
      {u"i386 true", u"", false, exists("/usr/bin/i386")},
      {u"choom -n 0 -- true", u"", false, exists("/usr/bin/choom")},
      {u"/usr/sbin/logsave /dev/null true", u"", false, exists("/usr/sbin/logsave")},
      {u"gpg-agent --daemon true", u"", false, exists("/usr/bin/gpg-agent")},
      {u"gpg-connect-agent --exec x", u"", false, exists("/usr/bin/gpg-connect-agent")},
      {u"apt-get -o APT::Update::Pre-Invoke::=x update", u"", false, exists("/usr/bin/apt-get")},
      {u"apt moo", u"", false, exists("/usr/bin/apt")},
      {u"dpkg -l", u"", false, exists("/usr/bin/dpkg")},
      {u"systemd-run true", u"", false, exists("/usr/bin/systemd-run")},
      {u"systemd-cat true", u"", false, exists("/usr/bin/systemd-cat")},
      {u"systemd-inhibit true", u"", false, exists("/usr/bin/systemd-inhibit")},
      {u"systemd-socket-activate -l 1 true", u"", false, exists("/usr/bin/systemd-socket-activate")},
      {u"busctl --user call x", u"", false, exists("/usr/bin/busctl")},
      {u"gdbus call --session x", u"", false, exists("/usr/bin/gdbus")},
      {u"dbus-send --session x", u"", false, exists("/usr/bin/dbus-send")},
      {u"/usr/lib/x86_64-linux-gnu/glib-2.0/gio-launch-desktop true", u"", false,
       exists("/usr/lib/x86_64-linux-gnu/glib-2.0/gio-launch-desktop")},
      {u"see picture.png", u"", false},
      {u"run-mailcap --action=view picture.png", u"", false},
      // A harmless program's argument that names a refused program or a
      // script of a refused interpreter: by path, through the search path,
      // beside the show, after an "=", as the first word of a value, in
      // quotes, through links.
      {u"wrapper /bin/sh -c x", u"", false},
      {u"wrapper sh -c x", u"", false},
      {u"wrapper -- /usr/bin/tar -cf x", u"", false},
      {u"wrapper --exec=/bin/sh", u"", false},
      {u"wrapper -o ProxyCommand=/bin/sh", u"", false},
      {u"wrapper -o \"ProxyCommand=sh -c 'x'\"", u"", false},
      {u"wrapper \"--run='/bin/sh' -c x\"", u"", false},
      {u"wrapper run-me", inShow, false},
      {u"wrapper viewer", inShow, false},
      {u"wrapper " + host(show / "notes.py"), u"", false},
      {u"wrapper notes.py", inShow, false},
      {u"wrapper " + host(show / "notes-link"), u"", false},
      {u"wrapper " + host(show / "check.t"), u"", false},
      {u"wrapper " + host(show / "begin"), u"", false},
      {u"wrapper loader x", u"", false},
      {u"wrapper /lib64/ld-linux-x86-64.so.2", u"", false, exists("/lib64/ld-linux-x86-64.so.2")},
      {u"/usr/bin/true /usr/bin/setarch", u"", false, exists("/usr/bin/setarch")},
      {u"wrapper " + host(show / "relative"), u"", false},
      // The X toolkit's resource option, as the toolkit takes it.
      {u"wrapper -xrm *checkCommand:x", u"", false},
      {u"wrapper -xr *checkCommand:x", u"", false},
      {u"wrapper x \"-xrm\" *checkCommand:x", u"", false},
      // Harmless programs, documents and texts stay allowed.
      {u"wrapper", u"", true},
      {u"wrapper -n 5 x", u"", true},
      {u"wrapper -x --xrm x", u"", true},  // neither is the toolkit's option
      {u"wrapper " + host(show / "harmless"), u"", true},
      {u"wrapper man.png notes.txt", inShow, true},
      {u"wrapper " + host(show / "man.png"), u"", true},
      {u"wrapper --file=" + host(show / "notes.txt"), u"", true},
      {u"wrapper /usr/bin/true /no/such/file", u"", true},
      {u"/usr/bin/true x", u"", true},
      {u"harmless", inShow, true},
      {u"notes.txt", inShow, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Command));
    if (!c.Present) continue;
    EXPECT_EQ(IsCommandAllowed(c.Command, c.Folder), c.Allowed);
  }
}

// Trusting the show changes nothing of what is refused: the loader that
// would run a shell is refused as the shell is, and a plain program starts
// without a box.
TEST_F(kvCommandUtilsRun, TrustedProgramsAreJudgedAsAskedOnesAre) {
  if (!std::filesystem::exists("/usr/bin/ld.so")) GTEST_SKIP() << "needs the loader as /usr/bin/ld.so";
  ProgramsAllowed = true;
  for (const char16_t* command : {u"/bin/sh -c x", u"ld.so /bin/sh -c x", u"/usr/bin/ld.so /usr/bin/true"}) {
    SCOPED_TRACE(Utf8(command));
    Click(command, u"", HWND(9));
    EXPECT_TRUE(Shell.Calls.empty());
  }
  EXPECT_EQ(Recorder->Boxes.size(), 3u);
  Click(u"/usr/bin/true x", u"", HWND(9));
  ProgramsAllowed = false;
  EXPECT_EQ(Shell.Calls, (std::vector<std::string>{"|C:\\usr\\bin\\true|x||5"}));
}

// A click hands the desktop one address: the second of the text is not
// opened.
TEST_F(kvCommandUtilsRun, CommandsSplitAtCommasOutsideQuotesAndStartInOrder) {
  Click(u" notepad.exe  a.txt , \"C:\\My Tools\\view.exe\" \"x, y.jpg\",mailto:a@b.org,,http://e.org/a?b",
        u"C:\\show", 0);
  EXPECT_EQ(Shell.Calls, (std::vector<std::string>{
                             "|notepad.exe|a.txt||5",
                             "|\"C:\\My Tools\\view.exe\"|\"x, y.jpg\"||5",
                             "|mailto:a@b.org|||5",
                         }));
  EXPECT_TRUE(Recorder->Boxes.empty());
}

// What a person's clicks hand to the desktop: one address a click, a few a
// minute in all, mail links without the files they would attach, and no
// address of a scheme whose handler could be any program without asking
// (here nobody can be asked).
TEST_F(kvCommandUtilsRun, ClicksHandTheDesktopFewAddresses) {
  TRef<TLog> savedLog = TRef<TLog>::Share(GetLog());
  struct TLines : TLog {
    void Write(const UnicodeString& text) override { Lines.push_back(Utf8(text)); }
    std::vector<std::string> Lines;
  };
  TRef<TLines> log = New<TLines>();
  SetLog(log);
  struct TCase {
    const char16_t* Text;
    std::vector<std::string> Calls;
    std::string Logged;
  } cases[] = {
      {u"https://a.example/, https://b.example/", {"|https://a.example/|||5"},
       "Not opened (one document or address a click): https://b.example/"},
      {u"mailto:me@example.org?subject=Hi&attach=/etc/passwd&ATTACHMENT=x&%61ttach=y&Attach=z&body=x",
       {"|mailto:me@example.org?subject=Hi&body=x|||5"}, ""},
      {u"ssh://host.example/", {}, "Not opened (no display to ask on; --allow-programs trusts the show): ssh://host.example/"},
      {u"x-custom:run?this", {}, "Not opened (no display to ask on; --allow-programs trusts the show): x-custom:run?this"},
      {u"https://c.example/", {"|https://c.example/|||5"}, ""},
      {u"https://d.example/", {"|https://d.example/|||5"}, ""},
      {u"https://e.example/", {"|https://e.example/|||5"}, ""},
      // The minute's five are taken.
      {u"https://f.example/", {}, "Not opened (more than 5 in a minute): https://f.example/"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Text));
    Shell.Calls.clear();
    log->Lines.clear();
    Click(c.Text, u"C:\\show", 0);
    EXPECT_EQ(Shell.Calls, c.Calls);
    EXPECT_EQ(log->Lines, c.Logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Logged});
  }
  SetLog(savedLog);
}

TEST_F(kvCommandUtilsRun, ARefusedCommandStopsTheWholeText) {
  Click(u"notepad.exe, \"a,b\" , cmd /c del x", u"C:\\show", HWND(77));
  EXPECT_TRUE(Shell.Calls.empty());
  EXPECT_EQ(Recorder->Boxes,
            (std::vector<std::string>{"77|Command line contains prohibited command and will not be performed.||0"}));
  // A blank text is allowed and starts nothing; an empty one is not looked at.
  Click(u"   ", u"C:\\show", 0);
  Click(u"", u"C:\\show", 0);
  EXPECT_TRUE(Shell.Calls.empty());
  EXPECT_EQ(Recorder->Boxes.size(), 1u);
}

TEST_F(kvCommandUtilsRun, AProgramNotFoundIsLookedForBesideTheShow) {
  struct TCase {
    const char16_t* Command;
    const char16_t* Folder;
    std::deque<int32_t> Results;
    std::vector<std::string> Calls;
  } cases[] = {
      // Without parameters: unquoted by its name in the folder, then joined
      // to the folder without its final backslash.
      {u"\"sub\\tool.exe\"",
       u"C:\\show\\",
       {SE_ERR_FNF, SE_ERR_PNF},
       {"|\"sub\\tool.exe\"|||5", "|tool.exe||C:\\show\\|5", "|C:\\show\\sub\\tool.exe|||5"}},
      {u"tool.exe", u"C:\\", {SE_ERR_PNF, SE_ERR_FNF}, {"|tool.exe|||5", "|tool.exe||C:\\|5", "|C:\\\\tool.exe|||5"}},
      {u"tool.exe", u"C:\\show", {SE_ERR_FNF, SE_STARTED}, {"|tool.exe|||5", "|tool.exe||C:\\show|5"}},
      // With parameters: once more without the enclosing quotes of both
      // (short texts keep theirs).
      {u"\"C:\\a b\\tool.exe\" \"x y\"",
       u"C:\\show",
       {SE_ERR_FNF},
       {"|\"C:\\a b\\tool.exe\"|\"x y\"||5", "|C:\\a b\\tool.exe|\"x y\"||5"}},
      {u"\"C:\\a b\\tool.exe\" \"my file\"",
       u"C:\\show",
       {SE_ERR_PNF, SE_ERR_FNF},
       {"|\"C:\\a b\\tool.exe\"|\"my file\"||5", "|C:\\a b\\tool.exe|my file||5"}},
      // Other failures are not searched further.
      {u"tool.exe", u"C:\\show", {SE_ERR_ACCESSDENIED}, {"|tool.exe|||5"}},
      {u"tool.exe x", u"C:\\show", {SE_ERR_NOASSOC}, {"|tool.exe|x||5"}},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Command));
    Shell.Calls.clear();
    Shell.Results = c.Results;
    Click(c.Command, c.Folder, 0);
    EXPECT_EQ(Shell.Calls, c.Calls);
  }
}

TEST(kvCommandUtils, PrintFileUsesThePrintVerbWithoutOwner) {
  TRecordingShell shell;
  PrintFile(u"C:\\tmp\\{A}.bmp");
  EXPECT_EQ(shell.Calls, (std::vector<std::string>{"print|C:\\tmp\\{A}.bmp|||1"}));
}

class kvCommandUtilsWindow : public TFormTest {};

TEST_F(kvCommandUtilsWindow, ATopmostOwnerStepsBackWhileTheProgramStarts) {
  TRef<TFormServices> services = CreateFormServices(1, false);
  auto* drawn = dynamic_cast<TDrawFormServices*>(services.get());
  ASSERT_TRUE(drawn && drawn->Form);
  HWND window = HandleOf(drawn->Form);
  auto topmost = [&] { return (WndAPI()->GetWindowLong(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
  WindowSystem().SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ASSERT_TRUE(topmost());
  TRecordingShell shell;
  TShowConsent consent;
  shell.Watched = window;
  // A failed start puts it back on top (for every try).
  shell.Results = {SE_ERR_NOASSOC};
  RunCommand(services.get(), u"tool.exe", u"C:\\show", TActionOrigin::Person, consent);
  EXPECT_EQ(shell.Calls, (std::vector<std::string>{"|tool.exe|||5 behind"}));
  EXPECT_TRUE(topmost());
  // A started program stays in front of it.
  RunCommand(services.get(), u"tool.exe", u"C:\\show", TActionOrigin::Person, consent);
  EXPECT_FALSE(topmost());
  // A window that is not topmost is left as it is.
  shell.Results = {SE_ERR_NOASSOC};
  EXPECT_EQ(ShellOpen(window, u"open", u"x", u"", u"", SW_SHOW), SE_ERR_NOASSOC);
  EXPECT_FALSE(topmost());
  services.reset();
}

// A desktop where windows are seen but the system's own box cannot be
// shown (SDL's box needs zenity there).
class TNoSystemBoxDesktop : public TWndAPI {
 public:
  int32_t SystemMessageBox(HWND, const UnicodeString&, const UnicodeString&, uint32_t) override { return 0; }
  bool HasDisplay() override { return true; }
};

TEST_F(kvCommandUtilsWindow, ARefusedCommandShowsTheDrawnBoxWhereTheSystemHasNone) {
  TRef<TWndAPI> saved = TRef<TWndAPI>::Share(WndAPI());
  SetWndAPI(New<TNoSystemBoxDesktop>());
  TRef<TFormServices> services = CreateFormServices(1, false);
  services->SetBounds({50, 40, 650, 440});
  services->ShowForm();
  TRecordingShell shell;
  std::vector<std::string> shown;  // caption|text of each box
  TMultiTimerLink closer;
  closer.Interval = 20;
  closer.Callback = [&](TTimerEvent*) {
    HWND wnd = WindowSystem().GetActiveWindow();
    auto* form = dynamic_cast<TServiceForm*>(FindFormByHandle(wnd));
    if (!form || form->Services == services.get() || !form->Services->IsVisible()) return;
    auto* box = dynamic_cast<TFrameMessageBox*>(form->Services->RootControl->FirstChild());
    UnicodeString text;
    if (box)
      for (TFrameCaption* line : box->Lines) text += line->Text;
    shown.push_back(Utf8(form->Services->GetCaption() + u"|" + text));
    WindowSystem().PostMessage(wnd, WM_CLOSE, 0, 0);
  };
  closer.SetActive(true);
  TShowConsent consent;
  RunCommand(services.get(), u"viewer.exe a.jpg, cmd /c del x", u"C:\\show", TActionOrigin::Person, consent);
  closer.Stop();
  SetWndAPI(saved);
  EXPECT_TRUE(shell.Calls.empty());
  EXPECT_EQ(shown, (std::vector<std::string>{"|Command line contains prohibited command and will not be performed."}));
  static_cast<TDrawFormServices*>(services.get())->Form->Hide();
}

// ---- Programs start only with the person's consent ----

// A desktop with a display whose own box would be the system's (placed by
// the system, off the show's window): the player must not use it.
class TDisplayDesktop : public TWndAPI {
 public:
  int32_t SystemMessageBox(HWND, const UnicodeString& text, const UnicodeString&, uint32_t) override {
    SystemBoxes.push_back(Utf8(text));
    return IDOK;
  }
  bool HasDisplay() override { return Display; }
  bool Display = true;
  std::vector<std::string> SystemBoxes;
};

// The lines written to the log.
class TLinesLog : public TLog {
 public:
  void Write(const UnicodeString& text) override { Lines.push_back(Utf8(text)); }
  std::vector<std::string> Lines;
};

// What a drawn box showed: its caption, its lines joined by "|", its bounds.
struct TShownBox {
  std::string Caption, Text;
  TRect Bounds;
};

// A program that leaves its first argument as a file, in a folder of the
// search path ("bin") and beside a show ("show"), over a shown window.
class kvCommandUtilsConsent : public TFormTest {
 protected:
  void SetUp() override {
    TFormTest::SetUp();
    namespace fs = std::filesystem;
    for (const char* folder : {"bin", "show"}) fs::create_directories(Folder.HostPath() / folder);
    for (fs::path file : {Folder.HostPath() / "bin" / "ostrel-marker", Folder.HostPath() / "show" / "own-tool"})
      WriteStandInScript(file, ": > \"$1\"\n");
    const char* path = std::getenv("PATH");
    SavedPath = path ? std::optional<std::string>(path) : std::nullopt;
    setenv("PATH", ((Folder.HostPath() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    // Off every box's buttons, as a pointer at rest is: a box would move off it.
    Host()->SetCursorPos({0, 0});
    SavedAPI = TRef<TWndAPI>::Share(WndAPI());
    Desktop = New<TDisplayDesktop>();
    SetWndAPI(Desktop);
    SavedLog = TRef<TLog>::Share(GetLog());
    Log = New<TLinesLog>();
    SetLog(Log);
    Owner = CreateFormServices(1, false);
    Owner->SetBounds({100, 80, 740, 560});
    Owner->ShowForm();
  }
  void TearDown() override {
    ProgramsAllowed = false;
    static_cast<TDrawFormServices*>(Owner.get())->Form->Hide();
    Owner.reset();
    SetLog(SavedLog);
    SetWndAPI(SavedAPI);
    if (SavedPath)
      setenv("PATH", SavedPath->c_str(), 1);
    else
      unsetenv("PATH");
    TFormTest::TearDown();
  }

  HWND OwnerWindow() { return HandleOf(static_cast<TDrawFormServices*>(Owner.get())->Form); }
  UnicodeString Marker(const char* name) { return StdUtf8ToUnicode((Folder.HostPath() / name).string()); }
  // Whether the program left its file: it runs on its own, so a file
  // that should come is waited for (5 s at most), one that should not for
  // a fifth of a second.
  static bool Ran(const UnicodeString& file, bool expected) {
    for (int i = 0; i < (expected ? 1000 : 40); ++i) {
      if (std::filesystem::exists(UnicodeToStdUtf8(file))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Answers a box as a person would, once it takes input: keys as the
  // desktop sends them, the box's close or the close of the show's window
  // at once; a click on "Run" or "End the show" after the pointer went to
  // the box's top left corner, far from every button, and a moment later
  // (GoOn) onto the button: the box counts a click on "Run" only after a
  // move onto it from away that it saw once it took input.
  enum TAnswer { Escape, Enter, Close, ClickRun, ClickEnd, CloseWindow };
  void Answer(HWND wnd, TFrameMessageBox* box, TAnswer answer) {
    if (answer == Escape || answer == Enter) {
      uint16_t key = answer == Escape ? VK_ESCAPE : VK_RETURN;
      Host()->InjectKey(key, true);
      Host()->InjectKey(key, false);
    } else if (answer == Close) {
      WindowSystem().PostMessage(wnd, WM_CLOSE, 0, 0);
    } else if (answer == CloseWindow) {
      Host()->InjectClose(OwnerWindow());
    } else {
      TRect r = box->Buttons[answer == ClickRun ? 0 : 2]->GetBoundsRect();
      int32_t x = (r.Left + r.Right) / 2, y = box->ButtonPanel->GetPosition().Y + (r.Top + r.Bottom) / 2;
      MovePointer(wnd, 2, 2);
      ClickAt = GetTimeMs() + 100;
      Click = [wnd, x, y] {
        MovePointer(wnd, x, y);
        Host()->InjectMouseButton(wnd, x, y, mbLeft, true);
        Host()->InjectMouseButton(wnd, x, y, mbLeft, false);
      };
    }
  }
  // The rest of a click Answer began, once its moment came.
  void GoOn() {
    if (!Click || GetTimeMs() < ClickAt) return;
    std::function<void()> click = std::move(Click);
    Click = nullptr;
    click();
  }

  // Runs text over the window; every drawn box that shows is noted once it
  // takes input, then answer gets it (its window and the box) to press a
  // key or a button. A box still up a few seconds after it took input
  // fails the test and is closed: an answer that does not take must not
  // hold the tests for ever.
  std::vector<TShownBox> Run(const UnicodeString& text, const UnicodeString& folder,
                             const std::function<void(HWND, TFrameMessageBox*)>& answer,
                             TActionOrigin origin = TActionOrigin::Person) {
    std::vector<TShownBox> shown;
    TMultiTimerLink answerer;
    answerer.Interval = 20;
    HWND seen = 0, answered = 0;
    int64_t seenAt = 0;
    answerer.Callback = [&](TTimerEvent*) {
      GoOn();
      HWND wnd = WindowSystem().GetActiveWindow();
      auto* form = dynamic_cast<TServiceForm*>(FindFormByHandle(wnd));
      if (!form || wnd == OwnerWindow() || !form->Services->IsVisible()) return;
      if (wnd != seen) {
        seen = wnd;
        seenAt = GetTimeMs();
      } else if (GetTimeMs() - seenAt > (BoxInputDelayMs + 5000) * SanitizerSlowdown) {
        ADD_FAILURE() << "the box did not take its answer: " << Utf8(form->Services->GetCaption());
        seenAt = INT64_MAX / 2;
        form->Services->Close(0);
        return;
      }
      auto* box = dynamic_cast<TFrameMessageBox*>(form->Services->RootControl->FirstChild());
      if (wnd == answered || !box || !box->AcceptsInput()) return;
      TShownBox seenBox{Utf8(form->Services->GetCaption()), "", form->Services->GetBounds()};
      for (TFrameCaption* line : box->Lines) seenBox.Text += Utf8(line->Text) + "|";
      shown.push_back(seenBox);
      answered = wnd;
      answer(wnd, box);
    };
    answerer.SetActive(true);
    After = RunCommands(text, folder, OwnerWindow(), origin, Consent);
    answerer.Stop();
    Click = nullptr;
    return shown;
  }

  void ExpectCentredOverTheWindow(const TRect& box) {
    TRect window = Owner->GetBounds();
    EXPECT_NEAR(box.Left + box.Right, window.Left + window.Right, 2) << "centred across";
    EXPECT_NEAR(box.Top + box.Bottom, window.Top + window.Bottom, 2) << "centred down";
  }

  // Clicks on documents go to the stand-in desktop, which writes what it got
  // to the file whose path is returned; the viewer is started only where a
  // desktop exists, so a display is named when none is. LeaveFakeDesktop
  // undoes it.
  std::string UseFakeDesktop(const std::string& source) {
    std::string record = (Folder.HostPath() / "record").string();
    setenv("OSTREL_SHELL_RECORD", record.c_str(), 1);
    NamedDisplay = !std::getenv("DISPLAY");
    if (NamedDisplay) setenv("DISPLAY", ":99", 1);
    SetDesktopPrograms(source + "/tests/fixtures/fake-desktop.sh", "/nonexistent/lp");
    return record;
  }

  void LeaveFakeDesktop() {
    SetDesktopPrograms("", "");
    unsetenv("OSTREL_SHELL_RECORD");
    if (NamedDisplay) unsetenv("DISPLAY");
  }

  TTempFolder Folder;
  std::optional<std::string> SavedPath;
  bool NamedDisplay = false;
  TRef<TWndAPI> SavedAPI;
  TRef<TDisplayDesktop> Desktop;
  TRef<TLog> SavedLog;
  TRef<TLinesLog> Log;
  TRef<TFormServices> Owner;
  TShowConsent Consent;
  TAfterCommands After = TAfterCommands::PlayOn;
  int64_t ClickAt = 0;
  std::function<void()> Click;
};

// The box names the program by its full path and every argument; only
// "Run" starts it. Escape, Enter (the default button is "Don't run") and
// closing the box start nothing.
TEST_F(kvCommandUtilsConsent, TheProgramRunsOnlyWhenThePersonPressesRun) {
  struct TCase {
    const char* Name;
    TAnswer Answer;
    bool Runs;
  } cases[] = {{"escape", Escape, false}, {"enter", Enter, false}, {"close", Close, false}, {"run", ClickRun, true}};
  std::string program = (Folder.HostPath() / "bin" / "ostrel-marker").string();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Consent = {};  // each a play of its own
    UnicodeString marker = Marker(c.Name);
    std::vector<TShownBox> shown = Run(u"ostrel-marker " + marker + u" second", Folder / u"show",
                                       [&](HWND wnd, TFrameMessageBox* box) { Answer(wnd, box, c.Answer); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, "Run a program?");
    EXPECT_EQ(
        shown[0].Text.substr(0, shown[0].Text.find("||")),
        "The show wants to run this program:|" + program + "|with the arguments:|    " + Utf8(marker) + "|    second");
    EXPECT_EQ(shown[0].Text.find("came with the show"), std::string::npos);
    ExpectCentredOverTheWindow(shown[0].Bounds);
    EXPECT_EQ(Ran(marker, c.Runs), c.Runs);
  }
  EXPECT_TRUE(Desktop->SystemBoxes.empty());
}

// Every way a text names a program asks: beside the show the box says the
// program came with it; in a text of several commands each program is
// asked about before anything starts.
TEST_F(kvCommandUtilsConsent, AProgramBesideTheShowIsMarkedAsComingWithIt) {
  UnicodeString first = Marker("first"), second = Marker("second");
  UnicodeString beside = Folder / u"show\\own-tool";
  std::vector<std::string> markersWhenAsked;
  std::vector<TShownBox> shown = Run(u"\"" + beside + u"\" " + first + u", ostrel-marker " + second, Folder / u"show",
                                     [&](HWND wnd, TFrameMessageBox* box) {
                                       markersWhenAsked.push_back(std::filesystem::exists(Utf8(first)) ? "1" : "0");
                                       Answer(wnd, box, markersWhenAsked.size() == 1 ? ClickRun : Escape);
                                     });
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0].Text.find("This program came with the show"), std::string::npos) << shown[0].Text;
  EXPECT_NE(shown[0].Text.find((Folder.HostPath() / "show" / "own-tool").string()), std::string::npos);
  EXPECT_EQ(shown[1].Text.find("came with the show"), std::string::npos);
  EXPECT_EQ(markersWhenAsked, (std::vector<std::string>{"0", "0"})) << "nothing starts before the last answer";
  EXPECT_TRUE(Ran(first, true));
  EXPECT_FALSE(Ran(second, false));
}

// Programs that run a command written in an option, or what a file of the
// show holds, are refused by name, and any program with the X toolkit's
// resource option is; any other program is asked about, and the box marks
// every argument that names a file or folder of the show (alone, after an
// "=" or "@", relative to the folder the program works in: here the
// player's, the show's), but no file elsewhere and none that is missing.
TEST_F(kvCommandUtilsConsent, WhatRunsTheShowsTextIsRefusedOrAskedWithTheShowsFilesMarked) {
  namespace fs = std::filesystem;
  fs::path show = Folder.HostPath() / "show";
  UnicodeString ran = Marker("ran");
  for (const char* name :
       {"xbiff", "feh", "gcc", "ctest", "ssh-keygen", "mpv", "perf", "systemd-tmpfiles", "unlink", "install"})
    WriteStandInScript(Folder.HostPath() / "bin" / name, ": > '" + Utf8(ran) + "'\n");
  std::ofstream(show / "build.opts") << "-wrapper /bin/sh,-c,touch${IFS}x\n";
  std::ofstream(show / "notes") << "touch x\n";
  for (const char* name : {"p.png", "check.cmake", "token.so", "controls.lua", "cache.conf"})
    std::ofstream(show / name) << "x";
  fs::create_directory(show / "scripts");
  fs::create_directory(Folder.HostPath() / "elsewhere");
  std::ofstream(Folder.HostPath() / "mine.txt") << "x";
  auto in = [&](const char* name) { return (show / name).string(); };
  std::string mine = (Folder.HostPath() / "mine.txt").string();
  const std::string Mark = Utf8(ShowFileMark);
  struct TCase {
    std::string Arguments;           // after the program
    std::vector<std::string> Rows;   // the box's argument rows, Mark under a marked one; none: refused
    const char* Program = "ostrel-marker";
  } cases[] = {
      {"-xrm *checkCommand:rm${IFS}-f${IFS}" + mine, {}, "xbiff"},
      {"--info rm${IFS}" + mine + " " + in("p.png"), {}, "feh"},
      {"@" + in("build.opts"), {}, "gcc"},
      {"-S " + in("check.cmake"), {}, "ctest"},
      {"-D " + in("token.so"), {}, "ssh-keygen"},
      {"--script=" + in("controls.lua") + " " + in("p.png"), {}, "mpv"},
      {"stat -- " + in("notes"), {}, "perf"},
      {"--remove " + in("cache.conf"), {}, "systemd-tmpfiles"},
      {mine, {}, "unlink"},
      {in("notes") + " " + mine, {}, "install"},
      {"-xrm *checkCommand:x", {}},
      {"-xr *checkCommand:x", {}},
      {"@" + in("build.opts"), {"@" + in("build.opts"), Mark}},
      {"--script=" + in("controls.lua"), {"--script=" + in("controls.lua"), Mark}},
      {"-D " + in("token.so") + " -- " + in("notes"), {"-D", in("token.so"), Mark, "--", in("notes"), Mark}},
      {"--dir=" + in("scripts") + " " + show.string(), {"--dir=" + in("scripts"), Mark, show.string(), Mark}},
      {"controls.lua ./p.png", {"controls.lua", Mark, "./p.png", Mark}},
      {"--level=3 missing.lua " + mine + " " + in("missing.lua"), {"--level=3", "missing.lua", mine, in("missing.lua")}},
  };
  UnicodeString saved = GetCurrentDir(false);
  ASSERT_TRUE(SetCurrentDir(StdUtf8ToUnicode(show.string())));
  for (const TCase& c : cases) {
    std::string command = std::string(c.Program) + " " + Utf8(ran) + " " + c.Arguments;
    SCOPED_TRACE(command);
    Consent = {};
    std::vector<TShownBox> shown = Run(StdUtf8ToUnicode(command), Folder / u"show",
                                       [&](HWND wnd, TFrameMessageBox* box) { Answer(wnd, box, Escape); });
    EXPECT_EQ(shown.size(), 1u);
    if (shown.size() != 1) continue;
    if (c.Rows.empty()) {
      EXPECT_EQ(shown[0].Text, "Command line contains prohibited command and will not be performed.|");
    } else {
      // The rows as the box has them, a long one on over several lines.
      std::string rows = "    " + Utf8(ran);
      for (const std::string& row : c.Rows) rows += (row == Mark ? "            " : "    ") + row;
      std::string text = shown[0].Text;
      size_t start = text.find("|with the arguments:|") + 21;
      text = text.substr(start, text.find("||") - start);
      std::erase(text, '|');
      EXPECT_EQ(text, rows);
    }
  }
  // A show that stands for a program elsewhere, beside which its commands
  // are taken: what lies beside the show's own file is still the show's.
  Consent = {};
  Consent.OwnFolder = Folder / u"show";
  std::vector<TShownBox> shown = Run(u"ostrel-marker " + ran + u" controls.lua", Folder / u"elsewhere",
                                     [&](HWND wnd, TFrameMessageBox* box) { Answer(wnd, box, Escape); });
  SetCurrentDir(saved);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].Text.find("|    controls.lua|            " + Mark + "|"), std::string::npos) << shown[0].Text;
  EXPECT_FALSE(Ran(ran, false));
}

// Without a display nobody can be asked: the program does not start and
// the log says which; a show the person trusts starts its programs unasked
// (the prohibited words still stop them); a command too long to read whole
// in the box is not asked about.
TEST_F(kvCommandUtilsConsent, WithoutADisplayOrTrustNothingStarts) {
  std::string program = (Folder.HostPath() / "bin" / "ostrel-marker").string();
  UnicodeString many;
  for (int i = 0; i < 30; ++i) many += u" x";
  struct TCase {
    const char* Name;
    bool Display, Trusted;
    UnicodeString Extra;
    bool Runs;
    std::string Logged;
  } cases[] = {
      {"headless", false, false, u"", false,
       "Program not started (no display to ask on; --allow-programs trusts the show): " + program},
      {"too-long", true, false, many, false, "Program not started (too long to ask about): " + program},
      {"trusted", false, true, u"", true, ""},
      {"trusted-on-a-display", true, true, u"", true, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Desktop->Display = c.Display;
    ProgramsAllowed = c.Trusted;
    Log->Lines.clear();
    UnicodeString marker = Marker(c.Name);
    std::vector<TShownBox> shown = Run(u"ostrel-marker " + marker + c.Extra, Folder / u"show",
                                       [this](HWND wnd, TFrameMessageBox* box) { Answer(wnd, box, ClickRun); });
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(Ran(marker, c.Runs), c.Runs);
    if (!c.Logged.empty()) {
      ASSERT_EQ(Log->Lines.size(), 1u);
      EXPECT_EQ(Log->Lines[0].substr(0, c.Logged.size()), c.Logged);
    }
  }
  ProgramsAllowed = true;
  std::vector<TShownBox> shown =
      Run(u"ostrel-marker x, rm x", Folder / u"show", [this](HWND wnd, TFrameMessageBox* box) { Answer(wnd, box, Enter); });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Text, "Command line contains prohibited command and will not be performed.|");
}

// The refused-command message is the player's own box, centred in the
// show's window as the password box is (the system's box put its corner
// at the window's centre).
TEST_F(kvCommandUtilsConsent, TheRefusedCommandBoxIsCentredInTheWindow) {
  UnicodeString marker = Marker("refused");
  std::vector<TShownBox> shown = Run(u"ostrel-marker " + marker + u", cmd /c del x", Folder / u"show",
                                     [this](HWND wnd, TFrameMessageBox* box) { Answer(wnd, box, Enter); });
  EXPECT_TRUE(Desktop->SystemBoxes.empty()) << "the system's box";
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Text, "Command line contains prohibited command and will not be performed.|");
  ExpectCentredOverTheWindow(shown[0].Bounds);
  EXPECT_FALSE(Ran(marker, false));
}

// Once the person refused the show it asks no more in this play: every
// later program, and every address it opens by itself, is refused with a
// log line. "End the show", and the close of the show's window while the
// box is up, end the show: nothing of the text starts, not even what was
// agreed before.
TEST_F(kvCommandUtilsConsent, ARefusedShowAsksNoMoreAndTheShowCanBeEnded) {
  std::vector<TShownBox> shown = Run(u"ostrel-marker " + Marker("first"), Folder / u"show",
                                     [&](HWND wnd, TFrameMessageBox* box) { Answer(wnd, box, Escape); });
  EXPECT_EQ(shown.size(), 1u);
  Log->Lines.clear();
  shown = Run(
      u"ostrel-marker " + Marker("second") + u", https://example.org/", Folder / u"show",
      [&](HWND wnd, TFrameMessageBox* box) { Answer(wnd, box, ClickRun); }, TActionOrigin::Show);
  EXPECT_TRUE(shown.empty());
  ASSERT_EQ(Log->Lines.size(), 2u);
  EXPECT_EQ(Log->Lines[0].substr(0, 72), "Consent: Program not started (the show was refused once in this play): /");
  EXPECT_EQ(Log->Lines[1], "Consent: Not opened (the show was refused once in this play): https://example.org/ "
                           "(more lines of this kind are not logged)");
  EXPECT_FALSE(Ran(Marker("first"), false));
  EXPECT_FALSE(Ran(Marker("second"), false));
  // A looping show asks again and again: one line of each kind in the
  // play, and the count of the rest when the play ends.
  UnicodeString many = u"ostrel-marker " + Marker("third") + u", ostrel-marker " + Marker("fourth");
  for (int i = 0; i < 10; ++i) many += u", https://" + IntToStr(i) + u".example/";
  for (int round = 0; round < 3; ++round)
    EXPECT_TRUE(Run(many, Folder / u"show", [&](HWND, TFrameMessageBox*) {}, TActionOrigin::Show).empty());
  EXPECT_EQ(Log->Lines.size(), 2u);
  {
    TShowConsent ending = Consent;
    Consent = {};
  }
  EXPECT_EQ(Log->Lines.back(), "Consent: 36 more lines not logged");
  for (TAnswer end : {ClickEnd, CloseWindow}) {
    SCOPED_TRACE(end == ClickEnd ? "end the show" : "close the window");
    Consent = {};
    UnicodeString agreed = Marker(end == ClickEnd ? "agreed-1" : "agreed-2");
    int answers = 0;
    shown = Run(u"ostrel-marker " + agreed + u", ostrel-marker " + Marker("ended"), Folder / u"show",
                [&](HWND wnd, TFrameMessageBox* box) { Answer(wnd, box, answers++ == 0 ? ClickRun : end); });
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(After, TAfterCommands::EndShow);
    EXPECT_TRUE(Consent.Refused);
    EXPECT_FALSE(Ran(agreed, false));
    EXPECT_FALSE(Ran(Marker("ended"), false));
  }
}

// A document or "file:" link the desktop's check refuses (a script, a Java
// archive under a PDF's name) is logged whoever asked for it: a click by the
// check's own line, the show's start event here; neither asks or opens.
TEST_F(kvCommandUtilsConsent, ADocumentTheDesktopRefusesIsLoggedWhoeverAskedForIt) {
  namespace fs = std::filesystem;
  std::ofstream(Folder.HostPath() / "show" / "run.sh") << "echo\n";
  std::ofstream(Folder.HostPath() / "show" / "report.pdf") << "PK\x03\x04";
  for (const char* name : {"run.sh", "report.pdf"}) {
    std::string link = "file://" + (Folder.HostPath() / "show" / name).string();
    for (TActionOrigin origin : {TActionOrigin::Show, TActionOrigin::Person}) {
      SCOPED_TRACE(link + (origin == TActionOrigin::Show ? " by the show" : " on a click"));
      Consent = {};
      Log->Lines.clear();
      std::vector<TShownBox> shown = Run(
          StdUtf8ToUnicode(link), Folder / u"show", [&](HWND wnd, TFrameMessageBox* box) { Answer(wnd, box, ClickRun); },
          origin);
      EXPECT_TRUE(shown.empty());
      ASSERT_EQ(Log->Lines.size(), 1u);
      std::string expected = origin == TActionOrigin::Show ? "Consent: Not opened (the show asked for it by itself" : "Not opened: " + link;
      EXPECT_EQ(Log->Lines[0].substr(0, expected.size()), expected);
      EXPECT_NE(Log->Lines[0].find(link), std::string::npos);
    }
  }
}

// The box takes no click or key in its first half second: a click meant
// for the show's own object under the pointer does not press "Run".
TEST_F(kvCommandUtilsConsent, TheBoxIgnoresEarlyClicksAndKeys) {
  UnicodeString marker = Marker("early");
  TMultiTimerLink clicker;
  clicker.Interval = 10;
  HWND clicked = 0;
  int64_t shownAt = 0;
  bool stillUpAfterTheClick = false, answered = false;
  clicker.Callback = [&](TTimerEvent*) {
    HWND wnd = WindowSystem().GetActiveWindow();
    auto* form = dynamic_cast<TServiceForm*>(FindFormByHandle(wnd));
    if (!form || wnd == OwnerWindow() || !form->Services->IsVisible()) return;
    auto* box = dynamic_cast<TFrameMessageBox*>(form->Services->RootControl->FirstChild());
    if (!box) return;
    if (!clicked) {
      clicked = wnd;
      shownAt = GetTimeMs();
      // Onto "Run" and clicked at once, then Enter.
      TRect r = box->Buttons[0]->GetBoundsRect();
      int32_t x = (r.Left + r.Right) / 2, y = box->ButtonPanel->GetPosition().Y + (r.Top + r.Bottom) / 2;
      MovePointer(wnd, x, y);
      Host()->InjectMouseButton(wnd, x, y, mbLeft, true);
      Host()->InjectMouseButton(wnd, x, y, mbLeft, false);
      Host()->InjectKey(VK_RETURN, true);  // the default button, "Don't run"
      Host()->InjectKey(VK_RETURN, false);
    } else if (GetTimeMs() - shownAt >= BoxInputDelayMs + 100 && !answered) {
      stillUpAfterTheClick = true;
      answered = true;
      Answer(wnd, box, Escape);
    } else if (GetTimeMs() - shownAt >= (BoxInputDelayMs + 5000) * SanitizerSlowdown) {
      ADD_FAILURE() << "Escape did not answer the box";
      shownAt = INT64_MAX / 2;
      form->Services->Close(0);
    }
  };
  clicker.SetActive(true);
  RunCommands(u"ostrel-marker " + marker, Folder / u"show", OwnerWindow(), TActionOrigin::Person, Consent);
  clicker.Stop();
  EXPECT_TRUE(stillUpAfterTheClick) << "the early click or key answered the box";
  EXPECT_FALSE(Ran(marker, false));
}

// A click on a document hands the desktop's viewer (here the stand-in,
// which records what it got) only what every opener reads as a document: a
// Java archive whose end record's comment holds a Word document's
// directory, registry files and launchers in UTF-16, the older registry
// form and a script after a byte-order mark reach no viewer, by path or as
// a "file:" link, and the log says so; a Word document does.
TEST_F(kvCommandUtilsConsent, AClickHandsTheViewerOnlyWhatEveryOpenerReadsAsADocument) {
  using namespace DocumentBytes;
  namespace fs = std::filesystem;
  const char* source = std::getenv("OSTREL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "OSTREL_SOURCE_DIR not set";
  std::string record = UseFakeDesktop(source);
  std::string registry = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\X]\r\n";
  struct TCase {
    std::string Name, Content;
    bool Opens;
  } cases[] = {
      {"report.docx", WithDecoyDirectory(ZipOf(JavaMembers()), WordMembers()), false},
      {"settings", Utf16(registry), false},
      {"song.mp3", Utf16(registry), false},
      {"launcher", Utf16("[Desktop Entry]\nType=Application\nExec=x\n"), false},
      {"notes.txt", "REGEDIT\r\nHKEY_CLASSES_ROOT\\.txt = x\r\n", false},
      {"hello.txt", "\xef\xbb\xbf#!/bin/sh\necho\n", false},
      {"letter.docx", ZipOf(WordMembers()), true},
  };
  fs::path show = Folder.HostPath() / "show";
  for (const TCase& c : cases) std::ofstream(show / c.Name, std::ios::binary) << c.Content;
  for (const TCase& c : cases) {
    for (bool asLink : {false, true}) {
      std::string path = (show / c.Name).string();
      SCOPED_TRACE(c.Name + (asLink ? " as a file: link" : " by path"));
      Consent = {};
      Log->Lines.clear();
      RunCommands(StdUtf8ToUnicode(asLink ? "file://" + path : path), Folder / u"show", OwnerWindow(),
                  TActionOrigin::Person, Consent);
      bool handed = false;
      for (int i = 0; i < (c.Opens ? 1000 : 40) && !handed; ++i) {
        handed = fs::exists(record);
        if (!handed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_EQ(handed, c.Opens);
      fs::remove(record);
      if (!c.Opens) {
        ASSERT_EQ(Log->Lines.size(), 1u);
        EXPECT_EQ(Log->Lines[0].substr(0, 12), "Not opened: ");
        EXPECT_NE(Log->Lines[0].find(c.Name), std::string::npos);
      }
    }
  }
  LeaveFakeDesktop();
}

// A request is asked only when its box shows all of it within the work
// area (a 1280x720 screen here): an invisible character shows as an
// 8-character code, so a text within the length limit can need more rows
// than the screen has. Then it is not asked, nothing starts and the log
// says so; an address whose path is long is still asked, its path
// shortened, while one whose host would be is not.
TEST_F(kvCommandUtilsConsent, ARequestTheBoxCannotShowWholeIsNotAsked) {
  static const TRect Screen{0, 0, 1280, 720};
  TScreenAreasSource saved = ScreenAreasSource;
  ScreenAreasSource = [] { return std::vector<TScreenArea>{{Screen, Screen, true}}; };
  auto joiners = [](size_t n) { return UnicodeString(n, u'\u2060'); };
  UnicodeString marker = Marker("long");
  UnicodeString sixteen = u"ostrel-marker " + marker;
  for (int i = 0; i < 15; ++i) sixteen += u" " + joiners(30);
  struct TCase {
    const char* Name;
    UnicodeString Text;
    TActionOrigin Origin;
    std::string Logged;  // the log line's start; empty: asked
  } cases[] = {
      {"sixteen arguments of invisible characters", sixteen, TActionOrigin::Person,
       "Program not started (too long to ask about): "},
      {"a command hidden among invisible characters",
       u"ostrel-marker " + marker + u" --checkpoint-action=exec=" + joiners(225) + u";touch x;" + joiners(225),
       TActionOrigin::Person, "Program not started (too long to ask about): "},
      {"an address whose host is hidden among them", u"https://a" + joiners(500) + u".example/x",
       TActionOrigin::Show, "Not opened (too long to ask about): https://a<U+2060>"},
      {"an address whose path is long", u"https://example.org/" + joiners(500), TActionOrigin::Show, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Consent = {};
    Log->Lines.clear();
    std::vector<TShownBox> shown =
        Run(c.Text, Folder / u"show", [&](HWND wnd, TFrameMessageBox* box) { Answer(wnd, box, Escape); }, c.Origin);
    EXPECT_FALSE(Ran(marker, false));
    if (c.Logged.empty()) {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].Text.substr(0, 49), "The show wants to open this:|https://example.org/");
      EXPECT_NE(shown[0].Text.find("|\xe2\x80\xa6|"), std::string::npos) << "the path shortened";
      EXPECT_LE(shown[0].Bounds.Height(), Screen.Height());
      continue;
    }
    EXPECT_TRUE(shown.empty());
    ASSERT_EQ(Log->Lines.size(), 1u);
    EXPECT_EQ(Log->Lines[0].substr(0, c.Logged.size()), c.Logged);
  }
  // A tool that runs a command written in its arguments is refused by
  // name, however its box would read, and the log names it.
  Log->Lines.clear();
  std::vector<TShownBox> shown =
      Run(u"tar -cf /dev/null --checkpoint=1 --checkpoint-action=exec=" + joiners(225) + u";touch " + marker + u";" +
              joiners(225) + u" .",
          Folder / u"show", [&](HWND wnd, TFrameMessageBox* box) { Answer(wnd, box, Enter); });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Text, "Command line contains prohibited command and will not be performed.|");
  ASSERT_EQ(Log->Lines.size(), 1u);
  EXPECT_EQ(Log->Lines[0].rfind("Not started (a command on the refused list): tar -cf ", 0), 0u) << Log->Lines[0];
  EXPECT_FALSE(Ran(marker, false));
  ScreenAreasSource = saved;
}

// What a click names is what opens, or nothing and a log line: blanks
// after a name are the name's (a name ending in a blank is refused
// whether the file without them exists or not), a name that finds nothing,
// and a folder, by name or as a "file:" link.
TEST_F(kvCommandUtilsConsent, AClickOpensWhatItNamesOrLogsWhyNot) {
  namespace fs = std::filesystem;
  const char* source = std::getenv("OSTREL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "OSTREL_SOURCE_DIR not set";
  std::string record = UseFakeDesktop(source);
  fs::path show = Folder.HostPath() / "show";
  for (const char* name : {"report.pdf", "paper.pdf ", "notes.pdf", "plain.pdf"})
    std::ofstream(show / name, std::ios::binary) << "%PDF-1.4\n1 0 obj\n";
  fs::create_directory(show / "docs");
  std::string blank = "has a name that ends in a blank", missing = "no file or program of that name";
  struct TCase {
    UnicodeString Text;
    std::string Why;  // in the log line; empty: it opens
  } cases[] = {
      {u"report.pdf ", blank},  // report.pdf exists, not the file named
      {u"paper.pdf ", blank},
      {u"\"notes.pdf \"", blank},
      {u"missing.pdf", missing},
      {u"docs", "is a folder"},
      {StdUtf8ToUnicode("file://" + (show / "docs").string()), "is a folder"},
      {u"plain.pdf", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Text));
    Consent = {};
    Log->Lines.clear();
    RunCommands(c.Text, Folder / u"show", OwnerWindow(), TActionOrigin::Person, Consent);
    bool handed = false;
    for (int i = 0; i < (c.Why.empty() ? 1000 : 40) && !handed; ++i) {
      handed = fs::exists(record);
      if (!handed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(handed, c.Why.empty());
    fs::remove(record);
    if (c.Why.empty()) continue;
    ASSERT_EQ(Log->Lines.size(), 1u);
    EXPECT_EQ(Log->Lines[0].substr(0, 10), "Not opened");
    EXPECT_NE(Log->Lines[0].find(c.Why), std::string::npos) << Log->Lines[0];
  }
  LeaveFakeDesktop();
}

}  // namespace
