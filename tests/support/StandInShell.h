// Stand-in programs written as shell scripts: a script of the system's
// shell is refused as the shell is, so the tests' scripts name a copy of
// it, under a name of its own, as their interpreter.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

// Writes a runnable script of text (shell commands, no "#!" line) at
// file, whose interpreter is a copy of the shell beside it.
inline void WriteStandInScript(const std::filesystem::path& file, const std::string& text) {
  namespace fs = std::filesystem;
  fs::path shell = file.parent_path() / "stand-in-shell";
  if (!fs::exists(shell)) fs::copy_file(fs::canonical("/bin/sh"), shell);
  fs::permissions(shell, fs::perms::owner_all);
  std::ofstream(file) << "#!" << shell.string() << "\n" << text;
  fs::permissions(file, fs::perms::owner_all);
}
