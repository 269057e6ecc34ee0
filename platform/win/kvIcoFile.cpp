/*
 * Reads icon and cursor files and the icon resources of PE executables. TIcoFile reads the
 * six-byte header and the 16-byte entries at the stream's position, and later seeks to an entry's
 * offset from that base to decode it as PNG or bitmap; BestEntryIndex picks the entry
 * LoadBestImage decodes. TPEResourceList::Load finds the resource section through the MZ and PE
 * headers and walks the resource directory tree into a flat list of items named by type, name and
 * language. WriteIconFileFromGroup rebuilds an .ico file from a group-icon item by looking up each
 * icon it names in that list and copying their data after a rewritten directory.
 */
#include "platform/win/kvIcoFile.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/sxExceptions.h"
#include "imaging/kvBitmapLoader.h"

void TIcoFile::Create(TStream* stream, bool ownsStream, const UnicodeString& name) {
  TRefObject::Create();
  Assert(stream != nullptr, u"", "kvIcoFile", 76);
  Name = name;
  Stream = stream;
  OwnsStream = ownsStream;
  // With ownsStream a shared reference keeps the stream alive; Stream remains the pointer used for
  // every read.
  if (ownsStream) OwnedStream = TRef<TStream>::Share(stream);
  // Entry offsets are taken from this position, so an icon stored inside a larger stream is still
  // read correctly.
  BasePos = stream->GetPosition();
  uint16_t reserved = stream->ReadWord();
  uint16_t type = stream->ReadWord();
  uint16_t count = stream->ReadWord();
  // A bad header returns with Count 0 and Entries empty; type 1 marks an icon, type 2 a cursor.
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
  // Count is set only after the whole directory was read, so a read that throws midway leaves it
  // 0.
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
    // Entries that start with a PNG signature go to the PNG loader; all others are read as a
    // bitmap.
    if (StreamStartsWithPng(Stream)) return LoadImageFromStream(Stream, u".png");
    TRef<TDirectBitmap> bitmap = LoadBmpFromStream(Stream);
    if (!bitmap) return nullptr;
    return ImageFromBitmap(bitmap.get(), true, Name);
  } catch (const EStreamError&) {
    // A damaged entry gives no icon.
    return nullptr;
  }
}

int32_t TIcoFile::BestEntryIndex(int32_t width, int32_t height) const {
  if (Count == 0) return -1;
  // sideOf maps a 0 byte to 255, so such entries compare larger than every nonzero side.
  auto sideOf = [](uint8_t byte) { return byte == 0 ? 255 : int32_t(byte); };
  int32_t small = -1;
  int32_t large = -1;
  for (int32_t i = 0; i < Count; ++i) {
    const TIconDirEntry& entry = Entries[i];
    int32_t w = sideOf(entry.Width);
    int32_t h = sideOf(entry.Height);
    // Entries smaller on both sides are candidates for small; any entry at least as wide or as
    // high is a candidate for large.
    if (w < width && h < height) {
      const TIconDirEntry* best = small < 0 ? nullptr : &Entries[small];
      // A candidate replaces small when it is wider, higher or has more bits per pixel than the
      // current choice.
      if (!best || w > sideOf(best->Width) || h > sideOf(best->Height) || entry.BitCount > best->BitCount)
        small = i;
    } else {
      const TIconDirEntry* best = large < 0 ? nullptr : &Entries[large];
      // A candidate replaces large when it is narrower, lower or has more bits per pixel than the
      // current choice.
      if (!best || w < sideOf(best->Width) || h < sideOf(best->Height) || entry.BitCount > best->BitCount)
        large = i;
    }
  }
  // A large-enough entry wins over any smaller one.
  return large >= 0 ? large : small;
}

TRef<TImage> TIcoFile::LoadBestImage(int32_t width, int32_t height, bool reduce) {
  if (Count == 0) return nullptr;
  TRef<TImage> image = LoadEntry(BestEntryIndex(width, height));
  if (!image || !reduce) return image;
  TBitmap* level = nullptr;
  TBitmap* current = image->GetBitmap();
  // While the current bitmap is at least twice the request, the next mip level is taken; if levels
  // halve, a 256 entry asked at 64 stops at level 2, since 64 < 128.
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

namespace {

// The format has three levels below the root: type, name, language.
constexpr int32_t MaxDirectoryLevels = 3;
// In directory entries this bit marks a name-string offset or a subdirectory offset.
constexpr uint32_t HighBit = 0x80000000u;

bool ReadExact(TStream* stream, uint8_t* buffer, int32_t count) {
  // True only when all count bytes were read.
  return stream->ReadData(std::span<uint8_t>(buffer, size_t(count)), 0, count) == count;
}
// Little-endian reads from a byte buffer.
uint16_t WordAt(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t DWordAt(const uint8_t* p) { return uint32_t(WordAt(p)) | (uint32_t(WordAt(p + 2)) << 16); }

UnicodeString DecimalText(int64_t value) {
  std::string text = std::to_string(value);
  return UnicodeString(text.begin(), text.end());
}

bool IsResourceSectionName(const uint8_t* name) {
  // Section names occupy 8 bytes without a required terminator, hence strnlen.
  std::string text(reinterpret_cast<const char*>(name), strnlen(reinterpret_cast<const char*>(name), 8));
  return text == ".rsrc" || text.rfind(".rsrc$", 0) == 0;
}

}  // namespace

TPEResourceItem* TPEResourceList::Find(const UnicodeString& typeName, const UnicodeString& resName) const {
  for (const TRef<TPEResourceItem>& item : Items)
    if (item->TypeName == typeName && item->ResName == resName) return item.get();
  return nullptr;
}

bool TPEResourceList::Load(TStream* stream) {
  stream->SetPosition(0);
  // The MZ word comes first; offset 60 holds the file position of the PE signature.
  if (stream->ReadWord() != 0x5A4D) return false;
  stream->SetPosition(60);
  uint32_t peOffset = stream->ReadDWord();
  stream->SetPosition(peOffset);
  // The position is checked because a seek past the end may not reach peOffset.
  if (stream->GetPosition() != int64_t(peOffset) || stream->ReadWord() != 0x4550) return false;
  if (stream->GetRemaining() <= 2) return false;
  // The 20-byte file header follows the 4-byte signature; it holds the section count at 2 and the
  // optional header size at 16.
  FileHeaderPos = int64_t(peOffset) + 4;
  stream->SetPosition(FileHeaderPos);
  if (!ReadExact(stream, FileHeader, 20)) return false;
  uint16_t sectionCount = WordAt(FileHeader + 2);
  uint16_t optionalSize = WordAt(FileHeader + 16);
  int64_t optionalPos = FileHeaderPos + 20;
  if (optionalSize > 0) {
    uint8_t optional[24 + 84];
    if (!ReadExact(stream, optional, 24)) return false;
    // Magic 0x10B is followed by 72 more bytes, any other value by 84.
    int32_t rest = WordAt(optional) == 0x10B ? 72 : 84;
    if (!ReadExact(stream, optional + 24, rest)) return false;
  }
  // The section table is located from optionalSize, not from what the reads above consumed.
  stream->SetPosition(optionalPos + optionalSize);
  int64_t streamSize = stream->GetSize();
  bool found = false;
  for (int32_t i = 0; i < sectionCount; ++i) {
    int64_t headerPos = stream->GetPosition();
    uint8_t header[40];
    if (!ReadExact(stream, header, 40)) break;
    uint32_t rawPointer = DWordAt(header + 20);
    // A split section (.rsrc$01, .rsrc$02) is read from its last part.
    if (IsResourceSectionName(header) && int64_t(rawPointer) < streamSize) {
      std::memcpy(SectionHeader, header, 40);
      SectionHeaderPos = headerPos;
      VirtualAddress = DWordAt(header + 12);
      RawDataPos = rawPointer;
      found = true;
    }
  }
  if (!found) return false;
  UnicodeString names[MaxDirectoryLevels];
  std::vector<uint32_t> visited;
  WalkDirectory(stream, 0, 0, names, visited);
  return true;
}

UnicodeString TPEResourceList::EntryName(TStream* stream, uint32_t word) {
  // An identifier becomes decimal text, for example 14 becomes "14".
  if (!(word & HighBit)) return DecimalText(word);
  int64_t back = stream->GetPosition();
  // The name lies at this offset in the section as a 16-bit length followed by that many UTF-16
  // units.
  stream->SetPosition(int64_t(RawDataPos) + (word & ~HighBit));
  UnicodeString name;
  uint8_t lengthBytes[2];
  bool complete = false;
  if (ReadExact(stream, lengthBytes, 2)) {
    uint16_t length = WordAt(lengthBytes);
    std::vector<uint8_t> chars(size_t(length) * 2);
    if (ReadExact(stream, chars.data(), int32_t(chars.size()))) {
      for (uint16_t i = 0; i < length; ++i) name.push_back(char16_t(WordAt(&chars[size_t(i) * 2])));
      complete = true;
    }
  }
  stream->SetPosition(back);
  // An unreadable name falls back to the word as a signed number: 0x80000010 gives "-2147483632".
  return complete ? name : DecimalText(int32_t(word));
}

void TPEResourceList::WalkDirectory(TStream* stream, uint32_t offset, int32_t level, UnicodeString names[3],
                                    std::vector<uint32_t>& visited) {
  // A directory that refers back to one already walked would never end.
  if (std::find(visited.begin(), visited.end(), offset) != visited.end()) return;
  // visited is shared across the whole walk, so every directory is walked at most once.
  visited.push_back(offset);
  int64_t start = int64_t(RawDataPos) + offset;
  stream->SetPosition(start);
  uint8_t directory[16];
  if (stream->GetPosition() != start || !ReadExact(stream, directory, 16)) return;
  // Named and numbered entries together follow the 16-byte header, 8 bytes each.
  int32_t entries = int32_t(WordAt(directory + 12)) + WordAt(directory + 14);
  for (int32_t i = 0; i < entries; ++i) {
    int64_t entryPos = start + 16 + 8 * int64_t(i);
    stream->SetPosition(entryPos);
    uint8_t entry[8];
    if (stream->GetPosition() != entryPos || !ReadExact(stream, entry, 8)) return;
    uint32_t word = DWordAt(entry);
    uint32_t target = DWordAt(entry + 4);
    names[level] = EntryName(stream, word);
    if (target & HighBit) {
      // Below the language level there are only data entries.
      if (level + 1 < MaxDirectoryLevels) WalkDirectory(stream, target & ~HighBit, level + 1, names, visited);
    } else {
      // A data entry holds 16 bytes: data address, size and code page.
      int64_t dataPos = int64_t(RawDataPos) + target;
      stream->SetPosition(dataPos);
      uint8_t data[16];
      if (stream->GetPosition() == dataPos && ReadExact(stream, data, 16)) {
        TRef<TPEResourceItem> item = New<TPEResourceItem>();
        item->Owner = this;
        item->TypeName = names[0];
        item->ResName = level >= 1 ? names[1] : UnicodeString();
        item->Language = level >= 2 ? names[2] : UnicodeString();
        // Converts the section-relative address to a file position: raw data at 0x400, section
        // address 0x3000 and data at 0x3050 give 0x450.
        item->DataPos = int64_t(RawDataPos) + int64_t(DWordAt(data)) - int64_t(VirtualAddress);
        item->Size = DWordAt(data + 4);
        item->CodePage = DWordAt(data + 8);
        Items.push_back(std::move(item));
      }
    }
    // Deeper names are cleared so the next entry does not inherit them.
    for (int32_t k = level + 1; k < MaxDirectoryLevels; ++k) names[k].clear();
  }
}

namespace {

// The item's data lies wholly inside the stream.
bool DataInside(TStream* stream, const TPEResourceItem* item) {
  int64_t size = stream->GetSize();
  // With an unknown size any nonnegative position is accepted.
  return item->DataPos >= 0 && (size < 0 || item->DataPos + int64_t(item->Size) <= size);
}

bool WriteGroup(TStream* pe, TStream* target, TPEResourceItem* group) {
  TPEResourceList* list = group->Owner;
  if (!list || !DataInside(pe, group) || group->Size < 6) return false;
  pe->SetPosition(group->DataPos);
  uint16_t reserved = pe->ReadWord();
  uint16_t type = pe->ReadWord();
  uint16_t count = pe->ReadWord();
  // The directory of the group must fit inside its own data.
  if (6 + 14 * uint32_t(count) > group->Size) return false;
  std::vector<TPEResourceItem*> icons;
  std::vector<uint8_t> directory;
  // The first image follows the header and the entries: with 2 icons it starts at 38.
  uint32_t offset = 6 + 16 * uint32_t(count);  // fits: count < 65536
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t entry[14];
    if (!ReadExact(pe, entry, 14)) return false;
    // The word at 12 is the icon's identifier, looked up as an RT_ICON item by its decimal name.
    TPEResourceItem* icon = list->Find(RT_ICON_NAME, DecimalText(WordAt(entry + 12)));
    // A missing icon would leave a directory that promises more than it holds.
    if (!icon || !DataInside(pe, icon)) return false;
    // Distinct icons of one file cannot together be larger than the file:
    // a group naming one icon over and over is damaged.
    if (int64_t(offset) + icon->Size > pe->GetSize() + 6 + 16 * int64_t(count)) return false;
    directory.insert(directory.end(), entry, entry + 8);
    for (uint32_t v : {icon->Size, offset})
      for (int b = 0; b < 4; ++b) directory.push_back(uint8_t(v >> (8 * b)));
    offset += icon->Size;
    icons.push_back(icon);
  }
  target->WriteWord(reserved);
  target->WriteWord(type);
  target->WriteWord(count);
  target->Write(directory, int32_t(directory.size()));
  for (TPEResourceItem* icon : icons) {
    pe->SetPosition(icon->DataPos);
    // A short copy returns false with the target already partly written.
    if (target->CopyFrom(pe, icon->Size) != int64_t(icon->Size)) return false;
  }
  return true;
}

}  // namespace

bool WriteIconFileFromGroup(TStream* peStream, TStream* target, TPEResourceItem* group) {
  if (!peStream || !target || !group || group->TypeName != RT_GROUP_ICON_NAME) return false;
  // The PE stream's position is restored on success, failure and exception alike.
  int64_t back = peStream->GetPosition();
  bool written = false;
  try {
    written = WriteGroup(peStream, target, group);
  } catch (...) {
    peStream->SetPosition(back);
    throw;
  }
  peStream->SetPosition(back);
  return written;
}
