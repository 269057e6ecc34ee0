/*
 * Streams built on two primitives, ReadData and WriteData, over a span with an offset and a count.
 * TStream derives exact typed reads and writes, chunked string transfers, copying and loading from
 * them; TBufferStream keeps Size, Position and the capacity for in-memory streams and leaves
 * storage to Reallocate. TMemoryStream holds its bytes in heap memory below
 * TPageMemoryAPI::HugePageBlock and in page memory from it on, tracking which paged bytes were
 * never written; TStringStream holds them in an AnsiString. Whole-file loading goes through
 * ReadFileHook, whose default only fails an assertion.
 */
#include "core/kvStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr const char* KvStreamUnit = "kvStream";
// Size of the one heap buffer each TStream::CopyFrom call uses.
constexpr int32_t CopyBufferSize = 32768;
// AnsiChunk counts bytes per write or read.
constexpr int32_t AnsiChunk = 2048;
// UnicodeChunk counts UTF-16 units in WriteUnicode (2048 bytes per write) but bytes in
// ReadUnicode's local buffer.
constexpr int32_t UnicodeChunk = 1024;

// The part of a buffer that a transfer at offset may touch: count bytes at
// most, never past the buffer's end. Empty when offset lies outside.
template <class Byte>
std::span<Byte> Window(std::span<Byte> buffer, int32_t offset, int32_t count) {
  // A negative offset counts as 0. Example: a 10-byte buffer, offset 8, count 5 gives the 2 bytes
  // at 8..9.
  if (offset < 0) offset = 0;
  if (count <= 0 || static_cast<size_t>(offset) >= buffer.size()) return {};
  size_t n = std::min(static_cast<size_t>(count), buffer.size() - static_cast<size_t>(offset));
  return buffer.subspan(static_cast<size_t>(offset), n);
}

}  // namespace

// Default for ReadFileHook: reading a file fails an assertion while the hook is left unassigned.
TRef<TStream> UnassignedReadFile(const UnicodeString&) {
  AssertFailure(u"kvStream.ReadFile not Assigned add sxFileStream to .dpr uses", KvStreamUnit, 165);
}

TRef<TStream> UnassignedWriteFile(const UnicodeString&, bool) {
  AssertFailure(u"kvStream.WriteFile not Assigned add sxFileStream to .dpr uses", KvStreamUnit, 171);
}

// Every whole-file load and save goes through these hooks.
TReadFileHook ReadFileHook = &UnassignedReadFile;
TWriteFileHook WriteFileHook = &UnassignedWriteFile;

// ---------------------------------------------------------------- TStream

int64_t TStream::GetRemaining() { return GetSize() - GetPosition(); }

void TStream::Clear() {
  // Position first, so the stream never holds a position beyond the new size.
  SetPosition(0);
  SetSize(0);
}

// Copies all of source from its start; source keeps its position, also on failure, and this stream
// ends at position 0.
void TStream::LoadFromStream(TStream* source) {
  Clear();
  int64_t sourcePosition = source->GetPosition();
  try {
    source->SetPosition(0);
    int64_t size = source->GetSize();
    // A size of -1 marks a source that cannot tell its length: everything up to its end is copied.
    if (size == -1) {
      CopyFrom(source, std::numeric_limits<int64_t>::max());
    } else {
      // Sizing first lets the copy fill the stream in one go; a short copy raises EStreamError.
      SetSize(size);
      if (CopyFrom(source, size) != size) throw EStreamError();
    }
  } catch (...) {
    source->SetPosition(sourcePosition);
    SetPosition(0);
    throw;
  }
  source->SetPosition(sourcePosition);
  SetPosition(0);
}

int64_t TStream::CopyFrom(TStream* source, int64_t count) {
  std::vector<uint8_t> buffer(CopyBufferSize);
  int64_t total = 0;
  // Example: count 70000 reads 32768, 32768 and 4464 bytes, ending early when a read gives 0 or
  // less.
  while (count >= 1) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(count, CopyBufferSize));
    int32_t read = source->ReadData(buffer, 0, want);
    if (read <= 0) break;
    int32_t written = WriteData(buffer, 0, read);
    // A negative write adds nothing; the bytes written so far are counted before a short write
    // raises EStreamWriteError.
    total += std::max(written, 0);
    count -= read;
    if (written < read) throw EStreamWriteError();
  }
  return total;
}

namespace {
template <size_t N>
void ReadExact(TStream& stream, uint8_t (&bytes)[N]) {
  // Each Read* returns a whole value or throws; a partial read never yields a value.
  if (stream.ReadData(bytes, 0, N) != static_cast<int32_t>(N)) throw EStreamReadError();
}

template <size_t N>
void WriteExact(TStream& stream, const uint8_t (&bytes)[N]) {
  if (stream.WriteData(bytes, 0, N) != static_cast<int32_t>(N)) throw EStreamWriteError();
}
}  // namespace

uint8_t TStream::ReadByte() {
  uint8_t b[1];
  ReadExact(*this, b);
  return b[0];
}

uint16_t TStream::ReadWord() {
  uint8_t b[2];
  ReadExact(*this, b);
  // Little-endian: bytes 0x34, 0x12 give 0x1234.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint16_t TStream::ReadWordBE() {
  uint8_t b[2];
  ReadExact(*this, b);
  // Big-endian: bytes 0x12, 0x34 give 0x1234.
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

// Reinterprets as two's complement: 0xFFFE reads as -2.
int16_t TStream::ReadSmallIntBE() { return static_cast<int16_t>(ReadWordBE()); }

uint32_t TStream::ReadDWord() {
  uint8_t b[4];
  ReadExact(*this, b);
  return GetDWordAt(b, 0);
}

uint32_t TStream::ReadDWordBE() {
  uint8_t b[4];
  ReadExact(*this, b);
  return GetDWordBEAt(b, 0);
}

int32_t TStream::ReadLongInt() { return static_cast<int32_t>(ReadDWord()); }

int64_t TStream::ReadInt64() {
  uint8_t b[8];
  ReadExact(*this, b);
  return GetInt64At(b, 0);
}

float TStream::ReadSingle() {
  uint8_t b[4];
  ReadExact(*this, b);
  return GetSingleAt(b, 0);
}

void TStream::WriteByte(uint8_t value) {
  const uint8_t b[1] = {value};
  WriteExact(*this, b);
}

void TStream::WriteWord(uint16_t value) {
  // Low byte first, matching ReadWord.
  const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  WriteExact(*this, b);
}

void TStream::WriteDWord(uint32_t value) {
  uint8_t b[4];
  SetDWordAt(value, b, 0);
  WriteExact(*this, b);
}

void TStream::WriteLongInt(int32_t value) { WriteDWord(static_cast<uint32_t>(value)); }

void TStream::WriteSingle(float value) {
  uint8_t b[4];
  SetSingleAt(value, b, 0);
  WriteExact(*this, b);
}

void TStream::WriteAnsi(const AnsiString& text, int32_t index, int32_t count) {
  // index is 1-based; count is cut to the characters from index on. Example: "abcdef", index 3,
  // count 10 writes "cdef"; an index past the end writes nothing.
  if (index < 1) index = 1;
  int64_t available = static_cast<int64_t>(text.size()) - (index - 1);
  int64_t left = std::min<int64_t>(count, available);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data()) + (index - 1);
  while (left > 0) {
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(left, AnsiChunk));
    // Each chunk must be written whole; a short write raises EStreamWriteError with the earlier
    // chunks already written.
    if (WriteData(std::span<const uint8_t>(data, static_cast<size_t>(chunk)), 0, chunk) != chunk)
      throw EStreamWriteError();
    data += chunk;
    left -= chunk;
  }
}

void TStream::WriteUnicode(const UnicodeString& text, int32_t index, int32_t count) {
  if (index < 1) index = 1;
  // index and count are in UTF-16 units, not bytes.
  int64_t available = static_cast<int64_t>(text.size()) - (index - 1);
  int64_t left = std::min<int64_t>(count, available);
  // UTF-16 in memory is already little-endian on this machine.
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data() + (index - 1));
  while (left > 0) {
    // Up to 1024 units, 2048 bytes, per write; left shrinks by units.
    int32_t bytes = static_cast<int32_t>(std::min<int64_t>(left, UnicodeChunk)) * 2;
    if (WriteData(std::span<const uint8_t>(data, static_cast<size_t>(bytes)), 0, bytes) != bytes)
      throw EStreamWriteError();
    data += bytes;
    left -= bytes / 2;
  }
}

int32_t TStream::ReadAnsi(AnsiString& text, int32_t index, int32_t count) {
  if (index < 1) index = 1;
  // Reads into the existing text from 1-based index; the string is not resized, so count is cut to
  // the room there and the bytes read are returned.
  int64_t left = std::min<int64_t>(count, static_cast<int64_t>(text.size()) - (index - 1));
  int32_t total = 0;
  while (left > 0) {
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(left, AnsiChunk));
    std::span<uint8_t> target(reinterpret_cast<uint8_t*>(text.data()) + (index - 1) + total,
                              static_cast<size_t>(chunk));
    int32_t read = ReadData(target, 0, chunk);
    if (read <= 0) break;
    total += read;
    left -= read;
    // A short read means the source ran out, so no further chunk is tried.
    if (read < chunk) break;
  }
  return total;
}

int32_t TStream::ReadUnicode(UnicodeString& text, int32_t index, int32_t count) {
  if (index < 1) index = 1;
  // Stores little-endian byte pairs into the existing text from index on and returns the
  // characters stored; each read fills at most 1024 bytes, 512 characters.
  int64_t left = std::min<int64_t>(count, static_cast<int64_t>(text.size()) - (index - 1));
  int32_t total = 0;
  uint8_t chunk[UnicodeChunk];
  while (left > 0) {
    // Bytes wanted are twice the characters left, capped at the local buffer.
    int32_t want = static_cast<int32_t>(std::min<int64_t>(left * 2, UnicodeChunk));
    int32_t read = ReadData(chunk, 0, want);
    if (read <= 0) break;
    int32_t chars = read / 2;  // an odd last byte is dropped
    for (int32_t i = 0; i < chars; ++i)
      text[static_cast<size_t>(index - 1 + total + i)] = static_cast<char16_t>(chunk[2 * i] | (chunk[2 * i + 1] << 8));
    total += chars;
    left -= chars;
    // A short read ends the transfer even when characters are still wanted.
    if (read < want) break;
  }
  return total;
}

// Grows by 16 up to 32, by 64 up to 256, then doubles. Example: capacity 0, needed 100 goes 16,
// 32, 48, 112.
int64_t GrownCapacity(int64_t capacity, int64_t needed) {
  while (capacity < needed) {
    if (capacity <= 32)
      capacity += 16;
    else if (capacity <= 256)
      capacity += 64;
    else
      capacity *= 2;
  }
  return capacity;
}

// ---------------------------------------------------------- TBufferStream

bool TBufferStream::EnsureCapacity(int64_t newSize) {
  // Requests beyond MaxCapacity fail without allocating; growth is also capped there, and Size
  // only grows, never shrinks.
  if (newSize > MaxCapacity) return false;
  if (CapacityBytes < newSize) {
    int64_t capacity = std::min<int64_t>(GrownCapacity(CapacityBytes, newSize), MaxCapacity);
    if (!Reallocate(static_cast<int32_t>(capacity))) return false;
  }
  if (Size < newSize) Size = static_cast<int32_t>(newSize);
  return true;
}

void TBufferStream::SetPosition(int64_t position) {
  // Clamped to 0..Size, so seeking past the end does not lengthen the stream; only writes and
  // SetSize do.
  Position = position <= 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(position, Size));
}

int32_t TBufferStream::ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  // count is first cut to the bytes left before Size, then Window cuts it to the buffer.
  std::span<uint8_t> target = Window(buffer, offset, std::min(count, Size - Position));
  if (target.empty()) return 0;
  std::memmove(target.data(), Data() + Position, target.size());
  Position += static_cast<int32_t>(target.size());
  return static_cast<int32_t>(target.size());
}

int32_t TBufferStream::WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  std::span<const uint8_t> source = Window(buffer, offset, count);
  if (source.empty()) return 0;
  int64_t end = static_cast<int64_t>(Position) + static_cast<int64_t>(source.size());
  // Writing past Size grows the storage first; refused growth writes nothing and returns 0.
  if (end > Size && !EnsureCapacity(end)) return 0;
  std::memmove(Data() + Position, source.data(), source.size());
  Position = static_cast<int32_t>(end);
  if (Size < Position) Size = Position;
  return static_cast<int32_t>(source.size());
}

int64_t TBufferStream::CopyFrom(TStream* source, int64_t count) {
  // A source without a known length goes through the buffered copy.
  if (source->GetSize() == -1) return TStream::CopyFrom(source, count);
  // Reads straight into the stream's own storage, cut to what the source has left.
  count = std::min(count, source->GetRemaining());
  if (count <= 0) return 0;
  // A refused growth copies nothing: the caller sees a short copy.
  int32_t oldSize = Size;
  if (!EnsureCapacity(static_cast<int64_t>(Position) + count)) return 0;
  int32_t want = static_cast<int32_t>(count);
  int32_t read = source->ReadData(std::span<uint8_t>(Data() + Position, static_cast<size_t>(want)), 0, want);
  if (read < 0) read = 0;
  // Only bytes that arrived become part of the stream.
  Position += read;
  Size = std::max(oldSize, Position);
  // Bytes that did arrive stay in the stream before EStreamReadError is raised.
  if (read < want) throw EStreamReadError();
  return read;
}

// ---------------------------------------------------------- TMemoryStream

void TMemoryStream::FreeBuffer() {
  // Pages records which allocator made Buffer, so the block goes back to that one.
  if (Pages)
    Pages->Free(Buffer, static_cast<size_t>(CapacityBytes));
  else
    std::free(Buffer);
  Buffer = nullptr;
  Pages = nullptr;
  CapacityBytes = 0;
  ZeroFrom = 0;
}

// Three cases by the HugePageBlock threshold: heap to heap through realloc, paged to paged through
// Resize, and a move across the threshold into a fresh block. ZeroFrom is the offset from which a
// paged block was never written and still reads as zero.
bool TMemoryStream::Reallocate(int32_t capacity) {
  // A capacity of 0 frees the block entirely.
  if (capacity == 0) {
    FreeBuffer();
    return true;
  }
  const size_t bytes = static_cast<size_t>(capacity);
  // A heap block staying below the threshold: realloc keeps the contents.
  if (bytes < TPageMemoryAPI::HugePageBlock && !Pages) {
    void* grown = std::realloc(Buffer, bytes);
    if (!grown) return false;
    Buffer = static_cast<uint8_t*>(grown);
    CapacityBytes = capacity;
    return true;
  }
  // Bytes below Size have been written, so the untouched part starts no lower than Size.
  ZeroFrom = std::max(ZeroFrom, Size);
  if (Pages && bytes >= TPageMemoryAPI::HugePageBlock) {
    void* moved = Pages->Resize(Buffer, static_cast<size_t>(CapacityBytes), bytes);
    if (!moved) return false;
    Buffer = static_cast<uint8_t*>(moved);
    // A shrink pulls ZeroFrom down to the new capacity.
    ZeroFrom = std::min(ZeroFrom, capacity);
    CapacityBytes = capacity;
    return true;
  }
  // Across the threshold: a new buffer of the other kind takes the bytes
  // the stream holds.
  TPageMemoryAPI* pages = bytes >= TPageMemoryAPI::HugePageBlock ? &PageMemoryAPI() : nullptr;
  void* fresh = pages ? pages->Allocate(bytes) : std::malloc(bytes);
  if (!fresh) return false;
  // Only the bytes in use are copied, cut to the new capacity.
  int32_t kept = std::min(Size, capacity);
  if (kept > 0) std::memcpy(fresh, Buffer, static_cast<size_t>(kept));
  FreeBuffer();
  Buffer = static_cast<uint8_t*>(fresh);
  Pages = pages;
  CapacityBytes = capacity;
  // A fresh paged block is untouched beyond the copied bytes; for a heap block ZeroFrom matters
  // only once it becomes paged.
  ZeroFrom = pages ? kept : capacity;
  return true;
}

void TMemoryStream::SetSize(int64_t size) {
  // Zero or a negative size frees the storage.
  if (size <= 0) {
    Clear();
    return;
  }
  // Sizes beyond MaxCapacity raise EStreamError before anything changes.
  if (size > MaxCapacity) throw EStreamError();
  // Bytes the stream did not hold before read as zeros. An empty stream
  // takes fresh zeroed memory, which the system hands out untouched.
  if (Size == 0 && CapacityBytes < size) {
    Clear();
    const size_t bytes = static_cast<size_t>(size);
    TPageMemoryAPI* pages = bytes >= TPageMemoryAPI::HugePageBlock ? &PageMemoryAPI() : nullptr;
    void* zeroed = pages ? pages->Allocate(bytes) : std::calloc(bytes, 1);
    if (!zeroed) throw EStreamError();
    Buffer = static_cast<uint8_t*>(zeroed);
    Pages = pages;
    // ZeroFrom stays 0 from Clear: the whole new block is untouched.
    CapacityBytes = static_cast<int32_t>(size);
  } else {
    if (CapacityBytes < size && !Reallocate(static_cast<int32_t>(size))) throw EStreamError();
    // A paged buffer reads as zero past what was ever written: only that
    // part is cleared.
    int32_t clearEnd =
        Pages ? std::min(static_cast<int32_t>(size), std::max(ZeroFrom, Size)) : static_cast<int32_t>(size);
    if (clearEnd > Size) std::memset(Buffer + Size, 0, static_cast<size_t>(clearEnd - Size));
  }
  // Bytes up to the old Size count as written.
  if (Pages) ZeroFrom = std::max(ZeroFrom, Size);
  Size = static_cast<int32_t>(size);
  // A shrink pulls Position in to the new end.
  if (Position > Size) Position = Size;
}

void TMemoryStream::Clear() {
  FreeBuffer();
  Size = 0;
  Position = 0;
}

void TMemoryStream::Dispose() {
  Clear();
  TStream::Dispose();
}

// ---------------------------------------------------------- TStringStream

void TStringStream::Create(const AnsiString& data) {
  TStream::Create();
  // The data must fit MaxCapacity; capacity equals its length, so the first write that grows it
  // reallocates.
  if (data.size() > static_cast<size_t>(MaxCapacity)) throw EStreamError();
  Buffer = data;
  CapacityBytes = Size = static_cast<int32_t>(data.size());
  Position = 0;
}

bool TStringStream::Reallocate(int32_t capacity) {
  try {
    // resize keeps the existing bytes; an allocation failure answers false instead of throwing,
    // and callers turn that into a refused write or EStreamError.
    Buffer.resize(static_cast<size_t>(capacity));
  } catch (const std::bad_alloc&) {
    return false;
  }
  CapacityBytes = capacity;
  return true;
}

void TStringStream::SetSize(int64_t size) {
  if (size <= 0) {
    Clear();
    return;
  }
  if (size > MaxCapacity) throw EStreamError();
  if (Capacity() < size && !Reallocate(static_cast<int32_t>(size))) throw EStreamError();
  // Bytes between the old and the new Size are zeroed, including bytes left behind by an earlier
  // shrink that resize did not touch.
  if (size > Size) std::fill(Buffer.begin() + Size, Buffer.begin() + size, '\0');
  Size = static_cast<int32_t>(size);
  if (Position > Size) Position = Size;
}

void TStringStream::Clear() {
  // Swapping with an empty string gives the storage back; clear() alone need not.
  AnsiString().swap(Buffer);
  CapacityBytes = 0;
  Size = 0;
  Position = 0;
}

// ------------------------------------------------------------ whole files

bool LoadFileBytes(const UnicodeString& fileName, TBytes& bytes) {
  // ReadFileHook decides how the file is opened; a null stream gives false.
  TRef<TStream> stream = ReadFileHook(fileName);
  if (!stream) return false;
  int64_t size = stream->GetSize();
  // An unknown length (-1) or a size beyond int32 gives false before anything is allocated.
  if (size < 0 || size > std::numeric_limits<int32_t>::max()) return false;
  bytes.resize(static_cast<size_t>(size));
  // True only when Read delivered the whole size.
  return stream->Read(bytes, static_cast<int32_t>(size)) == size;
}
