// The frame holder of videos: a decoder thread locks its planes, writes a
// frame into them, unlocks and commits; the 3D layer implements it with
// plane textures and draws the committed planes. Declared here, below both
// sides, because the 3D layer implements it and the video decoders write it.
#pragma once

#include <cstdint>

#include "core/kvMonitors.h"
#include "imaging/SysBitmap.h"

// Plane indices of LockPlane.
enum : int32_t {
  yuvPlaneY = 0,
  yuvPlaneU = 1,
  yuvPlaneV = 2,
  yuvPlaneGrey = 3,  // one 16-bit grey picture (R5G6B5)
  yuvPlaneBGRA = 4,
};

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

  uint8_t IsBGRA = 0;       // frames are written as BGRA into plane 4
  uint8_t SinglePlane = 0;  // frames are written as one grey picture into plane 3
  int32_t Width = 0;
  int32_t Height = 0;
  // Set by the 3D layer when the plane textures lost their content; the
  // video side writes the frame again and clears it.
  uint8_t ContentInvalid = 0;
};
