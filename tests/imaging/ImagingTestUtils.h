// Small helpers shared by the bitmap tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/sxExceptions.h"
#include "imaging/SysBitmap.h"

// The message of the assertion failure that action raises, or "" when it
// raises none.
inline std::string AssertionMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const EAssertionFailed& e) {
    return e.what();
  }
  return "";
}

// A system bitmap of the given format whose pixel bytes are all value.
inline TRef<TSysBitmap> FilledBitmap(int32_t width, int32_t height, TPixelFormat* format, uint8_t value) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(width, height, format);
  for (int32_t y = 0; y < height; ++y)
    std::fill_n(bitmap->Row(y), size_t(width) * size_t(format->BytesPerPixel), value);
  return bitmap;
}

inline TFColorA PixelAt(TSysBitmap* bitmap, int32_t x, int32_t y) { return bitmap->Rows32(y)[x]; }

inline std::ostream& operator<<(std::ostream& out, const TFColorA& c) {
  return out << "(B " << int(c.B) << ", G " << int(c.G) << ", R " << int(c.R) << ", A " << int(c.A) << ")";
}
inline std::ostream& operator<<(std::ostream& out, const TFColor& c) {
  return out << "(B " << int(c.B) << ", G " << int(c.G) << ", R " << int(c.R) << ")";
}
