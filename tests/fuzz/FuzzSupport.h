// Shared start of the fuzz targets: the units start once, as in the
// program, and are never ended (the fuzzer exits the process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "core/SysObj.h"
#include "core/Units.h"
#include "core/kvIni.h"
#include "core/kvStream.h"
#include "platform/host/HostUnits.h"
#include "tests/fuzz/FuzzParts.h"

inline void StartFuzzUnits() {
  SkipLeakReport = true;
  InitializeUnits({HostBaseUnits(), CoreUnits(), HostUnits()});
}

// A broken promise of the code under test: reported as a crash.
#define FUZZ_CHECK(condition)                                              \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                        \
    }                                                                      \
  } while (0)

// The object text of the bytes; null when it nests too deep.
inline TRef<TIniFile> FuzzIni(std::string_view bytes) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  if (!bytes.empty())
    stream->Write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), int32_t(bytes.size()));
  stream->SetPosition(0);
  TRef<TIniFile> file = New<TIniFile>();
  if (!file->LoadFromStream(stream.get())) return nullptr;
  return file;
}
inline TRef<TIniFile> FuzzIni(const uint8_t* data, size_t size) {
  return FuzzIni(std::string_view(reinterpret_cast<const char*>(data), size));
}
