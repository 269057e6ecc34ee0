/*
 * Tests a byte buffer that is filled at its end and consumed from its front: Reserve or Grow sets
 * its room, callers write through WritePtr or Data and set Used themselves, and Consume shifts the
 * rest down. AppendFrom moves another buffer's bytes in whole or not at all, and ReadFrom reads a
 * stream only up to a given end position.
 */
#include "media/LocalBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media/MusicTypes.h"
#include "tests/media/MediaTestFiles.h"
#include "tests/support/AssertionText.h"

namespace {

TEST(LocalBuffer, FillsAtTheEndAndConsumesFromTheFront) {
  auto buffer = New<TLocalBuffer>();
  EXPECT_EQ(buffer->Capacity, 0u);
  buffer->Reserve(10);
  EXPECT_EQ(buffer->Capacity, 10u);
  std::memcpy(buffer->WritePtr(), "0123456789", 10);
  buffer->Used = 10;
  buffer->Reserve(4);  // grows by what is missing
  EXPECT_EQ(buffer->Capacity, 14u);
  buffer->Consume(3);
  EXPECT_EQ(buffer->Used, 7u);
  EXPECT_EQ(std::memcmp(buffer->Data, "3456789", 7), 0);
  // Consuming more than is used empties the buffer instead of failing.
  buffer->Consume(100);
  EXPECT_EQ(buffer->Used, 0u);
}

TEST(LocalBuffer, AppendingMovesEverythingOrNothing) {
  auto source = New<TLocalBuffer>(), target = New<TLocalBuffer>();
  source->Grow(8);
  std::memcpy(source->Data, "abcdefgh", 8);
  source->Used = 8;
  target->Grow(4);
  // Four bytes of room cannot take eight: the overrun assertion fires and both Used counts stay as
  // they were.
  EXPECT_EQ(AssertionText([&] { target->AppendFrom(source.get()); }), "Buffer overrun (LocalBuffer, line 96)");
  EXPECT_EQ(source->Used, 8u);
  EXPECT_EQ(target->Used, 0u);
  target->Reserve(8);
  EXPECT_TRUE(target->AppendFrom(source.get()));
  EXPECT_EQ(source->Used, 0u);
  // A source already emptied by the append above has nothing to move, so the call reports false.
  EXPECT_FALSE(target->AppendFrom(source.get()));
}

TEST(LocalBuffer, ReadsNeverPastTheEndPosition) {
  auto stream = MemoryStreamOf(std::vector<uint8_t>(100, 5));
  auto buffer = New<TLocalBuffer>();
  buffer->Grow(64);
  stream->SetPosition(50);
  // From position 50 of a 100-byte stream, the end at 80 allows 30 bytes.
  EXPECT_TRUE(buffer->ReadFrom(stream.get(), 80));
  EXPECT_EQ(buffer->Used, 30u);
  EXPECT_FALSE(buffer->ReadFrom(stream.get(), 80));
  EXPECT_FALSE(buffer->ReadFrom(stream.get(), 20));  // already past it
  // An end far beyond the stream (a streaming header) reads what is there.
  buffer->Used = 0;
  EXPECT_TRUE(buffer->ReadFrom(stream.get(), 44 + int64_t(0xFFFFFFFFu)));
  EXPECT_EQ(buffer->Used, 20u);
}

}  // namespace
