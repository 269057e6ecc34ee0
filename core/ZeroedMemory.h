// A buffer whose bytes read as zero when it is made, so memory that a
// decoder overwrites is not filled (and touched) first: a small one from
// calloc, one of a megabyte and more as fresh pages of the platform (from
// 2 MiB advised for huge pages), which the system zeroes when first touched
// and takes back when it is freed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "core/PageMemoryAPI.h"

class TZeroedMemory {
 public:
  TZeroedMemory() = default;
  TZeroedMemory(const TZeroedMemory&) = delete;
  TZeroedMemory& operator=(const TZeroedMemory&) = delete;
  ~TZeroedMemory() { Free(); }

  // Replaces the buffer by size zero bytes; std::bad_alloc when memory runs
  // out (the old buffer is gone either way).
  void Allocate(size_t size) {
    Free();
    if (size == 0) return;
    if (size >= TPageMemoryAPI::PagedBlock) {
      Pages = &PageMemoryAPI();
      Bytes = static_cast<uint8_t*>(Pages->Allocate(size));
    } else {
      Bytes = static_cast<uint8_t*>(std::calloc(size, 1));
    }
    if (!Bytes) {
      Pages = nullptr;
      throw std::bad_alloc();
    }
    Size = size;
  }
  void Free() {
    if (Pages)
      Pages->Free(Bytes, Size);
    else
      std::free(Bytes);
    Bytes = nullptr;
    Pages = nullptr;
    Size = 0;
  }
  uint8_t* data() const { return Bytes; }
  size_t size() const { return Size; }

 private:
  uint8_t* Bytes = nullptr;
  size_t Size = 0;
  TPageMemoryAPI* Pages = nullptr;  // the maker of a paged block
};
