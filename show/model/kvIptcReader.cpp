/*
 * Reads the IPTC metadata of a JPEG stream. FindPhotoshopSegment walks the header markers to the
 * first APP13 payload that starts with the Photoshop signature. libiptcdata then finds the IPTC
 * block inside that payload, and the parsed data stays in Data until Clear or Dispose releases it.
 * FirstValue looks up one dataset and decodes its bytes as UTF-8, falling back to the ANSI code
 * page.
 */
#include "show/model/kvIptcReader.h"

#include <libiptcdata/iptc-data.h>
#include <libiptcdata/iptc-dataset.h>
#include <libiptcdata/iptc-jpeg.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/kvUTF8.h"
#include "core/sxStringUtils.h"

namespace {

constexpr uint8_t MarkerSOI = 0xD8, MarkerSOS = 0xDA, MarkerEOI = 0xD9, MarkerAPP13 = 0xED;
constexpr char Photoshop[] = "Photoshop 3.0";  // with its NUL: 14 bytes
// A JPEG's header segments come before its first scan; more than this many
// is no header of a real file, so the walk stops there.
constexpr int32_t MaxSegments = 256;

// Loops because ReadData may deliver fewer bytes than asked, writing at offset done each time; a
// zero or negative count gives false.
bool ReadExact(TStream* stream, uint8_t* buffer, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    int32_t n = stream->ReadData(std::span<uint8_t>(buffer, size_t(count)), done, count - done);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// The payload of the first APP13 segment that carries a Photoshop block,
// empty when the header has none.
std::vector<uint8_t> FindPhotoshopSegment(TStream* stream) {
  uint8_t soi[2];
  if (!ReadExact(stream, soi, 2) || soi[0] != 0xFF || soi[1] != MarkerSOI) return {};
  for (int32_t segment = 0; segment < MaxSegments; ++segment) {
    uint8_t marker[2];
    if (!ReadExact(stream, marker, 2) || marker[0] != 0xFF) return {};
    // Fill bytes before a marker.
    while (marker[1] == 0xFF)
      if (!ReadExact(stream, marker + 1, 1)) return {};
    if (marker[1] == MarkerSOS || marker[1] == MarkerEOI) return {};
    uint8_t length[2];
    if (!ReadExact(stream, length, 2)) return {};
    // The big-endian length counts its own two bytes, so 0x00 0x10 means a 14-byte payload; a
    // length below 2 ends the walk.
    int32_t size = (length[0] << 8 | length[1]) - 2;
    if (size < 0) return {};
    if (marker[1] == MarkerAPP13 && size >= int32_t(sizeof(Photoshop))) {
      std::vector<uint8_t> payload(static_cast<size_t>(size));
      if (!ReadExact(stream, payload.data(), size)) return {};
      if (std::memcmp(payload.data(), Photoshop, sizeof(Photoshop)) == 0) return payload;
      // This APP13 payload was already read in full, so the seek below must be skipped.
      continue;
    }
    stream->SetPosition(stream->GetPosition() + size);
  }
  return {};
}

UnicodeString ValueText(const unsigned char* bytes, unsigned int size) {
  std::span<const uint8_t> data(bytes, size);
  UnicodeString text;
  if (Utf8BufToUnicode(data, 0, int32_t(size), text)) return text;
  return CodePageToUnicode(data, 0, int32_t(size), CP_ACP);
}

}  // namespace

void TIptcReader::ReadFromStream(TStream* stream) {
  Clear();
  if (!stream) return;
  std::vector<uint8_t> ps3 = FindPhotoshopSegment(stream);
  if (ps3.empty()) return;
  unsigned int iptcLength = 0;
  int offset = iptc_jpeg_ps3_find_iptc(ps3.data(), unsigned(ps3.size()), &iptcLength);
  // The block must start after the payload's first byte and end within the payload before
  // libiptcdata parses it.
  if (offset <= 0 || iptcLength == 0 || size_t(offset) + iptcLength > ps3.size()) return;
  Data = iptc_data_new_from_data(ps3.data() + offset, iptcLength);
}

void TIptcReader::Clear() {
  if (Data) iptc_data_unref(Data);
  Data = nullptr;
}

UnicodeString TIptcReader::FirstValue(int32_t record, int32_t dataset) const {
  if (!Data) return {};
  IptcDataSet* set = iptc_data_get_dataset(Data, IptcRecord(record), IptcTag(dataset));
  if (!set) return {};
  UnicodeString text = set->data ? ValueText(set->data, set->size) : UnicodeString();
  // The lookup's reference to the dataset is released only after its bytes are decoded.
  iptc_dataset_unref(set);
  return text;
}

void TIptcReader::Dispose() {
  Clear();
  TRefObject::Dispose();
}
