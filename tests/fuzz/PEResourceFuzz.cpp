// The resource walk of PE files and the icon groups written from it, on
// arbitrary bytes: the walk ends, every group gives a whole .ico file or
// nothing.
#include "platform/win/kvIcoFile.h"
#include "tests/fuzz/ImagingFuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartImagingFuzzUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRef<TMemoryStream> stream = FuzzStream(data, size);
  TRef<TPEResourceList> list = New<TPEResourceList>();
  try {
    if (!list->Load(stream.get())) return 0;
  } catch (const EStreamReadError&) {
    return 0;
  }
  int32_t groups = 0;
  for (const TRef<TPEResourceItem>& item : list->Items) {
    FUZZ_CHECK(item->Owner == list.get());
    if (item->TypeName != RT_GROUP_ICON_NAME || ++groups > 16) continue;
    TRef<TMemoryStream> ico = New<TMemoryStream>();
    stream->SetPosition(5);
    bool written = WriteIconFileFromGroup(stream.get(), ico.get(), item.get());
    FUZZ_CHECK(stream->GetPosition() == 5);
    if (!written) continue;
    ico->SetPosition(0);
    TRef<TIcoFile> file = New<TIcoFile>(ico.get(), false, u"group");
    // The directory promises only what the file holds.
    for (const TIconDirEntry& entry : file->Entries)
      FUZZ_CHECK(int64_t(entry.ImageOffset) + entry.BytesInRes <= ico->GetSize());
    file->LoadBestImage(32, 32, false);
  }
  return 0;
}
