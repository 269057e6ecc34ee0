// EXIF reader: any bytes give fields or empty fields, never a crash, a
// read outside the bytes or an undefined number conversion.
#include "imaging/JpegExif.h"
#include "tests/fuzz/ImagingFuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartImagingFuzzUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRef<TMemoryStream> stream = FuzzStream(data, size);
  TExif exif;
  exif.ReadFromStream(stream.get());
  if (!exif.Valid) FUZZ_CHECK(exif.Make.empty() && exif.ISOSpeed == 0);
  return 0;
}
