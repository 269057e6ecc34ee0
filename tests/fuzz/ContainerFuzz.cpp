// Show container reader: any file is refused, raises a stream or inflate
// error, or opens; every entry its directory names then opens or raises one
// of those errors, and reads without a crash or a read outside the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/kvUTF8.h"
#include "core/sxZlibUnpack.h"
#include "show/container/kvQivUnpack.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// In memory when possible: rewriting a disk file for every input makes the
// file system flush it each time.
std::filesystem::path HostFile() {
  static const std::filesystem::path file =
      (std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                 : std::filesystem::temp_directory_path()) /
      ("ostrel-fuzz-container-" + std::to_string(getpid()) + ".exe");
  return file;
}

// The system's form of a Linux path: the root is drive C:.
UnicodeString SystemPath(const std::filesystem::path& host) {
  UnicodeString path = u"C:";
  for (char c : host.string()) path += c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c));
  return path;
}

void ReadSome(TStream* stream) {
  std::vector<uint8_t> buffer(65536);
  for (int32_t total = 0; total < (1 << 20);) {
    int32_t got = stream->Read(buffer, static_cast<int32_t>(buffer.size()));
    if (got <= 0) break;
    total += got;
  }
}

void OpenEntries(TQivUnpack* reader) {
  TSectionList* sections = reader->GetDirectory()->GetTree()->GetSections();
  for (int32_t i = 0; i < sections->Count(); ++i) {
    TIniSection* section = sections->GetSection(i);
    int64_t offset = 0, size = 0;
    int32_t packing = 0;
    UnicodeString name;
    if (Utf8BufToUnicode(section->GetNameBytes().Span(), 0, section->GetNameBytes().Length(), name))
      reader->GetEntryInfo(name, offset, size, packing);
    // Whatever the name, every section's window is tried.
    int64_t position = TIniItem::GetInt64(section->FindKey(u"_ps"), -1);
    size = TIniItem::GetInt64(section->FindKey(u"_sz"), -1);
    packing = TIniItem::GetInt(section->FindKey(u"_pm"), pmStored);
    if (position == -1 || size == -1 || __builtin_add_overflow(position, reader->GetShift(), &offset)) continue;
    try {
      TRef<TStream> entry = reader->OpenEntry(offset, size, packing);
      FUZZ_CHECK(entry);
      ReadSome(entry.get());
    } catch (const EStreamError&) {
    } catch (const EZLibError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartFuzzUnits();
  HostFile();  // made before the handler, so that it is still there when the handler runs
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove(HostFile(), ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(HostFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    TRef<TQivUnpack> reader = New<TQivUnpack>(SystemPath(HostFile()));
    if (!reader->IsOpen()) return 0;
    FUZZ_CHECK(reader->GetErrorText().empty());
    OpenEntries(reader.get());
  } catch (const EStreamError&) {
  } catch (const EZLibError&) {
  }
  return 0;
}
