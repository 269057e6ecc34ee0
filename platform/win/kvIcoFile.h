// The reader of icon and cursor files: the directory of entries, each entry
// stored as a PNG file or as a colour-plus-mask bitmap, and the choice of
// the entry that suits a requested size best.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "core/kvStream.h"
#include "imaging/kvImage.h"

// One 16-byte directory entry. A width or height byte of 0 means 256
// pixels. For cursors Planes and BitCount hold the hot spot.
struct TIconDirEntry {
  uint8_t Width = 0;
  uint8_t Height = 0;
  uint8_t ColorCount = 0;
  uint8_t Reserved = 0;
  uint16_t Planes = 0;
  uint16_t BitCount = 0;
  uint32_t BytesInRes = 0;
  uint32_t ImageOffset = 0;  // from the header
};
using TIconDynArray = std::vector<TIconDirEntry>;

class TIcoFile : public TRefObject {
 public:
  // Reads the header and directory at the stream's position (EStreamReadError
  // when they are cut short). A header that is not an icon's or a cursor's
  // leaves Count 0. With ownsStream the stream lives as long as the object.
  void Create(TStream* stream, bool ownsStream, const UnicodeString& name);

  // The entry's picture, or null when the index is outside the directory or
  // the image cannot be decoded.
  TRef<TImage> LoadEntry(int32_t index);
  // The smallest entry at least width × height, else the largest smaller
  // one. With reduce an image twice the size or more comes halved as often
  // as it stays at least that size.
  TRef<TImage> LoadBestImage(int32_t width, int32_t height, bool reduce);

  UnicodeString Name;
  TStream* Stream = nullptr;
  bool OwnsStream = false;
  int64_t BasePos = 0;
  bool IsCursor = false;
  int32_t Count = 0;
  TIconDynArray Entries;

 private:
  TRef<TStream> OwnedStream;
};
