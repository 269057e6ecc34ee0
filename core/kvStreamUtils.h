// Stream adapters over another stream: a window on it, a read cache that
// loads it chunk by chunk, and a repeating-key XOR cipher aligned to its
// position. Each may own its source (released with the adapter).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/kvStream.h"

// The bytes [Offset, Offset + Size) of a source as a stream of their own.
// The window keeps no position of its own: it moves the source.
class TPartialStream : public TStream {
 public:
  using TProgress = std::function<void(TPartialStream* sender)>;

  // EStreamError "Insufficient Source Size" when the source is shorter than
  // offset + size. Positions the source at the window's start.
  void Create(TStream* source, int64_t offset, int64_t size, bool ownsSource);

  int64_t GetPosition() override;
  // EStreamError "Incorrect Position" outside [0, Size].
  void SetPosition(int64_t position) override;
  int64_t GetSize() override { return Size; }
  // EStreamError "Stream Cannot be resized".
  void SetSize(int64_t size) override;
  int64_t CopyFrom(TStream* other, int64_t count) override;
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

  // Transfers run in pieces of chunkSize bytes (256 to 1048576) with the
  // callback after each; without a callback, pieces of 32768.
  void SetProgressCallback(TProgress callback, int32_t chunkSize);
  int32_t GetChunkSize() const { return ChunkSize; }
  const TProgress& GetProgressCallback() const { return OnProgress; }
  // The stream the window shows.
  TStream* GetSource() const { return Source; }

 protected:
  void Dispose() override;

 private:
  TStream* Source = nullptr;
  TRef<TStream> OwnedSource;
  int64_t Offset = 0;
  int64_t Size = 0;
  TProgress OnProgress;
  int32_t ChunkSize = 32768;
  std::vector<uint8_t> CopyBuffer;
};

// A read cache: the memory holds the source's bytes at their offsets,
// loaded a chunk at a time on first read, so that each source byte is read
// once. Writes go to the memory only.
class TCachedReadStream : public TMemoryStream {
 public:
  // chunkSize below 64 counts as 64.
  void Create(TStream* source, bool ownsSource, int32_t chunkSize);

  int64_t GetSize() override { return SourceSize = Source->GetSize(); }
  void SetSize(int64_t size) override;
  void SetPosition(int64_t position) override;
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;

 protected:
  void Dispose() override;

 private:
  // Memory for the source's first n bytes, doubling from one chunk.
  void EnsureCovered(int64_t n);

  TStream* Source = nullptr;
  TRef<TStream> OwnedSource;
  int32_t ChunkSize = 64;
  int64_t Covered = 0;             // bytes of source the memory covers
  int64_t SourceSize = -1;         // last size the source told; asked again past it
  int64_t Loaded = 0;              // every byte before it is in the memory
  std::vector<int32_t> ChunkFill;  // bytes loaded of each chunk
};

// XORs every byte passing through with Key[(source position) mod length],
// so it works at any position and over a window from the window's start.
class TCryptStream : public TStream {
 public:
  void Create(TStream* source, bool ownsSource, const AnsiString& key);

  int64_t GetPosition() override { return Source->GetPosition(); }
  void SetPosition(int64_t position) override { Source->SetPosition(position); }
  int64_t GetSize() override { return Source->GetSize(); }
  void SetSize(int64_t size) override { Source->SetSize(size); }
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;
  TStream* GetSource() const { return Source; }

 protected:
  void Dispose() override;

 private:
  void Apply(uint8_t* bytes, int32_t count, int64_t position) const;

  TStream* Source = nullptr;
  TRef<TStream> OwnedSource;
  AnsiString Key;
};
