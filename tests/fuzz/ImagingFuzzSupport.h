// Shared start of the picture-decoder fuzz targets: the imaging units too
// (loaders, colour profiles, pixel formats).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/kvStream.h"
#include "imaging/ImagingUnits.h"
#include "imaging/SysImage.h"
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

// A part of a level of size taken from the input's last bytes: inside,
// across an edge, empty, or the widest rectangle there is.
inline TRect FuzzLevelPart(const uint8_t* data, size_t size, TPoint level) {
  uint32_t seed = uint32_t(size);
  for (size_t i = 0; i < size && i < 16; ++i) seed = seed * 31 + data[size - 1 - i];
  if (seed % 7 == 0) return TRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  const int32_t left = int32_t(seed % uint32_t(level.X + 2)) - 1;
  const int32_t top = int32_t((seed >> 8) % uint32_t(level.Y + 2)) - 1;
  return TRect{left, top, left + int32_t((seed >> 16) % 300), top + int32_t((seed >> 20) % 200)};
}

// A part read from the file (a store that holds no level): null, or the
// part clipped to the level in the store's format, its cost at least its
// pixels.
inline void CheckLevelPart(TBitmapStore* store, int32_t level, const uint8_t* data, size_t size) {
  auto* levels = dynamic_cast<TLevelDecodingStore*>(store);
  FUZZ_CHECK(levels);
  const TPoint side{int32_t(ReducedSide(store->Info.Size.X, level)), int32_t(ReducedSide(store->Info.Size.Y, level))};
  const TRect part = FuzzLevelPart(data, size, side);
  const int64_t cost = levels->LevelPartCost(level, part);
  TRef<TBitmap> read = levels->DecodeLevelPart(level, part);
  FUZZ_CHECK(cost >= 0);
  if (!read) return;
  const int32_t width = std::min(part.Right, side.X) - std::max(part.Left, 0);
  const int32_t height = std::min(part.Bottom, side.Y) - std::max(part.Top, 0);
  FUZZ_CHECK(read->Width == width && read->Height == height);
  FUZZ_CHECK(read->PixelFormat == store->Info.PixelFormat);
  FUZZ_CHECK(cost >= int64_t(width) * height * read->PixelFormat->BytesPerPixel);
}
