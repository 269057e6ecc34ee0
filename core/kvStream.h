// Streams: 64-bit positions and sizes, block reads and writes at an offset
// of a byte buffer, typed little- and big-endian transfers that fail loudly
// on short transfers, chunked text transfer, whole-stream copies, memory and
// string streams, and the process-wide hooks that open files.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "core/PageMemoryAPI.h"
#include "core/SysObj.h"
#include "core/sxExceptions.h"
#include "core/sxTypes.h"

OSTREL_COMMON_EXCEPTION(EStreamError, TCommonException);
OSTREL_COMMON_EXCEPTION(EStreamReadError, EStreamError);
OSTREL_COMMON_EXCEPTION(EStreamWriteError, EStreamError);
OSTREL_COMMON_EXCEPTION(EStreamSeekError, EStreamError);

class TStream : public TRefObject {
 public:
  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int64_t position) = 0;
  // -1 when the stream cannot tell.
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t size) = 0;
  virtual int64_t GetRemaining();
  // Makes this stream a copy of the whole source, positioned at 0; the
  // source keeps its position.
  virtual void LoadFromStream(TStream* source);
  virtual void Clear();
  // Copies up to count bytes from the source's position; the bytes copied.
  virtual int64_t CopyFrom(TStream* source, int64_t count);
  // Reads up to count bytes into buffer at offset; 0 at the end.
  virtual int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) = 0;
  // Writes count bytes from buffer at offset; the bytes written.
  virtual int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) = 0;
  virtual int32_t Write(std::span<const uint8_t> buffer, int32_t count) { return WriteData(buffer, 0, count); }
  int32_t Read(std::span<uint8_t> buffer, int32_t count) { return ReadData(buffer, 0, count); }

  // Typed readers: exactly their bytes, else EStreamReadError.
  uint8_t ReadByte();
  uint16_t ReadWord();
  uint16_t ReadWordBE();
  int16_t ReadSmallIntBE();
  uint32_t ReadDWord();
  uint32_t ReadDWordBE();
  int32_t ReadLongInt();
  int64_t ReadInt64();
  float ReadSingle();
  // Typed writers (little-endian): all their bytes, else EStreamWriteError.
  void WriteByte(uint8_t value);
  void WriteWord(uint16_t value);
  void WriteDWord(uint32_t value);
  void WriteLongInt(int32_t value);
  void WriteSingle(float value);

  // Text without length prefix or terminator, from the 1-based index (below
  // 1 counts as 1), count characters at most. Unicode goes out as UTF-16LE.
  void WriteAnsi(const AnsiString& text, int32_t index = 1, int32_t count = std::numeric_limits<int32_t>::max());
  void WriteUnicode(const UnicodeString& text, int32_t index = 1, int32_t count = std::numeric_limits<int32_t>::max());
  // Fill the existing text from the 1-based index with at most count
  // characters, never past its length (it is not resized); the characters read.
  int32_t ReadAnsi(AnsiString& text, int32_t index, int32_t count);
  int32_t ReadUnicode(UnicodeString& text, int32_t index, int32_t count);
};

// What the two in-memory streams share: a position and a size over one
// growable buffer that the descendant holds. Positions and sizes stay
// within MaxCapacity.
class TBufferStream : public TStream {
 public:
  static constexpr int32_t MaxCapacity = 536870910;

  int64_t GetPosition() override { return Position; }
  void SetPosition(int64_t position) override;
  int64_t GetSize() override { return Size; }
  int64_t CopyFrom(TStream* source, int64_t count) override;
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

  // Room for newSize bytes, grown in steps (16 up to 32, 64 up to 256, then
  // doubling); Size follows. False past MaxCapacity or when memory runs out.
  bool EnsureCapacity(int64_t newSize);
  int32_t Capacity() const { return CapacityBytes; }

 protected:
  // The buffer, Capacity() bytes.
  virtual uint8_t* Data() = 0;
  // Makes the buffer capacity bytes long, keeping what it holds up to
  // that length, and sets CapacityBytes; false when memory runs out.
  virtual bool Reallocate(int32_t capacity) = 0;

  int32_t CapacityBytes = 0;
  int32_t Size = 0;
  int32_t Position = 0;
};

// Bytes in one growable buffer.
class TMemoryStream : public TBufferStream {
 public:
  // Raises EStreamError past MaxCapacity or when memory runs out.
  void SetSize(int64_t size) override;
  void Clear() override;

  uint8_t* Memory() { return Buffer; }
  const uint8_t* Memory() const { return Buffer; }

 protected:
  void Dispose() override;
  uint8_t* Data() override { return Buffer; }
  bool Reallocate(int32_t capacity) override;

 private:
  // Buffers of picture size are fresh pages of the platform: growing one
  // moves its pages instead of copying them, and the new part reads as zero
  // without being written.
  void FreeBuffer();

  uint8_t* Buffer = nullptr;
  TPageMemoryAPI* Pages = nullptr;  // the maker of a paged buffer
  // From here on the buffer is known to read as zero (paged buffers only).
  int32_t ZeroFrom = 0;
};

// The same over an 8-bit string.
class TStringStream : public TBufferStream {
 public:
  void Create(const AnsiString& data = AnsiString());

  void SetSize(int64_t size) override;
  void Clear() override;

  // The stream's bytes.
  AnsiString DataString() const { return Buffer.substr(0, static_cast<size_t>(Size)); }

 protected:
  uint8_t* Data() override { return reinterpret_cast<uint8_t*>(Buffer.data()); }
  bool Reallocate(int32_t capacity) override;

 private:
  AnsiString Buffer;  // its length is the capacity
};

// The capacity after growing from capacity until it holds needed bytes.
int64_t GrownCapacity(int64_t capacity, int64_t needed);

// Process-wide open hooks: a readable stream at position 0 or null when the
// file cannot be found; a writable stream. The file-stream unit installs
// the real ones; until then they fail an assertion.
using TReadFileHook = TRef<TStream> (*)(const UnicodeString& fileName);
using TWriteFileHook = TRef<TStream> (*)(const UnicodeString& fileName, bool createNew);
extern TReadFileHook ReadFileHook;
extern TWriteFileHook WriteFileHook;
// The hooks before the file-stream unit starts: failed checks.
TRef<TStream> UnassignedReadFile(const UnicodeString& fileName);
TRef<TStream> UnassignedWriteFile(const UnicodeString& fileName, bool createNew);

// The whole file through ReadFileHook; false when it cannot be opened or read.
bool LoadFileBytes(const UnicodeString& fileName, TBytes& bytes);
