#include "platform/host/HostPageMemory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "core/PageMemoryAPI.h"

namespace {
size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t RoundUp(size_t size, size_t unit) { return (size + unit - 1) / unit * unit; }

// Huge pages back only whole aligned 2 MiB ranges of a mapping; the advice
// is a wish the kernel may ignore (transparent huge pages off).
void AdviseHuge(void* block, size_t length) {
  if (length >= TPageMemoryAPI::HugePageBlock) madvise(block, length, MADV_HUGEPAGE);
}

class THostPageMemory final : public TPageMemoryAPI {
 public:
  void* Allocate(size_t size) override {
    size_t length = RoundUp(size, PageSize());
    if (length < HugePageBlock) return Map(length);
    // Mapped with room to spare, then cut to a 2 MiB boundary.
    char* mapped = static_cast<char*>(Map(length + HugePageBlock));
    if (!mapped) return nullptr;
    uintptr_t address = reinterpret_cast<uintptr_t>(mapped);
    char* block = reinterpret_cast<char*>(RoundUp(address, HugePageBlock));
    size_t head = static_cast<size_t>(block - mapped);
    if (head) munmap(mapped, head);
    if (size_t tail = HugePageBlock - head) munmap(block + length, tail);
    AdviseHuge(block, length);
    return block;
  }

  void* Resize(void* block, size_t oldSize, size_t newSize) override {
    size_t oldLength = RoundUp(oldSize, PageSize());
    size_t newLength = RoundUp(newSize, PageSize());
    char* bytes = static_cast<char*>(block);
    // The rest of the last page kept must read as zero when it grows again.
    if (newSize < oldSize) std::memset(bytes + newSize, 0, newLength - newSize);
    if (newLength == oldLength) return block;
    void* moved = mremap(block, oldLength, newLength, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return nullptr;
    AdviseHuge(moved, newLength);
    return moved;
  }

  void Free(void* block, size_t size) override {
    if (block) munmap(block, RoundUp(size, PageSize()));
  }

 private:
  static void* Map(size_t length) {
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
  }
};
}  // namespace

void InitHostPageMemory() {
  static THostPageMemory memory;
  PageMemoryAPIClass = &memory;
  // The libraries' blocks of LibraryMappedBlock and more are mappings of
  // their own too, given back when freed. The OpenGL driver keeps every
  // texture in blocks from malloc, and once a larger block had been freed
  // (a whole picture's texture) the C library raised its threshold and
  // kept the tiles' blocks in its heap and their memory after they went:
  // hundreds of megabytes once a slide's textures had gone, beside the
  // next slide's. The threshold is the library's own first one, held.
  mallopt(M_MMAP_THRESHOLD, int(LibraryMappedBlock));
}

void DoneHostPageMemory() { PageMemoryAPIClass = nullptr; }
