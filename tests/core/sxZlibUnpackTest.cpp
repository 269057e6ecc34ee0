/*
 * Checks the inflate streams against data packed by the system zlib: TInflateStream reads raw
 * deflate data from its source's current position with a known or unknown size,
 * TZDecompressionStream reads data with the zlib header, and TInflator inflates a whole source
 * into a target. Sample makes repeatable input, Deflate packs it, and StreamOf puts it in a memory
 * stream after filler bytes with the position at the data. The tests cover piecewise reads,
 * rewinding and skipping, a source moved between reads, truncated, corrupt and dictionary data,
 * failing targets, and the error texts ZCheck raises.
 */
#include "core/sxZlibUnpack.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "tests/support/Utf8Text.h"

namespace {

// Picks pseudo-random characters from an 11-character alphabet with a fixed seed, so the same size
// always gives the same bytes; every 97th byte is raised by one so the text does not repeat too
// evenly.
std::vector<uint8_t> Sample(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t seed = 12345;
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245 + 12345;
    bytes[i] = static_cast<uint8_t>("abcdefgh  \n"[(seed >> 16) % 11] + (i % 97 == 0 ? 1 : 0));
  }
  return bytes;
}

// windowBits -15: raw deflate; 15: with the zlib header.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data, int windowBits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The output is sized by deflateBound, so a single Z_FINISH call must finish the stream, and it
  // is then cut down to total_out.
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The filler bytes before the data, with the position set just past them, make a reader that
// starts from position 0 instead of the current position produce garbage.
TRef<TMemoryStream> StreamOf(const std::vector<uint8_t>& bytes, size_t prefix = 0) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  for (size_t i = 0; i < prefix; ++i) stream->WriteByte(0xEE);
  stream->Write(bytes, static_cast<int32_t>(bytes.size()));
  stream->SetPosition(static_cast<int64_t>(prefix));
  return stream;
}

// Passes only when EZDecompressionError carries exactly the given message; any other exception
// type escapes the catch and fails the test.
void ExpectZError(const std::function<void()>& call, const char* message) {
  try {
    call();
    FAIL() << "no exception, expected " << message;
  } catch (const EZDecompressionError& e) {
    EXPECT_EQ(Utf8(e.Message), message);
  }
}

TEST(sxZlibUnpack, PiecesGiveTheSameBytesAsOneRead) {
  std::vector<uint8_t> plain = Sample(100000);
  TRef<TMemoryStream> packed = StreamOf(Deflate(plain, -15), 3);  // the data starts at 3
  TRef<TInflateStream> pieces = New<TInflateStream>(packed.get(), 100000);
  // The size handed to the constructor is what GetSize reports, before any data is inflated.
  EXPECT_EQ(pieces->GetSize(), 100000);
  std::vector<uint8_t> out(100000);
  // Three reads of 1000 land at offsets 0, 1000 and 2000 of out and move the position to 3000.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pieces->ReadData(out, i * 1000, 1000), 1000);
  EXPECT_EQ(pieces->GetPosition(), 3000);
  int32_t total = 3000;
  while (int32_t read = pieces->ReadData(out, total, 1000)) total += read;
  EXPECT_EQ(total, 100000);
  EXPECT_EQ(out, plain);
  EXPECT_EQ(pieces->ReadData(out, 0, 10), 0);

  packed->SetPosition(3);
  // With -1 the size is unknown; asking for 100001 bytes returns the 100000 there are rather than
  // failing.
  TRef<TInflateStream> whole = New<TInflateStream>(packed.get(), -1);
  EXPECT_EQ(whole->GetSize(), -1);
  std::vector<uint8_t> once(100001);
  EXPECT_EQ(whole->ReadData(once, 0, 100001), 100000);
  once.resize(100000);
  EXPECT_EQ(once, plain);

  // Small reads are served from inflated data kept in the stream; large
  // ones after them take what is kept first.
  const std::vector<int32_t> patterns[] = {{7, 70000, 3}, {65535, 65536, 1}, {1, 65536, 20000}};
  for (const std::vector<int32_t>& pattern : patterns) {
    packed->SetPosition(3);
    TRef<TInflateStream> mixed = New<TInflateStream>(packed.get(), -1);
    std::vector<uint8_t> got(100000);
    int32_t done = 0;
    for (size_t i = 0; done < 100000; ++i) {
      int32_t read = mixed->ReadData(got, done, pattern[i % pattern.size()]);
      // Stops on 0 so a stream that ends early cannot loop forever; the check after the loop then
      // reports the shortfall.
      if (read == 0) break;
      done += read;
    }
    EXPECT_EQ(done, 100000) << pattern[0];
    EXPECT_EQ(got, plain) << pattern[0];
  }
}

TEST(sxZlibUnpack, RewindToZeroAndSkipForward) {
  std::vector<uint8_t> plain = Sample(5000);
  TRef<TMemoryStream> packed = StreamOf(Deflate(plain, -15));
  TRef<TInflateStream> stream = New<TInflateStream>(packed.get(), 5000);
  std::vector<uint8_t> out(500);
  EXPECT_EQ(stream->ReadData(out, 0, 500), 500);
  stream->SetPosition(500);  // where it is: nothing happens
  EXPECT_EQ(stream->GetPosition(), 500);
  // Going back to 0 restarts inflating from the beginning, so the next byte is plain[0] again.
  stream->SetPosition(0);
  EXPECT_EQ(stream->ReadByte(), plain[0]);
  stream->SetPosition(0);
  EXPECT_EQ(stream->ReadData(out, 0, 500), 500);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin()));
  // Any other backward move raises, and with this message.
  ExpectZError([&] { stream->SetPosition(200); }, "Invalid ZStream operation!");
  stream->SetPosition(800);  // skips 300
  EXPECT_EQ(stream->ReadByte(), plain[800]);
  // A skip past the end of the data fails as a stream read error, not as a zlib error.
  EXPECT_THROW(stream->SetPosition(6000), EStreamReadError);  // past the data
  // The stream is read-only: changing its size or writing raises the same message as a backward
  // seek.
  ExpectZError([&] { stream->SetSize(10); }, "Invalid ZStream operation!");
  ExpectZError([&] { stream->WriteByte(1); }, "Invalid ZStream operation!");
}

TEST(sxZlibUnpack, SourceMovedByAnotherReader) {
  std::vector<uint8_t> plain = Sample(300000);  // several input blocks
  TRef<TMemoryStream> packed = StreamOf(Deflate(plain, -15));
  TRef<TInflateStream> stream = New<TInflateStream>(packed.get(), -1);
  std::vector<uint8_t> out(300000);
  int32_t total = 0;
  while (true) {
    // Because the source is put back to 0 before every read, the output only comes out right if
    // the stream keeps its own place in the source instead of trusting the source's position.
    packed->SetPosition(0);  // someone else reads the source meanwhile
    int32_t read = stream->ReadData(out, total, 7777);
    if (read == 0) break;
    total += read;
  }
  EXPECT_EQ(total, 300000);
  EXPECT_EQ(out, plain);
}

TEST(sxZlibUnpack, TruncatedAndCorruptData) {
  std::vector<uint8_t> plain = Sample(50000);
  std::vector<uint8_t> packed = Deflate(plain, -15);
  std::vector<uint8_t> half(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
  TRef<TMemoryStream> truncated = StreamOf(half);
  TRef<TInflateStream> stream = New<TInflateStream>(truncated.get(), 50000);
  std::vector<uint8_t> out(50000);
  // Half the packed bytes still inflate to a partial result without an exception: more than
  // nothing, less than all, and matching the start of the plain data; the next read gives 0.
  int32_t first = stream->ReadData(out, 0, 50000);
  EXPECT_GT(first, 0);
  EXPECT_LT(first, 50000);
  EXPECT_EQ(stream->ReadData(out, 0, 50000), 0);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + first, plain.begin()));

  std::vector<uint8_t> corrupt = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // reserved block type
  TRef<TMemoryStream> bad = StreamOf(corrupt);
  TRef<TInflateStream> badStream = New<TInflateStream>(bad.get(), -1);
  // The reserved block type makes zlib's own error text come through as the message.
  ExpectZError([&] { badStream->ReadData(out, 0, 100); }, "data error");
}

TEST(sxZlibUnpack, ZlibHeaderStream) {
  std::vector<uint8_t> plain = Sample(20000);
  // windowBits 15 adds the zlib header; this stream takes no size and reports -1.
  TRef<TMemoryStream> packed = StreamOf(Deflate(plain, 15));
  TRef<TZDecompressionStream> stream = New<TZDecompressionStream>(packed.get());
  EXPECT_EQ(stream->GetSize(), -1);
  std::vector<uint8_t> out(20000);
  EXPECT_EQ(stream->ReadData(out, 0, 20000), 20000);
  EXPECT_EQ(out, plain);
  // Raw data read as zlib data: no valid header.
  TRef<TMemoryStream> raw = StreamOf(Deflate(plain, -15));
  TRef<TZDecompressionStream> wrong = New<TZDecompressionStream>(raw.get());
  // Raw deflate data has no valid zlib header, so the first read raises.
  EXPECT_THROW(wrong->ReadData(out, 0, 100), EZDecompressionError);
}

TEST(sxZlibUnpack, NeededDictionaryFailsInsteadOfHanging) {
  std::vector<uint8_t> plain = Sample(1000);
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 6), Z_OK);
  const uint8_t dictionary[] = "abcdefgh";
  // The data is packed with a preset dictionary that the reading side never gets, so the read must
  // raise "need dictionary" rather than wait for input that cannot help.
  ASSERT_EQ(deflateSetDictionary(&z, dictionary, 8), Z_OK);
  std::vector<uint8_t> packed(deflateBound(&z, 1000));
  z.next_in = plain.data();
  z.avail_in = 1000;
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(z.total_out);
  deflateEnd(&z);
  TRef<TMemoryStream> source = StreamOf(packed);
  TRef<TZDecompressionStream> stream = New<TZDecompressionStream>(source.get());
  std::vector<uint8_t> out(1000);
  ExpectZError([&] { stream->ReadData(out, 0, 1000); }, "need dictionary");
}

TEST(sxZlibUnpack, InflatorWholeStreams) {
  std::vector<uint8_t> plain = Sample(200000);
  std::vector<uint8_t> packed = Deflate(plain, -15);
  TRef<TMemoryStream> source = StreamOf(packed);
  TRef<TMemoryStream> target = New<TMemoryStream>();
  TRef<TInflator> inflator = New<TInflator>();
  int progress = 0;
  // OnProgress fires while inflating; 200000 bytes must give more than two calls.
  inflator->OnProgress = [&](TInflator*) { ++progress; };
  inflator->InflateStream(source.get(), target.get());
  EXPECT_EQ(std::vector<uint8_t>(target->Memory(), target->Memory() + target->GetSize()), plain);
  EXPECT_GT(progress, 2);

  std::vector<uint8_t> half(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
  TRef<TMemoryStream> truncated = StreamOf(half);
  target->Clear();
  // Unlike TInflateStream's short read, TInflator treats input that ends too early as an error.
  ExpectZError([&] { inflator->InflateStream(truncated.get(), target.get()); }, "buffer error");
  TRef<TMemoryStream> corrupt = StreamOf({0xFF, 0xFF, 0xFF, 0xFF});
  ExpectZError([&] { inflator->InflateStream(corrupt.get(), target.get()); }, "data error");
}

// A target that refuses writes past a limit, or raises.
class TLimitedTarget : public TMemoryStream {
 public:
  // Accepts at most 100 bytes per call and returns how many it took, or raises when Raise is set.
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override {
    if (Raise) throw EStreamWriteError(u"disk gone");
    return TMemoryStream::WriteData(buffer, offset, std::min<int32_t>(count, 100));
  }
  bool Raise = false;
};

TEST(sxZlibUnpack, InflatorTargetFailures) {
  std::vector<uint8_t> packed = Deflate(Sample(100000), -15);
  TRef<TMemoryStream> source = StreamOf(packed);
  TRef<TLimitedTarget> target = New<TLimitedTarget>();
  TRef<TInflator> inflator = New<TInflator>();
  // Short writes make the inflate fail with "buffer error"; the source is then rewound so the
  // second run starts from the data again.
  ExpectZError([&] { inflator->InflateStream(source.get(), target.get()); }, "buffer error");
  source->SetPosition(0);
  target->Raise = true;
  try {
    inflator->InflateStream(source.get(), target.get());
    FAIL() << "no exception";
  } catch (const EStreamWriteError& e) {
    EXPECT_EQ(Utf8(e.Message), "disk gone");  // the target's own failure comes through
  }
}

TEST(sxZlibUnpack, ZCheckAndTexts) {
  // Codes that are not errors, including Z_STREAM_END and Z_NEED_DICT, come back unchanged; error
  // codes raise with a descriptive text.
  EXPECT_EQ(ZCheck(Z_STREAM_END), Z_STREAM_END);
  EXPECT_EQ(ZCheck(Z_NEED_DICT), Z_NEED_DICT);
  ExpectZError([] { ZCheck(Z_MEM_ERROR); }, "insufficient memory");
  ExpectZError([] { ZCheck(Z_VERSION_ERROR); }, "incompatible version");
  // Compared with zlibVersion from the library the test links.
  EXPECT_EQ(GetZlibVersion(), zlibVersion());
}

}  // namespace
