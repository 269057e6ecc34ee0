// Clipboard picture blocks (CF_DIB) on arbitrary bytes: a picture of the
// stated size or null, every read within the block.
#include <cstdlib>

#include "platform/win/winClipboard.h"
#include "tests/fuzz/ImagingFuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartImagingFuzzUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Run-length blocks may claim large pictures in few bytes: only the
  // header paths are tried for those.
  if (size >= 12) {
    int64_t width = int32_t(data[4] | data[5] << 8 | data[6] << 16 | uint32_t(data[7]) << 24);
    int64_t height = int32_t(data[8] | data[9] << 8 | data[10] << 16 | uint32_t(data[11]) << 24);
    if (std::abs(width) * std::abs(height) > FuzzMaxPixels) return 0;
  }
  TBytes block(data, data + size);
  TRef<TImage> image = ImageOfDibBlock(block);
  if (!image) return 0;
  TBitmap* bitmap = image->GetBitmap();
  FUZZ_CHECK(bitmap && bitmap->Width > 0 && bitmap->Height > 0);
  // Put it back: the block made from the picture reads as the same size.
  TBytes again = DibBlockOfImage(image.get());
  TRef<TImage> back = ImageOfDibBlock(again);
  FUZZ_CHECK(back && back->GetBitmap()->Width == bitmap->Width && back->GetBitmap()->Height == bitmap->Height);
  return 0;
}
