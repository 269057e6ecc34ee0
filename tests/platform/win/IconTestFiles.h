// Icon files and PE files with resources, written in memory for the icon
// tests and the fuzz seeds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/sxTypes.h"

namespace IconTestFiles {

// One directory entry and the image bytes it points at.
struct TEntrySpec {
  // Stored as single bytes, so Square's side is cut to its low eight bits; a side of 256 becomes
  // 0.
  uint8_t WidthByte = 0;
  uint8_t HeightByte = 0;
  uint16_t BitCount = 32;
  // The image bytes that this entry's size and offset describe.
  TBytes Image;
};

// Little-endian: 0x1234 appends 0x34 then 0x12; PutDWord is two such words, low half first.
inline void PutWord(TBytes& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void PutDWord(TBytes& out, uint32_t v) {
  PutWord(out, uint16_t(v));
  PutWord(out, uint16_t(v >> 16));
}
// Overwrites four little-endian bytes starting at at, which must already exist (at + 4 <=
// out.size()).
inline void SetDWord(TBytes& out, size_t at, uint32_t v) {
  for (int b = 0; b < 4; ++b) out[at + size_t(b)] = uint8_t(v >> (8 * b));
}

// A 32-bit colour-plus-mask image of side × side pixels, every pixel argb.
inline TBytes IconBitmap(int32_t side, uint32_t argb = 0xFF336699) {
  TBytes out;
  // A 40-byte bitmap header holds the header size, the width, and twice the height because colour
  // rows and mask rows are stacked. It then gives one plane, 32 bits per pixel and six zero
  // fields.
  PutDWord(out, 40);
  PutDWord(out, uint32_t(side));
  PutDWord(out, uint32_t(side * 2));
  PutWord(out, 1);
  PutWord(out, 32);
  for (int i = 0; i < 6; ++i) PutDWord(out, 0);
  for (int32_t i = 0; i < side * side; ++i) PutDWord(out, argb);
  // The one-bit mask, all zero, has rows padded to whole 32-bit words of (side + 31) / 32 * 4
  // bytes, with side rows. For side 16 that is 4 * 16 = 64 bytes, so the whole image is 40 + 1024
  // + 64 = 1128 bytes.
  out.resize(out.size() + size_t((side + 31) / 32 * 4 * side), 0);
  return out;
}

// type 1 makes an icon file and 2 a cursor file.
inline TBytes IcoFile(const std::vector<TEntrySpec>& entries, uint16_t type = 1) {
  TBytes out;
  PutWord(out, 0);
  PutWord(out, type);
  PutWord(out, uint16_t(entries.size()));
  // Images start after the 6-byte header and 16 bytes per entry; with two entries the first image
  // is at 38 and each later one directly after the previous image.
  uint32_t offset = uint32_t(6 + 16 * entries.size());
  for (const TEntrySpec& e : entries) {
    out.push_back(e.WidthByte);
    out.push_back(e.HeightByte);
    out.push_back(0);
    out.push_back(0);
    PutWord(out, 1);
    PutWord(out, e.BitCount);
    PutDWord(out, uint32_t(e.Image.size()));
    PutDWord(out, offset);
    offset += uint32_t(e.Image.size());
  }
  // Images follow the directory in entry order, matching the offsets counted above.
  for (const TEntrySpec& e : entries) out.insert(out.end(), e.Image.begin(), e.Image.end());
  return out;
}

inline TEntrySpec Square(int32_t side, uint16_t bitCount = 32, uint32_t argb = 0xFF336699) {
  return {uint8_t(side), uint8_t(side), bitCount, IconBitmap(side, argb)};
}

// One resource: type and name are decimal identifiers or names.
struct TResSpec {
  std::u16string Type;
  std::u16string Name;
  TBytes Data;
  uint16_t Language = 1033;
};

// The group resource of icons with these identifiers, one entry each.
inline TBytes IconGroup(const std::vector<TEntrySpec>& icons, const std::vector<uint16_t>& ids) {
  TBytes out;
  PutWord(out, 0);
  PutWord(out, 1);
  PutWord(out, uint16_t(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) {
    const TEntrySpec& e = icons[i];
    out.push_back(e.WidthByte);
    out.push_back(e.HeightByte);
    out.push_back(0);
    out.push_back(0);
    PutWord(out, 1);
    PutWord(out, e.BitCount);
    PutDWord(out, uint32_t(e.Image.size()));
    PutWord(out, ids[i]);
  }
  return out;
}

// True only for a non-empty string of decimal digits; such labels become numeric identifiers, and
// anything else becomes a name.
inline bool IsIdentifier(const std::u16string& label) {
  if (label.empty()) return false;
  for (char16_t c : label)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// The resource section's bytes (a three-level directory tree, named entries
// before identifiers, each in the order given) for a section at
// virtualAddress. Resources with the same type (and name) must be given
// together.
inline TBytes ResourceSection(const std::vector<TResSpec>& resources, uint32_t virtualAddress) {
  struct TName {
    std::u16string Label;
    std::vector<size_t> Resources;
  };
  struct TType {
    std::u16string Label;
    std::vector<TName> Names;
  };
  std::vector<TType> types;
  for (size_t i = 0; i < resources.size(); ++i) {
    const TResSpec& r = resources[i];
    // Only consecutive runs are merged: a type or name that reappears after another starts a new
    // group, which is why equal ones must be given together.
    if (types.empty() || types.back().Label != r.Type) types.push_back({r.Type, {}});
    std::vector<TName>& names = types.back().Names;
    if (names.empty() || names.back().Label != r.Name) names.push_back({r.Name, {}});
    names.back().Resources.push_back(i);
  }
  auto namedFirst = [](auto& list) {
    // Moves named entries before identifiers while keeping the given order inside each part.
    std::stable_partition(list.begin(), list.end(), [](const auto& e) { return !IsIdentifier(e.Label); });
  };
  namedFirst(types);
  for (TType& t : types) namedFirst(t.Names);
  // Layout: root, type directories, name directories, data entries,
  // strings, data.
  uint32_t size = 16 + 8 * uint32_t(types.size());
  std::vector<uint32_t> typeDirs, nameDirs, dataEntries(resources.size());
  for (TType& t : types) {
    typeDirs.push_back(size);
    size += 16 + 8 * uint32_t(t.Names.size());
  }
  for (TType& t : types)
    for (TName& n : t.Names) {
      nameDirs.push_back(size);
      size += 16 + 8 * uint32_t(n.Resources.size());
    }
  for (size_t i = 0; i < resources.size(); ++i) {
    dataEntries[i] = size;
    size += 16;
  }
  TBytes strings;
  // Strings are added in the order labels are looked up, each as a length word followed by its
  // characters. The offset holds because the strings are appended directly after the fixed tables.
  auto stringOffset = [&](const std::u16string& label) {
    uint32_t at = size + uint32_t(strings.size());
    PutWord(strings, uint16_t(label.size()));
    for (char16_t c : label) PutWord(strings, uint16_t(c));
    return at;
  };
  TBytes out(size, 0);
  auto labelWord = [&](const std::u16string& label) -> uint32_t {
    // Identifiers are stored as their number, and names as the high bit plus their string's
    // offset.
    if (IsIdentifier(label)) return uint32_t(std::stoul(std::string(label.begin(), label.end())));
    return 0x80000000u | stringOffset(label);
  };
  auto directory = [&](uint32_t at, const auto& entries) {
    uint16_t named = 0;
    for (const auto& e : entries) named += IsIdentifier(e.Label) ? 0 : 1;
    // The count of named entries goes at byte 12 and the count of identifier entries at byte 14,
    // both little-endian.
    out[at + 12] = uint8_t(named);
    out[at + 13] = uint8_t(named >> 8);
    uint16_t ids = uint16_t(entries.size() - named);
    out[at + 14] = uint8_t(ids);
    out[at + 15] = uint8_t(ids >> 8);
  };
  directory(0, types);
  size_t nameDir = 0;
  for (size_t t = 0; t < types.size(); ++t) {
    SetDWord(out, 16 + 8 * t, labelWord(types[t].Label));
    // The high bit in the second word marks a subdirectory; the data-entry pointers written for
    // languages carry no such bit.
    SetDWord(out, 16 + 8 * t + 4, 0x80000000u | typeDirs[t]);
    directory(typeDirs[t], types[t].Names);
    for (size_t n = 0; n < types[t].Names.size(); ++n, ++nameDir) {
      const TName& name = types[t].Names[n];
      SetDWord(out, typeDirs[t] + 16 + 8 * n, labelWord(name.Label));
      SetDWord(out, typeDirs[t] + 16 + 8 * n + 4, 0x80000000u | nameDirs[nameDir]);
      // Language entries are all identifiers, so only the id count is set, and only its low byte:
      // a name may hold at most 255 languages.
      out[nameDirs[nameDir] + 14] = uint8_t(name.Resources.size());
      for (size_t l = 0; l < name.Resources.size(); ++l) {
        size_t r = name.Resources[l];
        SetDWord(out, nameDirs[nameDir] + 16 + 8 * l, resources[r].Language);
        SetDWord(out, nameDirs[nameDir] + 16 + 8 * l + 4, dataEntries[r]);
      }
    }
  }
  out.insert(out.end(), strings.begin(), strings.end());
  for (size_t i = 0; i < resources.size(); ++i) {
    while (out.size() % 4) out.push_back(0);
    // The data entry holds the loaded address, virtualAddress plus the position in the section,
    // followed by the size.
    SetDWord(out, dataEntries[i], virtualAddress + uint32_t(out.size()));
    SetDWord(out, dataEntries[i] + 4, uint32_t(resources[i].Data.size()));
    out.insert(out.end(), resources[i].Data.begin(), resources[i].Data.end());
  }
  return out;
}

struct TSectionSpec {
  std::string Name;
  TBytes Raw;
  uint32_t VirtualAddress = 0x1000;
};

// A PE file: MZ header, signature at 64, COFF header, a PE32 optional
// header (or none), the section table and the sections' raw data.
inline TBytes PEFile(const std::vector<TSectionSpec>& sections, bool optionalHeader = true) {
  TBytes out(64, 0);
  // The 64-byte MZ header is zero except for the signature and, at 60, the offset of the PE
  // signature, which points directly after it at 64.
  out[0] = 'M';
  out[1] = 'Z';
  SetDWord(out, 60, 64);
  for (uint8_t c : {uint8_t('P'), uint8_t('E'), uint8_t(0), uint8_t(0)}) out.push_back(c);
  // COFF header: machine 0x14C, then the section count, then timestamp, symbol table pointer and
  // symbol count, all zero.
  PutWord(out, 0x14C);
  PutWord(out, uint16_t(sections.size()));
  PutDWord(out, 0);
  PutDWord(out, 0);
  PutDWord(out, 0);
  // 224 is the PE32 optional header size; 0 leaves the header out, so the section table follows
  // the COFF header directly.
  uint16_t optionalSize = optionalHeader ? 224 : 0;
  PutWord(out, optionalSize);
  PutWord(out, 0x102);
  if (optionalHeader) {
    TBytes optional(optionalSize, 0);
    // Only the magic 0x10B is set, little-endian; every other optional-header field, the data
    // directories included, stays zero.
    optional[0] = 0x0B;
    optional[1] = 0x01;
    out.insert(out.end(), optional.begin(), optional.end());
  }
  size_t table = out.size();
  // The table is reserved first so each header can be filled as its section's data is placed.
  out.resize(table + 40 * sections.size(), 0);
  for (size_t i = 0; i < sections.size(); ++i) {
    while (out.size() % 16) out.push_back(0);
    size_t header = table + 40 * i;
    // Names are copied up to 8 characters; shorter ones keep the table's zero padding.
    for (size_t c = 0; c < sections[i].Name.size() && c < 8; ++c) out[header + c] = uint8_t(sections[i].Name[c]);
    // Virtual size and raw size are both the data length, and the raw pointer is the data's
    // position in the file.
    SetDWord(out, header + 8, uint32_t(sections[i].Raw.size()));
    SetDWord(out, header + 12, sections[i].VirtualAddress);
    SetDWord(out, header + 16, uint32_t(sections[i].Raw.size()));
    SetDWord(out, header + 20, uint32_t(out.size()));
    out.insert(out.end(), sections[i].Raw.begin(), sections[i].Raw.end());
  }
  return out;
}

// A PE file whose one resource section holds these resources.
inline TBytes PEWithResources(const std::vector<TResSpec>& resources, const std::string& sectionName = ".rsrc") {
  TBytes text(32, 0x90);
  // The resource section is built for address 0x2000 and placed at 0x2000, so its data addresses
  // match where the section is mapped.
  return PEFile({{".text", text, 0x1000}, {sectionName, ResourceSection(resources, 0x2000), 0x2000}});
}

// Icon groups: group g (named by groupNames[g]) holds one icon of side
// sides[g] with identifier g + 1.
inline std::vector<TResSpec> IconGroups(const std::vector<std::u16string>& groupNames,
                                        const std::vector<int32_t>& sides) {
  std::vector<TResSpec> icons, groups;
  for (size_t g = 0; g < groupNames.size(); ++g) {
    TEntrySpec icon = Square(sides[g]);
    std::string id = std::to_string(g + 1);
    // Each icon image goes under type 3, named g + 1. Each group goes under type 14, named
    // groupNames[g], and refers to icon g + 1. sides needs at least as many entries as groupNames.
    icons.push_back({u"3", std::u16string(id.begin(), id.end()), icon.Image});
    groups.push_back({u"14", groupNames[g], IconGroup({icon}, {uint16_t(g + 1)})});
  }
  // All icons come before all groups so that each type forms one run, as ResourceSection requires.
  icons.insert(icons.end(), groups.begin(), groups.end());
  return icons;
}

}  // namespace IconTestFiles
