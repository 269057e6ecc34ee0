/*
 * Holds the installed page-memory implementation and a heap-backed default. PageMemoryAPI reads
 * the pointer on each call, so installing or removing an implementation takes effect at once.
 */
#include "core/PageMemoryAPI.h"

#include <cstdlib>
#include <cstring>

TPageMemoryAPI* PageMemoryAPIClass = nullptr;

namespace {
class THeapPageMemory final : public TPageMemoryAPI {
 public:
  void* Allocate(size_t size) override { return std::calloc(size, 1); }
  void* Resize(void* block, size_t oldSize, size_t newSize) override {
    void* resized = std::realloc(block, newSize);
    // realloc leaves grown bytes undefined, so the tail past oldSize is zeroed to keep the
    // contract.
    if (resized && newSize > oldSize) std::memset(static_cast<char*>(resized) + oldSize, 0, newSize - oldSize);
    return resized;
  }
  void Free(void* block, size_t) override { std::free(block); }
  void Discard(void*, size_t) override {}
  void WillFill(void*, size_t) override {}
};
}  // namespace

TPageMemoryAPI& PageMemoryAPI() {
  static THeapPageMemory heap;
  TPageMemoryAPI* api = PageMemoryAPIClass;
  return api ? *api : heap;
}
