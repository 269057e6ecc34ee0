// Reading deflate data through zlib: an inflating read-only stream that can
// rewind to 0 and skip forward, and an inflator that decodes a whole raw
// deflate stream from one stream into another.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/kvStream.h"
#include "core/sxExceptions.h"

class EZLibError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EZLibError"; }
};

class EZDecompressionError : public EZLibError {
 public:
  using EZLibError::EZLibError;
  const char* ClassName() const noexcept override { return "EZDecompressionError"; }
};

// A negative zlib result raises EZDecompressionError with zlib's text for
// it ("data error", "buffer error", ...); other results are returned.
int ZCheck(int code);
// zlib's text for a result code.
UnicodeString ZlibMessage(int code);
// The version of the zlib the program uses.
const AnsiString& GetZlibVersion();

struct TZStreamState;

// Inflates data with a zlib header from the source's current position. The
// source is not owned; another reader may move it between reads.
class TZDecompressionStream : public TStream {
 public:
  using TProgress = std::function<void(TStream* sender, int64_t compressedRead, int64_t produced)>;

  void Create(TStream* source);

  int64_t GetPosition() override { return Position; }
  // Only 0 (a restart) and forward (decoding and dropping) are possible;
  // anything else raises EZDecompressionError "Invalid ZStream operation!".
  void SetPosition(int64_t position) override;
  // Unknown: -1.
  int64_t GetSize() override { return -1; }
  void SetSize(int64_t size) override;
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;
  // True once the compressed data has ended properly (not merely run out).
  bool AtStreamEnd() const;

  TProgress OnProgress;

 protected:
  void Dispose() override;
  virtual void InitInflate();
  virtual void DoProgress();
  // Inflates up to size bytes into out; fewer only at the end of the data.
  int32_t Inflate(uint8_t* out, int32_t size);

  TStream* Source = nullptr;
  int64_t SourcePos = 0;  // where the next compressed block is read
  int64_t StartPos = 0;   // the start of the compressed data
  int64_t Position = 0;   // bytes delivered
  struct TFreeState {
    void operator()(TZStreamState* state) const;
  };
  std::unique_ptr<TZStreamState, TFreeState> State;
};

// Raw deflate (no header, no checksum) of a size the caller may know.
class TInflateStream : public TZDecompressionStream {
 public:
  // size -1 when not known in advance.
  void Create(TStream* source, int64_t size);
  int64_t GetSize() override { return Size; }

 protected:
  void InitInflate() override;

 private:
  int64_t Size = -1;
};

// Inflates a whole raw-deflate stream into a target.
class TInflator : public TRefObject {
 public:
  using TProgress = std::function<void(TInflator* sender)>;

  // Truncated input or a failed write raises "buffer error", corrupt data
  // "data error" (EZDecompressionError).
  void InflateStream(TStream* source, TStream* target);

  TProgress OnProgress;
};
