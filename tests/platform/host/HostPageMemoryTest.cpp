#include "platform/host/HostPageMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/PageMemoryAPI.h"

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

}  // namespace
