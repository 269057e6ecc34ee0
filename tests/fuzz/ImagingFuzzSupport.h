// Shared start of the picture-decoder fuzz targets: the imaging units too
// (loaders, colour profiles, pixel formats).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/kvStream.h"
#include "imaging/ImagingUnits.h"
#include "tests/fuzz/FuzzSupport.h"

inline void StartImagingFuzzUnits() {
  SkipLeakReport = true;
  InitializeUnits({HostBaseUnits(), CoreUnits(), HostUnits(), ImagingUnits()});
}

inline TRef<TMemoryStream> FuzzStream(const uint8_t* data, size_t size) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  if (size > 0) stream->Write(std::span<const uint8_t>(data, size), static_cast<int32_t>(size));
  stream->SetPosition(0);
  return stream;
}

// Decoding is tried on pictures up to this size: larger ones only test the
// header paths (their memory, not their logic, would dominate the run).
inline constexpr int64_t FuzzMaxPixels = 1 << 20;
