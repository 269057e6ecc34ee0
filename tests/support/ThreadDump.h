// Where each thread of a process stands, for a test about to end a program
// that hung: a hang seen once in many runs can then be told from its output.
// gdb's stacks when gdb can attach, and always each thread's name and the
// kernel function it waits in.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace ThreadDump {

// The first line of a file of /proc (a thread's name, its wait).
inline std::string FirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The output of a shell command, at most limit bytes.
inline std::string CommandOutput(const std::string& command, size_t limit) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      if (out.size() < limit) out.append(buffer, std::min(n, limit - out.size()));
    pclose(pipe);
  }
  return out;
}

}  // namespace ThreadDump

// The threads of process pid as text. gdb is given a bound: a process in
// an odd state must not hold the test that reports it.
inline std::string ThreadsOf(pid_t pid) {
  const std::string id = std::to_string(pid);
  std::string text = "threads of process " + id + ":\n";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + id + "/task", error)) {
    text += "  thread " + task.path().filename().string() + " (" + ThreadDump::FirstLine(task.path() / "comm") +
            ") waits in " + ThreadDump::FirstLine(task.path() / "wchan") + "\n";
  }
  text += ThreadDump::CommandOutput("timeout -s KILL 60 gdb -nx -batch -p " + id +
                                        " -ex 'set pagination off' -ex 'thread apply all bt' 2>&1",
                                    256 * 1024);
  return text;
}
