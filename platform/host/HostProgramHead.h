// What a program file is, read from its first bytes only: the system's
// dynamic loader (which runs the program its arguments name, whatever the
// file is called) or a script with the interpreter its "#!" line names.
#pragma once

#include <string>

// What the head of a file says it runs as.
struct THostProgramHead {
  bool Elf = false;         // a program or library of the system's format
  bool Loader = false;      // the system's dynamic loader, an ELF file
  std::string Interpreter;  // the program a "#!" first line names, as written
};

// Reads at most the first 256 bytes of the regular file at realPath (every
// link already followed), as the kernel does for a "#!" line. The loader is
// an ELF file that is the interpreter /bin/sh's program header names (the
// same file, under any name or hard link), or one of a loader's names
// (ld-*.so*, ld.so*, ld64.so*). A file that cannot be read says nothing.
THostProgramHead ReadProgramHead(const std::string& realPath);
