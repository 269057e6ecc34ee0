// Render targets of the device's size, lent and taken back so that steady
// frames make no textures, and the copies inside one render target that the
// transition effecter needs (through a small scratch target, in batches).
#pragma once

#include <cstdint>
#include <vector>

#include "render3d/Dev3DApp2.h"

class TRenderTargetManager;

// A render target; handed out by a pool (Pool set) or resting in it.
class TRenderTargetTexture : public TCustomTexture {
 public:
  // Kind 5 with highPrecision, else 2 when premultiplied, else 1.
  void Create(T3DScreen* screen, TPoint size, bool premultiplied, bool highPrecision);

  // Render targets are drawn into, never filled.
  void FillContent(TSysBitmap*) override {}
  // Counts the releases: what was drawn into the target went with them.
  void ReleaseDeviceTexture() override;

  // Set while handed out. Holding the pool keeps it alive until every
  // texture it lent has come back.
  TRef<TRenderTargetManager> Pool;
  uint8_t HighPrecision = 0;
  uint32_t DeviceReleases = 0;

 protected:
  // A texture dropped while handed out goes back to its pool: a new texture
  // object takes over its device render target there.
  void Dispose() override;
};

class TRenderTargetManager : public TRefObject {
 public:
  void Create(bool premultiplied, bool highPrecision);

  // Rounds both sides up to powers of two; another size frees the pool.
  void SetSize(int32_t width, int32_t height);
  // The last texture given back, or a new one of Size with its device
  // render target made (when it can be).
  TRef<TRenderTargetTexture> Acquire(T3DScreen* screen);
  // Takes a texture back (null is ignored); its size and premultiplication
  // must be the pool's.
  void Release(TRenderTargetTexture* texture);
  void FreeAll();

  std::vector<TRef<TRenderTargetTexture>> Free;
  TPoint Size;
  uint8_t Premultiplied = 0;
  uint8_t HighPrecision = 0;

 protected:
  void Dispose() override;
};

inline void SetVec3(T3DPoint& v, float x, float y, float z) { v = T3DPoint{x, y, z}; }

// Copies inside one render target, which a device copy cannot do directly:
// blocks of at most 256 × 256 go to a scratch target and back, up to 20
// blocks per device call.
class TRegionCopier : public TRefObject {
 public:
  void Create(T3DScreen* screen);

  // Copies w × h pixels of target from (sx, sy) to (dx, dy).
  void CopyRegion(TCustomTexture* target, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy);
  // Replicates the last column and row of rect outwards by one pixel
  // (doubling 0), or by up to 32 pixels in copies of 1, 2, 4, ... (1).
  void ExtendEdges(TCustomTexture* target, const TRect& rect, uint8_t doubling);
  // Sends the waiting blocks.
  void FlushCopyBlocks();

  T3DScreen* Screen = nullptr;
  TRef<TRenderTargetTexture> Scratch;
  int32_t DeviceCalls = 0;

 private:
  struct TCopyBlock {
    TRect Source, Scratch, Dest;
  };
  void AddCopyBlock(const TRect& source, const TRect& dest);

  TCustomTexture* Target = nullptr;
  std::vector<TCopyBlock> Blocks;
  int32_t FreeWidth = 256;
  int32_t FreeHeight = 256;
};
