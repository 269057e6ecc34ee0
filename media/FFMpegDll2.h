// FFmpeg over the program's own streams: the demuxer (TFFAVStream), one
// video stream decoded frame by frame (TFFMpegVideo) and one audio stream
// decoded into chunks of a fixed PCM format (TFFMpegAudio). Also the
// loading of FFmpeg and the process-wide hardware device. Every outcome is
// a result and a log line; nothing is raised.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/SysObj.h"
#include "core/kvStream.h"
#include "core/sxTypes.h"
#include "media/FFMpegUtils2.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;

// Process-wide settings, read by InitFFmpeg and the decoders.
extern UnicodeString FFmpegFolder;      // empty: the system's libraries
extern uint16_t FFmpegLibraryMask;      // 0x3F
extern bool FFmpegHardwareEnabled;      // a clip that asks may decode on the hardware device
extern int32_t FFmpegAudioChannels;     // 2
extern int32_t FFmpegAudioSampleRate;   // 44100
extern int32_t FFmpegAudioSampleFormat; // 16-bit signed, interleaved

// Loads FFmpeg on first use, or again after a failure with another folder.
bool InitFFmpeg();
// Opens the hardware device the first time it is asked (once per process;
// its failure is one log line).
bool FFmpegHardwareAvailable();
// "AV_HWDEVICE_TYPE_VAAPI=OK" or "=Failed" once a device was tried.
UnicodeString FFmpegDeviceTypeName();
void CreateHardwareDevice();
void ReleaseHardwareDevice();

struct TFileStreamInfo {
  int64_t StartTime = 0;  // FFmpeg time units
  int64_t Duration = -1;  // microseconds
  int32_t BitRate = 0;
  int32_t Year = 0;
  int32_t Track = 0;
  UnicodeString Title, Author, Copyright, Comment, Album, Genre;
};

struct TVideoStreamInfo {
  UnicodeString Language;
  int32_t CodecId = 0;
  UnicodeString CodecName;
  int32_t TimeBaseNum = -1, TimeBaseDen = -1;
  int64_t StartTimeUs = -1;
  int64_t DurationRaw = -1;
  int64_t DurationUs = -1;
  int32_t BitRate = -1;
  int32_t Height = -1, Width = -1;
  float SampleAspect = -1;
  float DisplayAspect = -1;
  int32_t SampleAspectNum = 0, SampleAspectDen = 1;
  int32_t DisplayAspectNum = 0, DisplayAspectDen = 1;
  int32_t PixelFormat = -1;
  int32_t FrameRateNum = 0, FrameRateDen = 1;
  uint8_t IsBGRA = 0;
  int32_t Rotation = 0;  // clockwise degrees
};

struct TAudioStreamInfo {
  UnicodeString Language;
  UnicodeString CodecName;
  int64_t StartRaw = -1, StartUs = -1, DurationRaw = -1, DurationUs = -1;
  int32_t BitRate = -1, Channels = -1, SampleRate = -1, SampleFormat = -1;
};

class TFFAVStream : public TRefObject {
 public:
  // seekMode: 0 plain, 1 video, 2 audio (a failed seek retries at any frame).
  void Create(uint8_t seekMode);
  bool Open(TStream* stream, const UnicodeString& fileName);
  void Close();
  bool IsOpen() const { return Format != nullptr; }
  // Sends the next packet of the selected stream to its decoder, or keeps
  // the one held; false when none is held.
  bool ReadPacket();
  void ReleasePacket();
  bool Seek(int32_t streamIndex, int64_t timestampUs, int32_t flags);
  void GetFileInfo(TFileStreamInfo& info) const;
  bool InputEnded() const { return EndOfInput && ReadFailed; }
  // Counts a packet passed over because it did not decode (logged once).
  void NoteSkippedPacket();

  // Looked at once the container's header is read, before FFmpeg probes
  // the streams by decoding their first packets: false refuses the file.
  std::function<bool(AVFormatContext* format)> AcceptHeader;
  AVFormatContext* Format = nullptr;
  UnicodeString LastError;
  // The packet holder.
  int32_t StreamIndex = -1;
  AVCodecContext* Codec = nullptr;  // owned by the decoder class
  AVPacket* Packet = nullptr;
  bool Held = false;
  uint8_t EndOfInput = 0;
  uint8_t ReadFailed = 0;
  uint8_t SeekMode = 0;
  int64_t SkippedPackets = 0;

 protected:
  void Dispose() override;

 public:
  // FFmpeg's I/O callbacks over the stream (opaque: this object): the end
  // of the stream reads as AVERROR_EOF; an unknown whence is an error code.
  static int ReadCallback(void* opaque, uint8_t* buffer, int size);
  static int64_t SeekCallback(void* opaque, int64_t offset, int whence);

 private:
  TRef<TStream> Stream;
  AVIOContext* IO = nullptr;
  bool Drained = false;  // the decoder was asked for its last frames
};

struct TFFFrameInfo {
  int32_t PixelFormat = -1;
  int32_t Width = 0, Height = 0;
  bool KeyFrame = false, Interlaced = false, TopFieldFirst = false;
  int32_t PictureType = 0;
  int64_t TimestampUs = -1;
  int64_t PacketPts = -1, PacketDts = -1, PacketPos = -1;
  // FFmpeg's AVColorSpace and AVColorRange of the frame.
  int32_t ColorSpace = 2, ColorRange = 0;
  bool Valid = false;
};

class TFFMpegVideo : public TRefObject {
 public:
  static constexpr int32_t DecodeWithoutOutput = 2147483647;
  static constexpr int32_t AnyFrame = -2147483647;

  void Create();
  bool Open(TStream* stream, const UnicodeString& fileName);
  // Decodes the next frame; it becomes current when its timestamp is at
  // least minimumUs.
  bool DecodeNextFrame(int64_t minimumUs);
  bool Seek(int64_t timestampUs);
  bool IsEndOfStream() const { return EndReached; }
  // The timestamp of the last frame decoded, with or without output.
  int64_t LastDecodedTimestampUs() const { return LastTimestamp; }
  // H.264, VP9 and HEVC above 30,000,000 pixels per second.
  bool HardwareWorthwhile() const { return HardwareWorthwhileFor(VideoInfo); }
  static bool HardwareWorthwhileFor(const TVideoStreamInfo& info);
  bool UsesFrameThreads() const;
  // The frames the decoder holds at most: its references (up to eight for
  // the codecs of frame threads, as their levels allow at large sizes; one
  // for MJPEG, whose frames stand alone; three else) and one per thread.
  int32_t HeldFrames() const;
  void GetFileInfo(TFileStreamInfo& info) const { AV->GetFileInfo(info); }

  bool HasFrame() const { return Current != nullptr; }
  // Packets passed over because they did not decode, since opening.
  int64_t SkippedPackets() const { return AV ? AV->SkippedPackets : 0; }
  const TFFFramePlanes& Planes() const { return CurrentPlanes; }
  const TFFFrameInfo& FrameInfo() const { return Info; }
  const TVideoStreamInfo& StreamInfo() const { return VideoInfo; }
  int32_t VideoStreamCount() const { return VideoStreams; }
  int64_t FrameCount = 0;
  int64_t ContainerDurationUs = 0;
  uint8_t HardwareRequested = 0;
  uint8_t HardwareInUse = 0;
  int32_t ThreadCount = 1;
  // The last Open refused the clip for its frames' size (logged): opening
  // it again, in software, cannot help.
  bool SizeRefused = false;

 protected:
  void Dispose() override;

 private:
  bool PrepareDecoder();
  void ClearFrame();
  int64_t FrameTimestamp(AVFrame* frame);

  TRef<TFFAVStream> AV;
  int32_t StreamCount = 0;
  AVCodecContext* Codec = nullptr;
  AVFrame* Decoded = nullptr;
  AVFrame* Transferred = nullptr;
  AVFrame* Current = nullptr;
  TFFFramePlanes CurrentPlanes;
  TFFFrameInfo Info;
  int64_t LastTimestamp = -1;
  int64_t PreviousTimestamp = -1;
  bool EndReached = false;
  bool Latched = false;
  bool Prepared = false;
  bool HoldsDevice = false;
  int32_t VideoIndex = -1;
  int32_t VideoStreams = 0;
  TVideoStreamInfo VideoInfo;
};

class TFFMpegAudio : public TRefObject {
 public:
  void Create();
  bool Open(TStream* stream, const UnicodeString& fileName);
  bool DecodeNextChunk();
  bool Seek(int64_t timestampUs);

  int32_t AudioStreamCount() const { return AudioStreams; }
  const TAudioStreamInfo& StreamInfo() const { return AudioInfo; }
  const uint8_t* ChunkData() const { return Chunk.data(); }
  int32_t ChunkBytes() const { return int32_t(Chunk.size()); }
  int64_t ChunkTimestampUs() const { return ChunkTimestamp; }
  int64_t ChunkDurationUs() const { return ChunkDuration; }
  int64_t ChunksDecoded() const { return Chunks; }
  // Packets were passed over (damaged, refused by the decoder) between the
  // chunk before and this one: its sound does not follow on from that one.
  bool ChunkFollowsLostPackets() const { return ChunkAfterLoss; }

  int32_t OutChannels = 2;
  int32_t OutSampleRate = 44100;
  int32_t OutSampleFormat = 1;
  int32_t OutBytesPerSample = 2;
  int32_t OutBytesPerSecond = 176400;

 protected:
  void Dispose() override;

 private:
  bool SelectStream(int32_t index);
  bool PrepareDecoder();
  void ResetOutput();
  int32_t ConvertFrame();
  bool FlushResampler();
  void FreeResampler();

  TRef<TFFAVStream> AV;
  AVCodecContext* Codec = nullptr;
  AVFrame* Frame = nullptr;
  bool Prepared = false;
  int32_t AudioIndex = -1;
  int32_t AudioStreams = 0;
  std::vector<uint8_t> Chunk;
  std::vector<uint8_t> Converted;
  int64_t ChunkTimestamp = -1;
  int64_t ChunkDuration = 0;
  int64_t ChunkPts = -1, ChunkDts = -1;
  bool ChunkAfterLoss = false;
  int64_t SkippedAtLastChunk = 0;
  bool ChunkPending = false;  // decoded by a seek, not handed out yet
  int64_t Chunks = 0;
  SwrContext* Resampler = nullptr;
  bool ResamplerFlushed = false;
  uint64_t InLayoutMask = 0;
  int32_t InChannels = 0, InSampleRate = 0, InSampleFormat = -1;
  TAudioStreamInfo AudioInfo;
};

void InitFFMpegDll2();
void DoneFFMpegDll2();
