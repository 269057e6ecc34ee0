// Files on disk for the tests of the show's file access: written below a
// test folder by their names in the system's form ("sub\a.png").
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "core/sxTypes.h"
#include "tests/imaging/BmpTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Utf8Text.h"

inline std::filesystem::path HostPathOf(const TTempFolder& folder, std::string_view name) {
  std::string relative(name);
  for (char& c : relative)
    if (c == '\\') c = '/';
  return folder.HostPath() / relative;
}

inline void WriteFile(const TTempFolder& folder, std::string_view name, std::string_view bytes) {
  std::filesystem::path path = HostPathOf(folder, name);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

inline void WriteFile(const TTempFolder& folder, std::string_view name, const TBytes& bytes) {
  WriteFile(folder, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Every file below the folder, as relative paths with "/".
inline std::set<std::string> FilesBelow(const TTempFolder& folder) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.HostPath()))
    if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(folder.HostPath()).generic_string());
  return files;
}

// A small 24-bit BMP file.
inline TBytes SmallBmp(int32_t width = 4, int32_t height = 3) {
  TBmpSpec spec{width, height, 24, 0, {}, {},
                PackRows(width, height, 24, [](int32_t x, int32_t r) { return uint32_t(x * 40 + r * 7); })};
  return BmpFile(spec);
}
