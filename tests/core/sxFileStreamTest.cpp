/*
 * Tests file streams in a temporary folder. It covers writing and reading back, positions past the
 * end, the error types a closed stream raises, copy buffer sizes, open helpers that return null
 * instead of raising, saving a stream to a file, and the read and write hooks that resolve "RES:"
 * names against a registered resource table. TRecordingSource sits behind CopyFrom to record each
 * piece size asked of it. TTempFolder gives both the program path built with operator / and the
 * host path used to check results through std::filesystem.
 */
#include "core/sxFileStream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/support/Utf8Text.h"

namespace {

// Writes through the host library, so the file exists before any TFileStream touches it.
void WriteHostFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Reads from the current position to the end. ReadAnsi fills the string from its position 1 for
// the given count.
std::string ReadAll(TStream* stream) {
  std::string text(static_cast<size_t>(stream->GetRemaining()), '\0');
  stream->ReadAnsi(text, 1, static_cast<int32_t>(text.size()));
  return text;
}

// A source of a given size that records the piece sizes asked of it.
class TRecordingSource : public TStream {
 public:
  void Create(int64_t size) {
    TStream::Create();
    Size = size;
  }
  int64_t GetPosition() override { return Position; }
  void SetPosition(int64_t position) override { Position = position; }
  int64_t GetSize() override { return Size; }
  void SetSize(int64_t) override {}
  // Records the count asked for, then fills at most the bytes left with 'r'. At the end of the
  // source it returns fewer bytes, and then 0.
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    Requests.push_back(count);
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, Size - Position));
    std::fill_n(buffer.data() + offset, n, 'r');
    Position += n;
    return n;
  }
  int32_t WriteData(std::span<const uint8_t>, int32_t, int32_t) override { return 0; }
  std::vector<int32_t> Requests;

 private:
  int64_t Size = 0, Position = 0;
};

TEST(sxFileStream, WriteAndReadBack) {
  TTempFolder folder;
  UnicodeString name = folder / u"data.bin";
  {
    TRef<TFileStream> file = New<TFileStream>(name, GENERIC_READ | GENERIC_WRITE, 1, CREATE_ALWAYS);
    EXPECT_EQ(file->FileName, name);
    // Four bytes of DWord plus four of "text" make the size 8.
    file->WriteDWord(0x04030201);
    file->WriteAnsi("text");
    EXPECT_EQ(file->GetSize(), 8);
    file->SetPosition(0);
    EXPECT_EQ(file->ReadDWord(), 0x04030201u);
    EXPECT_EQ(ReadAll(file.get()), "text");
    // Past the end is a valid position; a smaller size keeps it.
    file->SetPosition(100);
    EXPECT_EQ(file->GetPosition(), 100);
    // Shrinking the size below the position leaves the position at 100.
    file->SetSize(4);
    EXPECT_EQ(file->GetPosition(), 100);
    EXPECT_EQ(file->GetSize(), 4);
    file->Clear();
    EXPECT_EQ(file->GetSize(), 0);
    EXPECT_EQ(file->GetPosition(), 0);
  }
  // The file is closed at the end of the scope, and the cleared size stays 0 on disk.
  EXPECT_EQ(std::filesystem::file_size(folder.HostPath() / "data.bin"), 0u);
}

TEST(sxFileStream, OpenFailureNamesTheFile) {
  TTempFolder folder;
  try {
    New<TFileStream>(folder / u"missing.bin", GENERIC_READ, 1, OPEN_EXISTING);
    FAIL() << "no exception";
  } catch (const EFileOpenError& e) {
    // As the user writes it, not in the internal drive form.
    EXPECT_EQ(e.Message, StdUtf8ToUnicode((folder.HostPath() / "missing.bin").string()));
  }
}

// A default-built stream holds no handle. Each operation raises its own stream error type, and a
// read carries the system text for an invalid handle.
TEST(sxFileStream, ClosedStreamRaisesStreamErrorsWithTheSystemText) {
  TRef<TFileStream> closed = New<TFileStream>();
  EXPECT_EQ(closed->Handle, INVALID_HANDLE_VALUE);
  uint8_t buffer[4];
  try {
    closed->ReadData(buffer, 0, 4);
    FAIL() << "no exception";
  } catch (const EStreamReadError& e) {
    EXPECT_EQ(Utf8(e.Message), "The handle is invalid.");
  }
  EXPECT_THROW(closed->WriteData(buffer, 0, 4), EStreamWriteError);
  EXPECT_THROW(closed->SetPosition(1), EStreamSeekError);
  EXPECT_THROW(closed->GetSize(), EStreamError);
  EXPECT_NO_THROW(closed->Clear());  // nothing to clear
  TRef<TMemoryStream> source = New<TMemoryStream>();
  source->WriteAnsi("abc");
  source->SetPosition(0);
  // With no handle, CopyFrom reports 0 bytes copied.
  EXPECT_EQ(closed->CopyFrom(source.get(), 3), 0);
}

// A 100 KiB copy is asked for in pieces of 32768 bytes, and a 20 MiB copy in pieces of 8 MiB. Both
// copies append, so the size is their sum.
TEST(sxFileStream, CopyBufferFollowsTheAmount) {
  TTempFolder folder;
  TRef<TFileStream> file = New<TFileStream>(folder / u"copy.bin", GENERIC_WRITE, 1, CREATE_ALWAYS);
  TRef<TRecordingSource> small = New<TRecordingSource>(100 * 1024);
  EXPECT_EQ(file->CopyFrom(small.get(), 100 * 1024), 100 * 1024);
  EXPECT_EQ(small->Requests.front(), 32768);
  TRef<TRecordingSource> large = New<TRecordingSource>(20 << 20);
  EXPECT_EQ(file->CopyFrom(large.get(), 20 << 20), 20 << 20);
  EXPECT_EQ(large->Requests.front(), 8 << 20);
  EXPECT_EQ(file->GetSize(), 100 * 1024 + (20 << 20));
}

// Each failure returns null: a missing file, a folder, a file held without sharing, or a missing
// parent folder.
TEST(sxFileStream, OpenHelpersNeverRaise) {
  TTempFolder folder;
  WriteHostFile(folder.HostPath() / "existing.txt", "old content");
  EXPECT_FALSE(OpenFileRead(folder / u"missing.txt"));
  EXPECT_FALSE(OpenFileRead(folder.Path()));  // a folder
  // Locked by another opener.
  TRef<TFileStream> holder = New<TFileStream>(folder / u"existing.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_FALSE(OpenFileRead(folder / u"existing.txt"));
  EXPECT_FALSE(OpenFileWrite(folder / u"existing.txt", false));
  holder.reset();
  // The upper-case name opens the same file. Passing false keeps the content and starts at
  // position 0, while true below empties the file.
  TRef<TFileStream> kept = OpenFileWrite(folder / u"EXISTING.TXT", false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->GetPosition(), 0);
  EXPECT_EQ(ReadAll(kept.get()), "old content");
  kept.reset();
  TRef<TFileStream> replaced = OpenFileWrite(folder / u"existing.txt", true);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->GetSize(), 0);
  EXPECT_FALSE(OpenFileWrite(folder / u"nowhere\\new.txt", true));
}

// The whole stream is saved, not only what follows position 6, and the source position is put back
// to 6.
TEST(sxFileStream, SaveStreamToFile) {
  TTempFolder folder;
  TRef<TStringStream> source = New<TStringStream>("saved bytes");
  source->SetPosition(6);
  EXPECT_TRUE(SaveStreamToFile(source.get(), folder / u"out.txt"));
  EXPECT_EQ(source->GetPosition(), 6);
  TRef<TFileStream> back = OpenFileRead(folder / u"out.txt");
  ASSERT_TRUE(back);
  EXPECT_EQ(ReadAll(back.get()), "saved bytes");
  EXPECT_FALSE(SaveStreamToFile(source.get(), folder / u"nowhere\\out.txt"));
}

// The "RES:" prefix matches in any case. The name up to its first dot matches an entry in any
// case, so "Logo.png" finds LOGO and "a.b.c" finds A. Only RT_RCDATA entries count, and an empty
// entry gives null.
TEST(sxFileStream, HooksOpenFilesAndResources) {
  static const uint8_t Logo[] = {'P', 'N', 'G'};
  static const uint8_t Data[] = {1, 2, 3, 4};
  static const uint8_t Other[] = {9};
  static const TResourceEntry Table[] = {
      {u"LOGO", RT_RCDATA, Logo},
      {u"A", RT_RCDATA, Data},
      {u"Data", RT_RCDATA, Data},
      {u"Typed", 14, Other},  // another resource type
      {u"Empty", RT_RCDATA, {}},
  };
  RegisterResources(Table);
  struct {
    const char16_t* Name;
    size_t Size;
  } cases[] = {
      {u"res:Logo.png", 3}, {u"RES:a.b.c", 4}, {u"RES:Data", 4}, {u"Res:DATA.txt", 4},
      {u"RES:Typed", 0},    {u"RES:Empty", 0}, {u"RES:Missing", 0},
  };
  for (const auto& c : cases) {
    TRef<TStream> stream = ReadFileHook(c.Name);
    EXPECT_EQ(static_cast<bool>(stream), c.Size > 0) << Utf8(c.Name);
    if (stream) {
      EXPECT_EQ(stream->GetSize(), static_cast<int64_t>(c.Size));
      EXPECT_EQ(stream->GetPosition(), 0);
    }
  }
  // Once the table is unregistered, the same name finds nothing.
  UnregisterResources(Table);
  EXPECT_FALSE(ReadFileHook(u"RES:Logo"));

  TTempFolder folder;
  EXPECT_FALSE(ReadFileHook(folder / u"missing.txt"));
  TRef<TStream> written = WriteFileHook(folder / u"new.txt", true);
  ASSERT_TRUE(written);
  written->WriteAnsi("through the hook");
  // Releasing the stream lets LoadFileBytes read what the hook wrote.
  written.reset();
  TBytes bytes;
  EXPECT_TRUE(LoadFileBytes(folder / u"new.txt", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "through the hook");
}

}  // namespace
