// The frame holder of videos: a decoder thread locks its planes, writes a
// frame into them, unlocks and commits; the 3D layer implements it with
// plane textures and draws the committed planes. Declared here, below both
// sides, because the 3D layer implements it and the video decoders write it.
#pragma once

#include <cstdint>

#include "core/kvMonitors.h"
#include "imaging/SysBitmap.h"

// Plane indices of LockPlane. A planar frame is its Y plane and its U and
// V planes interleaved into one of half the width and height (U first in
// each pair), which a renderer samples once for both.
enum : int32_t {
  yuvPlaneY = 0,
  yuvPlaneUV = 1,
  yuvPlaneGrey = 2,  // one 16-bit grey picture (R5G6B5)
  yuvPlaneBGRA = 3,
};

// How a video's Y, U and V levels become R, G and B: the stream's matrix
// (BT.601 unless it says BT.709) and the range of its levels (limited,
// 16..235 and 16..240, unless it says full).
enum : uint8_t { ymBT601 = 0, ymBT709 = 1 };

struct TYuvColours {
  uint8_t Matrix = ymBT601;
  uint8_t FullRange = 0;
  friend bool operator==(const TYuvColours&, const TYuvColours&) = default;
};

// The conversion on levels of 0..1: L = (Y - YOffset) × YScale and, with
// u = U - ChromaCentre and v = V - ChromaCentre, R = L + RV v,
// G = L - GU u - GV v, B = L + BU u.
struct TYuvFactors {
  float YScale, YOffset, ChromaCentre, RV, GU, GV, BU;
};

inline TYuvFactors YuvFactorsOf(TYuvColours colours) {
  const double kr = colours.Matrix == ymBT709 ? 0.2126 : 0.299, kb = colours.Matrix == ymBT709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  const double yScale = colours.FullRange ? 1 : 255.0 / 219, chroma = colours.FullRange ? 1 : 255.0 / 224;
  return TYuvFactors{float(yScale),
                     colours.FullRange ? 0.0f : float(16.0 / 255),
                     float(128.0 / 255),
                     float(2 * (1 - kr) * chroma),
                     float(2 * (1 - kb) * kb / kg * chroma),
                     float(2 * (1 - kr) * kr / kg * chroma),
                     float(2 * (1 - kb) * chroma)};
}

class TYUVImage : public TMonitor {
 public:
  void Create(int32_t width, int32_t height) {
    TMonitor::Create();
    Width = width;
    Height = height;
  }

  // The plane's bitmap for writing, null on failure.
  virtual TSysBitmap* LockPlane(int32_t index) = 0;
  virtual bool UnlockPlane(int32_t index, TSysBitmap* bitmap) = 0;
  // Makes the written planes the image's content.
  virtual void CommitPlanes() = 0;

  uint8_t IsBGRA = 0;       // frames are written as BGRA (yuvPlaneBGRA)
  uint8_t SinglePlane = 0;  // frames are written as one grey picture (yuvPlaneGrey)
  int32_t Width = 0;
  int32_t Height = 0;
  // Set by the 3D layer when the plane textures lost their content; the
  // video side writes the frame again and clears it.
  uint8_t ContentInvalid = 0;
};
