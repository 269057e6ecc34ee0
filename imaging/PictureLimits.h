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

// The most pixels a show's picture is decoded to: 64 Mi pixels, 256 MiB at
// 32 bits per pixel (an 11000 x 6000 photo fits). A few hundred bytes of
// PNG can claim a picture of gigabytes; what cannot be reduced while it is
// decoded (JPEG is decoded at a half, a quarter or an eighth) is refused
// and shows the load-error placeholder.
inline constexpr int64_t PictureDecodeBudget = int64_t(1) << 26;

inline bool PictureWithinDecodeBudget(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= PictureDecodeBudget / height;
}

// The largest video frame decoded: 8192 x 4352 pixels (8K frames fit). A
// clip of larger frames (a few megabytes of MJPEG can hold frames of
// 16000 x 16000, a gigabyte each with the decoder's copies) shows the
// video load-error placeholder.
inline constexpr int64_t MaxClipFramePixels = int64_t(8192) * 4352;

inline bool ClipFrameSizeAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= MaxClipFramePixels / height;
}
