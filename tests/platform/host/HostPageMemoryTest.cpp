#include "platform/host/HostPageMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/PageMemoryAPI.h"
#include "core/ZeroedMemory.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/SanitizerSlowdown.h"

namespace {

size_t NonZero(const uint8_t* bytes, size_t from, size_t to) {
  size_t count = 0;
  for (size_t i = from; i < to; ++i) count += bytes[i] != 0;
  return count;
}

// Blocks read as zero, keep their bytes when they grow or shrink, and a
// block shrunk inside a page and grown again reads as zero past its size.
TEST(HostPageMemory, BlocksKeepTheirBytesAndGrowWithZeros) {
  TPageMemoryAPI& pages = PageMemoryAPI();
  ASSERT_NE(PageMemoryAPIClass, nullptr);  // the host's, not the stand-in
  for (size_t size : {size_t(5000), TPageMemoryAPI::HugePageBlock, TPageMemoryAPI::HugePageBlock * 3 + 17}) {
    SCOPED_TRACE(size);
    auto* block = static_cast<uint8_t*>(pages.Allocate(size));
    ASSERT_NE(block, nullptr);
    if (size >= TPageMemoryAPI::HugePageBlock) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % TPageMemoryAPI::HugePageBlock, 0u);
    }
    EXPECT_EQ(NonZero(block, 0, size), 0u);
    std::memset(block, 0xA5, size);

    const size_t shrunk = size / 2 + 1;
    block = static_cast<uint8_t*>(pages.Resize(block, size, shrunk));
    ASSERT_NE(block, nullptr);
    const size_t grown = size * 3;
    block = static_cast<uint8_t*>(pages.Resize(block, shrunk, grown));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(NonZero(block, 0, shrunk), shrunk);
    EXPECT_EQ(block[shrunk - 1], 0xA5);
    EXPECT_EQ(NonZero(block, shrunk, grown), 0u);
    pages.Free(block, grown);
  }
}

// Bytes a caller will not read again give back the whole pages among them,
// which then read as zero, in a block of the heap as in one of pages; the
// bytes around them, in pages shared with others, stay.
TEST(HostPageMemory, DiscardedBytesGiveBackTheirWholePages) {
  TPageMemoryAPI& pages = PageMemoryAPI();
  const size_t page = 4096, size = 64 * page;
  const size_t from = 3 * page + 100, to = 40 * page + 100;
  for (bool heap : {false, true}) {
    SCOPED_TRACE(heap ? "heap" : "pages");
    auto* block = static_cast<uint8_t*>(heap ? std::malloc(size) : pages.Allocate(size));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xA5, size);
    // Within the block's own pages, whatever its start.
    const size_t start = page - reinterpret_cast<uintptr_t>(block) % page;
    pages.Discard(block + start + from, to - from);
    EXPECT_EQ(NonZero(block, start + 4 * page, start + 40 * page), 0u);
    EXPECT_EQ(NonZero(block, 0, start + 4 * page), start + 4 * page);
    EXPECT_EQ(NonZero(block, start + 40 * page, size), size - start - 40 * page);
    // Nothing for a range within one page.
    pages.Discard(block + start + 50 * page + 10, page - 20);
    EXPECT_EQ(NonZero(block, start + 50 * page, start + 51 * page), page);
    if (heap) {
      std::free(block);
    } else {
      pages.Free(block, size);
    }
  }
}

// Whether the mapping of the process that holds address is advised for
// huge pages (the "hg" of its flags in /proc/self/smaps).
bool AdvisedHuge(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &from, &to) == 2 && line.find('-') < 17) {
      inside = from <= at && at < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line.find(" hg") != std::string::npos;
  }
  return false;
}

// Bytes a caller will fill whole, of a block of the heap, are advised for
// huge pages in the whole aligned 2 MiB ranges among them, and only there.
TEST(HostPageMemory, BytesToBeFilledWholeAreAdvisedForHugePagesWhereWholeRangesAre) {
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no huge pages here";
  // Past the largest block the heap keeps among its own: a mapping of its own.
  const size_t huge = TPageMemoryAPI::HugePageBlock, size = 20 * huge;
  auto* block = static_cast<uint8_t*>(std::malloc(size));
  ASSERT_NE(block, nullptr);
  uint8_t* const start = block + 100;
  uint8_t* const firstWhole = start + (huge - reinterpret_cast<uintptr_t>(start) % huge) % huge;
  PageMemoryAPI().WillFill(start, 3 * huge);
  EXPECT_TRUE(AdvisedHuge(firstWhole));
  EXPECT_TRUE(AdvisedHuge(firstWhole + huge - 1));
  EXPECT_FALSE(AdvisedHuge(start + 3 * huge)) << "past the bytes";
  EXPECT_FALSE(AdvisedHuge(start)) << "before the first whole range";
  // Nothing for bytes within one range.
  uint8_t* const last = block + size - 1;
  PageMemoryAPI().WillFill(last - 4096, 100);
  EXPECT_FALSE(AdvisedHuge(last - 4096));
  std::free(block);
}

#ifndef OSTREL_INSTRUMENTED_BUILD  // the sanitizers' allocator keeps freed memory on purpose
// A texture's tiles (1 MiB at 512 x 512) are made on a slide's worker and
// freed on the drawing thread once sent: their memory goes back to the
// system, whatever blocks of that size the heap gave back before.
TEST(HostPageMemory, TilesMadeOnAWorkerAndFreedElsewhereGiveTheirMemoryBack) {
  constexpr size_t tile = 512 * 512 * 4;
  constexpr int64_t tiles = 200;
  { TZeroedMemory given; given.Allocate(tile); }
  const int64_t before = ResidentKiB();
  std::vector<std::unique_ptr<TZeroedMemory>> made;
  std::thread worker([&] {
    for (int64_t i = 0; i < tiles; ++i) {
      made.push_back(std::make_unique<TZeroedMemory>());
      made.back()->Allocate(tile);
      std::memset(made.back()->data(), 0x5A, tile);
    }
  });
  worker.join();
  EXPECT_GT(ResidentKiB() - before, tiles * 1024 * 3 / 4);
  made.clear();
  EXPECT_LT(ResidentKiB() - before, tiles * 1024 / 10);
}

// The OpenGL driver keeps each texture in a block from malloc (a tile of
// 512 x 512 with its levels: some 1.4 MB). The blocks of a slide's tiles,
// noted freed, go back to the system at the end of the frame after the one
// they went in, also after a larger block (a whole picture's texture) was
// freed before them, and while a block taken after them stays, as the next
// slide's textures do. Until then the frames that may still draw them keep
// them; a few freed blocks alone wait for more.
TEST(HostPageMemory, LibraryBlocksOfATextureGiveTheirMemoryBackWhenFreed) {
  constexpr size_t tile = 512 * 512 * 4 * 4 / 3;
  constexpr int64_t tiles = 150;
  auto touched = [](size_t bytes) {
    void* block = std::malloc(bytes);
    if (block) std::memset(block, 0x5A, bytes);
    return block;
  };
  // Whatever was noted before is given back first.
  NoteLibraryBlocksFreed(LibraryBlocksTrimmed);
  GiveBackFreedLibraryBlocks();
  GiveBackFreedLibraryBlocks();
  std::free(touched(size_t(24) << 20));
  const int64_t before = ResidentKiB();
  std::vector<void*> made;
  for (int64_t i = 0; i < tiles; ++i) made.push_back(touched(tile));
  // Blocks taken after them, as the next slide's textures are, up to one
  // past their end: freed blocks at the heap's end go back by themselves.
  const uintptr_t end = reinterpret_cast<uintptr_t>(*std::max_element(made.begin(), made.end()));
  std::vector<void*> after;
  do after.push_back(touched(4096));
  while (reinterpret_cast<uintptr_t>(after.back()) < end && after.size() < 10000);
  const int64_t held = tiles * int64_t(tile) / 1024;
  EXPECT_GT(ResidentKiB() - before, held * 3 / 4);
  for (void* block : made) std::free(block);
  NoteLibraryBlocksFreed(LibraryBlocksTrimmed / 2);
  EXPECT_EQ(GiveBackFreedLibraryBlocks(), 0) << "the frame they went in";
  EXPECT_EQ(GiveBackFreedLibraryBlocks(), 0) << "fewer than a trim's worth";
  EXPECT_GT(ResidentKiB() - before, held * 3 / 4);
  NoteLibraryBlocksFreed(tiles * int64_t(tile));
  EXPECT_EQ(GiveBackFreedLibraryBlocks(), 0) << "the frame they went in";
  EXPECT_GT(GiveBackFreedLibraryBlocks(), tiles * int64_t(tile));
  EXPECT_LT(ResidentKiB() - before, held / 10);
  for (void* block : after) std::free(block);
}
#endif

}  // namespace
