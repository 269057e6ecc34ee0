// GIF loaders: any bytes are declined with the stream where it was, or give
// the first frame, or a frame atlas whose tiles tag matches its size.
#include "imaging/SysGifLoader.h"
#include "imaging/kvImageTags.h"
#include "tests/fuzz/ImagingFuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartImagingFuzzUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Atlases of large screens spend the run on memory; the first frame is
  // still read for them.
  bool atlas = size % 2 == 0;
  if (size >= 10 && int64_t(data[6] | data[7] << 8) * (data[8] | data[9] << 8) > FuzzMaxPixels) atlas = false;
  TRef<TMemoryStream> stream = FuzzStream(data, size);
  TRef<TBitmapStore> store = LoadGifImage(stream.get(), u"f.gif", false, DefaultLoadParams, atlas);
  if (!store) {
    FUZZ_CHECK(stream->GetPosition() == 0);
    return 0;
  }
  TBitmap* picture = store->GetMipLevel(0, nullptr, nullptr);
  FUZZ_CHECK(picture->Width > 0 && picture->Height > 0);
  if (TTilesTag* tag = TBitmapStore::FindTag<TTilesTag>(store.get())) {
    FUZZ_CHECK(atlas && tag->Count >= 1);
    FUZZ_CHECK(picture->Width == tag->Count * tag->TileWidth && picture->Height == tag->TileHeight);
    FUZZ_CHECK(tag->Interval == tag->Duration / tag->Count);
  }
  return 0;
}
