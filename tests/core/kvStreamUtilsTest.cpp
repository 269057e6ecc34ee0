/*
 * Tests the stream wrappers of kvStreamUtils. TPartialStream exposes a fixed window of another
 * stream. TCachedReadStream reads its source in whole chunks and serves reads from them.
 * TCryptStream combines each byte with a repeating key chosen by the byte's position. The wrappers
 * sit over memory streams filled by Numbers, where byte i holds i cut to 8 bits, so a misplaced
 * read shows in the values. TCountingSource counts how often each source offset is read, which
 * lets the cache be checked for reading each chunk once. ExpectStreamError compares the message of
 * the EStreamError raised.
 */
#include "core/kvStreamUtils.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/Utf8Text.h"

namespace {

// Byte i holds i cut to 8 bits, and the stream is rewound so wrappers start from position 0.
TRef<TMemoryStream> Numbers(int32_t count) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  for (int32_t i = 0; i < count; ++i) stream->WriteByte(static_cast<uint8_t>(i));
  stream->SetPosition(0);
  return stream;
}

// Counts the bytes read from it, and where.
class TCountingSource : public TMemoryStream {
 public:
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    int64_t from = GetPosition();
    int32_t read = TMemoryStream::ReadData(buffer, offset, count);
    // Counts by the absolute source offset taken before the read. ReadsOf covers offsets 0 to
    // 4095, enough for the 1000-byte source used below.
    for (int32_t i = 0; i < read; ++i) ++ReadsOf[static_cast<size_t>(from + i)];
    return read;
  }
  std::vector<int> ReadsOf = std::vector<int>(4096, 0);
};

void ExpectStreamError(const std::function<void()>& call, const char* message) {
  try {
    call();
    FAIL() << "no exception, expected " << message;
  } catch (const EStreamError& e) {
    EXPECT_EQ(Utf8(e.Message), message);
  }
}

TEST(kvStreamUtils, WindowBounds) {
  TRef<TMemoryStream> source = Numbers(105);
  // A 10-byte window at 100 needs 110 bytes but the source has only 105, so construction raises.
  ExpectStreamError([&] { New<TPartialStream>(source.get(), 100, 10, true); }, "Insufficient Source Size");
  // A refcount of 1 shows that the owning window which failed to build took no reference.
  EXPECT_EQ(source->GetRefCount(), 1);  // an owned source is not taken on failure

  TRef<TPartialStream> window = New<TPartialStream>(source.get(), 90, 10, false);
  EXPECT_EQ(window->GetSize(), 10);
  EXPECT_EQ(window->GetPosition(), 0);
  // Building the window moves the source to the window's start, 90.
  EXPECT_EQ(source->GetPosition(), 90);
  uint8_t buffer[100] = {};
  EXPECT_EQ(window->ReadData(buffer, 0, 100), 10);
  EXPECT_EQ(buffer[0], 90);
  EXPECT_EQ(buffer[9], 99);
  EXPECT_EQ(window->ReadData(buffer, 0, 100), 0);
  window->SetPosition(10);  // the end is a valid position
  ExpectStreamError([&] { window->SetPosition(11); }, "Incorrect Position");
  ExpectStreamError([&] { window->SetPosition(-1); }, "Incorrect Position");
  ExpectStreamError([&] { window->SetSize(5); }, "Stream Cannot be resized");
  // Writes stay inside the window.
  window->SetPosition(8);
  const uint8_t bytes[5] = {200, 201, 202, 203, 204};
  // From window position 8 only 2 of the 5 bytes fit. They land at source offsets 98 and 99, and
  // source byte 100 keeps its value.
  EXPECT_EQ(window->WriteData(bytes, 0, 5), 2);
  EXPECT_EQ(source->Memory()[99], 201);
  EXPECT_EQ(source->Memory()[100], 100);
}

TEST(kvStreamUtils, WindowProgressPerChunk) {
  TRef<TMemoryStream> source = Numbers(4000);
  TRef<TPartialStream> window = New<TPartialStream>(source.get(), 500, 2560, false);
  int calls = 0;
  window->SetProgressCallback([&](TPartialStream*) { ++calls; }, 256);
  std::vector<uint8_t> buffer(2560);
  EXPECT_EQ(window->ReadData(buffer, 0, 2560), 2560);
  // 2560 bytes read in chunks of 256 give 10 callbacks, one per chunk.
  EXPECT_EQ(calls, 10);
  EXPECT_EQ(buffer[0], static_cast<uint8_t>(500));
  // The chunk size is held between 256 and 1048576, and clearing the callback sets it to 32768.
  window->SetProgressCallback([&](TPartialStream*) {}, 100);
  EXPECT_EQ(window->GetChunkSize(), 256);  // pieces of 256 bytes at least
  window->SetProgressCallback([&](TPartialStream*) {}, 1 << 30);
  EXPECT_EQ(window->GetChunkSize(), 1048576);
  window->SetProgressCallback(nullptr, 100);
  EXPECT_EQ(window->GetChunkSize(), 32768);
}

TEST(kvStreamUtils, WindowCopyStaysInside) {
  TRef<TMemoryStream> target = Numbers(50);
  TRef<TPartialStream> window = New<TPartialStream>(target.get(), 10, 20, false);
  TRef<TMemoryStream> other = Numbers(30);
  window->SetPosition(5);
  // Window position 5 is source offset 15, so other's bytes 0 to 9 land at offsets 15 to 24.
  EXPECT_EQ(window->CopyFrom(other.get(), 10), 10);
  EXPECT_EQ(target->Memory()[15], 0);
  EXPECT_EQ(target->Memory()[24], 9);
  // Past the window's end the copy fails instead of overwriting what follows.
  EXPECT_THROW(window->CopyFrom(other.get(), 20), EStreamWriteError);
  // Source byte 30, just past the window's end at 10 + 20, is unchanged.
  EXPECT_EQ(target->Memory()[30], 30);
}

TEST(kvStreamUtils, OwnedSourceGoesWithTheWindow) {
  TRef<TMemoryStream> source = Numbers(10);
  {
    TRef<TPartialStream> window = New<TPartialStream>(source.get(), 0, 10, true);
    // An owning window holds one extra reference to its source and drops it when destroyed.
    EXPECT_EQ(source->GetRefCount(), 2);
  }
  EXPECT_EQ(source->GetRefCount(), 1);
}

TEST(kvStreamUtils, CacheLoadsEachChunkOnce) {
  TRef<TCountingSource> source = New<TCountingSource>();
  for (int i = 0; i < 1000; ++i) source->WriteByte(static_cast<uint8_t>(i * 7));
  // Chunks of 64 bytes: offset n falls in chunk n / 64.
  TRef<TCachedReadStream> cache = New<TCachedReadStream>(source.get(), false, 64);
  EXPECT_EQ(cache->GetSize(), 1000);
  uint8_t buffer[32];
  cache->SetPosition(130);
  EXPECT_EQ(cache->ReadData(buffer, 0, 10), 10);
  EXPECT_EQ(buffer[0], static_cast<uint8_t>(130 * 7));
  // Chunk 2 only: bytes 128 to 191.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(source->ReadsOf[i], i >= 128 && i < 192 ? 1 : 0) << i;
  cache->SetPosition(120);
  // Bytes 120 to 140 span chunks 1 and 2. Chunk 2 is already held, so only chunk 1 (offsets 64 to
  // 127) is fetched.
  EXPECT_EQ(cache->ReadData(buffer, 0, 21), 21);
  EXPECT_EQ(buffer[20], static_cast<uint8_t>(140 * 7));
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(source->ReadsOf[i], i >= 64 && i < 192 ? 1 : 0) << i;
  // Reading everything, in odd pieces, still reads each byte once.
  cache->SetPosition(0);
  // Reads of 37 bytes straddle the 64-byte chunk edges, yet each chunk is fetched only once.
  std::vector<uint8_t> all(1000);
  int32_t total = 0;
  while (int32_t read = cache->ReadData(all, total, 37)) total += read;
  EXPECT_EQ(total, 1000);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(all[i], static_cast<uint8_t>(i * 7));
    EXPECT_EQ(source->ReadsOf[i], 1) << i;
  }
  cache->SetPosition(5000);
  // Positions past the end clamp to the size, 1000, and reads there return 0.
  EXPECT_EQ(cache->GetPosition(), 1000);
  EXPECT_EQ(cache->ReadData(buffer, 0, 10), 0);
}

TEST(kvStreamUtils, CacheChecks) {
  EXPECT_THROW(New<TCachedReadStream>(nullptr, false, 64), EAssertionFailed);
  TRef<TMemoryStream> source = Numbers(10);
  try {
    // A chunk size of 0 fails an assertion in the constructor.
    New<TCachedReadStream>(source.get(), false, 0);
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(Utf8(e.Message), "Assertion failed (kvStreamUtils, line 155)");
  }
  // A requested chunk size of 1 becomes 64 bytes, which Capacity shows after the first read.
  TRef<TCachedReadStream> small = New<TCachedReadStream>(source.get(), true, 1);  // chunks of 64
  EXPECT_EQ(small->ReadByte(), 0);
  EXPECT_EQ(small->Capacity(), 64);
}

TEST(kvStreamUtils, CipherIsAlignedToTheSourcePosition) {
  TRef<TMemoryStream> source = New<TMemoryStream>();
  for (int i = 0; i < 10; ++i) source->WriteByte(0);
  TRef<TCryptStream> cipher = New<TCryptStream>(source.get(), false, AnsiString("\x10\x20\x30"));
  cipher->SetPosition(4);
  uint8_t buffer[3];
  EXPECT_EQ(cipher->ReadData(buffer, 0, 3), 3);
  // Position 4 with a 3-byte key picks key byte 4 mod 3 = 1 first. With zero plain bytes the
  // output equals the key bytes, which makes the order visible.
  EXPECT_EQ(buffer[0], 0x20);  // key byte 1, then 2, then 0
  EXPECT_EQ(buffer[1], 0x30);
  EXPECT_EQ(buffer[2], 0x10);
}

TEST(kvStreamUtils, CipherRoundTripsAtAnyPosition) {
  const std::string plain = "The quick brown fox jumps over the lazy dog";
  TRef<TMemoryStream> store = New<TMemoryStream>();
  store->SetSize(100);
  {
    TRef<TPartialStream> window = New<TPartialStream>(store.get(), 7, 60, false);
    TRef<TCryptStream> writer = New<TCryptStream>(window.get(), false, AnsiString("k3y!x"));
    // The text goes out in two calls, and the reader below starts at 16. The round trip only holds
    // if each byte's key follows its position, not the call boundaries.
    writer->WriteAnsi(plain.substr(0, 10));
    writer->WriteAnsi(plain.substr(10));
  }
  // The stored bytes differ from the plain text, so the writer did change them.
  EXPECT_NE(std::string(reinterpret_cast<char*>(store->Memory()) + 7, plain.size()), plain);
  TRef<TPartialStream> window = New<TPartialStream>(store.get(), 7, 60, false);
  TRef<TCryptStream> reader = New<TCryptStream>(window.get(), false, AnsiString("k3y!x"));
  reader->SetPosition(16);
  std::string back(plain.size() - 16, '\0');
  EXPECT_EQ(reader->ReadAnsi(back, 1, static_cast<int32_t>(back.size())), static_cast<int32_t>(back.size()));
  EXPECT_EQ(back, plain.substr(16));
}

TEST(kvStreamUtils, CipherChecks) {
  TRef<TMemoryStream> source = Numbers(4);
  try {
    New<TCryptStream>(source.get(), false, AnsiString());
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(Utf8(e.Message), "Assertion failed (kvStreamUtils, line 578)");
  }
  EXPECT_THROW(New<TCryptStream>(nullptr, false, AnsiString("k")), EAssertionFailed);
  TRef<TCryptStream> cipher = New<TCryptStream>(source.get(), false, AnsiString("k"));
  uint8_t buffer[2];
  // An offset of 3 in a 2-byte buffer and a negative offset both fail assertions, where
  // TMemoryStream clamps such offsets instead.
  EXPECT_THROW(cipher->ReadData(buffer, 3, 1), EAssertionFailed);
  EXPECT_THROW(cipher->WriteData(buffer, -1, 1), EAssertionFailed);
  EXPECT_EQ(cipher->ReadData(buffer, 0, 10), 2);  // cut to the buffer
}

}  // namespace
