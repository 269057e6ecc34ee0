/*
 * Decodes zlib and raw deflate data read from a TStream. TZDecompressionStream pulls compressed
 * bytes into a 64 KiB input buffer in TZStreamState. It inflates either straight into the caller's
 * buffer or into a kept 64 KiB output buffer, tracking both the compressed read point and the
 * bytes delivered. TInflateStream changes only the init call, to raw mode. TInflator instead
 * drives zlib's inflateBack, whose callbacks read the source and write the target in one pass;
 * zlib failures become EZDecompressionError through ZCheck.
 */
#include "core/sxZlibUnpack.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "core/kvRanges.h"

namespace {
// Compressed bytes pulled from the source per refill.
constexpr int32_t InBufferSize = 65536;
// Reads smaller than this are served from inflated data kept in the
// stream: zlib's cost per call is paid per 64 KiB, not per read.
constexpr int32_t OutBufferSize = 65536;
// Chunk size for skipping forward in SetPosition, small enough to sit on the stack.
constexpr int32_t SkipPiece = 8192;
// 32 KiB is the window inflateBackInit needs for windowBits 15; it is also TInflator's input
// chunk.
constexpr unsigned InflatorBuffer = 32768;
constexpr const char16_t* InvalidOperation = u"Invalid ZStream operation!";

}  // namespace

// Unknown codes, like Z_OK, give an empty string.
UnicodeString ZlibMessage(int code) {
  switch (code) {
    case Z_NEED_DICT: return u"need dictionary";
    case Z_STREAM_END: return u"stream end";
    case Z_OK: return u"";
    case Z_ERRNO: return u"file error";
    case Z_STREAM_ERROR: return u"stream error";
    case Z_DATA_ERROR: return u"data error";
    case Z_MEM_ERROR: return u"insufficient memory";
    case Z_BUF_ERROR: return u"buffer error";
    case Z_VERSION_ERROR: return u"incompatible version";
    default: return u"";
  }
}

// Z_OK, Z_STREAM_END and Z_NEED_DICT are not negative, so they pass through for callers to test.
int ZCheck(int code) {
  if (code < 0) throw EZDecompressionError(ZlibMessage(code));
  return code;
}

const AnsiString& GetZlibVersion() {
  static const AnsiString version = zlibVersion();
  return version;
}

// Holds both 64 KiB buffers inline, so it lives on the heap behind State.
struct TZStreamState {
  z_stream Z{};
  bool Initialized = false;
  // Once set, Inflate produces nothing more until SetPosition(0) clears it.
  bool StreamEnd = false;
  uint8_t InBuffer[InBufferSize];
  uint8_t OutBuffer[OutBufferSize];
  int32_t OutStart = 0;  // inflated bytes not delivered yet: OutStart..OutEnd
  int32_t OutEnd = 0;
};

// -------------------------------------------------- TZDecompressionStream

void TZDecompressionStream::Create(TStream* source) {
  TStream::Create();
  Source = source;
  // Both positions start where the source stands now; Inflate seeks back to SourcePos before each
  // use.
  StartPos = SourcePos = source->GetPosition();
  State.reset(new TZStreamState);
  // Create is an ordinary method, so this virtual call reaches TInflateStream's override and opens
  // raw mode there.
  InitInflate();
  Position = 0;
}

void TZDecompressionStream::TFreeState::operator()(TZStreamState* state) const { delete state; }

void TZDecompressionStream::InitInflate() {
  ZCheck(inflateInit(&State->Z));
  State->Initialized = true;
}

void TZDecompressionStream::Dispose() {
  // inflateEnd runs only after inflateInit succeeded; a failed init threw before Initialized was
  // set.
  if (State && State->Initialized) inflateEnd(&State->Z);
  State.reset();
  TStream::Dispose();
}

void TZDecompressionStream::DoProgress() {
  // The compressed count grows by whole input buffers read, not by what inflate has consumed.
  if (OnProgress) OnProgress(this, SourcePos - StartPos, Position);
}

int32_t TZDecompressionStream::ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  // room is how many bytes the caller can take; 0 returns without touching zlib.
  int32_t room = RoomAfter(buffer.size(), offset, count);
  if (room == 0) return 0;
  uint8_t* out = buffer.data() + offset;
  TZStreamState& state = *State;
  // Copies as much kept output as fits after done, advances OutStart and returns the new done.
  auto takeKept = [&](int32_t done) {
    int32_t n = std::min(room - done, state.OutEnd - state.OutStart);
    std::memcpy(out + done, state.OutBuffer + state.OutStart, static_cast<size_t>(n));
    state.OutStart += n;
    return done + n;
  };
  int32_t done = takeKept(0);
  // A remainder of 64 KiB or more goes straight into the caller's buffer. Example: with room 100
  // and 30 bytes kept, 30 are copied and 70 remain, so the else branch refills OutBuffer and
  // copies 70 from it.
  if (room - done >= OutBufferSize) {
    done += Inflate(out + done, room - done);
  } else {
    while (done < room) {
      state.OutStart = 0;
      state.OutEnd = Inflate(state.OutBuffer, OutBufferSize);
      // 0 means the data ended or the source ran dry, so done stays short.
      if (state.OutEnd == 0) break;
      done = takeKept(done);
    }
  }
  Position += done;
  return done;
}

int32_t TZDecompressionStream::Inflate(uint8_t* out, int32_t size) {
  z_stream& z = State->Z;
  z.next_out = out;
  z.avail_out = static_cast<uInt>(size);
  // Another reader may have moved the shared source, so it goes back to where this stream stopped.
  if (Source->GetPosition() != SourcePos) Source->SetPosition(SourcePos);
  while (z.avail_out > 0 && !State->StreamEnd) {
    if (z.avail_in == 0) {
      int32_t read = Source->ReadData(State->InBuffer, 0, InBufferSize);
      if (read <= 0) break;  // the compressed data ended early
      z.next_in = State->InBuffer;
      z.avail_in = static_cast<uInt>(read);
      SourcePos = Source->GetPosition();
      DoProgress();
    }
    int result = ZCheck(inflate(&z, Z_NO_FLUSH));
    // Without the dictionary inflate cannot go on: fail instead of looping.
    if (result == Z_NEED_DICT) throw EZDecompressionError(ZlibMessage(Z_NEED_DICT));
    if (result == Z_STREAM_END) {
      // Bytes after the end are not this stream's; dropping them makes later calls return 0.
      State->StreamEnd = true;
      if (z.avail_in > 0) {
        z.avail_in = 0;
        SourcePos = Source->GetPosition();
      }
    }
  }
  return size - static_cast<int32_t>(z.avail_out);
}

bool TZDecompressionStream::AtStreamEnd() const { return State && State->StreamEnd; }

int32_t TZDecompressionStream::WriteData(std::span<const uint8_t>, int32_t, int32_t) {
  throw EZDecompressionError(InvalidOperation);
}

void TZDecompressionStream::SetSize(int64_t) { throw EZDecompressionError(InvalidOperation); }

void TZDecompressionStream::SetPosition(int64_t position) {
  if (position == Position) return;
  // Restart: reset zlib, forget buffered input and kept output, and read again from StartPos.
  if (position == 0) {
    ZCheck(inflateReset(&State->Z));
    State->Z.avail_in = 0;
    State->StreamEnd = false;
    State->OutStart = State->OutEnd = 0;
    SourcePos = StartPos;
    Position = 0;
    return;
  }
  // Backward moves other than to 0 cannot be served.
  if (position < Position) throw EZDecompressionError(InvalidOperation);
  uint8_t piece[SkipPiece];
  // Skipping decodes and discards. Example: going from 100 to 20000 reads 8192, 8192, then 3516
  // bytes; a short read means the data ended first.
  while (Position < position) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(position - Position, SkipPiece));
    if (ReadData(piece, 0, want) < want) throw EStreamReadError();
  }
}

// --------------------------------------------------------- TInflateStream

void TInflateStream::Create(TStream* source, int64_t size) {
  TZDecompressionStream::Create(source);
  Size = size;
}

void TInflateStream::InitInflate() {
  // windowBits -15 means raw deflate with a 32 KiB window, with no header and no checksum.
  ZCheck(inflateInit2(&State->Z, -15));
  State->Initialized = true;
}

// -------------------------------------------------------------- TInflator

namespace {
// What the zlib callbacks work with. Exceptions never cross zlib's frames:
// they wait here until inflateBack has returned.
struct TInflateContext {
  TInflator* Inflator;
  TStream* Source;
  TStream* Target;
  std::vector<uint8_t> InBuffer;
  std::exception_ptr Failure;
};

// inflateBack's input callback. It returns the bytes read into InBuffer, and 0 ends the input. An
// exception is stored and also ends the input.
unsigned ReadInput(void* context, unsigned char** buffer) {
  auto* c = static_cast<TInflateContext*>(context);
  try {
    int32_t read = c->Source->ReadData(c->InBuffer, 0, static_cast<int32_t>(c->InBuffer.size()));
    if (c->Inflator->OnProgress) c->Inflator->OnProgress(c->Inflator);
    *buffer = c->InBuffer.data();
    return read > 0 ? static_cast<unsigned>(read) : 0;
  } catch (...) {
    c->Failure = std::current_exception();
    return 0;
  }
}

// inflateBack's output callback: a nonzero result stops inflateBack, returned on a short write or
// an exception.
int WriteOutput(void* context, unsigned char* buffer, unsigned length) {
  auto* c = static_cast<TInflateContext*>(context);
  try {
    int32_t written = c->Target->WriteData(std::span<const uint8_t>(buffer, length), 0, static_cast<int32_t>(length));
    if (c->Inflator->OnProgress) c->Inflator->OnProgress(c->Inflator);
    return written < static_cast<int32_t>(length) ? 1 : 0;
  } catch (...) {
    c->Failure = std::current_exception();
    return 1;
  }
}
}  // namespace

void TInflator::InflateStream(TStream* source, TStream* target) {
  TInflateContext context{this, source, target, std::vector<uint8_t>(InflatorBuffer), nullptr};
  std::vector<uint8_t> window(InflatorBuffer);
  z_stream z{};
  // window must outlive inflateBack, which uses it as the history.
  ZCheck(inflateBackInit(&z, 15, window.data()));
  int result = inflateBack(&z, &ReadInput, &context, &WriteOutput, &context);
  inflateBackEnd(&z);
  // A stored exception is raised first, so the caller sees the source's or target's own error
  // instead of zlib's result.
  if (context.Failure) std::rethrow_exception(context.Failure);
  if (result != Z_OK && result != Z_STREAM_END) ZCheck(result);
}
