// The two base types of pixel layouts: a format named by its channels and a
// converter between two formats. Both are made and kept by the registry of
// SysPixelFormat; formats live until the process ends, so bitmaps and
// converters refer to them without holding references.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/kvByteString.h"

class TPixelFormat : public TRefObject {
 public:
  // The registry key, compared byte for byte ("A8R8G8B8", "R8G8B8", ...).
  TByteString Name;
  bool HasColor = false;       // a red, green or blue channel
  bool IsGrey = false;         // a "Y" channel
  bool HasAlpha = false;       // an "A" channel
  bool Premultiplied = false;  // a lower-case letter in the name
  bool BitPacked = false;      // some channel's width is not a multiple of 8
  int32_t BytesPerPixel = 0;
  int32_t BitsPerPixel = 0;
};

class TPixelConverter : public TRefObject {
 public:
  // Each writes count pixels into destRow from pixel x (byte x × 1, 2, 3 or
  // 4), reading source from byte sourceOffset.
  virtual void ConvertRow8(uint8_t* destRow, const uint8_t* source, int32_t x, int32_t sourceOffset,
                           int32_t count) = 0;
  virtual void ConvertRow16(uint8_t* destRow, const uint8_t* source, int32_t x, int32_t sourceOffset,
                            int32_t count) = 0;
  virtual void ConvertRow24(uint8_t* destRow, const uint8_t* source, int32_t x, int32_t sourceOffset,
                            int32_t count) = 0;
  virtual void ConvertRow32(uint8_t* destRow, const uint8_t* source, int32_t x, int32_t sourceOffset,
                            int32_t count) = 0;
};
