/*
 * Checks the stream glue that music decoding reads through: StreamWrapper's seek, read, size, open
 * and close calls on a 100-byte memory stream, the StreamCallbacks table built on them, and
 * TMp3ShiftStream's offset view. Where a wrapper call raises an assertion, the matching callback
 * returns -1 or 0 instead, and the tests check both forms side by side. DefaultOpen swaps the
 * global TrackNameFilter and puts the saved one back before its last checks.
 */
#include "media/MusicTypes.h"

#include <gtest/gtest.h>

#include <utility>

#include "media/Mp3ShiftStream.h"
#include "tests/media/MediaTestFiles.h"
#include "tests/support/AssertionText.h"

namespace {

// Each byte holds its own index 0 to 99, so a byte read shows the position it came from.
TRef<TMemoryStream> HundredBytes() {
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  return MemoryStreamOf(bytes);
}

TEST(MusicTypes, SeekOrigins) {
  struct {
    int64_t Start, Offset;
    uint32_t Origin;
    int64_t Position;
  } cases[] = {{50, 10, 0, 10}, {50, 10, 1, 60}, {50, -20, 1, 30}, {0, 10, 2, 90}, {0, 0, 2, 100}};
  auto stream = HundredBytes();
  for (const auto& c : cases) {
    stream->SetPosition(c.Start);
    EXPECT_EQ(StreamWrapper->StreamSeek(stream.get(), c.Offset, c.Origin), c.Position) << c.Origin;
    // The wrapper seek has moved the position, so the callback must start from the same point.
    stream->SetPosition(c.Start);
    EXPECT_EQ(StreamCallbacks.Seek(stream.get(), int32_t(c.Offset), c.Origin), c.Position) << c.Origin;
  }
  // Origin 3 lies outside 0 to 2 and fails the assertion.
  EXPECT_EQ(AssertionText([&] { StreamWrapper->StreamSeek(stream.get(), 0, 3); }), "Assertion failed (MusicTypes, line 231)");
  // Through the callbacks the failure stays inside: no position.
  EXPECT_EQ(StreamCallbacks.Seek64(stream.get(), 0, 3), -1);
}

TEST(MusicTypes, ReadsAreLimitedTo100MiB) {
  auto stream = HundredBytes();
  std::vector<uint8_t> buffer(100);
  // 104857600 bytes, 100 MiB, is the largest request allowed; only the 100 bytes present come
  // back.
  EXPECT_EQ(StreamWrapper->StreamRead64(stream.get(), buffer.data(), 104857600), 100);
  EXPECT_EQ(buffer[99], 99);
  stream->SetPosition(0);
  EXPECT_EQ(AssertionText([&] { StreamWrapper->StreamRead64(stream.get(), buffer.data(), 104857601); }),
            "Too many (MusicTypes, line 125)");
  // The failed read leaves the position at 0, as the following 10-byte read ending at 10 shows.
  EXPECT_EQ(StreamCallbacks.Read64(stream.get(), buffer.data(), 104857601), 0);
  EXPECT_EQ(StreamCallbacks.Read(stream.get(), buffer.data(), 10), 10u);
  EXPECT_EQ(StreamCallbacks.Tell(stream.get()), 10);
  EXPECT_EQ(StreamCallbacks.Size64(stream.get()), 100);
}

TEST(MusicTypes, ShiftedStreamsShowTheDataFromTheirOffset) {
  auto inner = HundredBytes();
  // Shift 40: shifted position 0 is inner byte 40, the size is 100 - 40 = 60, and shifted position
  // 10 is inner 50.
  auto shifted = New<TMp3ShiftStream>(inner.get(), 40);
  EXPECT_EQ(shifted->GetPosition(), 0);
  EXPECT_EQ(shifted->GetSize(), 60);
  EXPECT_EQ(shifted->ReadByte(), 40);
  shifted->SetPosition(10);
  EXPECT_EQ(inner->GetPosition(), 50);
  EXPECT_EQ(AssertionText([&] { shifted->SetSize(5); }), "Assertion failed (Mp3ShiftStream, line 60)");
}

TEST(MusicTypes, ClosingAShiftedStreamHandsOnTheInnerOne) {
  auto inner = HundredBytes();
  TStream* opened = nullptr;
  TStreamOpenHook open = [&](TRefObject*, const UnicodeString& name) -> TRef<TStream> {
    EXPECT_EQ(name, u"song.wav");
    return inner;
  };
  // The hook's inner stream is returned as a view from byte 44, starting at its own position 0.
  TRef<TStream> stream = StreamWrapper->OpenShiftedStream(nullptr, u"song.wav", open, 44);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->GetPosition(), 0);
  // Closing hands the inner stream, not the shifted wrapper, to the close hook.
  StreamWrapper->CloseStream(nullptr, std::move(stream), [&](TRefObject*, TStream* closed) { opened = closed; });
  EXPECT_EQ(opened, inner.get());
}

TEST(MusicTypes, DefaultOpen) {
  auto filter = [](const UnicodeString& name) { return name.rfind(u"mix:", 0) == 0; };
  // The composite unit's own filter comes back for the tests after this one.
  bool (*installed)(const UnicodeString&) = std::exchange(TrackNameFilter, filter);
  EXPECT_FALSE(StreamWrapper->OpenStream(nullptr, u"mix:1", nullptr));
  // With no filter, names go straight to the file system, and a missing file throws EFileError.
  TrackNameFilter = nullptr;
  EXPECT_THROW(StreamWrapper->OpenStream(nullptr, SystemPathOf(MediaFixture("missing.wav")), nullptr), EFileError);
  TRef<TStream> file = StreamWrapper->OpenStream(nullptr, SystemPathOf(MediaFixture("tone.ogg")), nullptr);
  TrackNameFilter = installed;
  ASSERT_TRUE(file);
  EXPECT_GT(StreamWrapper->StreamSize(file.get()), 1000);
}

}  // namespace
