/*
 * Decodes video frames and resampled sound from a TStream through FFmpeg functions reached by the
 * FF table that FFLoader loads. TFFAVStream owns the demuxer: it reads the TStream through its own
 * I/O callbacks, sends packets of one chosen stream to a borrowed decoder, seeks, and reports file
 * metadata. TFFMpegVideo and TFFMpegAudio each hold one TFFAVStream, open it with a header check
 * that refuses oversized frames, pick a stream, build their decoder on the first decode or seek,
 * then pull frames (video, optionally from a hardware device) or PCM chunks (audio). The library
 * load and the single hardware device are process-wide, guarded by InitLock and DeviceLock, and
 * counted by DeviceUsers until DoneFFMpegDll2 drops the unit's own hold.
 */
#include "media/FFMpegDll2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/kvLogCap.h"
#include "core/kvUTF8.h"
#include "core/sxExceptions.h"
#include "core/sxFileUtils.h"
#include "core/sxLog.h"
#include "core/sxStringUtils.h"
#include "imaging/PictureLimits.h"
#include "media/FFApi.h"
#include "media/FFMpegInputLimits.h"
#include "media/kvVideoSource.h"
#include "media/sxFFLoad.h"

// Folder handed to the loader; after a failed load InitFFmpeg tries again only once this value has
// changed.
UnicodeString FFmpegFolder;
// Passed unchanged to FFLoader->Load.
uint16_t FFmpegLibraryMask = 0x3F;
// When false, FFmpegHardwareAvailable never opens a device and reports none.
bool FFmpegHardwareEnabled = true;
// The output format of the sound, read once in each TFFMpegAudio::Create, so a change here reaches
// only audio objects created afterwards.
int32_t FFmpegAudioChannels = 2;
int32_t FFmpegAudioSampleRate = 44100;
int32_t FFmpegAudioSampleFormat = AV_SAMPLE_FMT_S16;

namespace {
// Size in bytes of the buffer handed to avio_alloc_context in TFFAVStream::Open; Close frees it
// through IO->buffer.
constexpr int32_t IOBufferSize = 32832;
// Looked up with av_hwdevice_find_type_by_name; only the types HardwareFormatOf maps get a
// hardware pixel format.
const char* const HardwareTypeName = "vaapi";

void Log(const UnicodeString& text) { GetLog()->Write(text); }

// A clip's sound side opens it again for every slide that plays it: that it
// has no sound is said once.
TLogOncePerName SilentFiles;

// Guards Initialised, Loaded and LoadedFolder, so only one thread loads the libraries.
std::mutex InitLock;
bool Initialised = false;
bool Loaded = false;
UnicodeString LoadedFolder;

// The hardware device: one per process while any video decoder lives.
std::mutex DeviceLock;
// The process's reference to the device; freed only when DeviceUsers falls to zero.
AVBufferRef* Device = nullptr;
// One count for each TFFMpegVideo from Create to Dispose, plus one for the unit's own hold taken
// in CreateHardwareDevice.
int32_t DeviceUsers = 0;
// Set by CreateHardwareDevice; GetHardwareFormat picks it and DecodeNextFrame compares against it
// to know a frame still lies on the device.
AVPixelFormat HardwarePixelFormat = AV_PIX_FMT_NONE;
bool HardwareTried = false;  // once per process, by the first clip that asks
// True only when the device context was created.
bool HardwareOk = false;
// Filled by HardwareFormatOf, then "=OK" or "=Failed" is appended.
UnicodeString DeviceTypeName;

void AddDeviceUser() {
  std::lock_guard guard(DeviceLock);
  ++DeviceUsers;
}

void RemoveDeviceUser() {
  std::lock_guard guard(DeviceLock);
  // The zero check keeps an extra release from taking the count below zero; with two videos and
  // the unit's hold the count is 3, and after both videos end it is 1, so the device stays until
  // ReleaseHardwareDevice.
  if (DeviceUsers > 0 && --DeviceUsers == 0 && Device) FF.av_buffer_unref(&Device);
}

// Writes a printable name of the type into name and returns the pixel format frames of that type
// come in; unmapped types give AV_PIX_FMT_NONE.
AVPixelFormat HardwareFormatOf(AVHWDeviceType type, UnicodeString& name) {
  switch (type) {
    case AV_HWDEVICE_TYPE_CUDA:
      name = u"AV_HWDEVICE_TYPE_CUDA";
      return AV_PIX_FMT_CUDA;
    case AV_HWDEVICE_TYPE_VAAPI:
      name = u"AV_HWDEVICE_TYPE_VAAPI";
      return AV_PIX_FMT_VAAPI;
    case AV_HWDEVICE_TYPE_VDPAU:
      name = u"AV_HWDEVICE_TYPE_VDPAU";
      return AV_PIX_FMT_VDPAU;
    default:
      name = u"AV_HWDEVICE_TYPE_NONE";
      return AV_PIX_FMT_NONE;
  }
}

// The decoder's get_format callback: FFmpeg offers a list ended by AV_PIX_FMT_NONE, and the
// hardware format is taken only when it is in that list.
AVPixelFormat GetHardwareFormat(AVCodecContext*, const AVPixelFormat* formats) {
  for (const AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == HardwarePixelFormat) return *p;
  Log(u"ffmpeg: Failed to get HW surface format.");
  return AV_PIX_FMT_NONE;
}

// For example 180000 in a time base of 1/90000 gives 2000000 microseconds.
int64_t RescaleToMicros(int64_t value, AVRational timeBase) {
  return FF.av_rescale_q(value, timeBase, AVRational{1, 1000000});
}

// Empty when no decoder is found; apart from the two special names the decoder's own name is
// upper-cased, so "hevc" becomes "HEVC".
UnicodeString CodecDisplayName(int32_t codecId) {
  const AVCodec* codec = FF.avcodec_find_decoder(AVCodecID(codecId));
  if (!codec || !codec->name) return UnicodeString();
  std::string_view name(codec->name);
  if (name == "h264") return u"H.264";
  if (name == "mpeg2video") return u"MPEG2";
  return UpperCase(Utf8ToUnicode(name));
}

// Returns 0 for missing text or any non-digit, so "2004/2005" gives 0; the check before each digit
// keeps the largest kept value at 1000000009, within int32.
int32_t MetadataInt(const AVDictionary* metadata, const char* key) {
  UnicodeString text = GetMetadataText(metadata, key, UnicodeString());
  if (text.empty()) return 0;
  int64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9' || value > 100000000) return 0;
    value = value * 10 + (c - u'0');
  }
  return int32_t(value);
}

// Accepts a null pointer and leaves the pointer null either way.
void FreeCodec(AVCodecContext*& codec) {
  if (codec) FF.avcodec_free_context(&codec);
  codec = nullptr;
}

// Copies the stream's parameters into a new context and sets pkt_timebase so the decoder reads
// packet times in the stream's time base; on failure the context is freed and null returned.
AVCodecContext* OpenCodecContext(AVStream* stream, const AVCodec* decoder) {
  AVCodecContext* codec = FF.avcodec_alloc_context3(decoder);
  if (!codec) return nullptr;
  if (FF.avcodec_parameters_to_context(codec, stream->codecpar) < 0) {
    FF.avcodec_free_context(&codec);
    return nullptr;
  }
  codec->pkt_timebase = stream->time_base;
  return codec;
}

// Opens codec (made by OpenCodecContext) and makes it the stream's decoder
// of streamIndex; a codec that does not open is logged with failure and
// freed.
bool OpenDecoder(AVCodecContext*& codec, const AVCodec* decoder, TFFAVStream* av, int32_t streamIndex,
                 const UnicodeString& failure) {
  // A null codec from a failed OpenCodecContext is logged here too.
  if (!codec || FF.avcodec_open2(codec, decoder, nullptr) < 0) {
    Log(failure);
    FreeCodec(codec);
    return false;
  }
  // The stream only borrows the context so ReadPacket can send to it; the owner frees it, which is
  // why owners clear AV->Codec first.
  av->Codec = codec;
  av->StreamIndex = streamIndex;
  return true;
}

// The parameters of the first video stream, or null; without pictures
// only a stream of moving frames (not a sound file's cover picture).
const AVCodecParameters* FirstVideoParameters(const AVFormatContext* format, bool pictures = true) {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* s = format->streams[i];
    if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    // With pictures false, a stream flagged as an attached picture is passed over and the search
    // goes on.
    if (pictures || !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) return s->codecpar;
  }
  return nullptr;
}
}  // namespace

// After a successful load the cached result is always returned; after a failure the load is tried
// again only when FFmpegFolder changed, e.g. fail with folder A, call again with A gives false at
// once, set folder B and B is tried.
bool InitFFmpeg() {
  std::lock_guard guard(InitLock);
  if (Initialised && (Loaded || FFmpegFolder == LoadedFolder)) return Loaded;
  LoadedFolder = FFmpegFolder;
  Initialised = true;
  // Initialised is already set, so without a loader the same folder is not tried again.
  if (!FFLoader) return Loaded = false;
  FFLoader->Folder = FFmpegFolder;
  Loaded = FFLoader->Load(FFmpegLibraryMask);
  return Loaded;
}

bool FFmpegHardwareAvailable() {
  // The device is opened when a clip first asks for it, not with the
  // libraries: a show without such clips never looks for one.
  if (FFmpegHardwareEnabled && InitFFmpeg()) CreateHardwareDevice();
  // The device flags are read under the lock, as CreateHardwareDevice and RemoveDeviceUser change
  // them.
  std::lock_guard guard(DeviceLock);
  return HardwareOk && Device;
}

UnicodeString FFmpegDeviceTypeName() {
  std::lock_guard guard(DeviceLock);
  return DeviceTypeName;
}

// Runs its body at most once until ReleaseHardwareDevice clears HardwareTried; the count taken
// below is held even when no device opens.
void CreateHardwareDevice() {
  std::lock_guard guard(DeviceLock);
  if (std::exchange(HardwareTried, true)) return;
  // The unit's own hold: the device stays until the unit ends.
  ++DeviceUsers;
  AVHWDeviceType type = FF.av_hwdevice_find_type_by_name(HardwareTypeName);
  HardwarePixelFormat = HardwareFormatOf(type, DeviceTypeName);
  bool ok = HardwarePixelFormat != AV_PIX_FMT_NONE;
  const UnicodeString name = AnsiToUnicode(HardwareTypeName);
  if (!ok) {
    Log(u"ffmpeg: this FFmpeg has no " + name + u" video decoding: clips decode in software");
  } else if (FF.av_hwdevice_ctx_create(&Device, type, nullptr, nullptr, 0) < 0) {
    Log(u"ffmpeg: no " + name + u" device to decode video on: clips decode in software");
    Device = nullptr;
    ok = false;
  }
  HardwareOk = ok;
  // Appended to the name HardwareFormatOf wrote, for FFmpegDeviceTypeName.
  DeviceTypeName += ok ? u"=OK" : u"=Failed";
}

// Only undoes a CreateHardwareDevice that ran, and clears HardwareTried so a later clip may try
// again.
void ReleaseHardwareDevice() {
  {
    std::lock_guard guard(DeviceLock);
    if (!std::exchange(HardwareTried, false)) return;
  }
  // Called after the scoped lock ends because RemoveDeviceUser takes DeviceLock itself and
  // std::mutex is not recursive.
  RemoveDeviceUser();
}

// ---- TFFAVStream ----

void TFFAVStream::Create(uint8_t seekMode) {
  TRefObject::Create();
  // Video passes 1 and audio 2; only 2 lets Seek retry with AVSEEK_FLAG_ANY.
  SeekMode = seekMode;
  InitFFmpeg();
}

void TFFAVStream::Dispose() {
  Close();
  TRefObject::Dispose();
}

int TFFAVStream::ReadCallback(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<TFFAVStream*>(opaque);
  // No exception may cross FFmpeg's frames.
  try {
    // Zero bytes read becomes AVERROR_EOF, since FFmpeg's read callback signals the end with that
    // code rather than 0.
    int32_t done = self->Stream->ReadData(std::span<uint8_t>(buffer, size_t(size)), 0, size);
    return done > 0 ? done : AVERROR_EOF;
  } catch (...) {
    return AVERROR(EIO);
  }
}

// Returns the new position, or the size for AVSEEK_SIZE; any exception from the stream becomes
// AVERROR(EIO).
int64_t TFFAVStream::SeekCallback(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<TFFAVStream*>(opaque);
  try {
    TStream* stream = self->Stream.get();
    // FFmpeg may add AVSEEK_FORCE to any request; it changes nothing here.
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET:
        stream->SetPosition(offset);
        break;
      case SEEK_CUR:
        stream->SetPosition(stream->GetPosition() + offset);
        break;
      case SEEK_END:
        stream->SetPosition(stream->GetSize() + offset);
        break;
      case AVSEEK_SIZE:
        return stream->GetSize();
      default:
        return AVERROR(EINVAL);
    }
    return stream->GetPosition();
  } catch (...) {
    return AVERROR(EIO);
  }
}

// Steps run in order: close any earlier input, load the libraries, share the stream, rewind it,
// allocate the format with input limits, attach custom I/O, open the input, let AcceptHeader
// refuse it, then probe the streams. Every failure calls Close, so a failed Open leaves nothing
// half open.
bool TFFAVStream::Open(TStream* stream, const UnicodeString& fileName) {
  Assert(stream != nullptr, u"", "FFMpegDll2", 589);
  Close();
  if (!InitFFmpeg()) {
    LastError = u"FFmpeg is not available";
    return false;
  }
  // The shared reference keeps the stream alive while FFmpeg's callbacks use it through this.
  Stream = TRef<TStream>::Share(stream);
  // FFmpeg's I/O counts from 0 and starts reading where the stream is.
  try {
    stream->SetPosition(0);
  } catch (const std::exception&) {
    LastError = fileName + u": cannot read from the start";
    Close();
    return false;
  }
  Format = FF.avformat_alloc_context();
  if (!Format || !LimitFFmpegInput(Format)) {
    Close();
    return false;
  }
  auto* buffer = static_cast<uint8_t*>(FF.av_malloc(IOBufferSize));
  // Write flag 0 makes the context read-only; no write callback is given and the opaque pointer is
  // this object.
  if (buffer) IO = FF.avio_alloc_context(buffer, IOBufferSize, 0, this, &ReadCallback, nullptr, &SeekCallback);
  if (!IO) {
    // When avio_alloc_context failed the buffer is still ours to free.
    if (buffer) FF.av_free(buffer);
    Close();
    return false;
  }
  Format->pb = IO;
  // CUSTOM_IO keeps avformat_close_input from freeing pb; NONBLOCK lets av_read_frame return
  // EAGAIN, which ReadPacket reports as no packet.
  Format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_NONBLOCK;
  AnsiString name = UnicodeToUtf8(fileName);
  // On failure avformat_open_input frees the context and nulls Format, so Close has no format to
  // close.
  int result = FF.avformat_open_input(&Format, name.c_str(), nullptr, nullptr);
  if (result < 0) {
    LastError = FFmpegErrorText(fileName, result);
    Close();
    return false;
  }
  // Runs before avformat_find_stream_info, which decodes frames to probe; a refused header never
  // reaches that probing.
  if (AcceptHeader && !AcceptHeader(Format)) {
    LastError = fileName + u": refused from its header";
    Close();
    return false;
  }
  if (FF.avformat_find_stream_info(Format, nullptr) < 0) {
    LastError = u"Could not find codec parameters: " + fileName;
    Close();
    return false;
  }
  // Probing can leave the I/O context's end or error flags set; clearing them lets the first
  // av_read_frame read again.
  IO->eof_reached = 0;
  IO->error = 0;
  Packet = FF.av_packet_alloc();
  return Packet != nullptr;
}

// Resets the read state as well, and may be called on an already closed stream.
void TFFAVStream::Close() {
  EndOfInput = 0;
  ReadFailed = 0;
  Drained = false;
  ReleasePacket();
  if (Packet) FF.av_packet_free(&Packet);
  Packet = nullptr;
  // With custom I/O closing the input leaves the I/O context to its owner.
  if (Format) FF.avformat_close_input(&Format);
  Format = nullptr;
  if (IO) {
    // FFmpeg may replace the I/O buffer, so the current IO->buffer is freed, not the pointer Open
    // allocated.
    FF.av_free(IO->buffer);
    IO->buffer = nullptr;
    FF.avio_context_free(&IO);
  }
  IO = nullptr;
  Stream.reset();
}

void TFFAVStream::ReleasePacket() {
  if (Held && Packet) FF.av_packet_unref(Packet);
  Held = false;
}

// Returns true when a packet, or the drain request, has been sent to the decoder and is Held; the
// caller then receives frames and calls ReleasePacket. While Held, calls return true without
// reading. Packets of other streams are dropped.
bool TFFAVStream::ReadPacket() {
  if (Held) return true;
  if (!Format || !Packet || !Codec) return false;
  for (;;) {
    int result = FF.av_read_frame(Format, Packet);
    if (result >= 0) {
      if (Packet->stream_index != StreamIndex) {
        FF.av_packet_unref(Packet);
        continue;
      }
      Held = true;
      const int sent = FF.avcodec_send_packet(Codec, Packet);
      if (sent >= 0) return true;
      ReleasePacket();
      // EAGAIN or EOF from the decoder ends this call with false and counts no skip.
      if (sent == AVERROR(EAGAIN) || sent == AVERROR_EOF) return false;
      // A packet the decoder refuses (damaged data) is passed over: the
      // stream goes on with the next one that decodes.
      NoteSkippedPacket();
      continue;
    }
    if (result == AVERROR(EAGAIN)) return false;
    if (result == AVERROR_EOF) {
      // Trace at the end: the first EOF sends the drain request and returns true; the next EOF
      // finds Drained set, so ReadFailed becomes 1 and false is returned; a further one sets
      // EndOfInput again.
      EndOfInput = 1;
      // The decoder still holds frames (reordering, threads): ask for them
      // once before the end counts as a read failure.
      if (!Drained) {
        Drained = true;
        FF.av_packet_unref(Packet);
        // A null packet puts the decoder into draining, after which avcodec_receive_frame hands
        // out the frames it held, then AVERROR_EOF.
        Held = FF.avcodec_send_packet(Codec, nullptr) >= 0;
        if (Held) return true;
      }
    }
    // The first failing read only sets ReadFailed; a later one that looks like an end also sets
    // EndOfInput.
    if (!ReadFailed) {
      ReadFailed = 1;
    } else if (result == AVERROR(EPIPE) || result == AVERROR_EOF || (IO && FF.avio_feof(IO))) {
      EndOfInput = 1;
    }
    return false;
  }
}

// The count also lets audio mark the chunk after a loss.
void TFFAVStream::NoteSkippedPacket() {
  // One line for a stream, not one per packet of a damaged stretch.
  if (SkippedPackets++ == 0) Log(u"ffmpeg: undecodable packets skipped");
}

// Converts microseconds into the stream's time base unless seeking by bytes or with no stream
// index, e.g. 2000000 in 1/90000 gives 180000; the seek itself always uses AVSEEK_FLAG_BACKWARD,
// landing at or before the time.
bool TFFAVStream::Seek(int32_t streamIndex, int64_t timestampUs, int32_t flags) {
  if (!Format) return false;
  int64_t ts = timestampUs;
  if (!(flags & AVSEEK_FLAG_BYTE) && streamIndex >= 0 && streamIndex < int32_t(Format->nb_streams))
    ts = FF.av_rescale_q(timestampUs, AVRational{1, 1000000}, Format->streams[streamIndex]->time_base);
  // Flushing drops frames the decoder still holds from before the seek, and the read flags start
  // over.
  if (Codec) FF.avcodec_flush_buffers(Codec);
  EndOfInput = 0;
  ReadFailed = 0;
  Drained = false;
  int result = FF.av_seek_frame(Format, streamIndex, ts, AVSEEK_FLAG_BACKWARD);
  // Only streams created with seek mode 2 (audio) retry, accepting any frame rather than only key
  // frames.
  if (result < 0 && SeekMode == 2) result = FF.av_seek_frame(Format, streamIndex, ts, AVSEEK_FLAG_ANY);
  ReleasePacket();
  if (result < 0) {
    Log(u"ffmpeg: Could not seek to position");
    return false;
  }
  return true;
}

// Start time is 0 and duration -1 when FFmpeg does not know them; Year and Track go through
// MetadataInt, so text that is not a plain number gives 0.
void TFFAVStream::GetFileInfo(TFileStreamInfo& info) const {
  info = TFileStreamInfo();
  if (!Format) return;
  info.StartTime = Format->start_time == AV_NOPTS_VALUE ? 0 : Format->start_time;
  info.Duration = Format->duration == AV_NOPTS_VALUE ? -1 : Format->duration;
  info.BitRate = int32_t(Format->bit_rate);
  const AVDictionary* metadata = Format->metadata;
  info.Year = MetadataInt(metadata, "year");
  info.Track = MetadataInt(metadata, "track");
  info.Title = GetMetadataText(metadata, "title", UnicodeString());
  info.Author = GetMetadataText(metadata, "author", UnicodeString());
  info.Copyright = GetMetadataText(metadata, "copyright", UnicodeString());
  info.Comment = GetMetadataText(metadata, "comment", UnicodeString());
  info.Album = GetMetadataText(metadata, "album", UnicodeString());
  info.Genre = GetMetadataText(metadata, "genre", UnicodeString());
}

// ---- TFFMpegVideo ----

void TFFMpegVideo::Create() {
  // Each video holds a device count for its whole life, whether or not it decodes in hardware, so
  // the device stays while any video exists.
  TRefObject::Create();
  AV = New<TFFAVStream>(uint8_t(1));
  AddDeviceUser();
  HoldsDevice = true;
}

void TFFMpegVideo::Dispose() {
  // The codec context is owned here and only borrowed by AV, so AV's pointer is cleared before the
  // stream is released and the context freed.
  if (AV) AV->Codec = nullptr;
  AV.reset();
  FreeCodec(Codec);
  if (Decoded) FF.av_frame_free(&Decoded);
  if (Transferred) FF.av_frame_free(&Transferred);
  Current = nullptr;
  if (HoldsDevice) RemoveDeviceUser();
  HoldsDevice = false;
  TRefObject::Dispose();
}

// Resets all per-clip state first, so a failed Open leaves no decoder or frame of the previous
// clip.
bool TFFMpegVideo::Open(TStream* stream, const UnicodeString& fileName) {
  AV->Codec = nullptr;
  FreeCodec(Codec);
  Prepared = false;
  Latched = false;
  EndReached = false;
  ClearFrame();
  VideoInfo = TVideoStreamInfo();
  VideoIndex = -1;
  VideoStreams = 0;
  FrameCount = 0;
  // Frames too large are refused from what the header claims, before
  // FFmpeg decodes any to probe the stream (seconds for 8192 x 8192 H.264);
  // a size only probing finds is checked below.
  SizeRefused = false;
  // The lambda holds fileName by reference, which is why it is cleared right after AV->Open
  // returns.
  AV->AcceptHeader = [this, &fileName](AVFormatContext* format) {
    const AVCodecParameters* claimed = FirstVideoParameters(format);
    SizeRefused = claimed && claimed->width > 0 && claimed->height > 0 &&
                  !ClipFrameSizePlayable(claimed->width, claimed->height);
    if (SizeRefused) LogClipFrameSizeRefused(fileName, claimed->width, claimed->height);
    return !SizeRefused;
  };
  const bool opened = AV->Open(stream, fileName);
  AV->AcceptHeader = nullptr;
  if (!opened) return false;
  AVFormatContext* format = AV->Format;
  StreamCount = int32_t(format->nb_streams);
  // Counts every video stream and keeps the first one as VideoIndex.
  for (int32_t i = 0; i < StreamCount; ++i)
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (VideoStreams++ == 0) VideoIndex = i;
    }
  // A file without video still opens and gets its file information; PrepareDecoder then fails for
  // it.
  if (VideoIndex < 0) {
    Log(u"ffmpeg: no video stream.");
  } else if (const AVCodecParameters* claimed = format->streams[VideoIndex]->codecpar;
             claimed->width > 0 && claimed->height > 0 && !ClipFrameSizePlayable(claimed->width, claimed->height)) {
    LogClipFrameSizeRefused(fileName, claimed->width, claimed->height);
    SizeRefused = true;
    return false;
  } else {
    AVStream* s = format->streams[VideoIndex];
    AVCodecParameters* par = s->codecpar;
    TVideoStreamInfo& v = VideoInfo;
    v.Language = GetMetadataText(s->metadata, "language", UnicodeString());
    v.CodecId = par->codec_id;
    v.CodecName = CodecDisplayName(par->codec_id);
    AVRational tb = s->time_base;
    // A zero denominator is replaced so later rescaling never divides by zero.
    if (tb.den == 0) tb.den = tb.num != 0 ? tb.num : 1;
    v.TimeBaseNum = tb.num;
    v.TimeBaseDen = tb.den;
    if (s->start_time != AV_NOPTS_VALUE) v.StartTimeUs = RescaleToMicros(s->start_time, tb);
    if (s->duration != AV_NOPTS_VALUE) {
      v.DurationRaw = s->duration;
      v.DurationUs = RescaleToMicros(s->duration, tb);
    }
    v.BitRate = int32_t(par->bit_rate);
    v.Width = par->width;
    v.Height = par->height;
    // The stream's sample aspect wins over the codec's when the stream gives one.
    AVRational sar = s->sample_aspect_ratio.num != 0 ? s->sample_aspect_ratio : par->sample_aspect_ratio;
    if (sar.den != 0) {
      v.SampleAspect = float(double(sar.num) / sar.den);
      v.SampleAspectNum = sar.num;
      v.SampleAspectDen = sar.den;
    }
    if (sar.num != 0 && sar.den != 0) {
      int num = 0, den = 1;
      // Display aspect is sample aspect times width over height, reduced: sample aspect 4/3 at
      // 1440 x 1080 gives 5760/3240, reduced to 16/9.
      FF.av_reduce(&num, &den, int64_t(sar.num) * par->width, int64_t(sar.den) * par->height, 1048576);
      v.DisplayAspectNum = num;
      v.DisplayAspectDen = den;
      if (den != 0) v.DisplayAspect = float(double(num) / den);
    }
    // Without a display aspect from above, width over height is taken.
    if (v.DisplayAspect == -1 && v.Height > 0) v.DisplayAspect = float(double(v.Width) / v.Height);
    v.PixelFormat = par->format;
    v.IsBGRA = par->format == AV_PIX_FMT_BGRA;
    // The average frame rate is preferred; r_frame_rate is used when it is unknown.
    AVRational rate = (s->avg_frame_rate.num != 0 && s->avg_frame_rate.den != 0) ? s->avg_frame_rate : s->r_frame_rate;
    v.FrameRateNum = rate.num;
    v.FrameRateDen = rate.den;
    size_t size = 0;
    const uint8_t* matrix = FF.av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix && size >= 9 * sizeof(int32_t)) {
      double r = FF.av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
      // av_display_rotation_get gives degrees counter-clockwise; negating and wrapping gives
      // clockwise degrees from 0 to 359, so 90 becomes 270 and -90 becomes 90.
      if (!std::isnan(r)) v.Rotation = ((-int32_t(r)) % 360 + 360) % 360;
    }
  }
  TFileStreamInfo file;
  AV->GetFileInfo(file);
  ContainerDurationUs = file.Duration;
  int32_t num = VideoInfo.FrameRateNum, den = VideoInfo.FrameRateDen;
  // Frame count from duration times rate: 10 s at 30000/1001 gives 299.7, rounded to 300; the
  // container's duration is used when the stream's is unknown.
  if (VideoIndex >= 0 && den > 0 && VideoInfo.DurationUs > 0)
    FrameCount = std::llround(VideoInfo.DurationUs / 1000000.0 * num / den);
  else if (den > 0 && ContainerDurationUs > 0)
    FrameCount = std::llround(ContainerDurationUs / 1000000.0 * num / den);
  return true;
}

// Builds the decoder once per Open; later calls only report whether it exists, so a failure lasts
// until the next Open.
bool TFFMpegVideo::PrepareDecoder() {
  if (Prepared) return Codec != nullptr;
  if (VideoIndex < 0 || !AV->IsOpen()) return false;
  Prepared = true;
  AVStream* s = AV->Format->streams[VideoIndex];
  AVCodecParameters* par = s->codecpar;
  Assert(par->codec_type == AVMEDIA_TYPE_VIDEO, u"", "FFMpegDll2", 1067);
  if (par->width == 0 || par->height == 0) {
    Log(u"ffmpeg: frame size of codec is invalid in OpenVideoDecoder");
    return false;
  }
  ThreadCount = std::clamp(ThreadCount, 1, 8);
  // HardwareInUse is latched by the first decode or seek, so the choice stays for this decoder.
  bool hardware = HardwareInUse && FFmpegHardwareAvailable();
  AV->Codec = nullptr;
  FreeCodec(Codec);
  const AVCodec* decoder = FF.avcodec_find_decoder(par->codec_id);
  if (!decoder) {
    Log(u"ffmpeg: avcodec_find_decoder: Unsupported codec");
    return false;
  }
  Log(u"ffmpeg: avcodec_find_decoder: LDecoder.name = " + AnsiToUnicode(decoder->name));
  Codec = OpenCodecContext(s, decoder);
  if (!Codec) return false;
  // Hardware decoding runs one thread; software uses ThreadCount, clamped above to 1 to 8.
  Codec->thread_count = hardware ? 1 : ThreadCount;
  // A stream whose later frames grow past the limit gets no frames of that size.
  Codec->max_pixels = MaxClipFramePixels;
  if (hardware) {
    // Holding DeviceLock keeps the device from being freed between the check and av_buffer_ref;
    // the codec then holds its own reference.
    std::lock_guard guard(DeviceLock);
    if (!Device) {
      FreeCodec(Codec);
      return false;
    }
    Codec->get_format = &GetHardwareFormat;
    Codec->hw_device_ctx = FF.av_buffer_ref(Device);
  }
  return OpenDecoder(Codec, decoder, AV.get(), VideoIndex, u"ffmpeg: Error while opening codec for input file stream");
}

void TFFMpegVideo::ClearFrame() {
  Current = nullptr;
  CurrentPlanes = TFFFramePlanes();
  Info = TFFFrameInfo();
}

// Uses the frame's best-effort time when it has a pts, else the held packet's dts or pts, less the
// stream start. With no time at all after a read failure it extrapolates: last 2000000 and
// previous 1960000 give 2040000; otherwise -1. Each call shifts the history.
int64_t TFFMpegVideo::FrameTimestamp(AVFrame* frame) {
  AVPacket* packet = AV->Packet;
  int64_t ts = AV_NOPTS_VALUE;
  if (frame->pts != AV_NOPTS_VALUE)
    ts = frame->best_effort_timestamp;
  else if (AV->Held && packet->dts != AV_NOPTS_VALUE)
    ts = packet->dts;
  else if (AV->Held && packet->pts != AV_NOPTS_VALUE)
    ts = packet->pts;
  int64_t us = -1;
  if (ts != AV_NOPTS_VALUE) {
    AVStream* s = AV->Format->streams[VideoIndex];
    if (s->start_time != AV_NOPTS_VALUE) ts -= s->start_time;
    us = RescaleToMicros(ts, s->time_base);
  } else if (AV->ReadFailed && LastTimestamp >= 0 && PreviousTimestamp >= 0) {
    us = 2 * LastTimestamp - PreviousTimestamp;
  }
  PreviousTimestamp = LastTimestamp;
  LastTimestamp = us;
  return us;
}

// Frames earlier than minimumUs return true with only Info.TimestampUs set and no Current, so Seek
// can step over them cheaply.
bool TFFMpegVideo::DecodeNextFrame(int64_t minimumUs) {
  if (!Latched) {
    HardwareInUse = HardwareRequested;
    Latched = true;
  }
  ClearFrame();
  // The frame is cleared first, so after a false return Current is null.
  if (AV->InputEnded() || !PrepareDecoder()) return false;
  if (!Decoded) Decoded = FF.av_frame_alloc();
  if (!Transferred) Transferred = FF.av_frame_alloc();
  if (!Decoded || !Transferred) return false;
  while (AV->ReadPacket()) {
    int result = FF.avcodec_receive_frame(Codec, Decoded);
    // The decoder needs another packet, or has drained; the loop reads on.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
      if (result == AVERROR_EOF) EndReached = true;
      AV->ReleasePacket();
      continue;
    }
    if (result < 0) {
      // A frame that does not decode: on with the next packet.
      AV->ReleasePacket();
      AV->NoteSkippedPacket();
      continue;
    }
    int64_t ts = FrameTimestamp(Decoded);
    Info.TimestampUs = ts;
    if (ts < minimumUs) return true;
    AVFrame* frame = Decoded;
    // A frame still on the device is copied to system memory in Transferred; a failed copy ends
    // with false.
    if (HardwareInUse && Decoded->format == HardwarePixelFormat) {
      FF.av_frame_unref(Transferred);
      if (FF.av_hwframe_transfer_data(Transferred, Decoded, 0) < 0) return false;
      frame = Transferred;
    }
    // Current points into a frame the decoder reuses, valid until the next decode, seek or open.
    Current = frame;
    // Eight planes, as many as an AVFrame carries pointers.
    for (size_t i = 0; i < 8; ++i) {
      CurrentPlanes.Data[i] = frame->data[i];
      CurrentPlanes.LineSize[i] = frame->linesize[i];
    }
    Info.PixelFormat = frame->format;
    Info.Width = frame->width;
    Info.Height = frame->height;
    Info.KeyFrame = frame->key_frame != 0;
    Info.Interlaced = frame->interlaced_frame != 0;
    Info.TopFieldFirst = frame->top_field_first != 0;
    Info.PictureType = frame->pict_type;
    Info.PacketPts = AV->Held ? AV->Packet->pts : -1;
    Info.PacketDts = AV->Held ? AV->Packet->dts : -1;
    Info.PacketPos = frame->pkt_pos;
    Info.ColorSpace = frame->colorspace;
    Info.ColorRange = frame->color_range;
    Info.Valid = true;
    return true;
  }
  // Only when both end flags are set does a false return count as the end of the clip.
  if (AV->EndOfInput && AV->ReadFailed) EndReached = true;
  return false;
}

// The seek lands at or before the time; frames are then decoded forward until one lies near it.
bool TFFMpegVideo::Seek(int64_t timestampUs) {
  if (!Latched) {
    HardwareInUse = HardwareRequested;
    Latched = true;
  }
  if (!PrepareDecoder()) return false;
  ClearFrame();
  EndReached = false;
  LastTimestamp = PreviousTimestamp = -1;
  if (!AV->Seek(VideoIndex, timestampUs, 0)) {
    EndReached = AV->EndOfInput;
    return false;
  }
  // The average frame length: 10000000 us over 250 frames gives 40000.
  double d = FrameCount > 0 ? double(ContainerDurationUs) / double(FrameCount) : 1;
  bool ok;
  // With target 1000000 and d 40000, frames up to 980000 are stepped over and the first later
  // frame is kept; a target of 0 keeps the first frame.
  do {
    ok = DecodeNextFrame(int64_t(timestampUs - d / 2));
  } while (ok && !IsEndOfStream() && Info.TimestampUs < timestampUs + d / 2 && timestampUs > 0 &&
           timestampUs + d / 2 - Info.TimestampUs >= d);
  return ok;
}

// Only H.264, VP9 and HEVC qualify, and only above 30000000 pixels a second: 1920 x 1080 at 30 fps
// gives 62208000, yes; 1280 x 720 at 30 gives 27648000, no. Unknown rate counts as 30.
bool TFFMpegVideo::HardwareWorthwhileFor(const TVideoStreamInfo& VideoInfo) {
  int32_t id = VideoInfo.CodecId;
  if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_VP9 && id != AV_CODEC_ID_HEVC) return false;
  int64_t fps = 30;
  if (VideoInfo.FrameRateNum > 0 && VideoInfo.FrameRateDen > 0)
    fps = std::llround(double(VideoInfo.FrameRateNum) / VideoInfo.FrameRateDen);
  return int64_t(VideoInfo.Width) * VideoInfo.Height * fps > 30000000;
}

bool TFFMpegVideo::UsesFrameThreads() const {
  int32_t id = VideoInfo.CodecId;
  return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_VP9 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_AV1;
}

// Reference frames plus one per thread: H.264 with 4 threads gives 12, MJPEG with one thread gives
// 2, other codecs 3 plus threads.
int32_t TFFMpegVideo::HeldFrames() const {
  const int32_t references = UsesFrameThreads() ? 8 : VideoInfo.CodecId == AV_CODEC_ID_MJPEG ? 1 : 3;
  return references + std::max(ThreadCount, 1);
}

// ---- TFFMpegAudio ----

void TFFMpegAudio::Create() {
  TRefObject::Create();
  // Seek mode 2 lets audio seeks retry with AVSEEK_FLAG_ANY.
  AV = New<TFFAVStream>(uint8_t(2));
  OutChannels = FFmpegAudioChannels;
  OutSampleRate = FFmpegAudioSampleRate;
  OutSampleFormat = FFmpegAudioSampleFormat;
  // Two bytes are assumed when that function was not loaded.
  OutBytesPerSample = FF.av_get_bytes_per_sample ? FF.av_get_bytes_per_sample(AVSampleFormat(OutSampleFormat)) : 2;
  // For example 2 bytes x 2 channels x 44100 gives 176400 bytes a second.
  OutBytesPerSecond = OutBytesPerSample * OutChannels * OutSampleRate;
}

void TFFMpegAudio::Dispose() {
  if (AV) AV->Codec = nullptr;
  AV.reset();
  FreeCodec(Codec);
  if (Frame) FF.av_frame_free(&Frame);
  FreeResampler();
  TRefObject::Dispose();
}

// Forgets the cached input description as well; the -1 format never matches a frame, so the next
// ConvertFrame builds a new resampler.
void TFFMpegAudio::FreeResampler() {
  if (Resampler) FF.swr_free(&Resampler);
  Resampler = nullptr;
  InLayoutMask = 0;
  InChannels = InSampleRate = 0;
  InSampleFormat = -1;
}

void TFFMpegAudio::ResetOutput() {
  Chunk.clear();
  ChunkTimestamp = -1;
  ChunkDuration = 0;
  ChunkPts = ChunkDts = -1;
  ChunkAfterLoss = false;
  // Taking the current count means skips before this point do not mark the next chunk as after a
  // loss.
  SkippedAtLastChunk = AV ? AV->SkippedPackets : 0;
  ChunkPending = false;
  ResamplerFlushed = false;
}

bool TFFMpegAudio::Open(TStream* stream, const UnicodeString& fileName) {
  AV->Codec = nullptr;
  FreeCodec(Codec);
  Prepared = false;
  AudioIndex = -1;
  AudioStreams = 0;
  Chunks = 0;
  AudioInfo = TAudioStreamInfo();
  ResetOutput();
  FreeResampler();
  // The sound of a clip refused from its header goes with its picture,
  // before FFmpeg decodes frames to probe the streams (seconds and
  // gigabytes for a hostile clip); its picture's side logs the refusal.
  AV->AcceptHeader = [](AVFormatContext* format) {
    const AVCodecParameters* claimed = FirstVideoParameters(format, false);
    return !claimed || claimed->width <= 0 || claimed->height <= 0 ||
           ClipFrameSizePlayable(claimed->width, claimed->height);
  };
  const bool opened = AV->Open(stream, fileName);
  AV->AcceptHeader = nullptr;
  if (!opened) return false;
  for (uint32_t i = 0; i < AV->Format->nb_streams; ++i)
    if (AV->Format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++AudioStreams;
  // A file without sound still opens; SilentFiles writes its line once per name.
  if (AudioStreams == 0)
    SilentFiles.Write(fileName, u"ffmpeg: " + ExtractFileName(fileName) + u": no audio stream");
  else
    SelectStream(-1);
  return true;
}

// Index -1 picks the first audio stream; an explicit index must be in range and an audio stream.
bool TFFMpegAudio::SelectStream(int32_t index) {
  AVFormatContext* format = AV->Format;
  int32_t count = int32_t(format->nb_streams);
  if (index < 0) {
    for (int32_t i = 0; i < count && index < 0; ++i)
      if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) index = i;
    if (index < 0) {
      Log(u"ffmpeg: No audio stream.");
      return false;
    }
  } else if (index >= count) {
    Log(u"ffmpeg: Stream index is invalid (" + IntToStr(index) + u")");
    return false;
  } else if (format->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    Log(u"ffmpeg: Stream is not audio stream (" + IntToStr(index) + u")");
    return false;
  }
  AudioIndex = index;
  ResetOutput();
  FreeResampler();
  AVStream* s = format->streams[index];
  AVCodecParameters* par = s->codecpar;
  TAudioStreamInfo& a = AudioInfo;
  a.Language = GetMetadataText(s->metadata, "language", UnicodeString());
  a.CodecName = CodecDisplayName(par->codec_id);
  if (s->start_time != AV_NOPTS_VALUE) {
    a.StartRaw = s->start_time;
    a.StartUs = RescaleToMicros(s->start_time, s->time_base);
  }
  if (s->duration != AV_NOPTS_VALUE) {
    a.DurationRaw = s->duration;
    a.DurationUs = RescaleToMicros(s->duration, s->time_base);
  } else if (format->duration != AV_NOPTS_VALUE) {
    a.DurationUs = format->duration;
  }
  a.BitRate = int32_t(par->bit_rate);
  a.Channels = par->ch_layout.nb_channels;
  a.SampleRate = par->sample_rate;
  a.SampleFormat = par->format;
  return true;
}

bool TFFMpegAudio::PrepareDecoder() {
  // Builds the decoder once per Open; later calls report whether it exists.
  if (Prepared) return Codec != nullptr;
  if (AudioIndex < 0 || !AV->IsOpen()) return false;
  Prepared = true;
  AVStream* s = AV->Format->streams[AudioIndex];
  Assert(s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO, u"", "FFMpegDll2", 1763);
  const AVCodec* decoder = FF.avcodec_find_decoder(s->codecpar->codec_id);
  if (!decoder) {
    Log(u"ffmpeg: Unsupported codec (id=" + IntToStr(s->codecpar->codec_id) + u") for input file stream #" +
        IntToStr(AudioIndex));
    return false;
  }
  Codec = OpenCodecContext(s, decoder);
  return OpenDecoder(Codec, decoder, AV.get(), AudioIndex,
                     u"ffmpeg: Error while opening codec for input file stream #" + IntToStr(AudioIndex));
}

// Appends the frame's sound to Chunk in the output format and returns the bytes appended, or a
// negative value on failure. An unspecified layout is replaced by the default one for its channel
// count.
int32_t TFFMpegAudio::ConvertFrame() {
  AVChannelLayout in{};
  if (Frame->ch_layout.nb_channels > 0 && Frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
    FF.av_channel_layout_copy(&in, &Frame->ch_layout);
  else
    FF.av_channel_layout_default(&in, Frame->ch_layout.nb_channels > 0 ? Frame->ch_layout.nb_channels : 1);
  uint64_t mask = in.order == AV_CHANNEL_ORDER_NATIVE ? in.u.mask : 0;
  int32_t channels = in.nb_channels;
  // A change of layout, channels, rate or format mid-stream drops the resampler, so a matching one
  // is built below.
  if (mask != InLayoutMask || channels != InChannels || Frame->sample_rate != InSampleRate ||
      Frame->format != InSampleFormat) {
    FreeResampler();
    InLayoutMask = mask;
    InChannels = channels;
    InSampleRate = Frame->sample_rate;
    InSampleFormat = Frame->format;
  }
  AVChannelLayout out{};
  FF.av_channel_layout_default(&out, OutChannels);
  int32_t result;
  // When the input already matches the output, the bytes of data[0] are copied as they stand.
  if (FF.av_channel_layout_compare(&in, &out) == 0 && InSampleRate == OutSampleRate &&
      InSampleFormat == OutSampleFormat) {
    int bytes = FF.av_samples_get_buffer_size(nullptr, channels, Frame->nb_samples, AVSampleFormat(InSampleFormat), 1);
    if (bytes > 0) Chunk.insert(Chunk.end(), Frame->data[0], Frame->data[0] + bytes);
    result = bytes;
  } else {
    if (!Resampler) {
      if (FF.swr_alloc_set_opts2(&Resampler, &out, AVSampleFormat(OutSampleFormat), OutSampleRate, &in,
                                 AVSampleFormat(InSampleFormat), InSampleRate, 0, nullptr) < 0)
        Resampler = nullptr;
      if (Resampler && FF.swr_init(Resampler) < 0) {
        Log(u"ffmpeg: swr_init() failed");
        FF.swr_free(&Resampler);
        Resampler = nullptr;
      }
    }
    if (!Resampler) {
      Log(u"ffmpeg: Can not resample");
      result = -1;
    } else {
      // Room for the resampled count plus margin: 1024 samples from 48000 to 44100 give 940, plus
      // 256 gives 1196.
      int outCount = int(int64_t(Frame->nb_samples) * OutSampleRate / std::max(InSampleRate, 1) + 256);
      size_t needed = size_t(outCount) * size_t(OutChannels) * size_t(OutBytesPerSample);
      if (Converted.size() < needed) Converted.resize(needed);
      uint8_t* target = Converted.data();
      int done = FF.swr_convert(Resampler, &target, outCount, const_cast<const uint8_t**>(Frame->extended_data),
                                Frame->nb_samples);
      if (done < 0) {
        Log(u"ffmpeg: swr_convert() failed");
        result = done;
      } else {
        if (done == outCount) FF.swr_init(Resampler);
        size_t bytes = size_t(done) * size_t(OutChannels) * size_t(OutBytesPerSample);
        Chunk.insert(Chunk.end(), Converted.data(), Converted.data() + bytes);
        result = int32_t(bytes);
      }
    }
  }
  FF.av_channel_layout_uninit(&in);
  FF.av_channel_layout_uninit(&out);
  return result;
}

// A chunk kept back by Seek is handed out first, without decoding.
bool TFFMpegAudio::DecodeNextChunk() {
  if (ChunkPending) {
    ChunkPending = false;
    return !Chunk.empty();
  }
  Chunk.clear();
  if (AV->InputEnded() || !PrepareDecoder()) return false;
  if (!Frame) Frame = FF.av_frame_alloc();
  if (!Frame) return false;
  for (;;) {
    // At the end of input the resampler's held tail comes out as one last chunk.
    if (!AV->ReadPacket()) return AV->EndOfInput && FlushResampler();
    int result = FF.avcodec_receive_frame(Codec, Frame);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
      AV->ReleasePacket();
      continue;
    }
    if (result < 0) {
      // Damaged sound: on with the next packet that decodes.
      AV->ReleasePacket();
      AV->NoteSkippedPacket();
      continue;
    }
    break;
  }
  AVPacket* packet = AV->Packet;
  AVStream* s = AV->Format->streams[AudioIndex];
  // The packet's times are kept for the caller; the chunk's own time comes from the frame below.
  ChunkPts = packet->pts;
  ChunkDts = packet->dts;
  // The frame's own time: a packet's time is that of the packet just sent,
  // which for codecs that overlap their blocks (Vorbis) or hold frames back
  // (AAC) is not where the frame's sound lies.
  int64_t ts = Frame->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = Frame->pts;
  if (ts == AV_NOPTS_VALUE) ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  if (ts != AV_NOPTS_VALUE) {
    if (s->start_time != AV_NOPTS_VALUE) ts -= s->start_time;
    ChunkTimestamp = RescaleToMicros(ts, s->time_base);
  } else {
    ChunkTimestamp = -1;
  }
  // Set when packets were skipped since the last chunk, so the caller can fill the gap.
  ChunkAfterLoss = AV->SkippedPackets != SkippedAtLastChunk;
  SkippedAtLastChunk = AV->SkippedPackets;
  bool ok = true;
  // Converts the frame, then takes further frames from the same packet until the decoder needs
  // input or nothing more converts.
  for (;;) {
    int32_t converted = ConvertFrame();
    if (converted < 0) {
      ok = false;
      break;
    }
    if (converted == 0) break;
    int result = FF.avcodec_receive_frame(Codec, Frame);
    // A frame that does not decode ends the chunk; the next chunk goes on
    // after it, with silence for what was lost.
    if (result < 0) {
      if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) AV->NoteSkippedPacket();
      break;
    }
  }
  AV->ReleasePacket();
  // For example 17640 bytes at 2 bytes, 2 channels and 44100 Hz give 100000 us.
  ChunkDuration = std::llround(double(Chunk.size()) * 1000000.0 / OutBytesPerSample / OutChannels / OutSampleRate);
  ++Chunks;
  return ok;
}

// Returns false when there is no resampler or its tail was already taken since the last
// ResetOutput.
bool TFFMpegAudio::FlushResampler() {
  // The resampler holds the last frames of the sound back (its filter's
  // length): at the end they are handed out as one more chunk.
  if (!Resampler || ResamplerFlushed) return false;
  ResamplerFlushed = true;
  constexpr int MaxTail = 4096;
  const size_t needed = size_t(MaxTail) * size_t(OutChannels) * size_t(OutBytesPerSample);
  if (Converted.size() < needed) Converted.resize(needed);
  uint8_t* target = Converted.data();
  const int done = FF.swr_convert(Resampler, &target, MaxTail, nullptr, 0);
  if (done <= 0) return false;
  Chunk.assign(Converted.data(), Converted.data() + size_t(done) * size_t(OutChannels) * size_t(OutBytesPerSample));
  // Right after the chunk before.
  if (ChunkTimestamp >= 0) ChunkTimestamp += ChunkDuration;
  ChunkAfterLoss = false;
  // Duration from the samples out: 441 samples at 44100 Hz give 10000 us.
  ChunkDuration = std::llround(double(done) * 1000000.0 / OutSampleRate);
  ++Chunks;
  return true;
}

bool TFFMpegAudio::Seek(int64_t timestampUs) {
  if (!PrepareDecoder()) return false;
  // Before anything was decoded the input is at its start already: no seek,
  // which a stream that cannot seek would fail (and a failed seek can leave
  // the demuxer at the end).
  if (Chunks == 0 && timestampUs == 0 && !ChunkPending) {
    ResetOutput();
    return true;
  }
  // Output is reset and the resampler dropped whether or not the seek worked.
  bool seeked = AV->Seek(AudioIndex, timestampUs, 0);
  ResetOutput();
  // Nothing of the sound before the seek stays in the resampler.
  FreeResampler();
  if (!seeked) return false;
  // A seek to the start keeps nothing back; decoding begins at the first chunk.
  if (timestampUs <= 0) return true;
  // Decodes forward and drops chunks until one starts at or after the time; that chunk is kept for
  // the next DecodeNextChunk.
  while (!AV->InputEnded()) {
    if (!DecodeNextChunk()) break;
    if (ChunkTimestamp >= timestampUs) {
      ChunkPending = true;
      break;
    }
  }
  return true;
}

void InitFFMpegDll2() {}

// The next InitFFmpeg loads the libraries again, since both flags are cleared.
void DoneFFMpegDll2() {
  // The unit's own hold on the hardware device, if a clip asked for one.
  std::lock_guard guard(InitLock);
  if (Loaded) ReleaseHardwareDevice();
  Initialised = Loaded = false;
}
