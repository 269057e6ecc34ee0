// Decoded FFmpeg video frames into frame images and 24-bit bitmaps, and the
// small helpers of the FFmpeg classes: error texts, metadata values and the
// display-aspect classes. The layouts the 3D layer takes as they are
// (planar 4:2:0, NV12, BGRA) are copied; every other one goes through
// libswscale (bicubic) at the same size.
#pragma once

#include <array>
#include <cstdint>

#include "core/SysObj.h"
#include "core/sxTypes.h"

struct AVDictionary;
struct SwsContext;
class TSysBitmap;
class TYUVImage;

// A frame's eight plane pointers followed by its eight line sizes.
struct TFFFramePlanes {
  std::array<uint8_t*, 8> Data{};
  std::array<int32_t, 8> LineSize{};
};

class TFFVideoFormatConvertor : public TRefObject {
 public:
  // targetFormat: an FFmpeg pixel format; scaleFlags: libswscale flags.
  void Create(int32_t targetFormat, int32_t scaleFlags);
  // A picture of the convertor's own at size; false for an empty size.
  bool AllocPicture(TPoint size);
  // Converts into planes the caller sets next (SetPlane); the own picture goes.
  void SetSize(TPoint size);
  void SetPlane(int32_t index, uint8_t* pointer, int32_t pitch);
  // sourceSize: the frame's, when it differs from the target's (scaled).
  bool Convert(const TFFFramePlanes& source, int32_t sourceFormat, TPoint sourceSize = {});
  int32_t TargetFormat() const { return Target; }

  TPoint Size() const { return TargetSize; }
  uint8_t* Plane(int32_t index) const { return Planes[size_t(index)]; }
  int32_t Pitch(int32_t index) const { return Pitches[size_t(index)]; }
  // How often the scaling context was made again (format or size changed).
  int32_t ContextBuilds() const { return Builds; }

 protected:
  void Dispose() override;

 private:
  void FreePicture();

  int32_t Target = -1;
  int32_t ScaleFlags = 0;
  TPoint TargetSize;
  std::array<uint8_t*, 4> Planes{};
  std::array<int32_t, 4> Pitches{};
  uint8_t* Picture = nullptr;
  int32_t PictureBytes = 0;
  SwsContext* Context = nullptr;
  int32_t CachedFormat = -1;
  TPoint CachedSize;
  TPoint CachedSourceSize;
  int32_t Builds = 0;
};

// Writes a frame into the image's planes; convertor is the caller's, made
// here on first need. A frame of sourceSize other than the image's is
// scaled to the image's size (bicubic); an empty sourceSize is the image's.
bool WriteFrameToYUVImage(TYUVImage* image, const TFFFramePlanes* planes, int32_t sourceFormat,
                          TRef<TFFVideoFormatConvertor>& convertor, TPoint sourceSize = {});
// Writes a frame into a 24-bit bitmap of the frame's size.
bool WriteFrameToBitmap(TSysBitmap* bitmap, const TFFFramePlanes* planes, int32_t sourceFormat,
                        TRef<TFFVideoFormatConvertor>& convertor);

// The R5G6B5 grey of a luma value (video range 16..235).
uint16_t GreyTableEntry(uint8_t luma);

// The text of an FFmpeg error code, "Error number N occurred" when unknown;
// with a name: name + ": " + text.
UnicodeString FFmpegErrorText(const UnicodeString& fileName, int32_t code);
UnicodeString GetMetadataText(const AVDictionary* dictionary, const AnsiString& key,
                              const UnicodeString& defaultValue);
// 1 for 16:9, 2 for 4:3 (each within 0.001), else 0.
int32_t ClassifyAspectRatio(float ratio);
