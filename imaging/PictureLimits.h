// The largest picture the decoders make. A header can claim any size the
// format allows (65500 × 65500 for JPEG, 2^31 for PNG, 65535 × 65535 for
// GIF) in a few bytes; pictures beyond this are declined instead of
// allocating gigabytes for data that is not there.
#pragma once

#include <cstdint>

// 2^28 pixels: 1 GiB at 32 bits per pixel (a 20000 × 13400 panorama fits).
inline constexpr int64_t MaxDecodedPixels = int64_t(1) << 28;

inline bool PictureSizeAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= MaxDecodedPixels / height;
}
