// Coloured boxes with antialiased edges: a white 256 × 256 texture drawn as
// an edge mesh, the vertex colours giving the box its colours.
#pragma once

#include "render3d/Dev3DApp2.h"

class TBoxAntiTexture : public TCustomTexture {
 public:
  void Create(T3DScreen* screen, TSysBitmap* source);
  // Copies the whole source into level 0.
  void FillContent(TSysBitmap* bitmap) override;

  TRef<TSysBitmap> Source;

 protected:
  void Dispose() override;
};

class TBoxAntialiaser : public TRefObject {
 public:
  // The white texture is uploaded at once.
  void Create(T3DScreen* screen);

  // The box a + s U + t V (s, t in 0..1) with corner colours TL, TR, BL, BR;
  // only the edges whose bit is set (0 left, 1 top, 2 right, 3 bottom) fade
  // out over one pixel.
  void DrawBox(const T3DPoint& a, const T3DPoint& eye, const T3DPoint& u, const T3DPoint& v, TARGB tl, TARGB tr,
               TARGB bl, TARGB br, uint8_t edges);

  TRef<TSysBitmap> Bitmap;
  TRef<TBoxAntiTexture> Texture;

 protected:
  void Dispose() override;
};
