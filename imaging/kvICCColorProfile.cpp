/*
 * Installs an ICC-based colour transform in the shared ColorTransformFactory hook.
 * InitKvICCColorProfile saves the previous factory and DoneKvICCColorProfile restores it, so the
 * two calls must be paired.
 */
#include "imaging/kvICCColorProfile.h"

#include "imaging/lcms2.h"

namespace {
TColorTransformFactory PreviousFactory = nullptr;
}  // namespace

void TICCColorTransform::TransformBitmap(TSysBitmap* bitmap) {
  // Source and target are the same bitmap, so the whole picture is converted in place.
  LcmsTransformRect(bitmap, bitmap, TRect{0, 0, bitmap->Width, bitmap->Height}, TPoint{0, 0}, Dest->Data,
                    Source->Data, 0);
}

TRef<TColorTransform> CreateICCColorTransform(TColorProfile* source, TColorProfile* dest) {
  Assert(source && dest, u"", "kvICCColorProfile", 64);
  return New<TICCColorTransform>(source, dest);
}

void InitKvICCColorProfile() {
  PreviousFactory = ColorTransformFactory;
  ColorTransformFactory = &CreateICCColorTransform;
}

void DoneKvICCColorProfile() {
  ColorTransformFactory = PreviousFactory;
  PreviousFactory = nullptr;
}
