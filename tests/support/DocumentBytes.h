// Documents made in memory for the tests of what the desktop's viewer is
// handed: ZIPs of stored members as office documents and Java archives are,
// with the ways one file can read as two, texts with byte-order marks, and
// frames of sound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace DocumentBytes {

inline void PutLittle(std::string& out, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out += char(value >> (8 * i) & 0xff);
}

struct TMember {
  std::string Name, Data;
  std::string Extra = {};      // the local header's extra fields
  bool SizeAfterData = false;  // sizes in a record after the data (flag 8), none in the header
  bool Listed = true;          // named in the central directory
};

// An end record for a directory of size bytes at offset, of count members.
inline std::string EndRecord(uint32_t count, uint32_t size, uint32_t offset, uint16_t commentLength = 0) {
  std::string end = "PK\x05\x06";
  for (uint32_t value : {0u, 0u, count, count}) PutLittle(end, value, 2);
  PutLittle(end, size, 4);
  PutLittle(end, offset, 4);
  PutLittle(end, commentLength, 2);
  return end;
}

// A ZIP of stored members: local headers, the central directory right
// after them, and its end record closing the file.
inline std::string ZipOf(const std::vector<TMember>& members) {
  std::string zip, directory;
  uint32_t listed = 0;
  for (const TMember& member : members) {
    uint32_t at = uint32_t(zip.size()), size = uint32_t(member.Data.size());
    uint32_t flags = member.SizeAfterData ? 8 : 0, inHeader = member.SizeAfterData ? 0 : size;
    zip += "PK\x03\x04";
    for (uint32_t value : {20u, flags, 0u, 0u, 0u}) PutLittle(zip, value, 2);  // version, flags, method, time, date
    for (uint32_t value : {0u, inHeader, inHeader}) PutLittle(zip, value, 4);
    PutLittle(zip, uint32_t(member.Name.size()), 2);
    PutLittle(zip, uint32_t(member.Extra.size()), 2);
    zip += member.Name + member.Extra + member.Data;
    if (member.SizeAfterData) {
      zip += "PK\x07\x08";
      for (uint32_t value : {0u, size, size}) PutLittle(zip, value, 4);
    }
    if (!member.Listed) continue;
    ++listed;
    directory += "PK\x01\x02";
    for (uint32_t value : {20u, 20u, flags, 0u, 0u, 0u}) PutLittle(directory, value, 2);
    for (uint32_t value : {0u, size, size}) PutLittle(directory, value, 4);
    for (uint32_t value : {uint32_t(member.Name.size()), 0u, 0u, 0u, 0u}) PutLittle(directory, value, 2);
    PutLittle(directory, 0, 4);
    PutLittle(directory, at, 4);
    directory += member.Name;
  }
  uint32_t directoryAt = uint32_t(zip.size());
  return zip + directory + EndRecord(listed, uint32_t(directory.size()), directoryAt);
}

// The members of a Word document and of a Java archive.
inline std::vector<TMember> WordMembers() {
  return {{"[Content_Types].xml", "<Types/>"}, {"_rels/.rels", "<r/>"}, {"word/document.xml", "<w/>"}};
}
inline std::vector<TMember> JavaMembers() {
  return {{"META-INF/", "", std::string("\xfe\xca\0\0", 4)},
          {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: Run\n"},
          {"Run.class", "\xca\xfe\xba\xbe"}};
}

// zip with a comment of its end record holding decoy's central directory
// and a second end record that points to it: a reader taking the last end
// record of the tail reads the decoy.
inline std::string WithDecoyDirectory(std::string zip, const std::vector<TMember>& decoy) {
  std::string other = ZipOf(decoy);
  uint32_t otherAt = uint32_t(uint8_t(other[other.size() - 6])) | uint32_t(uint8_t(other[other.size() - 5])) << 8 |
                     uint32_t(uint8_t(other[other.size() - 4])) << 16 |
                     uint32_t(uint8_t(other[other.size() - 3])) << 24;
  std::string tail = other.substr(otherAt);
  uint32_t size = uint32_t(tail.size() - 22);
  tail.replace(tail.size() - 22, 22, EndRecord(uint32_t(decoy.size()), size, uint32_t(zip.size())));
  zip.resize(zip.size() - 2);
  PutLittle(zip, uint32_t(tail.size()), 2);
  return zip + tail;
}

// text (ASCII) in UTF-16 of either order, after its byte-order mark.
inline std::string Utf16(std::string_view text, bool little = true) {
  std::string out = little ? "\xff\xfe" : "\xfe\xff";
  for (char c : text) out += little ? std::string{c, '\0'} : std::string{'\0', c};
  return out;
}

// count MPEG-1 layer III frames of 128 kbit/s at 44.1 kHz (417 bytes each).
inline std::string Mp3Frames(int count) {
  std::string frame = std::string("\xff\xfb\x90\x00", 4) + std::string(413, '\0');
  std::string out;
  for (int i = 0; i < count; ++i) out += frame;
  return out;
}

// count ADTS frames of AAC (100 bytes each).
inline std::string AdtsFrames(int count) {
  std::string frame = std::string("\xff\xf1\x50\x80\x0c\x9f\xfc", 7) + std::string(93, '\0');
  std::string out;
  for (int i = 0; i < count; ++i) out += frame;
  return out;
}

}  // namespace DocumentBytes
