// Colour-grading look-up textures for the frame composer's grading shaders:
// a 32 × 32 × 32 volume (filters that mix channels, tables supplied with a
// show) or a 256 × 16 strip (per-channel filters), filled from the identity
// or a supplied table and transformed by an object's filter chain; and the
// shared 32 × 1024 tables with which video turns YUV into RGB.
#pragma once

#include <cstdint>

#include "imaging/SysBitmap.h"
#include "imaging/kvColorProfile.h"
#include "imaging/kvYUVImage.h"
#include "render3d/Dev3DApp2.h"

// The show model's filter chains sit above this layer: the model installs
// the routine that runs a chain over look-up rows at its unit start.
class TObjectFilter;
using TApplyColorFilters = void (*)(TObjectFilter* head, TSysBitmap* bitmap, int32_t width, int32_t rowCount);
extern TApplyColorFilters ApplyColorFiltersHook;

class TCustomColorGradeTexture : public TCustomColoringTexture {
 public:
  // volume: a 32 × 32 × 32 cube, else a 256 × 16 strip.
  void Create(T3DScreen* screen, bool volume);

  // The table to start from (cube layout, 32-bit), replacing the previous.
  void SetSourceLut(TSysBitmap* table, bool owns);
  // Stores the chain (not owned) and refills the device texture.
  void SetColorFilter(TObjectFilter* chain);
  // The texture, made and filled when missing and the screen has a device.
  TBaseTexture* GetDeviceTexture() override;

  bool OwnsSource = false;
  TRef<TSysBitmap> SourceLut;
  bool Volume = false;
  TObjectFilter* FilterChain = nullptr;

 protected:
  void Dispose() override;

 private:
  void FillLut(TSysBitmap* lut);
};

// Row 0 = (i, i, i, 255) for i = 0..255, copied to every other row.
void FillIdentityStrip(TSysBitmap* strip);
// Video levels of the colours (BT.601 limited range by default) to RGB in
// cube layout: slice (row div 32) Y, row (row mod 32) U, column V.
void FillVideoYuvLut(TSysBitmap* cube, TYuvColours colours = {});
// The shared YUV table of the colours (identity false) or the identity
// table for the display profile (null: the default one; ignored when
// colour management is off). A counted reference: another thread asking
// for another profile replaces the cached table without freeing the one
// handed out.
TRef<TSysBitmap> GetVideoColorLut(bool identity, TColorProfile* profile, TYuvColours colours = {});
// True when the YUV table for the display profile is the conversion matrix
// alone (colour management off, or an sRGB display): the frame composer
// may then convert with the matrix instead of looking the table up.
bool VideoTableIsMatrix(TColorProfile* profile);

// Unit end: the cached video tables.
void DoneKvColorGrade();
