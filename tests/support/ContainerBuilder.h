// Writes show containers for the tests, in process: the player program (here
// filler bytes), the stored files, the directory (raw deflate of object text:
// one section per file with _ps, _sz and _pm, and [$protection$]) and a
// trailer, short or long. The options, in the words of a command line, make
// the variants a reader must handle:
//   --trailer short|long   --prefix N   --player N   --hole NAME SIZE
//   --entry NAME PACKING TEXT   --entry-file NAME PACKING PATH
//   --entry-packed NAME PACKING BYTES (already packed: stored as given)
//   --no-protection   --strucpos TEXT|32bit   --allowmodify TEXT
//   --version TEXT   --extra-directory TEXT   --directory-position N
//   --corrupt-directory   --container-length N
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/RawDeflate.h"

namespace ContainerBuilder {

inline std::string EscapeName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == '[') {
      out += '<';
    } else if (c == ']') {
      out += '>';
    } else if (c < 32) {
      const char* hex = "0123456789ABCDEF";
      out += {'#', hex[c >> 4], hex[c & 15]};
    } else {
      out += char(c);
    }
  }
  return out;
}

// Packing 1 deflates, 2 enciphers with the key aligned to the entry's
// start; anything else is stored.
inline std::string Pack(const std::string& data, int packing) {
  static const std::string Key = "4E7B19D2A05C83F6B1E942D7C06A3B58";
  if (packing == 1) return RawDeflate(data);
  if (packing != 2) return data;
  std::string out = data;
  for (size_t i = 0; i < out.size(); ++i) out[i] = char(out[i] ^ Key[i % Key.size()]);
  return out;
}

inline void WriteInt64(std::ofstream& out, int64_t value) {
  for (int i = 0; i < 8; ++i) out.put(char(uint64_t(value) >> (8 * i)));
}

struct TSection {
  std::string Name;
  int64_t Position, Size;
  int Packing;
};

// What the options of WriteTestContainer ask for.
struct TContainerOptions {
  std::string Trailer = "short", Version = "5.0.1", ExtraDirectory;
  int64_t Prefix = 0, Player = 64;
  bool Protection = true, Corrupt = false;
  std::optional<std::string> Strucpos, AllowModify;
  std::optional<int64_t> DirectoryPosition, ContainerLength;
  std::optional<std::pair<std::string, int64_t>> Hole;
  struct TContent {
    std::string Name;
    int Packing;
    std::string Bytes;
    bool Packed = false;  // Bytes are stored as they are
  };
  std::vector<TContent> Entries;  // the inline ones first, then those from files
};

inline TContainerOptions ParseContainerArgs(const std::vector<std::string>& args) {
  TContainerOptions o;
  std::vector<TContainerOptions::TContent> fileEntries;
  size_t i = 0;
  auto next = [&]() -> const std::string& {
    if (i >= args.size()) throw std::invalid_argument("missing value after " + args[i - 1]);
    return args[i++];
  };
  while (i < args.size()) {
    const std::string& option = args[i++];
    if (option == "--trailer")
      o.Trailer = next();
    else if (option == "--prefix")
      o.Prefix = std::stoll(next());
    else if (option == "--player")
      o.Player = std::stoll(next());
    else if (option == "--no-protection")
      o.Protection = false;
    else if (option == "--strucpos")
      o.Strucpos = next();
    else if (option == "--allowmodify")
      o.AllowModify = next();
    else if (option == "--version")
      o.Version = next();
    else if (option == "--extra-directory")
      o.ExtraDirectory = next();
    else if (option == "--directory-position")
      o.DirectoryPosition = std::stoll(next());
    else if (option == "--corrupt-directory")
      o.Corrupt = true;
    else if (option == "--container-length")
      o.ContainerLength = std::stoll(next());
    else if (option == "--hole") {
      std::string name = next();
      o.Hole.emplace(name, std::stoll(next()));
    } else if (option == "--entry-packed") {
      std::string name = next();
      int packing = std::stoi(next());
      o.Entries.push_back({name, packing, next(), true});
    } else if (option == "--entry" || option == "--entry-file") {
      std::string name = next();
      int packing = std::stoi(next());
      std::string value = next();
      if (option == "--entry") {
        o.Entries.push_back({name, packing, value});
      } else {
        std::ifstream source(value, std::ios::binary);
        if (!source) throw std::invalid_argument("cannot read " + value);
        fileEntries.push_back({name, packing, std::string(std::istreambuf_iterator<char>(source), {})});
      }
    } else {
      throw std::invalid_argument("unknown option " + option);
    }
  }
  if (o.Trailer != "short" && o.Trailer != "long") throw std::invalid_argument("trailer " + o.Trailer);
  o.Entries.insert(o.Entries.end(), fileEntries.begin(), fileEntries.end());
  return o;
}

// The directory's text: the sections, then the protection section.
inline std::string DirectoryText(const TContainerOptions& o, const std::vector<TSection>& sections,
                                 int64_t directoryPos) {
  std::vector<std::string> lines;
  for (const TSection& s : sections) {
    lines.insert(lines.end(), {"[" + EscapeName(s.Name) + "]", "_ps=" + std::to_string(s.Position),
                               "_sz=" + std::to_string(s.Size), "_pm=" + std::to_string(s.Packing), ""});
  }
  if (o.Protection) {
    lines.push_back("[$protection$]");
    std::string stored = std::to_string(directoryPos);
    if (o.Strucpos == "32bit")
      stored = std::to_string(int32_t(uint32_t(uint64_t(directoryPos))));
    else if (o.Strucpos)
      stored = *o.Strucpos;
    lines.push_back("strucpos=" + stored);
    if (o.AllowModify) lines.push_back("allowmodify=" + *o.AllowModify);
    lines.push_back("qivversion=" + o.Version);
  }
  std::string text;
  for (size_t n = 0; n < lines.size(); ++n) text += (n ? "\r\n" : "") + lines[n];
  return text + "\r\n" + o.ExtraDirectory;
}

}  // namespace ContainerBuilder

// Writes the container to path; an unknown option or a missing value is an
// error (std::invalid_argument).
inline void WriteTestContainer(const std::filesystem::path& path, const std::vector<std::string>& args) {
  using namespace ContainerBuilder;
  const TContainerOptions o = ParseContainerArgs(args);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  for (int64_t n = 0; n < o.Prefix / 5; ++n) out.write("\x7fJUNK", 5);
  for (int64_t n = 0; n < o.Prefix % 5; ++n) out.put('J');
  const int64_t start = int64_t(out.tellp());
  for (int64_t n = 0; n < o.Player; ++n) out.put(char((n * 7) & 0xFF));
  auto position = [&] { return int64_t(out.tellp()) - start; };

  std::vector<TSection> sections;
  if (o.Hole) {
    // Left as a hole in the file: stored data far in without writing it.
    sections.push_back({o.Hole->first, position(), o.Hole->second, 0});
    out.seekp(o.Hole->second, std::ios::cur);
  }
  for (const TContainerOptions::TContent& entry : o.Entries) {
    std::string data = entry.Packed ? entry.Bytes : Pack(entry.Bytes, entry.Packing);
    sections.push_back({entry.Name, position(), int64_t(data.size()), entry.Packing});
    out.write(data.data(), std::streamsize(data.size()));
  }

  const int64_t directoryPos = position();
  // A reserved block type stands for a damaged directory: zlib reports a
  // data error.
  std::string directory =
      o.Corrupt ? std::string(16, '\xff') : RawDeflate("\xef\xbb\xbf" + DirectoryText(o, sections, directoryPos));
  out.write(directory.data(), std::streamsize(directory.size()));

  WriteInt64(out, o.DirectoryPosition.value_or(directoryPos));
  out.write(".dne", 4);
  if (o.Trailer == "long") WriteInt64(out, o.ContainerLength.value_or(position()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}
