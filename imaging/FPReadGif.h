// The GIF reader on giflib: the logical screen, the looping extension and
// one frame at a time as a 32-bit bitmap of the frame's rectangle clipped
// to the screen (transparent pixels of four zero bytes).
#pragma once

#include <cstdint>
#include <functional>

#include "core/SysObj.h"
#include "core/kvStream.h"
#include "imaging/kvBitmap.h"

// The bytes of a graphic control extension (all 0 when a frame has none).
struct TGifGraphicControl {
  uint8_t BlockSize = 0;
  uint8_t Packed = 0;  // disposal method in bits 2-4, transparency in bit 0
  uint16_t Delay = 0;  // hundredths of a second
  uint8_t TransparentIndex = 0;
  uint8_t Terminator = 0;
};

// A frame's place on the logical screen.
struct TGifFrameRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

// A file ends after this many frames, or once its frames (whole, before
// clipping) add up to this many pixels: every frame is decoded to reach
// the next, and a few bytes can claim a frame of millions of pixels.
inline constexpr int32_t MaxGifFrames = 10000;
inline constexpr int64_t MaxGifDecodedPixels = int64_t(1) << 30;

class TFPReaderGif : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  // "GIF87a" or "GIF89a" at the stream's position, which is kept.
  static bool CheckSignature(TStream* stream);

  // Reads the header and the logical screen from the stream's position;
  // false when that fails. The stream must live while frames are read.
  bool Open(TStream* stream);
  // Reads up to the next picture and decodes it into the current frame;
  // false at the end of the file, past the frame limits, for a screen
  // beyond the decode budget, or when the data is damaged (read errors of
  // the stream included). A screen of no size becomes the first frame's
  // extent. A frame wholly off the screen is one transparent pixel placed
  // at the screen's far corner with a rectangle of no size.
  bool ReadNextFrame();

  // Asked for each frame before it is decoded, with its size on the screen:
  // the reduction r to decode it at (every 2^r-th pixel of every 2^r-th
  // row), or a negative value to refuse the frame (ReadNextFrame fails).
  // Unset: whole frames.
  std::function<int32_t(int32_t width, int32_t height)> ChooseReduction;
  // Set: the rows of a frame that is not interlaced are handed over as
  // they are decoded instead, as colours of the frame's part on the screen
  // (y from its top), and the frame's bitmap stays null. An interlaced
  // frame is decoded as ChooseReduction says.
  std::function<void(int32_t y, const TFColorA* row)> RowSink;
  // Frames are read and checked, their pixels passed over undecoded (the
  // frame's bitmap stays null): what a file holds is known before any
  // memory is taken for it.
  bool SkipPixels = false;

  int32_t ScreenWidth = 0;
  int32_t ScreenHeight = 0;
  // Set by a NETSCAPE2.0 application extension with sub-block 1.
  bool Looping = false;
  int32_t LoopCount = 0;  // 0xFFFF is read as 0

  // The current frame: its rectangle on the screen (whole size) and its
  // bitmap (reduced as chosen).
  TGifFrameRect FrameRect;
  uint8_t DescriptorFlags = 0;
  TGifGraphicControl Control;
  TRef<TDirectBitmap> Bitmap;

 protected:
  void Dispose() override;

 private:
  bool ReadExtension();
  bool ReadImage();

  struct GifFileType* Gif = nullptr;
  TStream* Stream = nullptr;
  int32_t FramesRead = 0;
  int64_t DecodedPixels = 0;
  int64_t FurthestFrame = -1;  // the stream position of the last new frame
};
