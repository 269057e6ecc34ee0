#include "imaging/SysBitmapLoader.h"

#include "imaging/SysImage.h"
#include "imaging/kvBitmapLoader.h"

TRef<TBitmapStore> LoadBmpImage(TStream* stream, const UnicodeString& name, bool, const TLoadParams& params) {
  TRef<TDirectBitmap> bitmap = ReadBmpFile(stream, true);
  if (!bitmap) return nullptr;
  TRef<TSysDirectWrapper> wrapper = New<TSysDirectWrapper>(bitmap.get(), true);
  return New<TWrapperBitmapStore>(name, wrapper.get(), true, params);
}

void InitSysBitmapLoader() { RegisterImageLoader(&LoadBmpImage, {u".bmp", u".dib"}); }
