#include "core/sxFileUtils.h"

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace {

std::string Utf8(const UnicodeString& s) { return UnicodeToStdUtf8(s); }

THandle CreateWith(const UnicodeString& name, const char* text) {
  THandle file = FileOpen(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  std::string content(text);
  FileWrite(file, content.data(), 0, static_cast<int32_t>(content.size()));
  return file;
}

TEST(sxFileUtils, OpenMissingFileRaisesWithTheName) {
  TTempFolder folder;
  UnicodeString name = folder / u"missing.txt";
  try {
    FileOpen(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    FAIL() << "no exception";
  } catch (const EFileOpenError& e) {
    EXPECT_EQ(e.Message, name);
    EXPECT_EQ(e.ErrorCode, 0);
  }
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(sxFileUtils, ReadWriteSeek) {
  TTempFolder folder;
  THandle file = CreateWith(folder / u"data.bin", "0123456789");
  EXPECT_EQ(FileGetSize(file), 10);
  EXPECT_EQ(FileSeek(file, 2, FILE_BEGIN), 2);
  char buffer[8] = {};
  EXPECT_EQ(FileRead(file, buffer, 1, 4), 4);
  EXPECT_EQ(std::string(buffer + 1, 4), "2345");
  EXPECT_EQ(FileSeek(file, -1, FILE_END), 9);
  EXPECT_EQ(FileRead(file, buffer, 0, 8), 1);  // fewer at the end
  EXPECT_EQ(FileSeek(file, 0, FILE_CURRENT), 10);
  EXPECT_THROW(FileSeek(file, -20, FILE_CURRENT), EFileSeekError);
  FileClose(file);
}

TEST(sxFileUtils, SetSizeKeepsThePosition) {
  TTempFolder folder;
  THandle file = CreateWith(folder / u"data.bin", std::string(200, 'x').c_str());
  FileSeek(file, 100, FILE_BEGIN);
  FileSetSize(file, 10);
  EXPECT_EQ(FileGetSize(file), 10);
  EXPECT_EQ(FileSeek(file, 0, FILE_CURRENT), 100);  // now past the end
  FileSetSizeAndPosition(file, 5, 3);
  EXPECT_EQ(FileGetSize(file), 5);
  EXPECT_EQ(FileSeek(file, 0, FILE_CURRENT), 3);
  FileClose(file);
}

TEST(sxFileUtils, FailuresCarryTheSystemCode) {
  TTempFolder folder;
  THandle file = CreateWith(folder / u"data.bin", "abc");
  FileClose(file);
  // A read-only handle cannot change the size or be written.
  THandle reader = FileOpen(folder / u"data.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  try {
    FileSetSize(reader, 1);
    FAIL() << "no exception";
  } catch (const EFileAccessError& e) {
    EXPECT_EQ(e.ErrorCode, static_cast<int32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Utf8(e.Message), "Access is denied.");
  }
  EXPECT_THROW(FileWrite(reader, "x", 0, 1), EFileWriteError);
  FileClose(reader);
  // A closed handle is invalid for every operation.
  try {
    FileRead(reader, nullptr, 0, 0);
    FAIL() << "no exception";
  } catch (const EFileReadError& e) {
    EXPECT_EQ(e.ErrorCode, static_cast<int32_t>(ERROR_INVALID_HANDLE));
  }
  EXPECT_THROW(FileGetSize(INVALID_HANDLE_VALUE), EFileError);
  EXPECT_THROW(FileClose(INVALID_HANDLE_VALUE), EFileAccessError);
}

TEST(sxFileUtils, ForceDeleteFile) {
  TTempFolder folder;
  UnicodeString name = folder / u"readonly.txt";
  FileClose(CreateWith(name, "keep"));
  ASSERT_TRUE(FileAPI().SetFileAttributes(name, FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(FileAPI().DeleteFile(name));  // read-only files resist a plain delete
  ForceDeleteFile(name);
  EXPECT_FALSE(FileExists(name));
  EXPECT_NO_THROW(ForceDeleteFile(folder / u"missing.txt"));
}

TEST(sxFileUtils, ForceDeleteOfALockedFileRaisesAndKeepsAttributes) {
  TTempFolder folder;
  UnicodeString name = folder / u"locked.txt";
  THandle holder = CreateWith(name, "busy");
  ASSERT_TRUE(FileAPI().SetFileAttributes(name, FILE_ATTRIBUTE_READONLY));
  try {
    ForceDeleteFile(name);
    FAIL() << "no exception";
  } catch (const EFileAccessError& e) {
    EXPECT_EQ(e.Message, u"32 " + name);
  }
  EXPECT_TRUE(FileExists(name));
  EXPECT_TRUE(FileAPI().GetFileAttributes(name) & FILE_ATTRIBUTE_READONLY);
  FileClose(holder);
}

TEST(sxFileUtils, Existence) {
  TTempFolder folder;
  FileClose(CreateWith(folder / u"f.txt", ""));
  EXPECT_TRUE(FileExists(folder / u"f.txt"));
  EXPECT_FALSE(DirectoryExists(folder / u"f.txt"));
  EXPECT_FALSE(FileExists(folder.Path()));
  EXPECT_TRUE(DirectoryExists(folder.Path()));
  EXPECT_FALSE(FileExists(folder / u"nothing"));
  EXPECT_FALSE(DirectoryExists(folder / u"nothing"));
}

}  // namespace
