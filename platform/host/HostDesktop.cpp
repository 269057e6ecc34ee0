#include "platform/host/HostDesktop.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/ShellAPI.h"
#include "core/kvPathServices.h"
#include "core/kvStrings.h"
#include "core/sxCommandLine.h"
#include "core/sxStringUtils.h"
#include "platform/host/HostPath.h"

extern char** environ;

namespace {

std::string Viewer = "xdg-open";
std::string Printer = "lp";

bool HasDisplay() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

// "http:", "mailto:": a scheme of two letters or more; "C:" is a drive.
bool IsAddress(const UnicodeString& file) {
  size_t colon = file.find(u':');
  if (colon == UnicodeString::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    char16_t c = file[i];
    bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (!letter && (i == 0 || !((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))) return false;
  }
  return true;
}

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

// Starts program (searched in PATH when search is set) with args in folder
// (empty: ours) and lets a thread of its own reap it, so that nothing
// waits and no zombie stays. 0 or the errno of the failed start.
int Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& folder, bool search) {
  std::vector<std::string> words = args;
  words.insert(words.begin(), program);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t child = 0;
  int error = search ? posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ)
                     : posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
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

// Where posix_spawnp finds a bare name: the first executable file of that
// name in the search path (the C library's default without one); a
// relative entry counts from the folder the program starts in.
std::string SearchProgramPath(const std::string& name, const std::string& folder) {
  const char* variable = std::getenv("PATH");
  std::string path = variable ? variable : "/bin:/usr/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string entry = path.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) entry = ".";
    if (entry[0] != '/' && !folder.empty()) entry = folder + "/" + entry;
    std::string candidate = entry + "/" + name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::string();
}

}  // namespace

void OpenDocumentWithViewer(const char* path) {
  if (!HasDisplay()) return;
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(path), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, program, nullptr, nullptr, argv, environ) == 0) {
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
  if (IsAddress(file)) return print ? SE_ERR_NOASSOC : OpenWithViewer(UnicodeToStdUtf8(file));
  std::string hostFolder;
  if (!folder.empty() && (!ToHostPath(folder, hostFolder) || !IsFolder(hostFolder))) return SE_ERR_PNF;
  std::string hostPath;
  if (!ToHostPath(folder.empty() ? file : CombinePath(folder, file, u'\\'), hostPath)) return SE_ERR_PNF;
  struct stat info {};
  if (stat(hostPath.c_str(), &info) != 0) {
    // A program named without a folder is looked for in the search path.
    if (!print && IsBareName(file)) {
      int error = Spawn(UnicodeToStdUtf8(file), SplitParameters(parameters), hostFolder, true);
      return error == 0 ? SE_STARTED : ResultOfSpawnError(error);
    }
    return MissingFileResult(hostPath);
  }
  bool isFolder = S_ISDIR(info.st_mode);
  if (print) return isFolder ? SE_ERR_NOASSOC : StartHandler(Printer, hostPath);
  if (!isFolder && access(hostPath.c_str(), X_OK) == 0) {
    int error = Spawn(hostPath, SplitParameters(parameters), hostFolder, false);
    return error == 0 ? SE_STARTED : ResultOfSpawnError(error);
  }
  return OpenWithViewer(hostPath);
}

UnicodeString ProgramOnDesktop(const UnicodeString& file, const UnicodeString& folder) {
  if (file.empty() || IsAddress(file)) return UnicodeString();
  std::string hostFolder;
  if (!folder.empty() && (!ToHostPath(folder, hostFolder) || !IsFolder(hostFolder))) return UnicodeString();
  std::string hostPath;
  if (!ToHostPath(folder.empty() ? file : CombinePath(folder, file, u'\\'), hostPath)) return UnicodeString();
  std::string program;
  struct stat info {};
  if (stat(hostPath.c_str(), &info) == 0) {
    // Folders and documents go to the viewer.
    if (!S_ISDIR(info.st_mode) && access(hostPath.c_str(), X_OK) == 0) program = hostPath;
  } else if (IsBareName(file)) {
    program = SearchProgramPath(UnicodeToStdUtf8(file), hostFolder);
  }
  if (program.empty()) return UnicodeString();
  char* target = realpath(program.c_str(), nullptr);
  if (!target) return UnicodeString();
  UnicodeString result = FromHostPath(target);
  std::free(target);
  return result;
}

void SetDesktopPrograms(const std::string& viewer, const std::string& printer) {
  Viewer = viewer.empty() ? "xdg-open" : viewer;
  Printer = printer.empty() ? "lp" : printer;
}
