/*
 * Exercises the kvStream stream types through their public calls. It covers typed reads and writes
 * in both byte orders, how TMemoryStream's buffer grows, clamps and stops at its cap, and copies
 * between streams with and without a known size. It also covers ANSI and UTF-16 text transfers,
 * TStringStream and the file-loading hooks. Tests build their streams with MemoryWith or New, so
 * each one starts at position 0 holding exactly the bytes given. TUnsizedStream gives -1 from
 * GetSize and at most 7 bytes per read, which drives the copy paths that must read until the
 * source runs out.
 */
#include "core/kvStream.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/StreamTestUtils.h"
#include "tests/support/Utf8Text.h"

namespace {

// Writes the bytes, then rewinds so the first read starts at byte 0. Without SetPosition(0) the
// position would sit at the end and every typed read would fail at once.
TRef<TMemoryStream> MemoryWith(std::vector<uint8_t> bytes) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->Write(bytes, static_cast<int32_t>(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// A stream that cannot tell its size, handing out a fixed text in small
// pieces (as a decompressor does).
class TUnsizedStream : public TStream {
 public:
  void Create(std::string text) {
    TStream::Create();
    Text = std::move(text);
  }
  int64_t GetPosition() override { return Position; }
  void SetPosition(int64_t position) override { Position = static_cast<size_t>(position); }
  // -1 reports an unknown size, so CopyFrom and LoadFromStream cannot ask for a length and must
  // keep reading until a read returns 0.
  int64_t GetSize() override { return -1; }
  void SetSize(int64_t) override {}
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    // Hands out the smallest of the count asked, 7, and the bytes left. A 50-byte copy therefore
    // takes eight reads (seven of 7, then one of 1), so callers must loop on short reads.
    size_t n = std::min<size_t>({static_cast<size_t>(count), 7, Text.size() - Position});
    std::copy_n(Text.data() + Position, n, buffer.data() + offset);
    Position += n;
    return static_cast<int32_t>(n);
  }
  // Writes are refused: 0 bytes are taken.
  int32_t WriteData(std::span<const uint8_t>, int32_t, int32_t) override { return 0; }

 private:
  std::string Text;
  size_t Position = 0;
};

// A 4-byte read from a 3-byte stream consumes the 3 bytes it finds and only then raises, so the
// position ends at 3 rather than staying at 0.
TEST(kvStream, ShortTypedReadRaisesAfterReadingWhatIsThere) {
  TRef<TMemoryStream> stream = MemoryWith({1, 2, 3});
  try {
    stream->ReadDWord();
    FAIL() << "no exception";
  } catch (const EStreamReadError& e) {
    EXPECT_EQ(Utf8(e.Message), "Ostrel Exception: \"EStreamReadError\"");
  }
  EXPECT_EQ(stream->GetPosition(), 3);
}

TEST(kvStream, TypedReadsBothByteOrders) {
  // Bytes 0,0,1,0 read big-endian give 0x100 = 256. 0xFF,0xFE as a signed big-endian 16-bit value
  // is 0xFFFE = -2. The last pair read little-endian gives 0x3412. All ten bytes are then used, so
  // ReadByte raises.
  TRef<TMemoryStream> stream = MemoryWith({0, 0, 1, 0, 0xFF, 0xFE, 0x12, 0x34, 0x12, 0x34});
  EXPECT_EQ(stream->ReadDWordBE(), 256u);
  EXPECT_EQ(stream->ReadSmallIntBE(), -2);
  EXPECT_EQ(stream->ReadWordBE(), 0x1234);
  EXPECT_EQ(stream->ReadWord(), 0x3412);
  EXPECT_THROW(stream->ReadByte(), EStreamReadError);
}

TEST(kvStream, TypedWritesRoundTrip) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->WriteByte(0xAB);
  stream->WriteWord(0xBEEF);
  stream->WriteDWord(0xDEADBEEF);
  stream->WriteLongInt(-123456789);
  stream->WriteSingle(3.25f);
  stream->WriteDWord(0x89ABCDEF);
  stream->WriteDWord(0x01234567);
  // Byte, Word, DWord, LongInt and Single take 1+2+4+4+4 bytes, and the two trailing DWords add 8,
  // read back below as one Int64.
  EXPECT_EQ(stream->GetSize(), 1 + 2 + 4 + 4 + 4 + 8);
  stream->SetPosition(0);
  EXPECT_EQ(stream->ReadByte(), 0xAB);
  EXPECT_EQ(stream->ReadWord(), 0xBEEF);
  EXPECT_EQ(stream->ReadDWord(), 0xDEADBEEFu);
  EXPECT_EQ(stream->ReadLongInt(), -123456789);
  EXPECT_EQ(stream->ReadSingle(), 3.25f);
  // The two DWords, low half 0x89ABCDEF written first, read back as the single little-endian Int64
  // 0x0123456789ABCDEF.
  EXPECT_EQ(stream->ReadInt64(), 0x0123456789ABCDEFLL);
  // Little-endian on the wire: the first byte written is the lowest.
  stream->SetPosition(1);
  // Offset 1 holds the Word 0xBEEF stored as EF, BE; read big-endian those two bytes give 0xEFBE.
  EXPECT_EQ(stream->ReadWordBE(), 0xEFBE);
}

TEST(kvStream, MemoryCapacityGrowsInSteps) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  std::vector<int32_t> capacities;
  for (int i = 0; i < 600; ++i) {
    stream->WriteByte(static_cast<uint8_t>(i));
    if (capacities.empty() || capacities.back() != stream->Capacity()) capacities.push_back(stream->Capacity());
  }
  // Records each distinct capacity seen while writing 600 single bytes, so growth happens in steps
  // rather than per byte, and 608 is the last step, holding byte 600. GrownCapacity(608, 609)
  // gives 1216 when 609 bytes are needed with 608 held.
  EXPECT_EQ(capacities, (std::vector<int32_t>{16, 32, 48, 112, 176, 240, 304, 608}));
  EXPECT_EQ(GrownCapacity(608, 609), 1216);
}

TEST(kvStream, MemorySizeAndPosition) {
  TRef<TMemoryStream> stream = MemoryWith(std::vector<uint8_t>(30, 7));
  stream->SetPosition(20);
  stream->SetSize(10);
  // Shrinking below the position pulls the position back to the new size: 20 becomes 10.
  EXPECT_EQ(stream->GetPosition(), 10);
  EXPECT_EQ(stream->GetSize(), 10);
  stream->SetSize(40);  // no growth steps: exactly the size asked
  EXPECT_EQ(stream->Capacity(), 40);
  // SetPosition clamps into the range 0 to size: 100 becomes 40 and -5 becomes 0.
  stream->SetPosition(100);
  EXPECT_EQ(stream->GetPosition(), 40);
  stream->SetPosition(-5);
  EXPECT_EQ(stream->GetPosition(), 0);
  // Bytes beyond the old size read as zeros, not as what the buffer held.
  stream->SetPosition(10);
  EXPECT_EQ(stream->ReadDWord(), 0u);
  stream->SetSize(0);
  EXPECT_EQ(stream->GetSize(), 0);
  EXPECT_EQ(stream->GetPosition(), 0);
  // SetSize(0) releases the whole buffer: capacity drops to 0 along with size and position.
  EXPECT_EQ(stream->Capacity(), 0);
}

// Picture-sized buffers are pages of the platform: growing across the size
// and within it keeps every byte written, and bytes past the size read as
// zero even where the buffer held bytes before it shrank.
TEST(kvStream, LargeMemoryKeepsBytesAndReadsZerosPastTheSize) {
  // Big is 3 MiB. Written in 100000-byte pieces, the loop runs 32 times and overshoots, so the
  // stream ends at 3,200,000 bytes.
  constexpr int32_t Big = 3 << 20;
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  std::vector<uint8_t> piece(100000);
  for (int32_t at = 0; at < Big; at += static_cast<int32_t>(piece.size())) {
    // Each byte's value is offset*7/5 cut to 8 bits, which varies with the offset, so a lost or
    // shifted piece shows up in the check below.
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>((size_t(at) + i) * 7 / 5);
    stream->Write(piece, static_cast<int32_t>(piece.size()));
  }
  const int32_t written = static_cast<int32_t>(stream->GetSize());
  const uint8_t* bytes = stream->Memory();
  int32_t wrong = 0;
  // Counts mismatches instead of asserting per byte, so a fault gives one failure rather than
  // millions.
  for (int32_t i = 0; i < written; ++i) wrong += bytes[i] != static_cast<uint8_t>(size_t(i) * 7 / 5);
  EXPECT_EQ(wrong, 0);

  const int32_t kept = (1 << 20) + 3;
  stream->SetSize(kept);
  // After shrinking to kept, this regrowth must expose zeros from kept onward, even though those
  // offsets held written bytes before.
  stream->SetSize(written + (4 << 20));  // grows the pages past what was written
  bytes = stream->Memory();
  int32_t nonZero = 0;
  for (int32_t i = kept; i < stream->GetSize(); ++i) nonZero += bytes[i] != 0;
  EXPECT_EQ(nonZero, 0);
  // The last byte kept still holds its pattern value, so shrinking did not disturb the bytes below
  // the new size.
  EXPECT_EQ(bytes[kept - 1], static_cast<uint8_t>(size_t(kept - 1) * 7 / 5));

  // Back below the size of pages: the bytes still there.
  stream->SetSize(0);
  // Regrows to Big from an empty buffer; the DWord then puts 04 03 02 01 in the first four bytes.
  stream->SetSize(Big);
  stream->SetPosition(0);
  stream->WriteDWord(0x01020304);
  TRef<TMemoryStream> copy = New<TMemoryStream>();
  // The target already holds four bytes, so the copied data starts at offset 4 and the size
  // becomes Big + 4.
  copy->WriteDWord(5);
  stream->SetPosition(0);
  copy->CopyFrom(stream.get(), Big);
  copy->SetPosition(4);
  EXPECT_EQ(copy->ReadDWord(), 0x01020304u);
  EXPECT_EQ(copy->GetSize(), Big + 4);
  copy->SetSize(64);
  // Bytes 64 to 127 were dropped by the shrink to 64, and after regrowing to 128 they must read
  // back as zero.
  copy->SetSize(128);
  copy->SetPosition(64);
  EXPECT_EQ(copy->ReadDWord(), 0u);
}

TEST(kvStream, MemoryReadWriteClampToTheBuffer) {
  TRef<TMemoryStream> stream = MemoryWith({1, 2, 3, 4, 5});
  uint8_t buffer[4] = {};
  EXPECT_EQ(stream->ReadData(buffer, 2, 10), 2);  // only 2 bytes of room after offset 2
  EXPECT_EQ(buffer[2], 1);
  EXPECT_EQ(stream->ReadData(buffer, 4, 1), 0);   // offset at the end of the buffer
  EXPECT_EQ(stream->ReadData(buffer, -3, 1), 1);  // a negative offset counts as 0
  // buffer[0] gets 3 because the first read consumed stream bytes 1 and 2 and the second read took
  // nothing.
  EXPECT_EQ(buffer[0], 3);
  // Offset 9 lies past the 4-byte buffer, so nothing is written; a count of 0 writes nothing
  // either.
  EXPECT_EQ(stream->WriteData(buffer, 9, 1), 0);
  EXPECT_EQ(stream->WriteData(buffer, 0, 0), 0);
}

TEST(kvStream, MemoryRefusesToGrowPastTheCap) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  // EnsureCapacity signals refusal with false and SetSize with EStreamError; the size stays 0
  // after both.
  EXPECT_FALSE(stream->EnsureCapacity(TMemoryStream::MaxCapacity + 1LL));
  EXPECT_THROW(stream->SetSize(TMemoryStream::MaxCapacity + 1LL), EStreamError);
  EXPECT_EQ(stream->GetSize(), 0);
  // At the cap, one more byte is refused: WriteData gives 0, WriteByte raises.
  stream->SetSize(TMemoryStream::MaxCapacity);
  stream->SetPosition(TMemoryStream::MaxCapacity);
  uint8_t byte = 1;
  // WriteData reports a full stream by returning 0, while the typed WriteByte raises
  // EStreamWriteError; the size is unchanged after both.
  EXPECT_EQ(stream->WriteData(std::span<const uint8_t>(&byte, 1), 0, 1), 0);
  EXPECT_THROW(stream->WriteByte(1), EStreamWriteError);
  EXPECT_EQ(stream->GetSize(), TMemoryStream::MaxCapacity);
}

TEST(kvStream, CopyPastTheCapCopiesNothing) {
  TRef<TMemoryStream> source = MemoryWith({1, 2, 3, 4, 5, 6, 7, 8});
  TRef<TMemoryStream> target = New<TMemoryStream>();
  target->SetSize(TMemoryStream::MaxCapacity - 4);
  target->SetPosition(TMemoryStream::MaxCapacity - 4);
  // Eight bytes written at MaxCapacity - 4 would end past the cap, so CopyFrom copies nothing and
  // returns 0. The source position stays at 0.
  EXPECT_EQ(target->CopyFrom(source.get(), 8), 0);
  EXPECT_EQ(target->GetSize(), TMemoryStream::MaxCapacity - 4);
  EXPECT_EQ(source->GetPosition(), 0);
  // Whole copies of a source past the cap raise; the source keeps its place.
  TRef<TFillerStream> huge = New<TFillerStream>(TMemoryStream::MaxCapacity + 4LL);
  huge->SetPosition(3);
  // LoadFromStream raises for a source larger than the cap, and huge is back at position 3
  // afterwards.
  EXPECT_THROW(target->LoadFromStream(huge.get()), EStreamError);
  EXPECT_EQ(huge->GetPosition(), 3);
}

TEST(kvStream, ShortCopyKeepsOnlyTheBytesThatArrived) {
  // The source claims more than it delivers.
  TRef<TFillerStream> liar = New<TFillerStream>(100, "", 0, 40);
  TRef<TMemoryStream> target = MemoryWith({5, 5, 5, 5});
  target->SetPosition(2);
  EXPECT_THROW(target->CopyFrom(liar.get(), 100), EStreamReadError);
  // The 40 bytes that did arrive are kept, written from position 2. Position and size both become
  // 2 + 40 = 42 even though the copy raised.
  EXPECT_EQ(target->GetPosition(), 42);
  EXPECT_EQ(target->GetSize(), 42);
}

TEST(kvStream, MemoryCopyReadsStraightIntoTheBuffer) {
  TRef<TMemoryStream> source = MemoryWith({1, 2, 3, 4, 5, 6, 7, 8});
  source->SetPosition(2);
  TRef<TMemoryStream> target = MemoryWith({9, 9, 9});
  target->SetPosition(1);
  // The source, at 2, has 6 of its 8 bytes left, so a request for 100 is cut to 6. Written from
  // position 1, they overwrite the target's bytes 1 and 2 and extend it to 7.
  EXPECT_EQ(target->CopyFrom(source.get(), 100), 6);  // cut to what the source has left
  EXPECT_EQ(target->GetSize(), 7);
  EXPECT_EQ(target->GetPosition(), 7);
  EXPECT_EQ(std::vector<uint8_t>(target->Memory(), target->Memory() + 7), (std::vector<uint8_t>{9, 3, 4, 5, 6, 7, 8}));
  // A source that cannot tell its size goes through the copy buffer.
  TRef<TUnsizedStream> unsized = New<TUnsizedStream>(std::string(100, 'u'));
  // 50 bytes from the unsized source arrive in pieces of at most 7; the copy keeps reading until
  // all 50 are in, giving size 7 + 50 = 57.
  EXPECT_EQ(target->CopyFrom(unsized.get(), 50), 50);
  EXPECT_EQ(target->GetSize(), 57);
}

TEST(kvStream, LoadFromStreamCopiesTheWholeSource) {
  TRef<TMemoryStream> source = MemoryWith({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  source->SetPosition(5);
  TRef<TMemoryStream> copy = MemoryWith({42, 42});
  copy->LoadFromStream(source.get());
  // LoadFromStream reads the source from its start regardless of its position, then restores that
  // position to 5. The target's old two bytes are replaced and the target is rewound to 0.
  EXPECT_EQ(source->GetPosition(), 5);
  EXPECT_EQ(copy->GetPosition(), 0);
  EXPECT_EQ(copy->GetSize(), 10);
  EXPECT_EQ(copy->ReadByte(), 1);
  TRef<TUnsizedStream> unsized = New<TUnsizedStream>("hello, world");
  copy->LoadFromStream(unsized.get());
  // With no size to go by, all 12 text bytes are read until the unsized source runs out.
  EXPECT_EQ(copy->GetSize(), 12);
  EXPECT_EQ(copy->GetPosition(), 0);
}

TEST(kvStream, AnsiTextTransfers) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  // Indexes are 1-based: index 2 with count 3 writes "bcd". "xyz" from index 0 is written whole,
  // and 5000 q's from index 4990 leave 11 characters, giving 3 + 3 + 11 = 17 bytes.
  stream->WriteAnsi("abcdef", 2, 3);
  stream->WriteAnsi("xyz", 0);                      // index below 1 counts as 1
  stream->WriteAnsi(std::string(5000, 'q'), 4990);  // past the end: cut
  EXPECT_EQ(stream->GetSize(), 3 + 3 + 11);
  stream->SetPosition(0);
  AnsiString text(3, '.');
  // Index 2 of a 3-character string leaves room for 2, so only "bc" of the stream's "bcd" is read.
  EXPECT_EQ(stream->ReadAnsi(text, 2, 10), 2);  // never past the string's length
  EXPECT_EQ(text, ".bc");
  AnsiString rest(100, '.');
  // The 15 bytes left ("d", "xyz", eleven q's) fill from index 1; the sixteenth character keeps
  // its '.'.
  EXPECT_EQ(stream->ReadAnsi(rest, 1, 100), 15);
  EXPECT_EQ(rest.substr(0, 16), "dxyzqqqqqqqqqqq.");
}

TEST(kvStream, LongTextGoesOutInChunks) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  AnsiString big(10000, 'a');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  stream->WriteAnsi(big);
  // U+20AC takes two bytes per UTF-16 unit, so 3000 characters add 6000 bytes; the trailing 'z'
  // checks that the final piece lands where it should.
  UnicodeString wide(3000, u'\u20AC');
  wide[2999] = u'z';
  stream->WriteUnicode(wide);
  EXPECT_EQ(stream->GetSize(), 10000 + 6000);
  stream->SetPosition(0);
  AnsiString back(10000, ' ');
  EXPECT_EQ(stream->ReadAnsi(back, 1, 10000), 10000);
  EXPECT_EQ(back, big);
  UnicodeString wideBack(3000, u' ');
  EXPECT_EQ(stream->ReadUnicode(wideBack, 1, 3000), 3000);
  EXPECT_EQ(wideBack, wide);
}

TEST(kvStream, UnicodeReadDropsAnOddLastByte) {
  // Five bytes hold 'a' and U+20AC as little-endian UTF-16 plus one odd byte. Only the two whole
  // units are written, from index 2, and the count returned is 2.
  TRef<TMemoryStream> stream = MemoryWith({'a', 0, 0xAC, 0x20, 'q'});
  UnicodeString text(5, u'.');
  EXPECT_EQ(stream->ReadUnicode(text, 2, 5), 2);
  EXPECT_EQ(text, u".a\u20AC..");
}

TEST(kvStream, UnicodeWriteIsLittleEndian) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->WriteUnicode(u"A\u20AC", 1);
  stream->SetPosition(0);
  // Index 1 writes both characters: 'A' (0x0041), then U+20AC, each low byte first, read back as
  // one DWord 0x20AC0041. Exactly four bytes were written, so a fifth read raises.
  EXPECT_EQ(stream->ReadDWord(), 0x20AC0041u);
  EXPECT_THROW(stream->ReadByte(), EStreamReadError);
}

TEST(kvStream, StringStreamBehavesAsMemory) {
  TRef<TStringStream> stream = New<TStringStream>("abcdefgh");
  EXPECT_EQ(stream->GetSize(), 8);
  EXPECT_EQ(stream->GetPosition(), 0);
  stream->SetPosition(4);
  TRef<TMemoryStream> source = MemoryWith({'X', 'Y', 'Z'});
  EXPECT_EQ(stream->CopyFrom(source.get(), 3), 3);
  // CopyFrom overwrites in place from position 4: "efg" becomes "XYZ" and "h" stays.
  EXPECT_EQ(stream->DataString(), "abcdXYZh");
  EXPECT_EQ(stream->GetPosition(), 7);
  stream->SetPosition(8);
  stream->WriteAnsi("12345");
  EXPECT_EQ(stream->DataString(), "abcdXYZh12345");
  stream->SetSize(3);
  EXPECT_EQ(stream->DataString(), "abc");
  // The position was 13 after WriteAnsi; shrinking to 3 pulls it back to 3.
  EXPECT_EQ(stream->GetPosition(), 3);
  stream->SetSize(5);
  // Growing the string fills the new bytes with zeros.
  EXPECT_EQ(stream->DataString(), std::string("abc\0\0", 5));
  stream->Clear();
  EXPECT_EQ(stream->DataString(), "");
  TRef<TStringStream> empty = New<TStringStream>();
  for (int i = 0; i < 20; ++i) empty->WriteByte('e');
  // Twenty single-byte writes leave capacity 32, the same steps as the memory stream's 16 then 32.
  EXPECT_EQ(empty->Capacity(), 32);
}

TEST(kvStream, UnassignedHooksFailTheirChecks) {
  try {
    UnassignedReadFile(u"x");
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    // Each unassigned hook raises EAssertionFailed with a message naming the hook that is not set.
    EXPECT_EQ(Utf8(e.Message), "kvStream.ReadFile not Assigned add sxFileStream to .dpr uses (kvStream, line 165)");
  }
  try {
    UnassignedWriteFile(u"x", true);
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(Utf8(e.Message), "kvStream.WriteFile not Assigned add sxFileStream to .dpr uses (kvStream, line 171)");
  }
}

TEST(kvStream, LoadFileBytesThroughTheHook) {
  // ReadFileHook is a global, so it is saved here and restored at the end to leave other tests
  // unaffected.
  TReadFileHook saved = ReadFileHook;
  ReadFileHook = [](const UnicodeString& name) -> TRef<TStream> {
    // A null stream from the hook makes LoadFileBytes return false, as the "unknown" case checks.
    if (name != u"known") return nullptr;
    return New<TStringStream>("content");
  };
  TBytes bytes;
  EXPECT_TRUE(LoadFileBytes(u"known", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "content");
  EXPECT_FALSE(LoadFileBytes(u"unknown", bytes));
  ReadFileHook = saved;
}

}  // namespace
