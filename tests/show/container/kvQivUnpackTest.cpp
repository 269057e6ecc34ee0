/*
 * Tests the reader of packed show containers. WriteTestContainer builds a file from option
 * arguments (trailer form, prefix bytes, protection fields, extra directory text, sparse holes),
 * and TQivUnpack opens it and reports its version, shift, end position and error text. Entries are
 * found by name with GetEntryInfo and then read through OpenEntry or through OpenPackedEntry on a
 * fresh file stream; the fixture's Entry helper joins the two steps. Other cases feed deflate data
 * that claims far more than it holds, damaged positions and sizes, or a stop request, and check
 * which exception or message comes back.
 */
#include "show/container/kvQivUnpack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/kvStreamUtils.h"
#include "core/sxThreads2.h"
#include "core/sxZlibUnpack.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/HostileShowFiles.h"
#include "tests/support/TempFolder.h"

namespace {

// Reads in 4096-byte chunks from the stream's current position until Read returns zero or less, so
// a stream that was partly read or repositioned yields only what is left.
std::string ReadWhole(TStream* stream) {
  std::string bytes;
  uint8_t buffer[4096];
  for (;;) {
    int32_t got = stream->Read(buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
  }
  return bytes;
}

// Each test gets its own temporary folder; Make writes through the host path and returns the same
// file as a UnicodeString for the reader.
class kvQivUnpackTest : public ::testing::Test {
 protected:
  // Writes a container; its name in the system's form.
  UnicodeString Make(const std::vector<std::string>& args, const std::string& name = "show.exe") {
    WriteTestContainer(Folder.HostPath() / name, args);
    return Folder / AsciiToUnicode(name);
  }

  // When GetEntryInfo fails nothing is opened and the sentinel "<missing>" comes back, so absent
  // entries and contents compare as plain strings.
  std::string Entry(TQivUnpack* reader, UnicodeStringView name) {
    int64_t offset, size;
    int32_t packing;
    if (!reader->GetEntryInfo(name, offset, size, packing)) return "<missing>";
    TRef<TStream> stream = reader->OpenEntry(offset, size, packing);
    return ReadWhole(stream.get());
  }

  TTempFolder Folder;
};

// Four entries, each given as "--entry", name, packing number, contents; packing 1 is checked as
// pmDeflated below, and 7 reads back unchanged like the stored entry.
const std::vector<std::string> SomeEntries = {"--entry", "a.txt", "0", "stored text",     //
                                              "--entry", "b.txt", "1", "deflated deflated deflated text",
                                              "--entry", "c.bin", "2", "enciphered bytes",  //
                                              "--entry", "d.dat", "7", "seven reads as stored"};

// EndFromFileEnd is how far GetEndPos lies before the end of the file: 0 for the short trailer, 8
// for the long one. Shift is what GetShift must report; with a 1000-byte prefix, a.txt written at
// 64 is reported at 1064.
TEST_F(kvQivUnpackTest, TrailerFormsAndPackings) {
  struct TCase {
    std::vector<std::string> Args;
    int64_t EndFromFileEnd;
    int64_t Shift;
  };
  const TCase cases[] = {
      {{"--trailer", "short"}, 0, 0},
      {{"--trailer", "long"}, 8, 0},
      // Bytes before the container: positions count from its base, and the
      // directory has moved since it was written.
      {{"--trailer", "long", "--prefix", "1000", "--allowmodify", "1"}, 8, 1000},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), SomeEntries.begin(), SomeEntries.end());
    UnicodeString file = Make(args);
    // Labels each case by its last argument: "short", "long" or "1".
    SCOPED_TRACE(c.Args.back());
    TRef<TQivUnpack> reader = New<TQivUnpack>(file);
    ASSERT_TRUE(reader->IsOpen()) << UnicodeToStdUtf8(reader->GetErrorText());
    EXPECT_EQ(reader->GetErrorText(), u"");
    EXPECT_EQ(reader->GetVersion(), u"5.0.1");
    EXPECT_EQ(reader->GetShift(), c.Shift);
    EXPECT_EQ(reader->GetEndPos(), static_cast<int64_t>(std::filesystem::file_size(Folder.HostPath() / "show.exe")) -
                                       c.EndFromFileEnd);
    EXPECT_EQ(Entry(reader.get(), u"a.txt"), "stored text");
    // Lookup ignores letter case.
    EXPECT_EQ(Entry(reader.get(), u"B.TXT"), "deflated deflated deflated text");
    EXPECT_EQ(Entry(reader.get(), u"c.bin"), "enciphered bytes");
    EXPECT_EQ(Entry(reader.get(), u"d.dat"), "seven reads as stored");
    EXPECT_EQ(Entry(reader.get(), u"e.txt"), "<missing>");

    int64_t offset, size;
    int32_t packing;
    ASSERT_TRUE(reader->GetEntryInfo(u"b.txt", offset, size, packing));
    EXPECT_EQ(packing, pmDeflated);
    TRef<TStream> inflated = reader->OpenEntry(offset, size, packing);
    // The deflated entry is inflated whole into a memory stream at position 0; its 31 bytes are
    // "deflated" three times with spaces plus " text".
    ASSERT_TRUE(dynamic_cast<TMemoryStream*>(inflated.get()));
    EXPECT_EQ(inflated->GetPosition(), 0);
    EXPECT_EQ(inflated->GetSize(), 31);
    ASSERT_TRUE(reader->GetEntryInfo(u"a.txt", offset, size, packing));
    // The entry's offset already includes the shift, so callers add nothing.
    EXPECT_EQ(offset, 64 + c.Shift);  // right after the program
    EXPECT_EQ(size, 11);
  }
}

// Each OpenPackedEntry is given its own stream from NewFileStream, so the two entries keep
// separate positions.
TEST_F(kvQivUnpackTest, EntryStreamsOfTheirOwn) {
  std::vector<std::string> args = SomeEntries;
  TRef<TQivUnpack> reader = New<TQivUnpack>(Make(args));
  ASSERT_TRUE(reader->IsOpen());
  int64_t offsetA, sizeA, offsetC, sizeC;
  int32_t packingA, packingC;
  ASSERT_TRUE(reader->GetEntryInfo(u"a.txt", offsetA, sizeA, packingA));
  ASSERT_TRUE(reader->GetEntryInfo(u"c.bin", offsetC, sizeC, packingC));
  TRef<TStream> a = OpenPackedEntry(reader->NewFileStream().get(), offsetA, sizeA, packingA, true, QivContainerKey);
  TRef<TStream> c = OpenPackedEntry(reader->NewFileStream().get(), offsetC, sizeC, packingC, true, QivContainerKey);
  // Interleaved reads do not disturb each other, and the cipher follows seeks.
  uint8_t buffer[6];
  // After six bytes, a stands at 6 of "stored text", so the rest of it is " text".
  ASSERT_EQ(a->Read(buffer, 6), 6);
  ASSERT_EQ(c->Read(buffer, 6), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), "enciph");
  // Position 11 of "enciphered bytes" leaves "bytes"; the deciphered text must match there too.
  c->SetPosition(11);
  EXPECT_EQ(ReadWhole(c.get()), "bytes");
  EXPECT_EQ(ReadWhole(a.get()), " text");
  // The entries are still read after the reader is gone.
  reader.reset();  // the entries own their files
  a->SetPosition(0);
  EXPECT_EQ(ReadWhole(a.get()), "stored text");
  // A null source stream gives a null entry instead of throwing.
  EXPECT_EQ(OpenPackedEntry(nullptr, 0, 0, pmStored, false, QivContainerKey), nullptr);
}

// A few bytes of deflate can claim gigabytes: an entry stops at
// MaxInflatedEntrySize with the damaged-show message instead of taking the
// memory (and the seconds) its data claims; one within the cap opens whole.
TEST_F(kvQivUnpackTest, DeflatedEntriesStopAtTheirCap) {
  // MaxInflatedEntrySize >> 20 turns the cap into MiB, so the middle case sits exactly on it; the
  // comparison below then decides, by mib << 20 in 64 bits, which sizes must open and which must
  // fail.
  for (int64_t mib : {int64_t(256), MaxInflatedEntrySize >> 20, int64_t(1024)}) {
    SCOPED_TRACE(mib);
    TRef<TMemoryStream> packed = New<TMemoryStream>();
    // A one-MiB block of zeros repeated mib times: a small deflate stream that claims mib MiB.
    const std::string zeros = HostileShows::DeflateRepeated(std::string(1 << 20, '\0'), mib, true);
    packed->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(zeros.data()), zeros.size()),
                  int32_t(zeros.size()));
    // An entry of exactly the cap still opens whole.
    if (mib << 20 <= MaxInflatedEntrySize) {
      TRef<TStream> entry = OpenPackedEntry(packed.get(), 0, packed->GetSize(), pmDeflated, false, QivContainerKey);
      EXPECT_EQ(entry->GetSize(), mib << 20);
      continue;
    }
    try {
      OpenPackedEntry(packed.get(), 0, packed->GetSize(), pmDeflated, false, QivContainerKey);
      ADD_FAILURE() << "no failure";
    } catch (const EStreamError& e) {
      EXPECT_EQ(e.Message, u"Slide-show File Damaged");
    }
  }
}

// A worker asked to stop (its show ended) while it unpacks an entry
// leaves the rest of it unread, however much the entry holds.
class TUnpackingThread : public TThread {
 public:
  // Keeps the stream pointer without taking it; the test keeps the packed stream alive until the
  // worker has finished.
  void Create(TStream* packed) {
    TThread::Create(u"unpacking");
    Packed = packed;
  }
  std::string Outcome;

 protected:
  // Waits until Terminate has been called before unpacking, so the stop request is always already
  // there when OpenPackedEntry starts.
  void Execute() override {
    while (!GetTerminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    try {
      TRef<TStream> entry = OpenPackedEntry(Packed, 0, Packed->GetSize(), pmDeflated, false, QivContainerKey);
      Outcome = "opened, " + std::to_string(entry->GetSize()) + " bytes";
    } catch (const EStreamError& e) {
      Outcome = UnicodeToStdUtf8(e.Message);
    }
  }

 private:
  TStream* Packed = nullptr;
};

// Any message other than "Unpacking stopped", including the "opened, ..." text, fails the check.
TEST_F(kvQivUnpackTest, AWorkerAskedToStopLeavesAnEntryUnread) {
  TRef<TMemoryStream> packed = New<TMemoryStream>();
  const std::string zeros = HostileShows::DeflateRepeated(std::string(1 << 20, '\0'), 64, true);
  packed->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(zeros.data()), zeros.size()),
                int32_t(zeros.size()));
  TRef<TUnpackingThread> worker = New<TUnpackingThread>(packed.get());
  ASSERT_TRUE(worker->Start());
  worker->Terminate();
  // Waits at most ten seconds, so a worker that inflated the whole 64 MiB would still finish, but
  // with the wrong outcome.
  ASSERT_TRUE(worker->WaitForTimeout(10000));
  EXPECT_EQ(worker->Outcome, "Unpacking stopped");
  // The same entry opens whole where nobody asked to stop.
  EXPECT_EQ(OpenPackedEntry(packed.get(), 0, packed->GetSize(), pmDeflated, false, QivContainerKey)->GetSize(),
            int64_t(64) << 20);
}

// A 64-byte program plus the 36-byte entry puts the directory at 100, the number each strucpos
// case is judged against. Unparsable strucpos text reads as "Modified" without allowmodify and as
// "Damaged" with it; allowmodify "true" is not taken as 1. Strucpos 40 with allowmodify gives
// shift 60, the distance from 40 to 100.
TEST_F(kvQivUnpackTest, Protection) {
  // The program and one 36-byte entry put the directory at 100.
  const std::vector<std::string> content = {"--trailer", "long", "--entry", "x.txt", "0",
                                            std::string(36, 'x')};
  struct TCase {
    std::vector<std::string> Args;
    UnicodeString Error;
    int64_t Shift;
    UnicodeString Version;
  };
  const TCase cases[] = {
      {{"--no-protection"}, u"", 0, u""},
      {{"--allowmodify", "0"}, u"", 0, u"5.0.1"},  // strucpos matches: allowmodify does not matter
      {{"--version", "6.2 beta \xC3\xA9"}, u"", 0, u"6.2 beta \u00E9"},
      {{"--prefix", "1000", "--allowmodify", "1"}, u"", 1000, u"5.0.1"},
      {{"--prefix", "1000"}, u"Slide-show File Modified", 0, u""},
      {{"--prefix", "1000", "--allowmodify", "true"}, u"Slide-show File Modified", 0, u""},
      {{"--strucpos", "12x"}, u"Slide-show File Modified", 0, u""},
      {{"--strucpos", "12x", "--allowmodify", "1"}, u"Slide-show File Damaged", 0, u""},
      {{"--strucpos", "101", "--allowmodify", "1"}, u"Slide-show File Damaged", 0, u""},  // beyond D
      {{"--strucpos", "-4", "--allowmodify", "1"}, u"Slide-show File Damaged", 0, u""},
      {{"--strucpos", "40", "--allowmodify", "1"}, u"", 60, u"5.0.1"},
      {{"--strucpos", "", "--allowmodify", "0"}, u"", 0, u"5.0.1"},  // an empty strucpos is no check
      // The text is compared, not the number: another spelling is a change.
      {{"--strucpos", "0100"}, u"Slide-show File Modified", 0, u""},
      {{"--strucpos", "+100"}, u"Slide-show File Modified", 0, u""},
      {{"--strucpos", "100"}, u"", 0, u"5.0.1"},
      {{"--strucpos", "+100", "--allowmodify", "1"}, u"", 0, u"5.0.1"},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = content;
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    SCOPED_TRACE(testing::PrintToString(c.Args));
    UnicodeString file = Make(args);
    TRef<TQivUnpack> reader = New<TQivUnpack>(file);
    EXPECT_EQ(reader->IsOpen(), c.Error.empty());
    EXPECT_EQ(reader->GetErrorText(), c.Error);
    EXPECT_EQ(reader->GetVersion(), c.Version);
    EXPECT_EQ(reader->GetShift(), c.Shift);
    // Only the moved case reads the entry back, which checks that the 1000-byte shift is added to
    // its offset.
    if (c.Error.empty() && c.Shift == 1000) {
      EXPECT_EQ(Entry(reader.get(), u"x.txt"), std::string(36, 'x'));
    }
    // A refused container keeps no directory, so every lookup fails.
    if (!c.Error.empty()) {
      EXPECT_EQ(reader->GetDirectory(), nullptr);
      EXPECT_EQ(Entry(reader.get(), u"x.txt"), "<missing>");
    }
    // ReadShowVersion writes version only when it succeeds; a failure leaves the sentinel in
    // place.
    UnicodeString version = u"untouched";
    EXPECT_EQ(ReadShowVersion(file, version), c.Error.empty());
    EXPECT_EQ(version, c.Error.empty() ? c.Version : UnicodeString(u"untouched"));
  }
}

// A path that is missing and a path that is a folder both give the not-found text. Plain files
// that do not end in an eight-byte position followed by ".dne" are not opened but give no error
// text, and ReadShowVersion leaves its argument alone.
TEST_F(kvQivUnpackTest, NoContainer) {
  TRef<TQivUnpack> reader = New<TQivUnpack>(Folder / u"missing.exe");
  EXPECT_FALSE(reader->IsOpen());
  EXPECT_EQ(reader->GetErrorText(), u"Slideshow File not Found");
  reader = New<TQivUnpack>(Folder.Path());  // a folder
  EXPECT_EQ(reader->GetErrorText(), u"Slideshow File not Found");

  for (const std::string& bytes : {std::string(), std::string(".dne"), std::string(11, 'x') + ".dnx",
                                   std::string(300, 'x'), std::string(8, '\0') + ".dne" + std::string(7, 'x')}) {
    std::ofstream(Folder.HostPath() / "plain.bin", std::ios::binary) << bytes;
    reader = New<TQivUnpack>(Folder / u"plain.bin");
    EXPECT_FALSE(reader->IsOpen()) << bytes.size();
    EXPECT_EQ(reader->GetErrorText(), u"");
    UnicodeString version = u"v";
    EXPECT_FALSE(ReadShowVersion(Folder / u"plain.bin", version));
    EXPECT_EQ(version, u"v");
  }
  // Twelve bytes: a directory position of 0 and the mark hold an empty directory.
  std::ofstream(Folder.HostPath() / "empty.bin", std::ios::binary) << std::string(8, '\0') + ".dne";
  // Twelve bytes, position 0 then the mark, open as an empty directory.
  reader = New<TQivUnpack>(Folder / u"empty.bin");
  EXPECT_TRUE(reader->IsOpen());
  EXPECT_EQ(reader->GetDirectory()->GetTree()->Count(), 0);
}

// Directory positions outside the file, negative or at the int64 maximum, and container lengths
// longer than the file or negative, must all fail in the constructor with "Insufficient Source
// Size" instead of being read. A corrupt directory fails while it is being inflated.
TEST_F(kvQivUnpackTest, DamagedWindowsFailClearly) {
  // A directory outside the file, before it, or a container longer than the file.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--directory-position", "100000"}, std::vector<std::string>{"--directory-position", "-5"},
        std::vector<std::string>{"--directory-position", "9223372036854775807"},
        std::vector<std::string>{"--trailer", "long", "--container-length", "5000"},
        std::vector<std::string>{"--trailer", "long", "--container-length", "-9223372036854775807"},
        std::vector<std::string>{"--trailer", "long", "--container-length", "-1000"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    UnicodeString file = Make(args);
    try {
      New<TQivUnpack>(file);
      ADD_FAILURE() << "opened";
    } catch (const EStreamError& e) {
      EXPECT_EQ(e.Message, u"Insufficient Source Size");
    }
  }
  try {
    New<TQivUnpack>(Make({"--corrupt-directory"}));
    ADD_FAILURE() << "opened";
  } catch (const EZDecompressionError& e) {
    EXPECT_EQ(e.Message, u"data error");
  }

  // Entries outside the file, at negative offsets, or deflated data that is not.
  TRef<TQivUnpack> reader = New<TQivUnpack>(Make(
      {"--entry", "raw.txt", "0", "~~~~~~~~", "--extra-directory",
       "[far]\r\n_ps=100000\r\n_sz=10\r\n[long]\r\n_ps=64\r\n_sz=100000\r\n[neg]\r\n_ps=-7\r\n_sz=3\r\n"
       "[negsize]\r\n_ps=64\r\n_sz=-3\r\n[huge]\r\n_ps=9223372036854775807\r\n_sz=9223372036854775807\r\n"
       "[bad]\r\n_ps=64\r\n_sz=8\r\n_pm=1\r\n"}));
  ASSERT_TRUE(reader->IsOpen());
  for (UnicodeStringView name : {u"far", u"long", u"neg", u"negsize", u"huge"}) {
    int64_t offset, size;
    int32_t packing;
    ASSERT_TRUE(reader->GetEntryInfo(name, offset, size, packing));
    EXPECT_THROW(reader->OpenEntry(offset, size, packing), EStreamError) << UnicodeToStdUtf8(name);
  }
  // "bad" marks the eight stored tildes as deflated, so inflating them throws, while the same
  // bytes under raw.txt still read.
  EXPECT_THROW(Entry(reader.get(), u"bad"), EZDecompressionError);
  EXPECT_EQ(Entry(reader.get(), u"raw.txt"), "~~~~~~~~");
}

// Brackets become angle brackets and control characters become "#" with two hex digits; a "#"
// already in the name and non-ASCII letters stay as they are.
TEST_F(kvQivUnpackTest, EntryNames) {
  EXPECT_EQ(EscapeEntryName(u"a[1]"), u"a<1>");
  EXPECT_EQ(EscapeEntryName(u"tab\there\x1F#x"), u"tab#09here#1F#x");
  EXPECT_EQ(EscapeEntryName(u"Pics\\\u00C9t\u00E9.jpg"), u"Pics\\\u00C9t\u00E9.jpg");

  TRef<TQivUnpack> reader = New<TQivUnpack>(Make(
      {"--entry", "a[1]", "0", "one", "--entry", "Pics\\\xC3\x89t\xC3\xA9.jpg", "0", "photo", "--entry", "t\tb", "0",
       "tab", "--extra-directory", "[B<2>]\r\n_ps=64\r\n_sz=3\r\n[half]\r\n_sz=5\r\n[nopos]\r\n_ps=-1\r\n_sz=1\r\n"}));
  ASSERT_TRUE(reader->IsOpen());
  EXPECT_EQ(Entry(reader.get(), u"a[1]"), "one");
  EXPECT_EQ(Entry(reader.get(), u"A<1>"), "one");
  // A section named B<2> answers b[2] because the query is escaped before the case-insensitive
  // match.
  EXPECT_EQ(Entry(reader.get(), u"b[2]"), "one");  // a section named B<2> answers b[2]
  EXPECT_EQ(Entry(reader.get(), u"pics\\\u00E9T\u00C9.JPG"), "photo");
  EXPECT_EQ(Entry(reader.get(), u"t\tb"), "tab");
  // FindEntry also finds the tab name without escaping, ignoring case.
  EXPECT_NE(reader->GetDirectory()->FindEntry(u"T\tB"), nullptr);
  // Sections with no _ps or with _ps=-1 are not entries, and neither are "$protection$" and the
  // empty name.
  EXPECT_EQ(Entry(reader.get(), u"half"), "<missing>");  // no _ps
  EXPECT_EQ(Entry(reader.get(), u"nopos"), "<missing>");
  EXPECT_EQ(Entry(reader.get(), u"$protection$"), "<missing>");
  EXPECT_EQ(Entry(reader.get(), u""), "<missing>");

  // Without _ps the entry stays missing when the container has moved, too.
  reader = New<TQivUnpack>(Make({"--trailer", "long", "--prefix", "77", "--allowmodify", "1", "--extra-directory",
                                 "[half]\r\n_sz=5\r\n"}));
  ASSERT_TRUE(reader->IsOpen());
  EXPECT_EQ(reader->GetShift(), 77);
  EXPECT_EQ(Entry(reader.get(), u"half"), "<missing>");
}

// After Close the reader has no directory and no file, so lookups fail and NewFileStream and
// OpenEntry return null instead of throwing.
TEST_F(kvQivUnpackTest, CloseLetsEverythingGo) {
  TRef<TQivUnpack> reader = New<TQivUnpack>(Make(SomeEntries));
  ASSERT_TRUE(reader->IsOpen());
  reader->Close();
  EXPECT_FALSE(reader->IsOpen());
  EXPECT_EQ(reader->GetDirectory(), nullptr);
  EXPECT_EQ(Entry(reader.get(), u"a.txt"), "<missing>");
  EXPECT_EQ(reader->NewFileStream(), nullptr);
  EXPECT_EQ(reader->OpenEntry(64, 11, pmStored), nullptr);
}

// Stored data past 2 GiB (a sparse file): the directory position is checked
// as a 64-bit number, and the 32-bit form older writers stored is accepted.
TEST_F(kvQivUnpackTest, DirectoryBeyondTwoGiB) {
  // The hole puts late.txt and the directory beyond 2147483647 bytes, past the int32 range. The
  // "32bit" strucpos case stores the position in the older 32-bit form, which must still match.
  const std::vector<std::string> big = {"--trailer", "long", "--hole", "hole.bin", "2300000000",
                                        "--entry",   "late.txt", "1", "after the hole"};
  for (const std::string& form : {std::string("64bit"), std::string("32bit")}) {
    SCOPED_TRACE(form);
    std::vector<std::string> args = big;
    if (form == "32bit") args.insert(args.end(), {"--strucpos", "32bit"});
    TRef<TQivUnpack> reader = New<TQivUnpack>(Make(args, "big.exe"));
    ASSERT_TRUE(reader->IsOpen()) << UnicodeToStdUtf8(reader->GetErrorText());
    EXPECT_EQ(reader->GetShift(), 0);
    EXPECT_EQ(Entry(reader.get(), u"late.txt"), "after the hole");
    int64_t offset, size;
    int32_t packing;
    ASSERT_TRUE(reader->GetEntryInfo(u"hole.bin", offset, size, packing));
    EXPECT_EQ(size, 2300000000);
    TRef<TStream> hole = reader->OpenEntry(offset, size, packing);
    // Reads only the last four bytes of the 2300000000-byte hole, which must be zeros.
    hole->SetPosition(size - 4);
    EXPECT_EQ(ReadWhole(hole.get()), std::string(4, '\0'));
  }
  // A moved container of that size still needs allowmodify.
  TRef<TQivUnpack> reader = New<TQivUnpack>(Make({"--trailer", "long", "--prefix", "10", "--hole", "hole.bin",
                                                  "2300000000"},
                                                 "big.exe"));
  EXPECT_EQ(reader->GetErrorText(), u"Slide-show File Modified");
}

}  // namespace
