// The OpenGL formats of the device's texture kinds.
#pragma once

#include <cstdint>

#include "render3d/Dev3DCore.h"

// OpenGL formats of a texture kind, and the pixel format its surfaces show.
struct TGLKindFormat {
  uint32_t Internal = 0;
  uint32_t Format = 0;
  uint32_t Type = 0;
  int32_t BytesPerPixel = 4;
  TPixelFormat* PixelFormat = nullptr;
};
// kind 5 without 16-bit support is the 8-bit format. Asserted kind.
TGLKindFormat GLKindFormat(uint8_t kind, bool highSupported);
