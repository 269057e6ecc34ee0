// Frame sources: the frames of one video by index, written into frame
// images (TYUVImage) or CPU bitmaps. Sources are opened through a factory
// hook chain: the FFmpeg unit installs the last link, the GIF unit puts its
// own in front for ".gif" names.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/kvStream.h"
#include "core/sxTypes.h"
#include "imaging/PictureBudget.h"
#include "imaging/kvYUVImage.h"

class TSysBitmap;

// Display aspect codes.
enum : uint8_t { vaNone = 0, va4x3 = 1, va16x9 = 2 };

// What a source tells about its video; filled at open, constant afterwards.
struct TVideoParams {
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t AspectCode = vaNone;
  uint8_t Interlaced = 0;     // the first frame was interlaced
  uint8_t TopFieldFirst = 0;  // ... with the top field first
  double FrameRate = 0;       // frames per second, 0 when unknown
  int32_t FrameRateNum = 0;
  int32_t FrameRateDen = 0;
  uint8_t IsBGRA = 0;   // frames are 32-bit BGRA (no YUV planes)
  int32_t TotalMs = 0;  // whole length (GIF sources; 0 for FFmpeg ones)
  int32_t FrameCount = 0;
  UnicodeString CodecName;
  int32_t Rotation = 0;  // clockwise display rotation: 0, 90, 180 or 270
  TYuvColours Colours;   // of YUV frames, from the first frame
};

class TFrameSource : public TRefObject {
 public:
  // Positions the source on a frame.
  virtual bool SeekToFrame(int32_t index) = 0;
  virtual UnicodeString GetPixelFormatName() { return u"PF_BGRA8"; }
  // Writes the current frame into the image and commits it: an image of
  // the video's size, or a smaller one where ScalesFrames says so.
  virtual bool ReadFrameYUV(TYUVImage* image) = 0;
  // Whether ReadFrameYUV scales frames down into images smaller than the
  // video's size (made for a clip drawn smaller than its frames).
  virtual bool ScalesFrames() const { return false; }
  // Writes the current frame into a CPU bitmap of the video's size.
  virtual bool ReadFrameBitmap(TSysBitmap* bitmap) = 0;
  virtual bool UsesHardwareDecoder() { return false; }

  const TVideoParams& GetParams() const { return Params; }

  // What the source holds of frames (its decoder's or its canvases),
  // taken from the decoded pictures' budget before it decodes any.
  TPictureBudget::TCharge Charge;

 protected:
  TVideoParams Params;
};

// Whether a clip's frames of width x height are played: within the largest
// frame decoded (imaging/PictureLimits.h) and no side longer than the
// device's frame textures take. Sources ask it from their stream's header,
// before they decode anything.
bool ClipFrameSizePlayable(int64_t width, int64_t height);
// The one log line of a clip refused for its frames' size.
void LogClipFrameSizeRefused(const UnicodeString& fileName, int64_t width, int64_t height);

// The frame images a clip is decoded into: the one drawn and the ones read
// ahead, a tenth of a second at 30 frames per second.
inline constexpr int32_t ClipFrameImages = 4;
// The size of frame images for a clip of width x height drawn over
// drawnWidth x drawnHeight pixels: the frame's, reduced (never enlarged)
// until it covers them, both sides even where they can be (the chroma is
// halved); the frame's own size when nothing is drawn or known.
TPoint ClipFrameImageSize(int32_t width, int32_t height, double drawnWidth, double drawnHeight);
// The bytes of a frame's planes: 1.5 a pixel planar (4:2:0), 4 in BGRA.
int64_t ClipFrameBytes(int64_t width, int64_t height, bool bgra);
// Takes bytes of a clip's frames (what: which of them) from the decoded
// pictures' budget into charge, which gives back what it held first. When
// they do not fit: false, charge empty and one log line; the clip is
// refused.
bool TakeClipCharge(TPictureBudget::TCharge& charge, const UnicodeString& fileName, int64_t bytes,
                    const UnicodeString& what);

// A link of the factory chain; null when it cannot open the file. The
// source keeps a reference to the stream (ownsStream only says whether the
// caller gave its own away).
using TFrameSourceFactory = TRef<TFrameSource> (*)(TStream* stream, bool ownsStream, const UnicodeString& fileName,
                                                   bool useHardware, bool useThreads);
extern TFrameSourceFactory FrameSourceFactory;

// The source of a file through the installed chain; null for a null stream,
// without a chain, or when no link can open it.
TRef<TFrameSource> OpenFrameSource(TStream* stream, bool ownsStream, const UnicodeString& fileName, bool useHardware,
                                   bool useThreads);
