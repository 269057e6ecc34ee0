// The BMP file reader, its level reader and the icon-image reader on
// arbitrary bytes: either a bitmap of the stated size or null with the
// stream where it was (the level reader leaves it anywhere).
#include "core/kvStream.h"
#include "imaging/kvBitmapLoader.h"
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
  for (bool icon : {false, true}) {
    stream->SetPosition(0);
    TRef<TDirectBitmap> bitmap = icon ? LoadBmpFromStream(stream.get()) : ReadBmpFile(stream.get(), true);
    if (!bitmap) {
      FUZZ_CHECK(stream->GetPosition() == 0);
      continue;
    }
    // Touch every pixel so that a short allocation shows.
    volatile uint8_t sum = 0;
    for (int32_t y = 0; y < bitmap->Height; ++y) {
      const uint8_t* row = bitmap->Row(y);
      for (int32_t i = 0; i < bitmap->Width * bitmap->GetBytesPerPixel(); ++i) sum = sum + row[i];
    }
  }
  // A level read straight from the file: the size the headers give,
  // halved, or null where the whole read gives none.
  stream->SetPosition(0);
  TBmpFileInfo info;
  const bool readable = ReadBmpFileInfo(stream.get(), info);
  TRef<TSysBitmap> level = ReadBmpLevel(stream.get(), 2);
  if (level) {
    FUZZ_CHECK(readable && level->Width == (info.Width + 3) / 4 && level->Height == (info.Height + 3) / 4);
  }
  return 0;
}
