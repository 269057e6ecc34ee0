// Output side of the object-text format: buffered UTF-8 text sinks (to a
// stream, to memory, and one that escapes as it writes) and the escape rules
// that keep a whole text, or any value that may hold line breaks, on one
// line.
#pragma once

#include <cstdint>
#include <span>

#include "core/SysObj.h"
#include "core/kvByteString.h"
#include "core/kvStream.h"
#include "core/sxTypes.h"

class TTextSaver;

// Anything that can write itself as text.
class TTextWriter : public TRefObject {
 public:
  virtual void WriteTo(TTextSaver* saver, int32_t level) = 0;
};

// A buffered UTF-8 sink. Descendants decide what happens when the buffer is
// full (MakeRoom) and at the end (Finish). Releasing a saver finishes it.
class TTextSaver : public TRefObject {
 public:
  // Completes the output.
  virtual void Finish() {}
  void WriteItem(TTextWriter* item, int32_t level) { item->WriteTo(this, level); }
  // The UTF-8 byte-order mark.
  virtual void WriteBom();
  // Level spaces.
  virtual void Indent(int32_t level);
  // Text[Index, Index + Count) (1-based, cut to the text) as per-unit UTF-8.
  virtual void WriteText(UnicodeStringView text, int32_t index = 1, int32_t count = ToEnd);
  virtual void WriteLine(UnicodeStringView text);
  // CR LF.
  virtual void NewLine();
  // Bytes[Index, Index + Count) (0-based, cut to the bytes).
  virtual void WriteBytes(std::span<const uint8_t> bytes, int32_t index = 0, int32_t count = ToEnd);
  void WriteBytes(const TByteString& bytes, int32_t index = 0, int32_t count = ToEnd) {
    WriteBytes(bytes.Span(), index, count);
  }

  int32_t GetBufPos() const { return BufPos; }

 protected:
  void Dispose() override;
  // Called when the buffer is full: afterwards at least one byte is free.
  virtual void MakeRoom() = 0;
  // Copies bytes as they are, calling MakeRoom whenever the buffer is full.
  void PutBytes(const uint8_t* bytes, int32_t count);

  TByteArray Buffer;
  int32_t BufPos = 0;
  int32_t Capacity = 0;
};

// Writes through a 32 KiB buffer to a stream; Finish flushes and lets the
// stream go. Short writes are not detected.
class TStreamTextSaver : public TTextSaver {
 public:
  static constexpr int32_t BufferSize = 32768;
  void Create(TRef<TStream> stream);
  void Finish() override;

 protected:
  void MakeRoom() override;

 private:
  TRef<TStream> Stream;
};

// Collects the bytes in memory (4096, then doubling); after Finish the
// result is the bytes written.
class TBytesTextSaver : public TTextSaver {
 public:
  void Finish() override;
  // Finishes and hands the bytes over; the saver is empty afterwards.
  TByteString TakeResult();

 protected:
  void MakeRoom() override;
};

// Escapes as it writes: every '\' is written twice and a line end is the two
// bytes '\' 'n', so the whole output stays on one line.
class TValueTextSaver : public TBytesTextSaver {
 public:
  void WriteText(UnicodeStringView text, int32_t index = 1, int32_t count = ToEnd) override;
  void NewLine() override;
  void WriteBytes(std::span<const uint8_t> bytes, int32_t index = 0, int32_t count = ToEnd) override;
  using TTextSaver::WriteBytes;
};

// The text as one line of UTF-8: '\' doubled, CR, LF, CR LF and LF CR as
// "\n", other characters below 32 dropped.
TByteString EscapeIniValue(UnicodeStringView text);
// Undoes the escapes of Bytes[Start, Start + Count) into Output (room for
// Count bytes): "\\" gives '\', "\n" gives CR LF. Returns the output length,
// or -1 when a '\' is followed by anything else or ends the range.
int32_t UnescapeIniBytes(std::span<const uint8_t> bytes, int32_t start, int32_t count, uint8_t* output);
// The unescaped bytes; empty when the escapes are invalid.
TByteString UnescapeIniValue(const TByteString& bytes, int32_t index = 0, int32_t count = ToEnd);
// The whole value unescaped and decoded from UTF-8; empty when invalid.
UnicodeString UnescapeIniValueText(const TByteString& bytes);
