// A memory stream holding given bytes, read from its start: the input of the
// benchmarks that decode from memory.
#pragma once

#include <cstdint>
#include <vector>

#include "core/kvStream.h"

inline TRef<TMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
  auto stream = New<TMemoryStream>();
  stream->WriteData(bytes, 0, int32_t(bytes.size()));
  stream->SetPosition(0);
  return stream;
}
