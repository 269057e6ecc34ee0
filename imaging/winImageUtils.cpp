/*
 * Fits a picture's mip level into a maximum size and draws it into a new DIB. FitSizeKeepAspect
 * picks the size, which is then clamped to at least one pixel. Opaque or flattened pictures are
 * drawn bilinearly into a 24-bit DIB. Pictures whose alpha is kept are resized into a 32-bit DIB.
 */
#include "imaging/winImageUtils.h"

#include <algorithm>
#include <cmath>

#include "imaging/SysBilinearDrawer.h"
#include "imaging/SysBitmapResize.h"

namespace {

const char* const WinImageUtilsUnit = "winImageUtils";

int32_t RoundEven(double value) {
  // nearbyint rounds in the current rounding mode, which defaults to ties-to-even. Results past
  // the int32 range are capped.
  double r = std::nearbyint(value);
  return r >= 2147483647.0 ? INT32_MAX : int32_t(r);
}

}  // namespace

TPoint FitSizeKeepAspect(int32_t w, int32_t h, int32_t maxW, int32_t maxH) {
  if (w < 1 || h < 1) return TPoint{0, 0};
  // The direction with the smaller ratio sets the size. Example: 400 × 300 into 200 × 200: 200/300
  // > 200/400, so the result is (200, round(300 × 200 / 400) = 150).
  if (double(maxH) / h > double(maxW) / w) return TPoint{maxW, std::min(RoundEven(double(h) * maxW / w), maxH)};
  return TPoint{std::min(RoundEven(double(w) * maxH / h), maxW), maxH};
}

TRef<TFastDIB> ImageToFastDIB(TImage* image, int32_t maxW, int32_t maxH, TFColor back, bool noEnlarge,
                              bool flatten) {
  Assert(maxW >= 1 && maxH >= 1, u"", WinImageUtilsUnit, 186);
  if (!image) return nullptr;
  bool hasAlpha = image->Info.PixelFormat && image->Info.PixelFormat->HasAlpha;
  int32_t level = MipLevelForSize(image->Info.Size, maxW, maxH);
  // Level and format are chosen together: A8R8G8B8 when the picture has alpha, otherwise R8G8B8.
  auto* bitmap = static_cast<TSysBitmap*>(image->Store->GetMipLevel(
      level, hasAlpha ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8, &TSysBitmap::Class));
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return nullptr;

  TPoint size = FitSizeKeepAspect(bitmap->Width, bitmap->Height, maxW, maxH);
  // Only when the level is smaller in both directions is it left unenlarged.
  if (noEnlarge && bitmap->Width < size.X && bitmap->Height < size.Y) size = TPoint{bitmap->Width, bitmap->Height};
  // A very long picture would round its short side to nothing.
  size = TPoint{std::max(size.X, 1), std::max(size.Y, 1)};

  TRef<TFastDIB> dib = New<TFastDIB>();
  if (!hasAlpha || flatten) {
    dib->SetSize(size.X, size.Y, 24);
    TRef<TDibBitmap> target = dib->CreateBitmap(false);
    // Flattening fills the background first so the drawer's output goes over it.
    if (hasAlpha) FillSysBitmapRect(target.get(), TRect{0, 0, size.X, size.Y}, FColorToARGB(back, 255));
    TRef<TBilinearDrawer> drawer = New<TBilinearDrawer>(8, 8);
    drawer->SetSourceBitmap(bitmap, false);
    // The axis vectors scale the level onto the target. Example: 400 × 300 onto 200 × 150 gives
    // 0.5 on each axis.
    drawer->Prepare(TRect{0, 0, size.X, size.Y}, TFloatPoint{0, 0},
                    TFlatVector{float(double(size.X) / bitmap->Width), 0},
                    TFlatVector{0, float(double(size.Y) / bitmap->Height)});
    drawer->Render(target.get());
  } else {
    dib->SetSize(size.X, size.Y, 32);
    TRef<TDibBitmap> target = dib->CreateBitmap(false);
    // back with alpha 0 is passed for pixels outside the picture.
    ResizeBitmap32(target.get(), bitmap, TRect{0, 0, size.X, size.Y}, TRect{0, 0, bitmap->Width, bitmap->Height},
                   FColorToARGB(back, 0));
  }
  return dib;
}
