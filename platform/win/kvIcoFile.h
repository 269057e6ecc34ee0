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
  // The index LoadBestImage loads; -1 without entries.
  int32_t BestEntryIndex(int32_t width, int32_t height) const;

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

class TPEResourceList;

// One resource of a PE file: the names of the three directory levels that
// lead to it (identifiers as decimal text) and where its data lies.
class TPEResourceItem : public TRefObject {
 public:
  TPEResourceList* Owner = nullptr;
  UnicodeString TypeName;
  UnicodeString Language;
  UnicodeString ResName;
  int64_t DataPos = 0;  // file offset; may lie outside a damaged file
  uint32_t Size = 0;
  uint32_t CodePage = 0;
};

// The resources of a PE file, read from its bytes without loading it.
class TPEResourceList : public TRefObject {
 public:
  // False when the stream is no PE file or has no resource section; the
  // MZ word, the signature offset and the PE word raise EStreamReadError
  // when the stream ends before them.
  bool Load(TStream* stream);
  int32_t Count() const { return int32_t(Items.size()); }
  TPEResourceItem* Item(int32_t index) const { return Items[size_t(index)].get(); }
  // The first item with exactly these names, or null.
  TPEResourceItem* Find(const UnicodeString& typeName, const UnicodeString& resName) const;

  std::vector<TRef<TPEResourceItem>> Items;
  uint8_t FileHeader[20] = {};
  int64_t FileHeaderPos = 0;
  uint8_t SectionHeader[40] = {};
  int64_t SectionHeaderPos = 0;
  uint32_t RawDataPos = 0;
  uint32_t VirtualAddress = 0;

 private:
  void WalkDirectory(TStream* stream, uint32_t offset, int32_t level, UnicodeString names[3],
                     std::vector<uint32_t>& visited);
  UnicodeString EntryName(TStream* stream, uint32_t word);
};

// Types of the icon resources, as item names.
inline constexpr char16_t RT_ICON_NAME[] = u"3";
inline constexpr char16_t RT_GROUP_ICON_NAME[] = u"14";

// Writes the icon group as an .ico file into target. False when an icon of
// the group is missing or its data lies outside the file, when the group
// is cut short, or when an argument is missing. The PE stream keeps its
// position.
bool WriteIconFileFromGroup(TStream* peStream, TStream* target, TPEResourceItem* group);
