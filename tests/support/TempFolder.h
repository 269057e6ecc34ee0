// A fresh folder for one test, removed with everything in it afterwards.
// Path() gives it in the system's form ("C:\tmp\...\"), HostPath() as the
// Linux path.
#pragma once

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "core/sxTypes.h"

class TTempFolder {
 public:
  TTempFolder() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    Host = base / ("ostrel-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(Host);
  }
  ~TTempFolder() {
    std::error_code ignored;
    // Files the test made read-only must not keep their folder alive.
    for (auto it = std::filesystem::recursive_directory_iterator(Host, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
      if (!it->is_symlink(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
    std::filesystem::remove_all(Host, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  // With a trailing backslash.
  UnicodeString Path() const {
    std::string host = Host.string();
    UnicodeString path = u"C:";
    for (char c : host) path += c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c));
    return path + u"\\";
  }
  UnicodeString operator/(const UnicodeString& name) const { return Path() + name; }
  const std::filesystem::path& HostPath() const { return Host; }

 private:
  std::filesystem::path Host;
};
