// The platform contract for large blocks taken straight from the system:
// fresh pages that read as zero and cost nothing until first touched, so a
// picture that a decoder writes in full, or a stream grown before a copy
// into it, is not cleared (and faulted in) first. Blocks of HugePageBlock
// bytes and more are advised for huge pages: one fault per 2 MiB instead of
// one per 4 KiB page. Until the platform installs its implementation (and
// after it is removed) a stand-in serves the blocks from calloc.
#pragma once

#include <cstddef>

class TPageMemoryAPI {
 public:
  // The size from which blocks are worth taking from here at all.
  static constexpr size_t HugePageBlock = size_t(2) << 20;
  // The size from which a buffer is taken from here rather than the C
  // library's heap, so that it goes back to the system when freed. The
  // heap keeps freed blocks of this size for reuse once it has given such
  // a block back; a picture's tiles (1 MiB at 512 x 512) made on a worker
  // and freed on the drawing thread then stayed in the process by hundreds
  // of megabytes.
  static constexpr size_t PagedBlock = size_t(1) << 20;

  virtual ~TPageMemoryAPI() = default;

  // A block of Size (> 0) zero bytes; null when memory runs out.
  virtual void* Allocate(size_t size) = 0;
  // Changes the size of a block of this implementation, keeping its first
  // bytes; the bytes past OldSize read as zero. Null when memory runs out,
  // the block then stays as it was.
  virtual void* Resize(void* block, size_t oldSize, size_t newSize) = 0;
  // Gives back a block of this implementation (Size as allocated).
  virtual void Free(void* block, size_t size) = 0;
  // The caller will not read the bytes from Start on for Size again until
  // it writes them: the whole pages among them (of any block, this
  // implementation's or the heap's) go back to the system and read as zero
  // when touched again. The stand-in keeps them as they are.
  virtual void Discard(void* start, size_t size) = 0;
  // The caller is about to write every byte from Start on for Size (of any
  // block, this implementation's or the heap's, not yet touched): the whole
  // aligned HugePageBlock ranges among them are advised for huge pages, as
  // this implementation's own large blocks are. The stand-in does nothing.
  virtual void WillFill(void* start, size_t size) = 0;
};

// The installed implementation (not owned); nil stands for the stand-in.
extern TPageMemoryAPI* PageMemoryAPIClass;
// PageMemoryAPIClass, or the stand-in while none is installed. A block goes
// back to the implementation that made it, whatever is installed by then.
TPageMemoryAPI& PageMemoryAPI();
