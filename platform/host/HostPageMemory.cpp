#include "platform/host/HostPageMemory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/PageMemoryAPI.h"
#include "core/SteadyClock.h"
#include "core/sxLog.h"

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

  void Discard(void* start, size_t size) override {
    const uintptr_t from = RoundUp(reinterpret_cast<uintptr_t>(start), PageSize());
    const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + size) / PageSize() * PageSize();
    if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  }

  void WillFill(void* start, size_t size) override {
    const uintptr_t from = RoundUp(reinterpret_cast<uintptr_t>(start), HugePageBlock);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + size) / HugePageBlock * HugePageBlock;
    if (from < to) AdviseHuge(reinterpret_cast<void*>(from), to - from);
  }

 private:
  static void* Map(size_t length) {
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
  }
};

// The blocks noted freed since the heap was last trimmed: those freed
// before the frame that ended last (ripe: the driver has let them go) and
// those freed since (their textures may still be in that frame's drawing).
struct TFreedBlocks {
  std::atomic<int64_t> Fresh{0};
  int64_t Ripe = 0;
};

TFreedBlocks& FreedBlocks() {
  static TFreedBlocks freed;
  return freed;
}
}  // namespace

void InitHostPageMemory() {
  static THostPageMemory memory;
  PageMemoryAPIClass = &memory;
}

void DoneHostPageMemory() { PageMemoryAPIClass = nullptr; }

void NoteLibraryBlocksFreed(int64_t bytes) {
  if (bytes > 0) FreedBlocks().Fresh += bytes;
}

int64_t GiveBackFreedLibraryBlocks() {
  TFreedBlocks& freed = FreedBlocks();
  int64_t ripe = freed.Ripe;
  freed.Ripe = freed.Fresh.exchange(0);
  if (ripe < LibraryBlocksTrimmed) {
    freed.Ripe += ripe;
    return 0;
  }
  const double started = SteadyMs();
  malloc_trim(0);
  GetLog()->Write(u"Memory: the heap gave the pages of " + IntToStr(int32_t(ripe >> 20)) +
                  u" MB of textures let go back to the system in " + FloatToStrTrim(SteadyMs() - started, 1) + u" ms");
  return ripe;
}
