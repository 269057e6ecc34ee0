// A buffer whose bytes read as zero when it is made, taken from calloc: a
// large one comes as fresh pages the system zeroes when first touched, so
// memory that a decoder overwrites is not filled (and touched) first.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

class TZeroedMemory {
 public:
  // Replaces the buffer by size zero bytes; std::bad_alloc when memory runs
  // out (the old buffer is gone either way).
  void Allocate(size_t size) {
    Bytes.reset();
    Size = 0;
    if (size == 0) return;
    Bytes.reset(static_cast<uint8_t*>(std::calloc(size, 1)));
    if (!Bytes) throw std::bad_alloc();
    Size = size;
  }
  void Free() {
    Bytes.reset();
    Size = 0;
  }
  uint8_t* data() const { return Bytes.get(); }
  size_t size() const { return Size; }

 private:
  struct TFree {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, TFree> Bytes;
  size_t Size = 0;
};
