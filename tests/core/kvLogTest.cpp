/*
 * Tests the log unit: the timestamp text, the exact bytes a TFileLog writes (UTF-8 byte order
 * mark, CR LF lines, start and stop banners), append versus restart, and a fall-back to a
 * TMemoryStream whenever the file is locked, missing, linked, a second name or another user's. It
 * also covers the default path taken from ExeName, stream ownership in TStreamLog and whole lines
 * from concurrent writers. The fixture holds a fake system-info API answering local time with
 * FixedNow and installs a tick source returning FixedTick. It saves and restores LogStartTime and
 * LogStartTick so banner times are reproducible; files live in a temporary folder and are read
 * back as raw host bytes.
 */
#include "core/kvLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/kvTimer2.h"
#include "core/sxFileStream.h"
#include "core/sxFileUtils.h"
#include "tests/core/TimeTestUtils.h"
#include "tests/support/PlatformFakes.h"
#include "tests/support/TempFolder.h"

namespace {

// Binary mode keeps the byte order mark and CR LF exactly as written.
std::string ReadHostFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The local time and the millisecond clock stand still unless the test
// moves them.
TSystemTime FixedNow;
// Returned by the tick source SetUp installs; tests advance it by hand.
uint32_t FixedTick = 0;

class TFixedLocalTime : public TFakeSystemInfoAPI {
 public:
  void GetLocalTime(TSystemTime& time) override { time = FixedNow; }
};

class kvLogFixedClock : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved because InitKvLog overwrites these globals; TearDown puts them back so the fixed
    // values do not leak into other tests.
    SavedStart = LogStartTime;
    SavedStartTick = LogStartTick;
    FixedTick = 5000;
    // The previous source is kept to be reinstalled in TearDown.
    SavedTicks = SetTickSource([] { return FixedTick; });
  }
  void TearDown() override {
    SetTickSource(SavedTicks);
    LogStartTime = SavedStart;
    LogStartTick = SavedStartTick;
  }

  TFixedLocalTime FixedLocalTime;
  TTickSource SavedTicks = nullptr;
  TSystemTime SavedStart;
  int64_t SavedStartTick = 0;
  TTempFolder Folder;
};

TEST(kvLog, TimeStampFormat) {
  // Day.month.year, 24-hour time and three-digit milliseconds.
  EXPECT_EQ(UnicodeToStdUtf8(FormatLogTime(Date(2024, 3, 5, 14, 7, 9, 45))), "05.03.2024 14:07:09.045");
  EXPECT_EQ(UnicodeToStdUtf8(FormatLogTime(Date(1999, 12, 31, 0, 0, 0, 0))), "31.12.1999 00:00:00.000");
}

TEST_F(kvLogFixedClock, FileBytesWithBannersAndPerUnitUtf8) {
  FixedNow = Date(2024, 3, 5, 14, 7, 9, 45);
  // Called with the fixed clock, so the stop banner's work time is exactly the 61055 ticks added
  // below.
  InitKvLog();
  UnicodeString path = Folder / u"player.log";
  {
    // Released at the end of this scope, before the file is read.
    TRef<TFileLog> log = New<TFileLog>(path, false);
    log->WriteStartBanner();
    log->Write(u"TSlide: caf\u00E9 \U0001F600");
    FixedNow = Date(2024, 3, 5, 14, 8, 10, 100);
    FixedTick += 61055;
    log->WriteStopBanner();
  }
  // The start banner is framed by 64 '=' and the stop banner by 64 '-'.
  std::string equals(64, '='), dashes(64, '-');
  // The program as the system names it, not in the internal drive form.
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string expected = "\xEF\xBB\xBF\r\n" + equals + "\r\nProgram : " + program +
                         "\r\nstarted : 05.03.2024 14:07:09.045\r\n" + equals + "\r\n" +
                         // The surrogate pair goes out as two three-byte sequences.
                         "TSlide: caf\xC3\xA9 \xED\xA0\xBD\xED\xB8\x80\r\n" + "\r\n" + dashes +
                         "\r\nProgram stoped : 05.03.2024 14:08:10.100 (work time : 61055 ms)\r\n" + dashes + "\r\n";
  EXPECT_EQ(ReadHostFile(Folder.HostPath() / "player.log"), expected);
}

TEST_F(kvLogFixedClock, AppendKeepsContentAndWritesOneByteOrderMark) {
  UnicodeString path = Folder / u"append.log";
  // Each temporary log is released at the end of its statement; the second append finds content
  // and writes no second mark.
  New<TFileLog>(path, true)->Write(u"first");
  New<TFileLog>(path, true)->Write(u"second");
  EXPECT_EQ(ReadHostFile(Folder.HostPath() / "append.log"),
            "\xEF\xBB\xBF"
            "first\r\nsecond\r\n");
  // Without append the file starts again.
  New<TFileLog>(path, false)->Write(u"third");
  EXPECT_EQ(ReadHostFile(Folder.HostPath() / "append.log"),
            "\xEF\xBB\xBF"
            "third\r\n");
  // The probe leaves an opened, unwritten log file empty.
  New<TFileLog>(Folder / u"empty.log", true);
  // Zero bytes shows the mark goes out with the first line, not when the file is opened.
  EXPECT_EQ(std::filesystem::file_size(Folder.HostPath() / "empty.log"), 0u);
}

TEST_F(kvLogFixedClock, LockedFileKeepsLinesInMemory) {
  UnicodeString path = Folder / u"locked.log";
  { std::ofstream(Folder.HostPath() / "locked.log", std::ios::binary) << "kept"; }
  // Share mode 0 keeps the file from being opened again, so the log must fall back to memory.
  THandle holder = FileAPI().CreateFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  TRef<TFileLog> log = New<TFileLog>(path, false);
  log->Write(u"line");
  TMemoryStream* memory = dynamic_cast<TMemoryStream*>(log->Stream);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory->Memory()), static_cast<size_t>(memory->GetSize())),
            "\xEF\xBB\xBF"
            "line\r\n");
  // Closing the holder after the write shows the memory lines never reach the file.
  FileAPI().CloseFile(holder);
  EXPECT_EQ(ReadHostFile(Folder.HostPath() / "locked.log"), "kept");
  // A folder that does not exist gives a memory log too.
  EXPECT_NE(dynamic_cast<TMemoryStream*>(New<TFileLog>(Folder / u"no\\such.log", true)->Stream), nullptr);
}

// A log's path may have been prepared by someone else: a link there (to a
// file, or to one yet to be made) or a second name of another file takes
// no line and loses nothing, appending or not; the lines stay in memory.
TEST_F(kvLogFixedClock, ALogNeverWritesThroughALinkNorIntoAnotherName) {
  std::filesystem::path target = Folder.HostPath() / "precious", absent = Folder.HostPath() / "absent";
  struct TCase {
    const char* Name;
    void (*Plant)(const std::filesystem::path& target, const std::filesystem::path& absent,
                  const std::filesystem::path& log);
  } cases[] = {
      {"a link to a file", [](const auto& target, const auto&, const auto& log) {
         std::filesystem::create_symlink(target, log);
       }},
      {"a link to no file yet", [](const auto&, const auto& absent, const auto& log) {
         std::filesystem::create_symlink(absent, log);
       }},
      {"a second name of a file", [](const auto& target, const auto&, const auto& log) {
         std::filesystem::create_hard_link(target, log);
       }},
  };
  for (const TCase& c : cases) {
    for (bool append : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (append ? ", appending" : ""));
      std::filesystem::path log = Folder.HostPath() / "planted.log";
      // Each round starts with no file there and rewrites target, so any write through the planted
      // name would show.
      std::filesystem::remove(log);
      std::ofstream(target, std::ios::binary) << "kept";
      c.Plant(target, absent, log);
      TRef<TFileLog> file = New<TFileLog>(Folder / u"planted.log", append);
      file->Write(u"line");
      EXPECT_NE(dynamic_cast<TMemoryStream*>(file->Stream), nullptr);
      // Releasing the log first means anything it would still write has happened before target is
      // checked.
      file.reset();
      EXPECT_EQ(ReadHostFile(target), "kept");
      EXPECT_FALSE(std::filesystem::exists(absent));
    }
  }
  // Another user's file, however open its permissions (only root can make one).
  if (geteuid() != 0) return;
  std::filesystem::path theirs = Folder.HostPath() / "theirs.log";
  std::ofstream(theirs, std::ios::binary) << "kept";
  // All permission bits set, so only the ownership can make the log refuse the file.
  std::filesystem::permissions(theirs, std::filesystem::perms::all);
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  for (bool append : {false, true}) {
    TRef<TFileLog> file = New<TFileLog>(Folder / u"theirs.log", append);
    file->Write(u"line");
    EXPECT_NE(dynamic_cast<TMemoryStream*>(file->Stream), nullptr);
  }
  EXPECT_EQ(ReadHostFile(theirs), "kept");
}

TEST(kvLog, UnnamedFileLogIsTheProgramsLog) {
  // The program's name moved into a folder of its own: a second copy of
  // this test program must not share the log file.
  TTempFolder folder;
  UnicodeString savedExeName = ExeName;
  ExeName = folder / u"player.exe";
  // An empty name puts a .log file beside the program, named after it.
  TRef<TFileLog> log = New<TFileLog>(u"", true);
  ExeName = savedExeName;
  // A real file stream here, not the memory fall-back.
  TFileStream* file = dynamic_cast<TFileStream*>(log->Stream);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->FileName, folder / u"player.log");
}

TEST(kvLog, StreamsAreReleasedOnlyWhenOwned) {
  TRef<TMemoryStream> borrowed = New<TMemoryStream>();
  TRef<TStreamLog> log = New<TStreamLog>();
  // With no stream set, the line is dropped without error.
  log->Write(u"no stream: dropped");
  log->SetStream(borrowed.get(), false);
  log->Write(u"a");
  // Borrowed stream: unsetting it leaves the caller's count at 1, with the mark, "a" and CR LF
  // written.
  log->SetStream(nullptr, false);
  EXPECT_EQ(borrowed->GetRefCount(), 1);
  EXPECT_EQ(borrowed->GetSize(), 6);  // BOM, "a", CR LF
  TMemoryStream* owned = New<TMemoryStream>().Detach();
  // The log is handed the only reference; watch shares one more, so a count of 1 after the log is
  // gone shows the log released its own.
  TRef<TMemoryStream> watch = TRef<TMemoryStream>::Share(owned);
  log->SetStream(owned, true);
  log.reset();
  EXPECT_EQ(watch->GetRefCount(), 1);
}

TEST(kvLog, LinesOfThreadsNeverInterleave) {
  TTempFolder folder;
  constexpr int Threads = 8, LinesEach = 500;
  {
    // Eight threads write 500 lines each through one log; every line read back must be whole.
    TRef<TFileLog> log = New<TFileLog>(folder / u"threads.log", false);
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
      writers.emplace_back([&log, t] {
        for (int i = 0; i < LinesEach; ++i)
          log->Write(u"TWriter" + AsciiToUnicode(std::to_string(t)) + u": line " + AsciiToUnicode(std::to_string(i)) +
                     u" " + UnicodeString(40, u'x'));
      });
    for (std::thread& writer : writers) writer.join();
  }
  std::string text = ReadHostFile(folder.HostPath() / "threads.log");
  ASSERT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);
  // The mark is checked at offset 0 and stripped before splitting.
  std::istringstream lines(text.substr(3));
  // "TWriterN: line M xxx...x\r" with N in 0..7, 40 x.
  auto wellFormed = [](const std::string& line) {
    if (line.size() < 16 || line.compare(0, 7, "TWriter") != 0 || line[7] < '0' || line[7] > '7' ||
        line.compare(8, 7, ": line ") != 0)
      return false;
    size_t digits = line.find_first_not_of("0123456789", 15);
    // digits > 15 requires at least one digit; the rest must be one space, 40 x and the CR that
    // getline leaves when splitting on LF.
    return digits > 15 && digits != std::string::npos && line.substr(digits) == " " + std::string(40, 'x') + "\r";
  };
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) ASSERT_TRUE(wellFormed(line)) << line;
  // The total shows no line was lost or merged.
  EXPECT_EQ(count, Threads * LinesEach);
}

}  // namespace
