// File and resource streams, the helpers that open files without raising,
// and the real open hooks: a name beginning with "RES:" opens a resource
// built into the program.
#pragma once

#include <cstdint>
#include <span>

#include "core/kvStream.h"
#include "core/sxFileUtils.h"

// A stream over an open file handle (Handle is INVALID_HANDLE_VALUE when
// closed). Failures of the file calls become stream errors carrying the
// system's text.
class TFileStream : public TStream {
 public:
  // A closed stream.
  void Create();
  // Opens at once; EFileOpenError with the file name (UserPath) when that fails.
  void Create(const UnicodeString& fileName, uint32_t access, uint8_t shareMode, uint8_t disposition);
  void Open(const UnicodeString& fileName, uint32_t access, uint8_t shareMode, uint8_t disposition);
  void Close();

  int64_t GetPosition() override;
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  // The position is kept, also past the new end.
  void SetSize(int64_t size) override;
  void Clear() override;
  int64_t CopyFrom(TStream* source, int64_t count) override;
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

  THandle Handle = INVALID_HANDLE_VALUE;
  uint32_t Access = 0;
  uint8_t ShareMode = 0;
  UnicodeString FileName;

 protected:
  void Dispose() override;
};

// A memory stream holding a copy of a resource's bytes.
class TResourceStream : public TMemoryStream {};

// Null when the file does not exist or cannot be opened (locked, denied).
TRef<TFileStream> OpenFileRead(const UnicodeString& fileName);
// Read and write access; createNew replaces an existing file, otherwise its
// content is kept and the position is 0. Null when it cannot be opened.
TRef<TFileStream> OpenFileWrite(const UnicodeString& fileName, bool createNew);
// Writes the whole source into a new file; the source keeps its position.
bool SaveStreamToFile(TStream* source, const UnicodeString& fileName);

// Resources built into the program: named byte blocks by type. A unit that
// carries resources registers its table in its start step (names compare
// without regard to case; a later table hides an earlier one's names).
constexpr int32_t RT_RCDATA = 10;
struct TResourceEntry {
  UnicodeStringView Name;
  int32_t Type;
  std::span<const uint8_t> Data;
};
void RegisterResources(std::span<const TResourceEntry> table);
void UnregisterResources(std::span<const TResourceEntry> table);
// A copy of a resource at position 0; null when there is none or it is empty.
TRef<TResourceStream> LoadResourceStream(UnicodeStringView name, int32_t resourceType);

// The hooks this unit installs.
TRef<TStream> ReadFileOrResource(const UnicodeString& fileName);
TRef<TStream> WriteFileStream(const UnicodeString& fileName, bool createNew);

// Unit start and end: install and remove the open hooks.
void InitFileStream();
void DoneFileStream();
