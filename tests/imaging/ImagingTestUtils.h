// Small helpers shared by the bitmap tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/sxExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/SysPixelFormat.h"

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

// Level `levels` of whole as the levels are halved in memory: opaque as
// "R8G8B8", with alpha premultiplied and made straight again at the end.
inline TRef<TSysBitmap> HalvedInMemory(TBitmap* whole, int32_t levels, bool alpha) {
  TPixelFormat* work = alpha ? PixelFormatA8r8g8b8 : PixelFormatR8G8B8;
  TRef<TSysBitmap> level = NewSysBitmap(whole->Width, whole->Height, work);
  level->CopyFrom(whole);
  for (int32_t i = 0; i < levels; ++i) {
    TRef<TSysBitmap> half = NewSysBitmap((level->Width + 1) / 2, (level->Height + 1) / 2, work);
    if (alpha)
      HalveBitmap(level.get(), half.get());
    else
      HalveBitmap24(level.get(), half.get());
    level = half;
  }
  if (!alpha) return level;
  TRef<TSysBitmap> straight = NewSysBitmap(level->Width, level->Height, PixelFormatA8R8G8B8);
  straight->CopyFrom(level.get());
  return straight;
}

// got and expected, pixel by pixel, both seen as "A8R8G8B8".
inline void ExpectSameLevel(TSysBitmap* got, TSysBitmap* expected, const std::string& name) {
  ASSERT_EQ(got->Width, expected->Width) << name;
  ASSERT_EQ(got->Height, expected->Height) << name;
  TRef<TSysBitmap> a = NewSysBitmap(got->Width, got->Height, PixelFormatA8R8G8B8);
  TRef<TSysBitmap> b = NewSysBitmap(got->Width, got->Height, PixelFormatA8R8G8B8);
  a->CopyFrom(got);
  b->CopyFrom(expected);
  for (int32_t y = 0; y < a->Height; ++y)
    for (int32_t x = 0; x < a->Width; ++x) ASSERT_EQ(PixelAt(a.get(), x, y), PixelAt(b.get(), x, y)) << name << " at " << x << "," << y;
}
