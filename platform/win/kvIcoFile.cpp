#include "platform/win/kvIcoFile.h"

#include "core/sxExceptions.h"
#include "imaging/kvBitmapLoader.h"

void TIcoFile::Create(TStream* stream, bool ownsStream, const UnicodeString& name) {
  TRefObject::Create();
  Assert(stream != nullptr, u"", "kvIcoFile", 76);
  Name = name;
  Stream = stream;
  OwnsStream = ownsStream;
  if (ownsStream) OwnedStream = TRef<TStream>::Share(stream);
  BasePos = stream->GetPosition();
  uint16_t reserved = stream->ReadWord();
  uint16_t type = stream->ReadWord();
  uint16_t count = stream->ReadWord();
  if (reserved != 0 || (type != 1 && type != 2) || count == 0) return;
  IsCursor = type != 1;
  Entries.resize(count);
  for (TIconDirEntry& entry : Entries) {
    entry.Width = stream->ReadByte();
    entry.Height = stream->ReadByte();
    entry.ColorCount = stream->ReadByte();
    entry.Reserved = stream->ReadByte();
    entry.Planes = stream->ReadWord();
    entry.BitCount = stream->ReadWord();
    entry.BytesInRes = stream->ReadDWord();
    entry.ImageOffset = stream->ReadDWord();
  }
  Count = count;
}

TRef<TImage> TIcoFile::LoadEntry(int32_t index) {
  if (index < 0 || index >= Count) return nullptr;
  int64_t start = BasePos + Entries[index].ImageOffset;
  int64_t size = Stream->GetSize();
  // An offset past the data names no image.
  if (size >= 0 && start >= size) return nullptr;
  try {
    Stream->SetPosition(start);
    if (StreamStartsWithPng(Stream)) return LoadImageFromStream(Stream, u".png");
    TRef<TDirectBitmap> bitmap = LoadBmpFromStream(Stream);
    if (!bitmap) return nullptr;
    return ImageFromBitmap(bitmap.get(), true, Name);
  } catch (const EStreamError&) {
    // A damaged entry gives no icon.
    return nullptr;
  }
}

TRef<TImage> TIcoFile::LoadBestImage(int32_t width, int32_t height, bool reduce) {
  if (Count == 0) return nullptr;
  auto sideOf = [](uint8_t byte) { return byte == 0 ? 255 : int32_t(byte); };
  int32_t small = -1;
  int32_t large = -1;
  for (int32_t i = 0; i < Count; ++i) {
    const TIconDirEntry& entry = Entries[i];
    int32_t w = sideOf(entry.Width);
    int32_t h = sideOf(entry.Height);
    if (w < width && h < height) {
      const TIconDirEntry* best = small < 0 ? nullptr : &Entries[small];
      if (!best || w > sideOf(best->Width) || h > sideOf(best->Height) || entry.BitCount > best->BitCount)
        small = i;
    } else {
      const TIconDirEntry* best = large < 0 ? nullptr : &Entries[large];
      if (!best || w < sideOf(best->Width) || h < sideOf(best->Height) || entry.BitCount > best->BitCount)
        large = i;
    }
  }
  TRef<TImage> image = LoadEntry(large >= 0 ? large : small);
  if (!image || !reduce) return image;
  TBitmap* level = nullptr;
  TBitmap* current = image->GetBitmap();
  for (int32_t k = 1; current && current->Width >= 2 * width && current->Height >= 2 * height; ++k) {
    TBitmap* next = image->Store->GetMipLevel(k, nullptr, nullptr);
    if (!next) break;
    level = next;
    current = next;
  }
  if (!level) return image;
  TRef<TImage> reduced = ImageFromBitmap(level, false, Name);
  // The level belongs to the loaded image's store: keep that store alive.
  if (reduced) reduced->Store->AddTag(image.get());
  return reduced;
}
