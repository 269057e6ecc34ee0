/*
 * Connects libmpg123 to TStream. TMP3Source's static callbacks serve reads and seeks from the
 * source's own Position. TMP3Decoder drives one handle through opening, a full scan, a fixed
 * output format, block reads and sample seeks. InitMpg123Decoder has to run before decoders are
 * created, because Create copies its failure flag, and a decoder whose init failed refuses Open
 * and Read.
 */
#include "media/mpg123decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>

#include "core/SysLock.h"
#include "core/kvStreamUtils.h"
#include "core/sxFileUtils.h"
#include "core/sxLog.h"
#include "media/LibraryLog.h"

namespace {
// Set only by InitMpg123Decoder and copied into each decoder at Create.
bool InitFailedFlag = false;

// A damaged file can fail every read: the lines are counted per call.
void LogCode(const char16_t* call, int32_t code) {
  const char* reason = mpg123_plain_strerror(code);
  Mpg123Messages.Write(call, UnicodeString(call) + u"() failed: " + IntToStr(code) +
                                 (reason ? u" (" + AsciiToUnicode(reason) + u")" : UnicodeString()));
}

mpg123_ssize_t ReadThunk(void* source, void* buffer, size_t count) {
  return TMP3Source::ReadCallback(source, buffer, count);
}
off_t SeekThunk(void* source, off_t offset, int whence) { return off_t(TMP3Source::SeekCallback(source, offset, whence)); }

}  // namespace

void InitMpg123Decoder() {
  if (mpg123_init() != MPG123_OK) {
    GetLog()->Write(u"mpg123_init() failed");
    InitFailedFlag = true;
  }
}

void DoneMpg123Decoder() { mpg123_exit(); }

// ---- TMP3Source ----

void TMP3Source::Create(TStream* stream) {
  TRefObject::Create();
  Stream = TRef<TStream>::Share(stream);
}

long TMP3Source::ReadCallback(void* opaque, void* buffer, size_t count) {
  auto* self = static_cast<TMP3Source*>(opaque);
  // No exception may cross libmpg123's frames.
  try {
    // Reads go through Cache while the file is scanned and straight to the stream afterwards. The
    // stream is repositioned because Position, not the stream, holds where this source is.
    TStream* stream = self->Cache ? self->Cache.get() : self->Stream.get();
    if (stream->GetPosition() != self->Position) stream->SetPosition(self->Position);
    // The request is capped so it fits ReadData's 32-bit count; the callback then returns fewer
    // bytes than asked.
    auto part = int32_t(std::min<size_t>(count, 0x40000000));
    int32_t done = stream->ReadData(std::span<uint8_t>(static_cast<uint8_t*>(buffer), size_t(part)), 0, part);
    // A negative result from the stream is reported to libmpg123 as -1.
    if (done < 0) return -1;
    self->Position += done;
    return done;
  } catch (...) {
    return -1;
  }
}

int64_t TMP3Source::SeekCallback(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<TMP3Source*>(opaque);
  try {
    // The size comes from the stream itself, even while a cache is in use.
    int64_t size = self->Stream->GetSize();
    int64_t target;
    switch (whence) {
      case SEEK_SET:
        target = offset;
        break;
      case SEEK_CUR:
        target = self->Position + offset;
        break;
      case SEEK_END:
        target = size + offset;
        break;
      default:
        // An unknown whence moves nothing and returns 0.
        return 0;
    }
    // The target is clamped to the stream. For example, SEEK_END with offset -100 on a 50-byte
    // stream lands at 0.
    target = std::clamp<int64_t>(target, 0, std::max<int64_t>(size, 0));
    self->Position = target;
    return target;
  } catch (...) {
    return 0;
  }
}

// ---- TMP3Decoder ----

void TMP3Decoder::Create() {
  TRefObject::Create();
  // The copy is taken here, so a later InitMpg123Decoder call does not reach this decoder.
  InitFailed = InitFailedFlag;
}

void TMP3Decoder::Dispose() {
  Close();
  TRefObject::Dispose();
}

bool TMP3Decoder::Open(TStream* stream, const UnicodeString& fileName) {
  if (InitFailed) return false;
  uint32_t started = GetRunTime();
  // Closing first drops any previous handle and source, so one decoder can be reopened on another
  // stream.
  Close();
  Source = New<TMP3Source>(stream);
  int error = MPG123_OK;
  Handle = mpg123_new(nullptr, &error);
  if (!Handle) {
    GetLog()->Write(u"mpg123_new() failed, result is nil");
    return false;
  }
  // The library's own notes on damaged frames would go to the terminal.
  mpg123_param(Handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // The Source pointer given to mpg123_open_handle is the opaque value the thunks receive.
  if ((error = mpg123_replace_reader_handle(Handle, &ReadThunk, &SeekThunk, nullptr)) != MPG123_OK) {
    LogCode(u"mpg123_replace_reader_handle", error);
    return false;
  }
  if ((error = mpg123_open_handle(Handle, Source.get())) != MPG123_OK) {
    LogCode(u"mpg123_open_handle", error);
    return false;
  }
  // The full scan makes the length and seeking exact; it reads through a
  // chunk cache that is dropped afterwards.
  Source->Cache = New<TCachedReadStream>(stream, false, 32768);
  uint32_t scanStart = GetRunTime();
  error = mpg123_scan(Handle);
  const uint32_t scanMs = GetRunTime() - scanStart;
  // A failed scan is only logged; opening goes on with what the library knows.
  if (error != MPG123_OK) LogCode(u"mpg123_scan", error);
  Source->Cache.reset();

  long rate = 0;
  int channels = 0, encoding = 0;
  if ((error = mpg123_getformat(Handle, &rate, &channels, &encoding)) != MPG123_OK) {
    LogCode(u"mpg123_getformat", error);
    return false;
  }
  // Clearing every format and then allowing only the file's own keeps the output format fixed.
  if ((error = mpg123_format_none(Handle)) != MPG123_OK) {
    LogCode(u"mpg123_format_none", error);
    return false;
  }
  if ((error = mpg123_format(Handle, rate, channels, encoding)) != MPG123_OK) {
    LogCode(u"mpg123_format", error);
    return false;
  }
  mpg123_frameinfo info{};
  if ((error = mpg123_info(Handle, &info)) != MPG123_OK) {
    LogCode(u"mpg123_info", error);
    return false;
  }
  Rate = int32_t(rate);
  Channels = channels;
  Encoding = encoding;
  Bitrate = info.bitrate;
  // Read's sample count also assumes 2 bytes per sample.
  BytesPerSample = 2;
  LengthSamples = mpg123_length(Handle);
  if (LengthSamples <= 0 || Rate <= 0) {
    GetLog()->Write(u"Cannot detect SamplesCount for MP3. mpg123_length() returns 0");
    return false;
  }
  // For example, 441000 samples at 44100 Hz give 10000 ms.
  DurationMs = std::nearbyint(double(LengthSamples) * 1000 / Rate);
  OutBlockBytes = mpg123_outblock(Handle);
  if (OutBlockBytes == 0) {
    GetLog()->Write(u"mpg123_outblock() failed. Size of buffer is 0.");
    return false;
  }
  // The buffer is sized in 32-bit words, rounded up to cover one output block. For example, 4610
  // bytes need 1153 words.
  Buffer.assign((OutBlockBytes + 3) / 4, 0);
  // One line for each track opened.
  GetLog()->Write(u"MP3 " + ExtractFileName(fileName) + u": opened in " + IntToStr(int32_t(GetRunTime() - started)) +
                  u" ms, its scan " + IntToStr(int32_t(scanMs)) + u" ms");
  return true;
}

bool TMP3Decoder::Read() {
  if (InitFailed || !Handle) return false;
  size_t done = 0;
  int result = mpg123_read(Handle, Buffer.data(), OutBlockBytes, &done);
  BytesDone = done;
  // MPG123_DONE may still deliver bytes in BytesDone; it also sets EndOfStream.
  if (result == MPG123_OK || result == MPG123_DONE) {
    if (result == MPG123_DONE) EndOfStream = true;
    // Bytes are divided by the channel count and 2 bytes a sample. For example, 4608 stereo bytes
    // give 1152 samples.
    if (Channels > 0) SamplesDone += int64_t(done) / Channels / 2;
    return true;
  }
  // Any other result is logged and gives false, with BytesDone still set from this call.
  LogCode(u"mpg123_read", result);
  return false;
}

bool TMP3Decoder::Seek(int64_t sample) {
  if (!Handle) return false;
  // A damaged file's header can give a length far past the frames the scan
  // found; libmpg123 steps towards such a place frame by frame (seconds for
  // a 2 KB file). The scan's length is where the sound ends.
  sample = std::clamp<int64_t>(sample, 0, LengthSamples);
  off_t result = mpg123_seek(Handle, off_t(sample), SEEK_SET);
  if (result < 0) {
    LogCode(u"mpg123_seek", int32_t(result));
    return false;
  }
  // SamplesDone takes the clamped target rather than the offset the library returned.
  SamplesDone = sample;
  EndOfStream = false;
  return true;
}

// For example, 1500 ms at 44100 Hz seeks to sample 66150.
bool TMP3Decoder::SeekMs(uint32_t ms) { return Seek(std::llround(double(Rate) * ms / 1000.0)); }

// The counters are reset even when no handle is open. Source is dropped only after the handle that
// reads through it is deleted.
void TMP3Decoder::Close() {
  EndOfStream = false;
  SamplesDone = 0;
  if (Handle) {
    int result = mpg123_close(Handle);
    if (result != MPG123_OK) LogCode(u"mpg123_close", result);
    mpg123_delete(Handle);
    Handle = nullptr;
  }
  Source.reset();
}
