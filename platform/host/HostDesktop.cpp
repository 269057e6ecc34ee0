#include "platform/host/HostDesktop.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "core/ShellAPI.h"
#include "core/kvAddress.h"
#include "core/kvPathServices.h"
#include "core/kvStrings.h"
#include "core/sxCommandLine.h"
#include "core/sxLog.h"
#include "core/sxStringUtils.h"
#include "platform/host/HostDocumentKind.h"
#include "platform/host/HostPath.h"
#include "platform/host/HostProgramHead.h"

extern char** environ;

namespace {

std::string Viewer = "xdg-open";
std::string Printer = "lp";

bool HasDisplay() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

int32_t ResultOfSpawnError(int error) {
  switch (error) {
    case ENOENT:
      return SE_ERR_FNF;
    case ENOTDIR:
      return SE_ERR_PNF;
    case EACCES:
    case EPERM:
      return SE_ERR_ACCESSDENIED;
    case ENOEXEC:
      return SE_ERR_BADFORMAT;
    case ENOMEM:
      return SE_ERR_OOM;
    default:
      return SE_ERR_NOASSOC;
  }
}

// A bare name is looked for in the search path's absolute folders only (the
// C library's default path without one): an empty or relative entry would
// mean the current folder, where a show's files may lie.
std::string SearchProgramPath(const std::string& name) {
  const char* variable = std::getenv("PATH");
  std::string path = variable ? variable : "/bin:/usr/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string entry = path.substr(start, end - start);
    start = end + 1;
    if (entry.empty() || entry[0] != '/') continue;
    std::string candidate = entry + "/" + name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::string();
}

// Starts program (a bare name searched as SearchProgramPath does when search
// is set) with args in folder (empty: ours) and lets a thread of its own
// reap it, so that nothing waits and no zombie stays. 0 or the errno of the
// failed start.
int Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& folder, bool search) {
  std::string file = search && program.find('/') == std::string::npos ? SearchProgramPath(program) : program;
  if (file.empty()) return ENOENT;
  std::vector<std::string> words = args;
  words.insert(words.begin(), program);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t child = 0;
  int error = posix_spawn(&child, file.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return error;
  std::thread([child] {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

// A handler program (viewer, print command) that does not start means
// nothing handles the file.
int32_t StartHandler(const std::string& handler, const std::string& target) {
  return Spawn(handler, {target}, std::string(), true) == 0 ? SE_STARTED : SE_ERR_NOASSOC;
}

int32_t OpenWithViewer(const std::string& target) {
  return HasDisplay() ? StartHandler(Viewer, target) : SE_ERR_NOASSOC;
}

std::vector<std::string> SplitParameters(const UnicodeString& parameters) {
  TRef<TStringList> tokens = New<TStringList>();
  TokenizeCommandLine(parameters, tokens.get());
  std::vector<std::string> args;
  for (int32_t i = 0; i < tokens->GetCount(); ++i) args.push_back(UnicodeToStdUtf8(tokens->GetString(i)));
  return args;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A name without any folder part: the shell looks for such programs in
// the search path.
bool IsBareName(const UnicodeString& file) { return file.find_first_of(u"\\/:") == UnicodeString::npos; }

// The missing file's code: 2 when its folder exists, else 3.
int32_t MissingFileResult(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  std::string parent = slash == std::string::npos || slash == 0 ? std::string("/") : hostPath.substr(0, slash);
  return IsFolder(parent) ? SE_ERR_FNF : SE_ERR_PNF;
}

// Neither a drive nor a root: a path that would count from the current
// folder.
bool IsRelative(const UnicodeString& file) {
  bool drive = file.size() >= 2 && file[1] == u':';
  return !drive && file.front() != u'\\' && file.front() != u'/';
}

// What a start of file in folder reaches, as both the start and the program
// look-up see it: SE_STARTED with the host path and whether it is a program
// to run, else the SE_ERR_ code of what is missing. Nothing is looked for in
// the current folder: a name without a folder only in the search path, a
// relative path only in folder.
int32_t ResolveTarget(const UnicodeString& file, const UnicodeString& folder, bool print, std::string& hostPath,
                      bool& program) {
  program = false;
  hostPath.clear();
  if (file.empty()) return SE_ERR_FNF;
  std::string hostFolder;
  if (!folder.empty() && (!ToHostPath(folder, hostFolder) || !IsFolder(hostFolder))) return SE_ERR_PNF;
  if (folder.empty() && IsRelative(file)) {
    if (print || !IsBareName(file)) return SE_ERR_FNF;
    hostPath = SearchProgramPath(UnicodeToStdUtf8(file));
    program = !hostPath.empty();
    return program ? SE_STARTED : SE_ERR_FNF;
  }
  if (!ToHostPath(folder.empty() ? file : CombinePath(folder, file, u'\\'), hostPath)) return SE_ERR_PNF;
  struct stat info {};
  if (stat(hostPath.c_str(), &info) != 0) {
    // A program named without a folder is looked for in the search path.
    if (!print && IsBareName(file)) {
      std::string found = SearchProgramPath(UnicodeToStdUtf8(file));
      if (!found.empty()) {
        hostPath = found;
        program = true;
        return SE_STARTED;
      }
      return SE_ERR_FNF;
    }
    return MissingFileResult(hostPath);
  }
  program = !print && !S_ISDIR(info.st_mode) && access(hostPath.c_str(), X_OK) == 0;
  return SE_STARTED;
}

// Names the desktop would run rather than show: scripts, launchers,
// installers and programs of other systems.
bool HasLaunchableExtension(const std::string& path) {
  static const char* const Extensions[] = {
      "sh",  "bash", "zsh", "ksh", "csh", "tcsh", "fish",    "py",      "pyw",        "pyc",    "pl",       "pm",
      "rb",  "php",  "lua", "tcl", "awk", "js",   "mjs",     "jar",     "run",        "bin",    "appimage", "exe",
      "com", "bat",  "cmd", "ps1", "vbs", "msi",  "desktop", "command", "flatpakref", "flatpak", "jnlp", "lnk",
      "scr", "pif",  "cpl", "msp", "hta", "vbe",  "jse",     "wsf",     "wsh",        "reg",    "deb",      "rpm",
      "snap"};
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = UnicodeToStdUtf8(LowerCase(StdUtf8ToUnicode(name.substr(dot + 1))));
  for (const char* known : Extensions)
    if (extension == known) return true;
  return false;
}

// A local file the desktop's viewer must not be handed: a program (any
// execute bit, or the head of a Linux or Windows program, which a runner
// registered for such files would take whatever its name), a script (by its
// "#!" or its extension) or a launcher (".desktop"), under its own name or
// the name its links lead to.
bool IsLaunchable(const std::string& hostPath) {
  if (HasLaunchableExtension(hostPath)) return true;
  struct stat info {};
  if (stat(hostPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
  if (char* target = realpath(hostPath.c_str(), nullptr)) {
    bool launchable = HasLaunchableExtension(target);
    std::free(target);
    if (launchable) return true;
  }
  // No wait on a file that is no regular one by the time it opens.
  int handle = open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (handle < 0) return false;
  char head[4] = {};
  ssize_t length = read(handle, head, 4);
  close(handle);
  std::string_view start(head, length > 0 ? size_t(length) : 0);
  return start.starts_with("#!") || start.starts_with("MZ") || start.starts_with("\x7f" "ELF");
}

// Why the viewer may not be handed the file or folder at hostPath, in
// words; empty when it may (a missing file: the start says so). Outside
// GNOME and KDE the viewer picks its program by the content, so a document
// must hold what the desktop views, and what its name says. A folder is no
// document: the file manager would show the show's programs and launchers.
std::string ViewerRefusal(const std::string& hostPath) {
  if (IsFolder(hostPath)) return "is a folder";
  if (IsLaunchable(hostPath)) return "is a program, a script or a launcher";
  struct stat info {};
  return stat(hostPath.c_str(), &info) == 0 ? DocumentRefusal(hostPath) : std::string();
}

int32_t Refuse(const std::string& target, const std::string& why) {
  GetLog()->Write(u"Not opened: " + StdUtf8ToUnicode(target) + u" " + StdUtf8ToUnicode(why));
  return SE_ERR_ACCESSDENIED;
}

// A name whose last character is a blank (or a control): one system drops
// it, another keeps it, and the name the person reads is not the file's.
bool EndsInBlank(std::string_view path) {
  UnicodeString name = StdUtf8ToUnicode(path);
  if (name.empty()) return false;
  char16_t last = name.back();
  return last <= u' ' || last == 0x7f || last == 0xa0 || last == 0x1680 || (last >= 0x2000 && last <= 0x200a) ||
         last == 0x2028 || last == 0x2029 || last == 0x202f || last == 0x205f || last == 0x3000;
}

// The local path a "file:" address may be opened as (its decoded path,
// without its query and fragment): SE_STARTED with the path, else
// SE_ERR_ACCESSDENIED (logged when report is set) for an address that
// names no local path (on another host, not absolute, not decodable), no
// file that exists, a name ending in a blank, or what ViewerRefusal
// refuses.
int32_t CheckLocalAddress(const UnicodeString& text, const TAddress& address, std::string& local, bool report = true) {
  UnicodeString file = LocalFileOf(address);
  local = UnicodeToStdUtf8(file);
  struct stat info {};
  std::string why = file.empty()                      ? "names no local file"
                    : EndsInBlank(local)              ? "has a name that ends in a blank"
                    : stat(local.c_str(), &info) != 0 ? "names no file that exists"
                                                      : ViewerRefusal(local);
  if (!why.empty()) {
    if (report) Refuse(UnicodeToStdUtf8(text), why);
    return SE_ERR_ACCESSDENIED;
  }
  return SE_STARTED;
}

// A document named with a trailing blank is refused whether or not it
// exists: the desktop would open another file, or none, than the one named.
bool IsBlankEndedDocument(const UnicodeString& file, bool program) {
  return !program && EndsInBlank(UnicodeToStdUtf8(file));
}

}  // namespace

void OpenDocumentWithViewer(const char* path) {
  if (!HasDisplay()) return;
  char program[] = "xdg-open";
  std::string file = SearchProgramPath(program);
  char* argv[] = {program, const_cast<char*>(path), nullptr};
  pid_t child = 0;
  if (!file.empty() && posix_spawn(&child, file.c_str(), nullptr, nullptr, argv, environ) == 0) {
    // xdg-open hands the file to the viewer and exits; reap it.
    int status = 0;
    waitpid(child, &status, 0);
  }
}

int32_t ShellExecuteOnDesktop(const UnicodeString& verb, const UnicodeString& file, const UnicodeString& parameters,
                              const UnicodeString& folder) {
  UnicodeString action = LowerCase(verb);
  bool print = action == u"print";
  if (!print && !action.empty() && action != u"open") return SE_ERR_NOASSOC;
  if (file.empty()) return SE_ERR_FNF;
  if (TAddress address = ParseAddress(file); !address.Scheme.empty()) {
    if (print) return SE_ERR_NOASSOC;
    if (address.Scheme != u"file") return OpenWithViewer(UnicodeToStdUtf8(file));
    // The viewer gets the path that was checked, never the address: it
    // would read the address its own way.
    std::string local;
    if (int32_t result = CheckLocalAddress(file, address, local); result != SE_STARTED) return result;
    return OpenWithViewer(local);
  }
  std::string hostPath;
  bool program = false;
  int32_t resolved = ResolveTarget(file, folder, print, hostPath, program);
  if (IsBlankEndedDocument(file, program))
    return Refuse(hostPath.empty() ? UnicodeToStdUtf8(file) : hostPath, "has a name that ends in a blank");
  if (resolved != SE_STARTED) return resolved;
  std::string hostFolder;
  if (!folder.empty()) ToHostPath(folder, hostFolder);
  if (program) {
    int error = Spawn(hostPath, SplitParameters(parameters), hostFolder, false);
    return error == 0 ? SE_STARTED : ResultOfSpawnError(error);
  }
  bool isFolder = IsFolder(hostPath);
  if (print) return isFolder ? SE_ERR_NOASSOC : StartHandler(Printer, hostPath);
  if (std::string why = ViewerRefusal(hostPath); !why.empty()) return Refuse(hostPath, why);
  return OpenWithViewer(hostPath);
}

UnicodeString ProgramOnDesktop(const UnicodeString& file, const UnicodeString& folder) {
  if (file.empty() || !ParseAddress(file).Scheme.empty()) return UnicodeString();
  std::string hostPath;
  bool program = false;
  if (ResolveTarget(file, folder, false, hostPath, program) != SE_STARTED || !program) return UnicodeString();
  char* target = realpath(hostPath.c_str(), nullptr);
  if (!target) return UnicodeString();
  UnicodeString result = FromHostPath(target);
  std::free(target);
  return result;
}

TProgramFile ExamineFileOnDesktop(const UnicodeString& file, const UnicodeString& folder) {
  TProgramFile result;
  if (file.empty() || !ParseAddress(file).Scheme.empty()) return result;
  std::string hostPath;
  bool program = false;
  if (ResolveTarget(file, folder, false, hostPath, program) != SE_STARTED) return result;
  char* target = realpath(hostPath.c_str(), nullptr);
  if (!target) return result;
  std::string real = target;
  std::free(target);
  struct stat info {};
  if (stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return result;
  THostProgramHead head = ReadProgramHead(real);
  result.Path = FromHostPath(real);
  result.Runnable = program;
  result.Binary = head.Elf;
  result.Loader = head.Loader;
  result.Interpreter = StdUtf8ToUnicode(head.Interpreter);
  return result;
}

int32_t ProbeExecuteOnDesktop(const UnicodeString& file, const UnicodeString& folder, UnicodeString& program) {
  program.clear();
  if (file.empty()) return SE_ERR_FNF;
  if (TAddress address = ParseAddress(file); !address.Scheme.empty()) {
    std::string local;
    return address.Scheme == u"file" ? CheckLocalAddress(file, address, local, false) : SE_STARTED;
  }
  std::string hostPath;
  bool isProgram = false;
  int32_t result = ResolveTarget(file, folder, false, hostPath, isProgram);
  if (IsBlankEndedDocument(file, isProgram)) return SE_ERR_ACCESSDENIED;
  if (result != SE_STARTED) return result;
  if (isProgram) {
    program = FromHostPath(hostPath);
    return SE_STARTED;
  }
  return ViewerRefusal(hostPath).empty() ? SE_STARTED : SE_ERR_ACCESSDENIED;
}

void SetDesktopPrograms(const std::string& viewer, const std::string& printer) {
  Viewer = viewer.empty() ? "xdg-open" : viewer;
  Printer = printer.empty() ? "lp" : printer;
}
