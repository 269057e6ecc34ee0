// The GIF loaders of the registry. ".gif" and ".gif_first_frame" give the
// first frame; ".gif|framesatlas" gives, for a looping animation, every
// frame composed as it is shown, side by side in one bitmap (a frame
// atlas), with a TTilesTag giving tile size, frame count and timing. An
// atlas is made at load, charged whole to the decoded pictures' budget
// and, beyond what is left, made of frames decoded at a half, a quarter,
// ... of their size.
#pragma once

#include <vector>

#include "core/kvStream.h"
#include "imaging/FPReadGif.h"
#include "imaging/SysImage.h"

// One frame of an atlas being built.
class TImgStore : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  TGifFrameRect Rect;
  uint8_t DescriptorFlags = 0;
  TGifGraphicControl Control;
  TRef<TDirectBitmap> Bitmap;
};

// The atlas never grows past this many pixels (its first frame excepted).
inline constexpr int64_t MaxAtlasPixels = 26214400;

// A frame's delay in milliseconds: hundredths × 10, 50 for 0.
int32_t GifFrameDelay(const TGifGraphicControl& control);
inline int32_t GifFrameDelay(const TFPReaderGif* reader) { return GifFrameDelay(reader->Control); }
// The disposal method: 0 none given, 1 keep, 2 restore to background,
// 3 restore to previous; above 3 the next frame is not composed over it.
inline int32_t GifDisposal(const TGifGraphicControl& control) { return control.Packed >> 2; }

// The frames side by side on tiles of the logical screen (width × height):
// each frame is drawn on its tile, clipped to it, and its transparent pixels
// show the earlier tile its predecessor's disposal asks for. The frames'
// bitmaps are released on the way.
TRef<TDirectBitmap> ComposeGifAtlas(std::vector<TRef<TImgStore>>& frames, int32_t width, int32_t height);

// A GIF's first frame: the file is kept and each level decoded from it
// when asked (TLevelDecodingStore), a smaller level averaged from the rows
// as they are decoded (every 2^r-th pixel of every 2^r-th row of an
// interlaced frame).
class TGifBitmapStore : public TLevelDecodingStore {
 public:
  void Create(const UnicodeString& name, TPoint frameSize, bool interlaced, int32_t reduction, TStream* source,
              const TLoadParams& params);

  bool Interlaced = false;

 protected:
  int64_t FileLevelCost(int32_t r) override;
  TRef<TBitmap> DecodeFileLevel(int32_t r, bool& owned) override;
};

// The common loader: null (the stream back where it was) for anything that
// is not a GIF with a readable first frame.
TRef<TBitmapStore> LoadGifImage(TStream* stream, const UnicodeString& name, bool freeStream,
                                const TLoadParams& params, bool atlas);
TRef<TBitmapStore> LoadGifFirstFrame(TStream* stream, const UnicodeString& name, bool freeStream,
                                     const TLoadParams& params);
TRef<TBitmapStore> LoadGifFramesAtlas(TStream* stream, const UnicodeString& name, bool freeStream,
                                      const TLoadParams& params);

// Unit start: registers the three loaders.
void InitSysGifLoader();
