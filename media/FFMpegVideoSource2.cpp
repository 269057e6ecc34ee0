#include "media/FFMpegVideoSource2.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/ProcessAPI.h"
#include "core/SysLock.h"
#include "core/sxLog.h"
#include "core/sxStringUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvYUVImage.h"
#include "media/FFApi.h"

namespace {
std::atomic<int32_t> HardwareDecoders{0};

// BT.601 unless the stream says BT.709. Full range where the stream says so
// and its planes are copied as they are; the other JPEG formats go through
// the scaler, which writes them in limited range.
TYuvColours ColoursOf(const TFFFrameInfo& frame) {
  TYuvColours colours;
  colours.Matrix = frame.ColorSpace == AVCOL_SPC_BT709 ? ymBT709 : ymBT601;
  switch (frame.PixelFormat) {
    case AV_PIX_FMT_YUVJ420P:
      colours.FullRange = 1;
      break;
    case AV_PIX_FMT_YUVJ411P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ444P:
      colours.FullRange = 0;
      break;
    default:
      colours.FullRange = frame.ColorRange == AVCOL_RANGE_JPEG;
  }
  return colours;
}

UnicodeString CodecNameOf(int32_t codecId) {
  switch (codecId) {
    case AV_CODEC_ID_MPEG2VIDEO:
      return u"MPEG2";
    case AV_CODEC_ID_MPEG4:
      return u"MPEG4";
    case AV_CODEC_ID_H264:
      return u"H264";
    case AV_CODEC_ID_HEVC:
      return u"HEVC";
    case AV_CODEC_ID_VP9:
      return u"VP9";
    default:
      return u"OTHER";
  }
}
}  // namespace

bool AcquireHardwareDecoder() {
  if (HardwareDecoders.fetch_add(1) + 1 > MaxHardwareDecoders) {
    HardwareDecoders.fetch_sub(1);
    return false;
  }
  return true;
}

void ReleaseHardwareDecoder() { HardwareDecoders.fetch_sub(1); }

int32_t HardwareDecodersInUse() { return HardwareDecoders.load(); }

void TVideoSource2::Create(TStream* stream, bool ownsStream, const UnicodeString& fileName, bool useHardware,
                           bool useThreads) {
  TFrameSource::Create();
  if (!stream) return;
  FileName = fileName;
  Stream = TRef<TStream>::Share(stream);
  OwnsStream = ownsStream;
  StartPosition = stream->GetPosition();
  UseThreads = useThreads;
  HardwareAllowed = useHardware && AcquireHardwareDecoder();
  for (;;) {
    if (Open()) break;
    Decoder.reset();
    if (!HardwareAllowed || Refused) break;
    // Once more in software.
    ReturnHardwareSlot();
    Rewind();
  }
}

void TVideoSource2::Dispose() {
  YUVConvertor.reset();
  BitmapConvertor.reset();
  Decoder.reset();
  Stream.reset();
  ReturnHardwareSlot();
  TFrameSource::Dispose();
}

void TVideoSource2::ReturnHardwareSlot() {
  if (HardwareAllowed) ReleaseHardwareDecoder();
  HardwareAllowed = false;
}

void TVideoSource2::Rewind() {
  try {
    Stream->SetPosition(StartPosition);
  } catch (const std::exception&) {
    // The decoder reads from the start itself; nothing else to put back.
  }
}

bool TVideoSource2::Open() {
  Decoder = New<TFFMpegVideo>();
  if (!Decoder->Open(Stream.get(), FileName)) {
    Refused = Decoder->SizeRefused;
    return false;
  }
  if (!Decoder->HardwareWorthwhile()) ReturnHardwareSlot();
  Decoder->HardwareRequested = HardwareAllowed;
  // One frame thread per core the process may use, not per core of the
  // machine: pinned to two of eight, six more threads would only wait.
  int32_t cores = ProcessAPI().UsableProcessorCount();
  if (cores <= 0) cores = GetCpuCount();
  int32_t threads = Decoder->UsesFrameThreads() && UseThreads ? cores : 1;
  Decoder->ThreadCount = threads == 8 ? 6 : threads;

  const TVideoStreamInfo& info = Decoder->StreamInfo();
  // Before the first frame is decoded: what the decoder will hold.
  Charge.Release();
  const int64_t frameBytes = int64_t(info.Width) * info.Height * (info.IsBGRA ? 4 : 3);
  if (!TakeClipCharge(Charge, FileName, frameBytes * Decoder->HeldFrames(), u"decoder's frames")) {
    Refused = true;
    return false;
  }
  Params.Rotation = info.Rotation;
  Params.IsBGRA = info.IsBGRA;
  Params.Width = info.Width;
  Params.Height = info.Height;
  if (info.FrameRateNum != 0 && info.FrameRateDen != 0) {
    Params.FrameRate = double(info.FrameRateNum) / info.FrameRateDen;
    MicrosPerFrame = double(info.FrameRateDen) * 1000000.0 / info.FrameRateNum;
    FramesPerMicro = 1.0 / MicrosPerFrame;
  } else {
    Params.FrameRate = 0;
    MicrosPerFrame = FramesPerMicro = 0;
  }
  Params.FrameRateNum = info.FrameRateNum;
  Params.FrameRateDen = info.FrameRateDen;
  Params.FrameCount = int32_t(Decoder->FrameCount);
  switch (ClassifyAspectRatio(info.DisplayAspect)) {
    case 1:
      Params.AspectCode = va16x9;
      break;
    case 2:
      Params.AspectCode = va4x3;
      break;
    default:
      Params.AspectCode = vaNone;
  }

  CurrentFrame = -1;
  if (!Decoder->DecodeNextFrame(TFFMpegVideo::AnyFrame) || Decoder->VideoStreamCount() < 1 || !Decoder->HasFrame() ||
      Decoder->FrameInfo().PixelFormat < 0)
    return false;
  HardwareActive = true;
  Params.Interlaced = Decoder->FrameInfo().Interlaced;
  Params.TopFieldFirst = Decoder->FrameInfo().TopFieldFirst;
  Params.Colours = ColoursOf(Decoder->FrameInfo());
  CurrentFrame = 0;
  Params.CodecName = CodecNameOf(info.CodecId);
  Params.TotalMs = 0;
  return true;
}

bool TVideoSource2::SeekDecoder(int64_t timestampUs) { return Decoder->Seek(timestampUs) && Decoder->HasFrame(); }

int32_t TVideoSource2::FrameOfTimestamp(int64_t timestampUs) const {
  return int32_t((MicrosPerFrame / 2 + double(timestampUs)) * FramesPerMicro);
}

bool TVideoSource2::LoseFramesFrom(int32_t n) {
  // The frames from n up to the one the decoder stands on went with the
  // damaged packets: they fail at once until the decoder moves on, and the
  // picture shown before them stays.
  LostFrom = n;
  return false;
}

bool TVideoSource2::Seek(int32_t n) {
  LostFrom = -1;
  // Stepping needs a known decoder position: after a failure it is lost;
  // standing on n needs its picture still there. A seek decodes from the
  // key frame before n, which encoders put up to ten seconds apart: up to a
  // second ahead stepping costs less, and a play that fell behind catches
  // up instead of falling further behind with every seek.
  const int32_t window = int32_t(1000000 * FramesPerMicro);
  if (CurrentFrame >= 0 && CurrentFrame <= n && n <= CurrentFrame + window &&
      (CurrentFrame < n || Decoder->HasFrame())) {
    while (CurrentFrame < n) {
      ++CurrentFrame;
      int64_t minimum = CurrentFrame == n ? TFFMpegVideo::AnyFrame : TFFMpegVideo::DecodeWithoutOutput;
      if (!Decoder->DecodeNextFrame(minimum)) {
        CurrentFrame = -1;
        return false;
      }
      // Once packets were lost to damage (the decoder hands frames out
      // later than it takes packets in, so not only in this step), frames
      // count by their time: a frame after the lost ones is not the next.
      if (Decoder->SkippedPackets() != SkippedAtSeek && Decoder->FrameInfo().TimestampUs >= 0)
        CurrentFrame = std::max(CurrentFrame, FrameOfTimestamp(Decoder->FrameInfo().TimestampUs));
    }
    return (CurrentFrame == n && Decoder->HasFrame()) || LoseFramesFrom(n);
  }
  const int64_t skipped = SkippedAtSeek = Decoder->SkippedPackets();
  bool ok = SeekDecoder(int64_t(n * MicrosPerFrame));
  if (!ok && !Decoder->IsEndOfStream()) ok = SeekDecoder(int64_t(n * MicrosPerFrame + 1));
  // Past the end: the last frame that decodes, and no later one from now on.
  // When nothing decoded after the seek (a cut file) there is no such frame.
  if (!ok && Decoder->IsEndOfStream() && Decoder->LastDecodedTimestampUs() >= 0) {
    n = int32_t((MicrosPerFrame / 2 + double(Decoder->LastDecodedTimestampUs())) * FramesPerMicro);
    ok = SeekDecoder(int64_t(n * MicrosPerFrame));
    if (ok) FrameLimit = n;
  }
  if (!ok) {
    CurrentFrame = -1;
    return false;
  }
  CurrentFrame = FrameOfTimestamp(Decoder->FrameInfo().TimestampUs);
  // A seek into a damaged stretch lands on the first frame after it.
  if (Decoder->SkippedPackets() != skipped && CurrentFrame > n) return LoseFramesFrom(n);
  return true;
}

bool TVideoSource2::SeekToFrame(int32_t index) {
  if (!Decoder) return false;
  int32_t n = std::max(index, 0);
  if (FrameLimit > 0 && n > FrameLimit) n = FrameLimit;
  if (LostFrom >= 0 && n >= LostFrom && n < CurrentFrame) return false;
  if (Seek(n)) {
    // The count is of failures in a row.
    HardwareErrors = 0;
    return true;
  }
  if (Decoder->IsEndOfStream() || !HardwareActive || !HardwareAllowed) return false;
  ++HardwareErrors;
  GetLog()->Write(u"ffmpeg. fHWErrors = " + IntToStr(HardwareErrors));
  if (HardwareErrors <= MaxHardwareErrors) return false;
  GetLog()->Write(u"ffmpeg. Fallback to software decoder");
  Decoder.reset();
  ReturnHardwareSlot();
  HardwareActive = false;
  HardwareErrors = 0;
  Rewind();
  if (!Open()) {
    Decoder.reset();
    return false;
  }
  return Seek(n);
}

UnicodeString TVideoSource2::GetPixelFormatName() {
  int32_t format = Decoder && Decoder->HasFrame() ? Decoder->FrameInfo().PixelFormat : -1;
  switch (format) {
    case AV_PIX_FMT_YUV420P:
      return u"YUV420P";
    case AV_PIX_FMT_YUVJ420P:
      return u"YUVJ420P";
    case AV_PIX_FMT_NV12:
      return u"NV12";
    case AV_PIX_FMT_YUV420P10LE:
      return u"YUV420P10LE";
    case AV_PIX_FMT_NONE:
      return u"None";
    default:
      return u"Unknown #" + IntToStr(format);
  }
}

bool TVideoSource2::ReadFrameYUV(TYUVImage* image) {
  if (!Decoder || !Decoder->HasFrame() || Decoder->FrameInfo().PixelFormat < 0) return false;
  // The planes are copied at the image's size, or scaled down into an
  // image made smaller for a clip drawn small: here, on the decoder's
  // thread, so that the drawing thread uploads no more than it draws. A
  // frame of another size than the stream's (a stream that changes its
  // size) gives none: it would be read past its end.
  const TFFFrameInfo& info = Decoder->FrameInfo();
  const bool same = info.Width == image->Width && info.Height == image->Height;
  const bool smaller = info.Width == Params.Width && info.Height == Params.Height && image->Width > 0 &&
                       image->Height > 0 && image->Width <= info.Width && image->Height <= info.Height;
  if (!same && !smaller) return false;
  if (!WriteFrameToYUVImage(image, &Decoder->Planes(), info.PixelFormat, YUVConvertor, {info.Width, info.Height}))
    return false;
  image->CommitPlanes();
  return true;
}

bool TVideoSource2::ReadFrameBitmap(TSysBitmap* bitmap) {
  if (!Decoder || !Decoder->HasFrame() || Decoder->FrameInfo().PixelFormat < 0) return false;
  const TFFFrameInfo& info = Decoder->FrameInfo();
  if (info.Width != bitmap->Width || info.Height != bitmap->Height) return false;
  return WriteFrameToBitmap(bitmap, &Decoder->Planes(), info.PixelFormat, BitmapConvertor);
}

TRef<TFrameSource> CreateFFmpegFrameSource(TStream* stream, bool ownsStream, const UnicodeString& fileName,
                                           bool useHardware, bool useThreads) {
  if (!stream) return nullptr;
  TRef<TVideoSource2> source = New<TVideoSource2>(stream, ownsStream, fileName, useHardware, useThreads);
  if (!source->HasDecoder()) return nullptr;
  return source;
}

void InitFFMpegVideoSource2() { FrameSourceFactory = &CreateFFmpegFrameSource; }

void DoneFFMpegVideoSource2() {
  if (FrameSourceFactory == &CreateFFmpegFrameSource) FrameSourceFactory = nullptr;
}
