// The icon and cursor file reader on arbitrary bytes: a directory cut short
// raises the stream's read error, everything else gives an icon or null.
#include "platform/win/kvIcoFile.h"
#include "tests/fuzz/ImagingFuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartImagingFuzzUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRef<TMemoryStream> stream = FuzzStream(data, size);
  TRef<TIcoFile> file;
  try {
    file = New<TIcoFile>(stream.get(), false, u"fuzz.ico");
  } catch (const EStreamReadError&) {
    return 0;
  }
  FUZZ_CHECK(file->Count == int32_t(file->Entries.size()) || file->Count == 0);
  for (int32_t i = -1; i <= file->Count && i < 8; ++i) {
    TRef<TImage> image = file->LoadEntry(i);
    FUZZ_CHECK(!image || (i >= 0 && i < file->Count));
  }
  for (int32_t side : {16, 32, 64}) {
    TRef<TImage> image = file->LoadBestImage(side, side, true);
    FUZZ_CHECK(!image || image->GetBitmap());
  }
  return 0;
}
