// The own picture container loader on arbitrary bytes, then its first two
// levels. Errors the loader reports as exceptions are fine; crashes,
// leaks and memory errors are not.
#include "core/kvStream.h"
#include "imaging/SysGfxLoader.h"
#include "imaging/ImagingUnits.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SkipLeakReport = true;
  InitializeUnits({HostBaseUnits(), CoreUnits(), HostUnits(), ImagingUnits()});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->WriteData(std::span<const uint8_t>(data, size), 0, int32_t(size));
  stream->SetPosition(0);
  try {
    TRef<TBitmapStore> store = LoadGfxImage(stream.get(), u"fuzz.kvgfx", false, DefaultLoadParams);
    if (!store) {
      FUZZ_CHECK(stream->GetPosition() == 0);
      return 0;
    }
    store->GetMipLevel(0, nullptr, nullptr);
    store->GetMipLevel(1, PixelFormatA8R8G8B8, nullptr);
  } catch (const Exception&) {
  }
  return 0;
}
