#include "engine/kvCommandUtils.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/ShellAPI.h"
#include "core/kvPathServices.h"
#include "core/sxCommandLine.h"
#include "core/sxFileUtils.h"
#include "core/sxLog.h"
#include "core/sxStringUtils.h"
#include "core/winFileAPI.h"
#include "platform/win/kvForms.h"
#include "platform/win/winWndAPI.h"
#include "ui/kvDrawFormServices.h"
#include "ui/kvFrameMessageBox.h"

const char16_t* const ProhibitedCommands[37] = {
    u">",       u"at",     u"attrib",   u"call",     u"cmd",     u"command", u"copy",   u"del",   u"deltree", u"erase",
    u"for",     u"format", u"fdisk",    u"runonce",  u"move",    u"net",     u"runas",  u"net1",  u"ren",     u"rename",
    u"replace", u"rmdir",  u"rd",       u"recover",  u"regedit", u"rundll",  u"qstart", u"start", u"sys",     u"type",
    u"xcopy",   u"regsrv", u"regedt32", u"regsvr32", u"rcp",     u"ftp",     u"tftp"};

const char16_t* const ProhibitedHostCommands[ProhibitedHostCommandCount] = {
    // Shells, and programs that run their arguments (or their input) as a
    // command: wrappers, schedulers, privilege tools, terminal windows.
    u"sh", u"bash", u"rbash", u"dash", u"zsh", u"ksh", u"mksh", u"csh", u"tcsh", u"fish", u"busybox", u"env", u"xargs",
    u"nohup", u"setsid", u"nice", u"timeout", u"stdbuf", u"ionice", u"flock", u"time", u"watch", u"script", u"chroot",
    u"chrt", u"taskset", u"unshare", u"nsenter", u"runuser", u"setpriv", u"prlimit", u"strace", u"ltrace", u"gdb",
    u"valgrind", u"unbuffer", u"parallel", u"dbus-launch", u"dbus-run-session", u"start-stop-daemon", u"sudo", u"su",
    u"doas", u"pkexec", u"crontab", u"batch", u"systemctl", u"systemd-run", u"x-terminal-emulator", u"xterm", u"uxterm",
    u"lxterm", u"koi8rxterm", u"gnome-terminal", u"konsole", u"xfce4-terminal", u"lxterminal", u"mate-terminal",
    u"qterminal", u"terminator", u"tilix", u"kitty", u"alacritty", u"urxvt", u"rxvt", u"rxvt-unicode", u"stterm", u"st",
    u"sakura", u"terminology", u"guake", u"tilda", u"foot", u"wezterm", u"kgx", u"xdg-terminal-exec",
    // Interpreters and editors, which run programs given as text.
    u"awk", u"gawk", u"mawk", u"nawk", u"original-awk", u"perl", u"python", u"python3", u"ruby", u"irb", u"node",
    u"nodejs", u"lua", u"luajit", u"php", u"tclsh", u"wish", u"expect", u"vi", u"vim", u"nvim", u"nano", u"emacs",
    u"ed", u"sed",
    // File, disk, process and network tools.
    u"rm", u"mv", u"cp", u"dd", u"tee", u"shred", u"chmod", u"chown", u"ln", u"truncate", u"find", u"mkfs", u"mount",
    u"umount", u"parted", u"wipefs", u"kill", u"pkill", u"killall", u"curl", u"wget", u"ssh", u"scp", u"sftp", u"nc",
    u"ncat", u"socat", u"telnet", u"rsync"};

const char16_t* const ProhibitedProgramFiles[ProhibitedProgramFileCount] = {
    // Archivers, version control, build and package tools, pagers, the
    // stream tools with a command option, and wrappers.
    u"tar", u"cpio", u"zip", u"git", u"git-shell", u"hg", u"svn", u"make", u"gmake", u"bmake", u"ninja", u"cmake",
    u"npm", u"npx", u"pip", u"sort", u"split", u"man", u"less", u"gpg", u"run-parts", u"sg", u"fakeroot", u"bwrap",
    u"firejail", u"screen", u"tmux", u"xinit", u"xvfb-run", u"ssh-agent", u"sshpass", u"eatmydata", u"torsocks",
    u"proxychains",
    // Interpreters of command languages (ex's "!", m4's syscmd, dc's "!").
    u"ex", u"m4", u"dc", u"java", u"jshell",
    // Openers of any file by its type, a launcher too: a show's documents
    // reach the desktop only through the player's check.
    u"xdg-open", u"gio", u"gtk-launch", u"kde-open", u"exo-open", u"dex", u"gio-launch-desktop", u"gtk4-launch",
    u"kioclient", u"kstart", u"run-mailcap", u"see", u"edit", u"compose", u"print",
    // Programs that run a command given in their arguments or options, or
    // in a hook of their own configuration: package tools, process
    // wrappers (setarch under its machine names too), agents and the
    // service manager's and message bus's clients (a call can start a
    // service or a command), and their kin.
    u"apt", u"apt-get", u"aptitude", u"dpkg", u"setarch", u"linux32", u"linux64", u"x86_64", u"i386", u"uname26",
    u"choom", u"logsave", u"uclampset", u"scriptlive", u"newgrp", u"gpg-agent", u"gpg-connect-agent", u"ssh-copy-id",
    u"systemd-cat", u"systemd-inhibit", u"systemd-socket-activate", u"systemd-nspawn", u"busctl", u"gdbus",
    u"dbus-send", u"qdbus", u"dbus-update-activation-environment", u"flatpak", u"flatpak-spawn", u"xdotool",
    u"sqlite", u"mysql", u"mariadb", u"lftp",
    // Programs that run a command, or load code, that their options name
    // or that a file they are handed holds (feh's --info, a compiler's
    // -wrapper and "@" file, ctest's and cpack's scripts, ssh-keygen's -D
    // library, mpv's --script, perf's command, xbiff's checkCommand), and
    // tools that remove or overwrite the files they name.
    u"feh", u"gcc", u"g++", u"cpp", u"clang", u"clang++", u"ctest", u"cpack", u"ssh-keygen", u"mpv", u"perf",
    u"xbiff", u"systemd-tmpfiles", u"unlink", u"install"};

const char16_t* const ProhibitedCommandMessage = u"Command line contains prohibited command and will not be performed.";

namespace {

UnicodeString StripSpaces(const UnicodeString& text) {
  size_t first = text.find_first_not_of(u' ');
  if (first == UnicodeString::npos) return UnicodeString();
  return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

bool NotFound(int32_t result) { return result == SE_ERR_FNF || result == SE_ERR_PNF; }

// One enclosing pair of double quotes off a text of 6 characters or more.
UnicodeString Unquoted(const UnicodeString& text) {
  if (text.size() >= 6 && text.front() == u'"' && text.back() == u'"') return text.substr(1, text.size() - 2);
  return text;
}

HWND FormWindow(TFormServices* form) {
  auto* drawn = dynamic_cast<TDrawFormServices*>(form);
  if (!drawn || !drawn->Form || !drawn->Form->Controller) return 0;
  return drawn->Form->Controller->GetHandle();
}

// The commands of a text: the whole text without a comma; else split at
// commas outside double quotes, each stripped of spaces.
void SplitCommands(const UnicodeString& text, TStringList* commands) {
  if (text.find(u',') == UnicodeString::npos) {
    commands->Add(text);
    return;
  }
  UnicodeString command;
  bool quoted = false;
  for (char16_t c : text + u",") {
    if (c == u'"') quoted = !quoted;
    if (c == u',' && !quoted) {
      commands->Add(StripSpaces(command));
      command.clear();
    } else {
      command += c;
    }
  }
}

// Quoted parameters are handed on in one pair of quotes.
void SplitProgram(const UnicodeString& command, UnicodeString& program, UnicodeString& parameters) {
  program.clear();
  parameters.clear();
  bool quotedProgram = !command.empty() && command[0] == u'"';
  bool split = false;
  bool quotedParameters = false;
  for (size_t i = 0; i < command.size(); ++i) {
    char16_t c = command[i];
    if (split) {
      if (c == u'"')
        quotedParameters = true;
      else
        parameters += c;
    } else if (i > 0 && (c == u'"' || (c == u' ' && !quotedProgram))) {
      split = true;
    } else if (c != u'"') {
      program += c;
    }
  }
  // A name ends in the blanks inside its quotes, and in those after it
  // when nothing else follows: it names a file that ends in a blank, which
  // the desktop refuses, not another file without them.
  if (!quotedProgram && split && !quotedParameters && StripSpaces(parameters).empty()) program += u" " + parameters;
  program.erase(0, std::min(program.find_first_not_of(u' '), program.size()));
  parameters = StripSpaces(parameters);
  if (quotedProgram) program = u"\"" + program + u"\"";
  if (quotedParameters) parameters = u"\"" + parameters + u"\"";
}

// A program file's word: its name, lower-cased, before its first ".".
UnicodeString TargetWord(const UnicodeString& path) {
  UnicodeString name = LowerCase(ExtractFileName(path));
  if (size_t dot = name.find(u'.'); dot != UnicodeString::npos) name.erase(dot);
  return name;
}

// A program's name as this system's packages also install it: without a
// target's prefix and without trailing version digits, dots and dashes
// (perl5.36, python3.11, gcc-12, x86_64-linux-gnu-gcc-12, gcc's real file).
UnicodeString Unversioned(const UnicodeString& word) {
  UnicodeString name = word;
  if (size_t target = name.find(u"-linux-"); target != UnicodeString::npos)
    if (size_t tool = name.find(u'-', target + 7); tool != UnicodeString::npos) name.erase(0, tool + 1);
  return name.substr(0, name.find_last_not_of(u"0123456789.-") + 1);
}

// Whether word, or word Unversioned, is one of list's.
template <size_t Count>
bool InList(const UnicodeString& word, const char16_t* const (&list)[Count]) {
  UnicodeString unversioned = Unversioned(word);
  for (const char16_t* prohibited : list)
    if (word == prohibited || unversioned == prohibited) return true;
  return false;
}

bool IsProhibitedWord(const UnicodeString& word) {
  for (const char16_t* prohibited : ProhibitedCommands)
    if (word == prohibited) return true;
  return InList(word, ProhibitedHostCommands);
}

bool IsProhibitedProgramFile(const UnicodeString& word) {
  return IsProhibitedWord(word) || InList(word, ProhibitedProgramFiles);
}

// The most "#!" levels the system goes through from a script to the
// program that runs it.
constexpr int MaxInterpreterLevels = 4;

// Whether starting file would run a refused program: its real file has a
// refused name, is the dynamic loader (which runs the program its arguments
// name), or is a script whose interpreter, followed as the system follows
// it, is refused or named by a relative path. The system opens a relative
// interpreter from the started program's working folder, which may be the
// show's; no program of this system names one.
bool RunsRefusedProgram(const TProgramFile& file, int level = 0) {
  if (file.Loader || IsProhibitedProgramFile(TargetWord(file.Path))) return true;
  if (file.Interpreter.empty()) return false;
  if (file.Interpreter.front() != u'/') return true;
  if (level >= MaxInterpreterLevels || IsProhibitedProgramFile(TargetWord(file.Interpreter))) return true;
  return RunsRefusedProgram(ShellAPI().ExamineFile(file.Interpreter, UnicodeString()), level + 1);
}

// The X toolkit's option that sets a resource, and the shortest form the
// toolkit takes for it: a resource may hold a command the program runs
// through the shell (xbiff's checkCommand), whatever the program is.
bool IsResourceOption(const UnicodeString& argument) { return argument == u"-xr" || argument.starts_with(u"-xrm"); }

// Whether an argument of parameters (split as the program gets them, with
// and without enclosing quotes, as the tries start it) is the X toolkit's
// resource option, or names a program or script that runs a refused
// program: the same file the program would be refused as, through the
// search path, beside the show (folder) or in the current folder, where
// the started program looks for a relative name. Only programs and
// scripts count, not documents.
bool ArgumentsAreRefused(const UnicodeString& parameters, const UnicodeString& folder) {
  std::vector<UnicodeString> folders = {UnicodeString(), GetCurrentDir(false)};
  if (!folder.empty()) folders.push_back(folder);
  for (const UnicodeString& text : {parameters, Unquoted(parameters)}) {
    TRef<TStringList> arguments = New<TStringList>();
    TokenizeCommandLine(text, arguments.get());
    for (int32_t i = 0; i < arguments->GetCount(); ++i) {
      if (IsResourceOption(arguments->GetString(i))) return true;
      for (const UnicodeString& name : FilesAnArgumentMayName(arguments->GetString(i)))
        for (const UnicodeString& in : folders) {
          TProgramFile found = ShellAPI().ExamineFile(name, in);
          if ((found.Binary || !found.Interpreter.empty()) && RunsRefusedProgram(found)) return true;
        }
    }
  }
  return false;
}

// One way of starting a command: the file, its parameters and the folder
// it is taken in (also the working folder).
struct TAttempt {
  UnicodeString File, Parameters, Folder;
};

// The tries of a command in order, each made when the one before found
// nothing: as it is; with parameters, once more without the enclosing
// quotes; without, by its file name in folder, then joined to folder.
std::vector<TAttempt> Attempts(const UnicodeString& program, const UnicodeString& parameters,
                               const UnicodeString& folder) {
  std::vector<TAttempt> attempts = {{program, parameters, UnicodeString()}};
  if (!parameters.empty()) {
    attempts.push_back({Unquoted(program), Unquoted(parameters), UnicodeString()});
    return attempts;
  }
  UnicodeString bare = Unquoted(program);
  attempts.push_back({ExtractFileName(bare), UnicodeString(), folder});
  UnicodeString base = folder;
  if (base.size() >= 4 && base.back() == u'\\') base.pop_back();
  attempts.push_back({base + u"\\" + bare, UnicodeString(), UnicodeString()});
  return attempts;
}

}  // namespace

UnicodeString ProgramWord(const UnicodeString& command) {
  if (command.find(u'>') != UnicodeString::npos) return u">";
  UnicodeString text;
  bool quoted = false;
  for (char16_t c : command) {
    if (c == u'"') quoted = !quoted;
    if (quoted && (c == u' ' || c == u'\t')) c = u'_';
    if (c != u'@' && c != u'"' && c != u'|') text += c;
  }
  size_t start = text.find_first_not_of(u" \t");
  if (start == UnicodeString::npos) return UnicodeString();
  size_t end = text.find_first_of(u" \t", start);
  UnicodeString word = text.substr(start, end == UnicodeString::npos ? UnicodeString::npos : end - start);
  for (char16_t& c : word)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + (u'a' - u'A'));
  for (char16_t separator : {u'\\', u'/'})
    if (size_t last = word.rfind(separator); last != UnicodeString::npos) word.erase(0, last + 1);
  if (size_t dot = word.find(u'.'); dot != UnicodeString::npos) word.erase(dot);
  return word;
}

bool IsCommandAllowed(const UnicodeString& command, const UnicodeString& folder) {
  // The system compares the ANSI form: characters without one cannot
  // spell a prohibited word.
  UnicodeString word = LowerCase(AnsiToUnicode(UnicodeToAnsi(ProgramWord(AnsiToUnicode(UnicodeToAnsi(command))))));
  if (IsProhibitedWord(word)) return false;
  // A link in the search path or beside the show may carry an allowed name:
  // the file that would really run is judged, wherever the start may find
  // it, and so is every program file an argument names.
  UnicodeString program, parameters;
  SplitProgram(command, program, parameters);
  std::erase(program, u'"');
  if (program.empty()) return true;
  std::vector<std::pair<UnicodeString, UnicodeString>> places = {{program, UnicodeString()}};
  if (!folder.empty()) places.insert(places.end(), {{ExtractFileName(program), folder}, {program, folder}});
  for (const auto& [file, in] : places) {
    TProgramFile found = ShellAPI().ExamineFile(file, in);
    if (found.Runnable && RunsRefusedProgram(found)) return false;
  }
  return !ArgumentsAreRefused(parameters, folder);
}

void ShowProhibitedCommandBox(HWND owner) {
  // The player's own box, centred in the show's window as the password box
  // is; none where nobody could answer it.
  if (WndAPI() && WndAPI()->HasDisplay() && DrawnMessageBox(owner, ProhibitedCommandMessage, u"", 0)) return;
  GetLog()->Write(ProhibitedCommandMessage);
  // Without a display the window layer writes it to standard error.
  if (WndAPI()) WndAPI()->MessageBox(owner, ProhibitedCommandMessage, u"", 0);  // MB_OK
}

int32_t ShellOpen(HWND owner, const UnicodeString& verb, const UnicodeString& file, const UnicodeString& parameters,
                  const UnicodeString& folder, int32_t showCommand) {
  bool topmost = owner && WndAPI() && (WndAPI()->GetWindowLong(owner, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // A topmost window would cover the program it starts.
  if (topmost)
    WindowSystem().SetWindowPos(owner, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
  int32_t result = ShellAPI().ShellExecute(verb, file, parameters, folder, showCommand);
  if (result <= 32 && topmost) WindowSystem().SetWindowPos(owner, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  return result;
}

TAfterCommands RunCommands(const UnicodeString& text, const UnicodeString& folder, HWND owner, TActionOrigin origin,
                           TShowConsent& consent, const std::function<void()>& beforeStart) {
  auto ready = [&] {
    if (beforeStart) beforeStart();
    return TAfterCommands::PlayOn;
  };
  if (text.empty()) return ready();
  TRef<TStringList> commands = New<TStringList>();
  SplitCommands(text, commands.get());
  for (int32_t i = 0; i < commands->GetCount(); ++i) {
    if (!IsCommandAllowed(commands->GetString(i), folder)) {
      LogRefusedCommand(commands->GetString(i), origin, consent);
      ShowProhibitedCommandBox(owner);
      return ready();
    }
  }
  std::vector<std::pair<UnicodeString, UnicodeString>> pairs;
  for (int32_t i = 0; i < commands->GetCount(); ++i) {
    UnicodeString program, parameters;
    SplitProgram(commands->GetString(i), program, parameters);
    if (!program.empty()) pairs.emplace_back(program, parameters);
  }
  TCommandConsent asking(owner, origin, folder, consent);
  for (const auto& [program, parameters] : pairs) {
    for (const TAttempt& attempt : Attempts(program, parameters, folder)) {
      int32_t result = asking.Ask(attempt.File, attempt.Parameters, attempt.Folder);
      if (asking.ShowEnded()) {
        ready();
        return TAfterCommands::EndShow;
      }
      if (!NotFound(result)) break;
    }
  }
  ready();
  for (const auto& [program, parameters] : pairs) {
    int32_t result = 0;
    for (const TAttempt& attempt : Attempts(program, parameters, folder)) {
      TStartPermit permit = asking.Allow(attempt.File, attempt.Parameters, attempt.Folder);
      result = permit.Result;
      if (!permit.File.empty()) {
        result = ShellOpen(owner, u"", permit.File, attempt.Parameters, attempt.Folder, SW_SHOW);
        asking.Started(permit, result);
      }
      if (!NotFound(result)) break;
    }
    if (NotFound(result)) asking.NothingFound(program);
  }
  return TAfterCommands::PlayOn;
}

TAfterCommands RunCommand(TFormServices* form, const UnicodeString& text, const UnicodeString& folder,
                          TActionOrigin origin, TShowConsent& consent, const std::function<void()>& beforeStart) {
  HWND window = FormWindow(form);
  if (window && WndAPI()) WndAPI()->SendMessage(window, WM_NCACTIVATE, 0, 0);
  return RunCommands(text, folder, window, origin, consent, beforeStart);
}

void PrintFile(const UnicodeString& path) { ShellOpen(0, u"print", path, u"", u"", SW_SHOWNORMAL); }
