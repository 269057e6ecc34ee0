/*
 * Draws a box as an edge mesh over a 256 × 256 all-white texture, so the corner colours alone give
 * the box its colour. TBoxAntialiaser owns the white bitmap and the texture made from it. The
 * texture keeps its own shared reference to that bitmap and copies it whole into level 0 whenever
 * it fills its content.
 */
#include "render3d/Dev3DBoxExt2.h"

namespace {
constexpr int32_t BoxTexels = 256;
}

void TBoxAntiTexture::Create(T3DScreen* screen, TSysBitmap* source) {
  TCustomTexture::Create(screen);
  Source = TRef<TSysBitmap>::Share(source);
  SetSize(TPoint{BoxTexels, BoxTexels});
}

void TBoxAntiTexture::FillContent(TSysBitmap* bitmap) {
  if (Source) bitmap->CopyRect(TRect{0, 0, BoxTexels, BoxTexels}, Source.get(), TPoint{0, 0}, pmNone);
}

void TBoxAntiTexture::Dispose() {
  Source.reset();
  TCustomTexture::Dispose();
}

void TBoxAntialiaser::Create(T3DScreen* screen) {
  TRefObject::Create();
  Bitmap = NewSysBitmap(BoxTexels, BoxTexels, PixelFormatA8R8G8B8);
  FillSysBitmapRect(Bitmap.get(), TRect{0, 0, BoxTexels, BoxTexels}, 0xFFFFFFFF);
  Texture = New<TBoxAntiTexture>(screen, Bitmap.get());
  Texture->GetDeviceTexture();
}

void TBoxAntialiaser::DrawBox(const T3DPoint& a, const T3DPoint& eye, const T3DPoint& u, const T3DPoint& v, TARGB tl,
                              TARGB tr, TARGB bl, TARGB br, uint8_t edges) {
  T3DScreen* screen = Texture->Screen;
  // Without a screen nothing is drawn.
  if (!screen) return;
  const float scale = 1.0f / BoxTexels;
  // U and V are divided by 256 so that each texel step of the 0..256 rectangle moves 1/256 of an
  // edge; texel 128 along U lands at a + 0.5 U.
  T3DPoint u2{u.X * scale, u.Y * scale, u.Z * scale}, v2{v.X * scale, v.Y * scale, v.Z * scale};
  TEdgeMesh mesh;
  screen->BuildEdgeMesh(mesh, a, TFloatPoint{0, 0}, u2, v2, eye, TFloatRect{0, 0, BoxTexels, BoxTexels}, edges);
  // Clear bits leave zero-width fringes: every edge is drawn, only the
  // chosen ones fade.
  TCustomTexture* texture = Texture.get();
  // 15 sets bits 0 to 3, one for each edge.
  screen->DrawEdgeMesh(std::span<TCustomTexture* const>(&texture, 1), 0, mesh, tl, tr, bl, br, 15);
}

void TBoxAntialiaser::Dispose() {
  Texture.reset();
  Bitmap.reset();
  TRefObject::Dispose();
}
