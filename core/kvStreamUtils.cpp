/*
 * Implements three adapters that pass reads and writes on to a source stream, which each either
 * borrows or shares ownership of and releases in Dispose. TPartialStream maps its positions to
 * Offset plus position on the source and splits transfers into ChunkSize pieces, calling the
 * progress callback after each. TCachedReadStream keeps a memory image of the source at the same
 * offsets. It grows that image by doubling, fills it a whole chunk at a time, and tracks the fill
 * of each chunk and a Loaded prefix. TCryptStream XORs data with the key, indexed by the source
 * position taken just before each transfer.
 */
#include "core/kvStreamUtils.h"

#include <algorithm>

#include "core/kvRanges.h"

namespace {
constexpr const char* KvStreamUtilsUnit = "kvStreamUtils";
constexpr int32_t DefaultChunk = 32768;
}  // namespace

// --------------------------------------------------------- TPartialStream

void TPartialStream::Create(TStream* source, int64_t offset, int64_t size, bool ownsSource) {
  TStream::Create();
  if (source->GetSize() < offset + size) throw EStreamError(u"Insufficient Source Size");
  Source = source;
  if (ownsSource) OwnedSource = TRef<TStream>::Share(source);
  Offset = offset;
  Size = size;
  // Installs the no-op callback and sizes CopyBuffer, which CopyFrom needs before any transfer.
  SetProgressCallback(nullptr, 0);
  // Moves the source to Offset, because the window has no position apart from the source's.
  SetPosition(0);
}

void TPartialStream::Dispose() {
  OwnedSource.reset();
  Source = nullptr;
  TStream::Dispose();
}

void TPartialStream::SetProgressCallback(TProgress callback, int32_t chunkSize) {
  if (callback) {
    OnProgress = std::move(callback);
    // Example: a chunkSize of 100 becomes 256.
    ChunkSize = std::clamp(chunkSize, 256, 1048576);
  } else {
    // A no-op keeps OnProgress callable, so the transfer loops need no null check.
    OnProgress = [](TPartialStream*) {};
    ChunkSize = DefaultChunk;
  }
  CopyBuffer.resize(static_cast<size_t>(ChunkSize));
}

// Negative when the source sits before the window and above Size when it is past it; ReadData and
// WriteData then transfer nothing.
int64_t TPartialStream::GetPosition() { return Source->GetPosition() - Offset; }

void TPartialStream::SetPosition(int64_t position) {
  if (position < 0 || position > Size) throw EStreamError(u"Incorrect Position");
  Source->SetPosition(Offset + position);
}

void TPartialStream::SetSize(int64_t) { throw EStreamError(u"Stream Cannot be resized"); }

int32_t TPartialStream::ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  int32_t left = RoomAfter(buffer.size(), offset, count);
  int64_t position = GetPosition();
  if (position < 0) return 0;  // the source was moved before the window
  int32_t total = 0;
  while (left > 0 && position < Size) {
    // Example: Size 100, position 90, 50 bytes wanted, ChunkSize 32768 gives a piece of 10, so the
    // read stops at the window's end even though the source goes on.
    int32_t piece = static_cast<int32_t>(std::min<int64_t>({Size - position, left, ChunkSize}));
    int32_t read = Source->ReadData(buffer, offset + total, piece);
    // Runs after every source call, even one that returned nothing.
    OnProgress(this);
    if (read <= 0) break;
    total += read;
    left -= read;
    position += read;
  }
  return total;
}

int32_t TPartialStream::WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  int32_t left = RoomAfter(buffer.size(), offset, count);
  int64_t position = GetPosition();
  if (position < 0) return 0;
  int32_t total = 0;
  // Uses the same piece rule as ReadData, so writes never reach source bytes past the window.
  while (left > 0 && position < Size) {
    int32_t piece = static_cast<int32_t>(std::min<int64_t>({Size - position, left, ChunkSize}));
    int32_t written = Source->WriteData(buffer, offset + total, piece);
    OnProgress(this);
    if (written <= 0) break;
    total += written;
    left -= written;
    position += written;
  }
  return total;
}

int64_t TPartialStream::CopyFrom(TStream* other, int64_t count) {
  int64_t total = 0;
  while (count > 0) {
    int32_t read = other->ReadData(CopyBuffer, 0, static_cast<int32_t>(std::min<int64_t>(count, ChunkSize)));
    if (read <= 0) break;
    OnProgress(this);
    // Within the window only: the bytes past its end belong to others.
    int32_t written = WriteData(CopyBuffer, 0, read);
    // When the window fills before count is done, the bytes already taken from other do not fit,
    // and the copy raises instead of returning a short count.
    if (written < read) throw EStreamWriteError();
    // Progress is reported twice per piece, once after the read and once after the write.
    OnProgress(this);
    total += written;
    count -= read;
  }
  return total;
}

// ------------------------------------------------------ TCachedReadStream

void TCachedReadStream::Create(TStream* source, bool ownsSource, int32_t chunkSize) {
  TMemoryStream::Create();
  Assert(source != nullptr, u"", KvStreamUtilsUnit, 154);
  Assert(chunkSize >= 1, u"", KvStreamUtilsUnit, 155);
  Source = source;
  if (ownsSource) OwnedSource = TRef<TStream>::Share(source);
  ChunkSize = std::max(chunkSize, 64);
}

void TCachedReadStream::Dispose() {
  OwnedSource.reset();
  Source = nullptr;
  TMemoryStream::Dispose();
}

void TCachedReadStream::EnsureCovered(int64_t n) {
  if (Covered >= n) return;
  // Covered is always ChunkSize times a power of two, so every chunk lies whole inside the memory.
  // Example: ChunkSize 64, Covered 0 and n 200 step through 64, 128 and 256.
  int64_t covered = Covered == 0 ? ChunkSize : Covered;
  while (covered < n) covered *= 2;
  TMemoryStream::SetSize(covered);  // raises past the memory limit
  Covered = covered;
  // New chunks start with nothing loaded; 256 bytes of 64-byte chunks give four entries.
  ChunkFill.resize(static_cast<size_t>((covered + ChunkSize - 1) / ChunkSize), 0);
}

void TCachedReadStream::SetSize(int64_t size) {
  Source->SetSize(size);
  // -1 makes the next read that misses the cache ask the source for its size again; the memory
  // keeps its bytes.
  SourceSize = -1;
}

void TCachedReadStream::SetPosition(int64_t position) {
  int64_t size = GetSize();
  // Clamps positions past the source's end to that end; GetSize refreshes SourceSize on the way.
  if (position > size) position = size;
  EnsureCovered(position);
  TMemoryStream::SetPosition(position);
}

int32_t TCachedReadStream::ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  int64_t position = TMemoryStream::GetPosition();
  int64_t end = position + RoomAfter(buffer.size(), offset, count);
  // Fast path of small sequential reads: everything before Loaded is in.
  if (end <= Loaded) return TMemoryStream::ReadData(buffer, offset, static_cast<int32_t>(end - position));
  // Small reads must not ask a file for its size every time: ask again
  // only when a read goes past the size known.
  if (end > SourceSize) GetSize();
  if (end > SourceSize) end = SourceSize;
  if (end <= position) return 0;
  EnsureCovered(end);
  // Example: ChunkSize 64, position 100 and end 110 visit only chunk 1 (start 64) with wanted 46.
  // If that chunk has nothing loaded, 64 bytes are read from source position 64 into the memory
  // from 64 on.
  for (int64_t chunk = position / ChunkSize; chunk * ChunkSize < end; ++chunk) {
    int64_t start = chunk * ChunkSize;
    int32_t wanted = static_cast<int32_t>(std::min<int64_t>(end - start, ChunkSize));
    int32_t& fill = ChunkFill[static_cast<size_t>(chunk)];
    if (fill < wanted) {
      // Load the rest of the chunk once; the source may end inside it.
      Source->SetPosition(start + fill);
      int32_t rest = ChunkSize - fill;
      int32_t read = Source->ReadData(std::span<uint8_t>(Memory() + start + fill, static_cast<size_t>(rest)), 0, rest);
      fill += std::max(read, 0);
      // Expects the single source read to cover every byte wanted, up to end.
      Assert(fill >= wanted, u"", KvStreamUtilsUnit, 213);
    }
  }
  // Move Loaded past the whole chunks now in (a partial one only at the end).
  for (size_t chunk = static_cast<size_t>(Loaded / ChunkSize); chunk < ChunkFill.size(); ++chunk) {
    // Example: fills of 64, 64, 20 and 0 give Loaded 148. A chunk loaded behind an empty one
    // leaves Loaded where it is, so later reads of it take the slow path.
    Loaded = static_cast<int64_t>(chunk) * ChunkSize + ChunkFill[chunk];
    if (ChunkFill[chunk] < ChunkSize) break;
  }
  // The memory now holds [position, end), and reading it advances the memory position.
  return TMemoryStream::ReadData(buffer, offset, static_cast<int32_t>(end - position));
}

// ----------------------------------------------------------- TCryptStream

void TCryptStream::Create(TStream* source, bool ownsSource, const AnsiString& key) {
  TStream::Create();
  Assert(source != nullptr, u"", KvStreamUtilsUnit, 577);
  // A key is required because Apply takes the position modulo its length.
  Assert(!key.empty(), u"", KvStreamUtilsUnit, 578);
  Source = source;
  if (ownsSource) OwnedSource = TRef<TStream>::Share(source);
  Key = key;
}

void TCryptStream::Dispose() {
  OwnedSource.reset();
  Source = nullptr;
  TStream::Dispose();
}

void TCryptStream::Apply(uint8_t* bytes, int32_t count, int64_t position) const {
  size_t length = Key.size();
  // Made non-negative for negative positions: with length 5, position -3 gives 2, as does position
  // 12.
  size_t k = static_cast<size_t>(((position % static_cast<int64_t>(length)) + static_cast<int64_t>(length)) %
                                 static_cast<int64_t>(length));
  for (int32_t i = 0; i < count; ++i) {
    // XOR undoes itself, so the same pass encrypts on write and decrypts on read.
    bytes[i] ^= static_cast<uint8_t>(Key[k]);
    if (++k == length) k = 0;
  }
}

int32_t TCryptStream::ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  Assert(offset >= 0 && static_cast<size_t>(offset) <= buffer.size(), u"", KvStreamUtilsUnit, 617);
  // Taken before the read moves the source, so the first byte gets the key byte of its own
  // position.
  int64_t position = Source->GetPosition();
  int32_t read = Source->ReadData(buffer, offset, RoomAfter(buffer.size(), offset, count));
  if (read > 0) Apply(buffer.data() + offset, read, position);
  return read;
}

int32_t TCryptStream::WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  Assert(offset >= 0 && static_cast<size_t>(offset) <= buffer.size(), u"", KvStreamUtilsUnit, 634);
  int32_t room = RoomAfter(buffer.size(), offset, count);
  // An empty write still goes to the source, which decides what it returns.
  if (room == 0) return Source->WriteData(buffer, offset, 0);
  // Copied because the caller's buffer is const and must stay plain.
  std::vector<uint8_t> bytes(buffer.begin() + offset, buffer.begin() + offset + room);
  Apply(bytes.data(), room, Source->GetPosition());
  return Source->WriteData(bytes, 0, room);
}
