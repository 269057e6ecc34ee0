#include "platform/host/HostProgramHead.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace {

// What the kernel reads of a "#!" line.
constexpr size_t ScriptHeadBytes = 256;
// A program's headers lie in its first page.
constexpr size_t ElfHeadBytes = 4096;

// Up to size bytes from the start of the regular file at path; nothing
// from any other kind of file (no wait on one that is no regular file by
// the time it opens).
std::string ReadHead(const std::string& path, size_t size) {
  int handle = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (handle < 0) return std::string();
  std::string head;
  struct stat info {};
  if (fstat(handle, &info) == 0 && S_ISREG(info.st_mode)) {
    head.resize(size);
    ssize_t length = pread(handle, head.data(), size, 0);
    head.resize(length > 0 ? size_t(length) : 0);
  }
  close(handle);
  return head;
}

bool IsElf(std::string_view head) { return head.size() >= EI_NIDENT && head.starts_with(ELFMAG); }

// The PT_INTERP text of a program whose headers lie within head.
template <typename Header, typename ProgramHeader>
std::string InterpreterOf(std::string_view head) {
  Header header;
  if (head.size() < sizeof header) return std::string();
  std::memcpy(&header, head.data(), sizeof header);
  if (header.e_phentsize < sizeof(ProgramHeader)) return std::string();
  for (size_t i = 0; i < header.e_phnum; ++i) {
    uint64_t at = header.e_phoff + i * uint64_t(header.e_phentsize);
    if (at > head.size() || head.size() - at < sizeof(ProgramHeader)) return std::string();
    ProgramHeader program;
    std::memcpy(&program, head.data() + at, sizeof program);
    if (program.p_type != PT_INTERP) continue;
    if (program.p_offset > head.size() || program.p_filesz > head.size() - program.p_offset) return std::string();
    std::string_view text = head.substr(program.p_offset, program.p_filesz);
    return std::string(text.substr(0, text.find('\0')));
  }
  return std::string();
}

// The dynamic loader a program of this machine's byte order names.
std::string ElfInterpreter(std::string_view head) {
  constexpr char Native = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
  if (!IsElf(head) || head[EI_DATA] != Native) return std::string();
  if (head[EI_CLASS] == ELFCLASS64) return InterpreterOf<Elf64_Ehdr, Elf64_Phdr>(head);
  if (head[EI_CLASS] == ELFCLASS32) return InterpreterOf<Elf32_Ehdr, Elf32_Phdr>(head);
  return std::string();
}

struct TFileId {
  bool Known = false;
  dev_t Device = 0;
  ino_t Node = 0;
};

TFileId IdOf(const std::string& path) {
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return TFileId();
  return {true, info.st_dev, info.st_ino};
}

// The loader this system's programs start through, found once.
const TFileId& SystemLoader() {
  static const TFileId loader = IdOf(ElfInterpreter(ReadHead("/bin/sh", ElfHeadBytes)));
  return loader;
}

bool HasLoaderName(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  return (name.starts_with("ld-") && name.find(".so") != std::string_view::npos) || name.starts_with("ld.so") ||
         name.starts_with("ld64.so");
}

}  // namespace

THostProgramHead ReadProgramHead(const std::string& realPath) {
  THostProgramHead result;
  std::string head = ReadHead(realPath, ScriptHeadBytes);
  if (head.starts_with("#!")) {
    std::string_view line = std::string_view(head).substr(2);
    line = line.substr(0, line.find('\n'));
    constexpr std::string_view Blanks(" \t\0", 3);
    if (size_t start = line.find_first_not_of(Blanks); start != std::string_view::npos) {
      line.remove_prefix(start);
      result.Interpreter = std::string(line.substr(0, line.find_first_of(Blanks)));
    }
  } else if (IsElf(head)) {
    result.Elf = true;
    const TFileId& loader = SystemLoader();
    TFileId id = IdOf(realPath);
    result.Loader =
        HasLoaderName(realPath) || (loader.Known && id.Known && id.Device == loader.Device && id.Node == loader.Node);
  }
  return result;
}
