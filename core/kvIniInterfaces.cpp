/*
 * Writes UTF-8 text through savers and turns values to and from their escaped one-line form.
 * TTextSaver fills Buffer up to Capacity and calls MakeRoom when it is full: the stream saver
 * writes the buffer to its stream and starts over, while the bytes saver doubles the buffer and
 * keeps everything. TValueTextSaver doubles each backslash and writes a line break as backslash n,
 * which is the form UnescapeIniBytes reverses. Dispose and TakeResult call Finish so that buffered
 * bytes are written out or trimmed.
 */
#include "core/kvIniInterfaces.h"

#include <algorithm>
#include <cstring>

#include "core/kvRanges.h"
#include "core/kvUTF8.h"
#include "core/sxExceptions.h"

namespace {
// Indent copies from this run of spaces, taking several steps for deep levels: level 200 writes
// 96, then 96, then 8.
constexpr int32_t SpaceRun = 96;
constexpr uint8_t Spaces[SpaceRun] = {
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
constexpr uint8_t Bom[3] = {0xEF, 0xBB, 0xBF};
constexpr uint8_t LineEnd[2] = {'\r', '\n'};
constexpr uint8_t EscapedBackslash[2] = {'\\', '\\'};
constexpr uint8_t EscapedLineEnd[2] = {'\\', 'n'};
}  // namespace

// ---- TTextSaver

void TTextSaver::Dispose() {
  Finish();
  Buffer = TByteArray();
  TRefObject::Dispose();
}

// Copies in steps as large as the room left. MakeRoom must leave BufPos below Capacity, or the
// assertion fails.
void TTextSaver::PutBytes(const uint8_t* bytes, int32_t count) {
  while (count > 0) {
    if (BufPos >= Capacity) MakeRoom();
    int32_t step = std::min(count, Capacity - BufPos);
    Assert(step > 0, u"", "kvIniInterfaces", 159);
    std::memcpy(Buffer.MutableData() + BufPos, bytes, static_cast<size_t>(step));
    BufPos += step;
    bytes += step;
    count -= step;
  }
}

void TTextSaver::WriteBom() { PutBytes(Bom, 3); }

void TTextSaver::Indent(int32_t level) {
  while (level > 0) {
    int32_t step = std::min(level, SpaceRun);
    WriteBytes(std::span<const uint8_t>(Spaces, static_cast<size_t>(step)));
    level -= step;
  }
}

// Index is 1-based in UTF-16 units and count is clamped to what remains. For example, index 3 of a
// 5-unit text with count 10 writes units 3 to 5. Utf8EncodeInto returns the units it consumed, and
// the loop runs until count is used up.
void TTextSaver::WriteText(UnicodeStringView text, int32_t index, int32_t count) {
  index = std::max(index, 1);
  int32_t length = static_cast<int32_t>(text.size());
  if (index > length) return;
  count = std::clamp(count, 0, length - index + 1);
  while (count > 0) {
    // A unit takes at most 3 bytes and is never split between two buffers.
    if (Capacity - BufPos < 3) MakeRoom();
    std::span<uint8_t> dest(Buffer.MutableData(), static_cast<size_t>(Capacity));
    int32_t done = Utf8EncodeInto(text, index, count, dest, BufPos, Capacity);
    Assert(BufPos <= Capacity, u"", "kvIniInterfaces", 140);
    index += done;
    count -= done;
  }
}

void TTextSaver::WriteLine(UnicodeStringView text) {
  WriteText(text);
  NewLine();
}

void TTextSaver::NewLine() {
  // Fast path: CR LF goes straight into the buffer. With fewer than 2 bytes left, PutBytes makes
  // room first.
  if (Capacity - BufPos >= 2) {
    uint8_t* out = Buffer.MutableData() + BufPos;
    out[0] = '\r';
    out[1] = '\n';
    BufPos += 2;
  } else {
    PutBytes(LineEnd, 2);
  }
}

void TTextSaver::WriteBytes(std::span<const uint8_t> bytes, int32_t index, int32_t count) {
  ClipByteRange(bytes.size(), index, count);
  if (count > 0) PutBytes(bytes.data() + index, count);
}

// ---- TStreamTextSaver

void TStreamTextSaver::Create(TRef<TStream> stream) {
  TTextSaver::Create();
  Stream = std::move(stream);
  Buffer = TByteArray::Allocate(BufferSize);
  Capacity = BufferSize;
}

void TStreamTextSaver::MakeRoom() {
  // Writes what is buffered and restarts at 0. Without a stream, the bytes are dropped.
  int32_t used = std::exchange(BufPos, 0);
  if (Stream && used > 0) Stream->WriteData(Buffer.Span(), 0, used);
}

void TStreamTextSaver::Finish() {
  // State first: a failing write must not be repeated when the saver is released.
  TRef<TStream> stream = std::move(Stream);
  int32_t used = std::exchange(BufPos, 0);
  if (stream && used > 0) stream->WriteData(Buffer.Span(), 0, used);
}

// ---- TBytesTextSaver

void TBytesTextSaver::MakeRoom() {
  // Grows 4096, 8192, 16384 and so on, keeping what is already written.
  Capacity = Capacity == 0 ? 4096 : Capacity * 2;
  Buffer.Resize(Capacity);
}

void TBytesTextSaver::Finish() {
  // Trims the buffer to the bytes written, so TakeResult hands over exactly the text.
  Buffer.Resize(BufPos);
  BufPos = 0;
  Capacity = 0;
}

TByteString TBytesTextSaver::TakeResult() {
  Finish();
  return TByteString(std::move(Buffer));
}

// ---- TValueTextSaver

void TValueTextSaver::WriteText(UnicodeStringView text, int32_t index, int32_t count) {
  index = std::max(index, 1);
  int32_t length = static_cast<int32_t>(text.size());
  if (index > length) return;
  count = std::clamp(count, 0, length - index + 1);
  int32_t end = index + count;  // 1-based, exclusive
  // Splits the range at each backslash. The runs go through the plain UTF-8 writer, and each
  // backslash becomes two: a\b writes a, \\, b.
  while (index < end) {
    int32_t run = index;
    while (run < end && text[static_cast<size_t>(run - 1)] != u'\\') ++run;
    if (run > index) TTextSaver::WriteText(text, index, run - index);
    if (run < end) {
      PutBytes(EscapedBackslash, 2);
      ++run;
    }
    index = run;
  }
}

// A line break inside a value becomes the two bytes backslash n, so the value stays on one line.
void TValueTextSaver::NewLine() { PutBytes(EscapedLineEnd, 2); }

void TValueTextSaver::WriteBytes(std::span<const uint8_t> bytes, int32_t index, int32_t count) {
  ClipByteRange(bytes.size(), index, count);
  const uint8_t* p = bytes.data() + index;
  const uint8_t* end = p + count;
  // Byte form of the same doubling, with memchr finding each backslash.
  while (p < end) {
    const uint8_t* slash = static_cast<const uint8_t*>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
    const uint8_t* runEnd = slash ? slash : end;
    if (runEnd > p) PutBytes(p, static_cast<int32_t>(runEnd - p));
    if (!slash) break;
    PutBytes(EscapedBackslash, 2);
    p = slash + 1;
  }
}

// ---- Escapes

TByteString EscapeIniValue(UnicodeStringView text) {
  // CR LF, LF CR, a lone CR and a lone LF each become one escaped break, while CR CR gives two.
  // Other characters below 32 are dropped, so a tab vanishes.
  TRef<TValueTextSaver> saver = New<TValueTextSaver>();
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    char16_t c = text[static_cast<size_t>(i)];
    if (c >= 32) {
      // A run of printable characters; the saver doubles each '\'.
      int32_t start = i;
      while (i < length && text[static_cast<size_t>(i)] >= 32) ++i;
      saver->WriteText(text, start + 1, i - start);
    } else if (c == u'\r' || c == u'\n') {
      saver->NewLine();
      ++i;
      // CR LF and LF CR are one break.
      if (i < length && (text[static_cast<size_t>(i)] == u'\r' || text[static_cast<size_t>(i)] == u'\n') &&
          text[static_cast<size_t>(i)] != c)
        ++i;
    } else {
      ++i;  // other control characters are dropped
    }
  }
  return saver->TakeResult();
}

// Each escape of two bytes yields at most two bytes, so the output is never longer than the input.
// Memmove lets the output overlap the input. Returns the output length, or -1 for a trailing lone
// backslash or a backslash before any byte other than a backslash or n.
int32_t UnescapeIniBytes(std::span<const uint8_t> bytes, int32_t start, int32_t count, uint8_t* output) {
  ClipByteRange(bytes.size(), start, count);
  const uint8_t* p = bytes.data() + start;
  const uint8_t* end = p + count;
  uint8_t* out = output;
  while (p < end) {
    const uint8_t* slash = static_cast<const uint8_t*>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
    const uint8_t* runEnd = slash ? slash : end;
    if (runEnd > p) {
      std::memmove(out, p, static_cast<size_t>(runEnd - p));
      out += runEnd - p;
    }
    if (!slash) break;
    if (slash + 1 >= end) return -1;
    if (slash[1] == '\\') {
      *out++ = '\\';
    } else if (slash[1] == 'n') {
      *out++ = '\r';
      *out++ = '\n';
    } else {
      return -1;
    }
    p = slash + 2;
  }
  return static_cast<int32_t>(out - output);
}

TByteString UnescapeIniValue(const TByteString& bytes, int32_t index, int32_t count) {
  index = std::clamp(index, 0, bytes.Length());
  count = std::clamp(count, 0, bytes.Length() - index);
  if (count == 0) return TByteString();
  // Count bytes is enough room because unescaping never grows the text.
  TByteArray output = TByteArray::Allocate(count);
  int32_t length = UnescapeIniBytes(bytes.Span(), index, count, output.MutableData());
  // A bad escape gives an empty string, which cannot be told apart from an empty value.
  if (length < 0) return TByteString();
  output.Resize(length);
  return TByteString(std::move(output));
}

UnicodeString UnescapeIniValueText(const TByteString& bytes) {
  TByteString plain = UnescapeIniValue(bytes);
  UnicodeString text;
  // The result is also empty when the unescaped bytes fail to decode as UTF-8.
  if (!Utf8BufToUnicode(plain.Span(), 0, plain.Length(), text)) return UnicodeString();
  return text;
}
