/*
 * Builds a zenity command line from a file-dialog request, runs zenity through posix_spawnp with
 * its standard output on a pipe, and turns the lines it prints into paths. ZenityArguments only
 * shapes the arguments; RunZenityDialog spawns, reads until the pipe closes, waits for the exit
 * status and then parses. The program name is shared state that SetFileDialogProgram replaces, and
 * Init installs one static THostFileDialogs as the file-dialog API.
 */
#include "platform/host/video/HostFileDialogs.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/sxFileUtils.h"
#include "core/sxTypes.h"
#include "platform/host/HostPath.h"

extern char** environ;

namespace {

std::string Program = "zenity";

std::string Utf8(const UnicodeString& text) { return UnicodeToStdUtf8(text); }

// "*.jpg;*.png" as zenity writes patterns: separated by blanks.
std::string Patterns(const UnicodeString& patterns) {
  std::string out;
  for (char16_t c : patterns) out += c == u';' ? std::string(" ") : Utf8(UnicodeString(1, c));
  return out;
}

// Reads everything the child writes until it closes its end.
std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, size_t(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

}  // namespace

std::vector<std::string> ZenityArguments(const TFileDialogRequest& request) {
  std::vector<std::string> args = {"--file-selection"};
  if (request.Kind == fdSave) args.push_back("--save");
  if (request.Kind == fdFolder) args.push_back("--directory");
  if (request.Kind == fdSave && request.OverwritePrompt) args.push_back("--confirm-overwrite");
  // Save dialogs never get --multiple.
  if (request.MultiSelect && request.Kind != fdSave) {
    args.push_back("--multiple");
    // Names hold "|" more often than line breaks.
    args.push_back("--separator=\n");
  }
  if (!request.Title.empty()) args.push_back("--title=" + Utf8(request.Title));
  // The file to start with, else the folder (with its final slash).
  std::string start;
  if (!request.FileName.empty() && ToHostPath(request.FileName, start)) {
    args.push_back("--filename=" + start);
  } else if (!request.Folder.empty() && ToHostPath(request.Folder, start)) {
    if (start.empty() || start.back() != '/') start += '/';
    args.push_back("--filename=" + start);
  }
  // The chosen filter first: zenity starts with its first one.
  std::vector<TFileType> filters = request.Filters;
  int32_t chosen = request.FilterIndex - 1;
  // FilterIndex counts from 1: with filters A, B, C, D and index 3, chosen is 2 and the order
  // becomes C, A, B, D; index 1 or one out of range keeps the order.
  if (chosen > 0 && chosen < int32_t(filters.size()))
    std::rotate(filters.begin(), filters.begin() + chosen, filters.begin() + chosen + 1);
  // Folder choosers get no filters, and a filter without patterns is left out.
  if (request.Kind != fdFolder)
    for (const TFileType& type : filters)
      if (!type.Patterns.empty()) args.push_back("--file-filter=" + Utf8(type.Name) + " | " + Patterns(type.Patterns));
  return args;
}

bool RunZenityDialog(HWND, const TFileDialogRequest& request, std::vector<UnicodeString>& paths) {
  paths.clear();
  std::vector<std::string> args = ZenityArguments(request);
  // argv points into the strings of args, so args must stay alive and unchanged until the spawn.
  std::vector<char*> argv = {Program.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  // The child keeps only the copy on its standard output and closes both pipe ends.
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  pid_t child = 0;
  int spawned = posix_spawnp(&child, Program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the write end, so the read sees end of file once the child closes its
  // output.
  close(pipeFds[1]);
  std::string output = spawned == 0 ? ReadAll(pipeFds[0]) : std::string();
  close(pipeFds[0]);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit 0 is a confirmed choice; 1 a cancel; anything else a failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  const char separator = '\n';
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find(separator, start);
    if (end == std::string::npos) end = output.size();
    std::string path = output.substr(start, end - start);
    // Empty lines and lines that are not absolute paths are dropped.
    if (!path.empty() && path[0] == '/') paths.push_back(FromHostPath(path));
    start = end + 1;
  }
  // A single-choice dialog keeps only the first path.
  if (!request.MultiSelect && paths.size() > 1) paths.resize(1);
  return !paths.empty();
}

// An empty name restores zenity.
void SetFileDialogProgram(const std::string& program) { Program = program.empty() ? "zenity" : program; }

namespace {
THostFileDialogs Installed;
}  // namespace

void InitHostFileDialogs() { FileDialogAPIClass = &Installed; }

void DoneHostFileDialogs() {
  // Cleared only while the static instance is still the installed one.
  if (FileDialogAPIClass == &Installed) FileDialogAPIClass = nullptr;
}
