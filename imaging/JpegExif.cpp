/*
 * Reads a JPEG stream's EXIF tags into TExif's fields, and turns coded tag values into display
 * text. ReadFromStream finds the APP1 segment and records where its TIFF data starts and how long
 * it is. It takes the byte order from the TIFF header, then reads the first directory (IFD0),
 * which supplies ExifOffset, and then the Exif directory at that offset. Each 12-byte entry goes
 * to ReadEntry, which dispatches on the tag. Values that do not fit in the entry are read through
 * ReadTiff, which keeps every read inside the TIFF data. Source is set only for the length of
 * ReadFromStream.
 */
#include "imaging/JpegExif.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/kvStreamUtils.h"
#include "core/kvUTF8.h"

namespace {

// Tag numbers that ReadEntry recognises; entries with any other tag are passed over.
enum : uint16_t {
  TagImageDescription = 270,
  TagMake = 271,
  TagModel = 272,
  TagOrientation = 274,
  TagXResolution = 282,
  TagYResolution = 283,
  TagSoftware = 305,
  TagDateTime = 306,
  TagArtist = 315,
  TagCopyright = 33432,
  TagExposureTime = 33434,
  TagFNumber = 33437,
  TagExifOffset = 34665,
  TagExposureProgram = 34850,
  TagISOSpeedRatings = 34855,
  TagDateTimeOriginal = 36867,
  TagDateTimeDigitized = 36868,
  TagCompressedBitsPerPixel = 37122,
  TagShutterSpeedValue = 37377,
  TagApertureValue = 37378,
  TagMaxApertureValue = 37381,
  TagMeteringMode = 37383,
  TagLightSource = 37384,
  TagFlash = 37385,
  TagFocalLength = 37386,
  TagUserComment = 37510,
  TagPixelXDimension = 40962,
  TagPixelYDimension = 40963,
};

// Field types that ReadEntry reads as one byte or one 16-bit word; every other type, such as LONG,
// is read as a 32-bit word.
enum : uint16_t {
  TypeByte = 1,
  TypeAscii = 2,
  TypeShort = 3,
  TypeSByte = 6,
  TypeUndefined = 7,
  TypeSShort = 8,
  TypeSRational = 10,
};

// An entry whose value is longer than this many bytes gets no text.
constexpr int32_t MaxTextLength = 10000;
// How many bytes past the expected place ReadFromStream searches for the APP1 marker.
constexpr int32_t SearchLength = 2000;

UnicodeString Ascii(std::string_view text) { return AsciiToUnicode(text); }

// Trailing characters up to and including the blank are dropped, which covers NULs and control
// characters; leading blanks are dropped only when leading is set. For example, u"  ab \0" becomes
// u"ab" with leading set and u"  ab" without.
UnicodeString Trimmed(UnicodeString text, bool leading) {
  while (!text.empty() && text.back() <= u' ') text.pop_back();
  size_t start = 0;
  if (leading)
    while (start < text.size() && text[start] == u' ') ++start;
  return text.substr(start);
}

}  // namespace

// One 12-byte directory entry. Value holds the value itself when it fits in 4 bytes; otherwise it
// holds the value's offset within the TIFF data.
struct TExif::TEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint8_t Value[4] = {};
};

// Codes 1 to 8 index the table directly; 0 and any code above 8 give "Unknown".
UnicodeString ExifOrientationText(uint8_t code) {
  static const char* const names[] = {"Unknown",
                                      "Normal",
                                      "Mirrored",
                                      "Rotated 180",
                                      "Rotated 180, mirrored",
                                      "Rotated 90 left, mirrored",
                                      "Rotated 90 right",
                                      "Rotated 90 right, mirrored",
                                      "Rotated 90 left"};
  return Ascii(code <= 8 ? names[code] : "Unknown");
}

UnicodeString ExifExposureProgramText(uint8_t code) {
  static const char* const names[] = {"Unknown",           "Manual Control",   "Normal Program",
                                      "Aperture Priority", "Shutter Priority", "Creative Program",
                                      "Action Program",    "Portrait Mode",    "Landscape Mode"};
  return Ascii(code <= 8 ? names[code] : "Unknown");
}

UnicodeString ExifMeteringModeText(uint8_t code) {
  static const char* const names[] = {"Unknown", "Average", "Center Weighted Average", "Spot",
                                      "Multi Spot", "Pattern", "Partial"};
  // 255 is tested first because the table only covers codes 0 to 6.
  if (code == 255) return u"Other";
  return Ascii(code <= 6 ? names[code] : "Unknown");
}

UnicodeString ExifLightSourceText(uint8_t code) {
  switch (code) {
    case 1: return u"Daylight";
    case 2: return u"Flourescent";
    case 3: return u"Tungsten";
    case 10: return u"Flash";
    case 17: return u"Standard Light A";
    case 18: return u"Standard Light B";
    case 19: return u"Standard Light C";
    case 20: return u"D55";
    case 21: return u"D65";
    case 22: return u"D75";
    case 255: return u"Other";
    default: return u"Unknown";
  }
}

// Every code not listed, 0 included, reads as "No Flash".
UnicodeString ExifFlashText(uint8_t code) {
  switch (code) {
    case 1: return u"Flash";
    case 5: return u"Flash No Strobe";
    case 7: return u"Flash Strobe";
    case 25: return u"Flash (Auto)";
    default: return u"No Flash";
  }
}

// Formats the quotient to two decimals, then drops one trailing zero. For example, 28/10 gives
// "2.80" and then "2.8", and 4/1 gives "4.00" and then "4.0".
UnicodeString ExifNumberText(double numerator, double denominator) {
  if (denominator == 0) return {};
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), numerator / denominator,
                                    std::chars_format::fixed, 2);
  if (error != std::errc()) return {};
  std::string_view text(buffer, size_t(end - buffer));
  if (text.ends_with('0')) text.remove_suffix(1);
  return Ascii(text);
}

// The fraction is reduced only when the numerator divides the denominator: 10/1250 becomes
// "1/125", while 3/10 stays "3/10". A denominator of exactly 1000000 yields "0" whatever the
// numerator is.
UnicodeString ExifFractionText(uint32_t numerator, uint32_t denominator) {
  if (denominator == 0) return {};
  if (denominator == 1000000) return u"0";
  if (numerator != 0 && denominator % numerator == 0) {
    denominator /= numerator;
    numerator = 1;
  }
  return Ascii(std::to_string(numerator) + "/" + std::to_string(denominator));
}

// For example, apex 7 gives 2^7 = 128 and so "1/128 seconds", and apex -1 gives "2 seconds". A
// magnitude above 62 that is below 65535 gives empty text, so the int64 conversion never
// overflows.
UnicodeString ExifShutterSpeedText(double apex) {
  // The exposure is 1 / 2^apex seconds; beyond 2^62 it has no integer text.
  if (std::isnan(apex) || apex >= 65535) return u"1 seconds";
  if (apex > 62 || apex < -62) return {};
  if (apex >= 0) return Ascii("1/" + std::to_string(int64_t(std::nearbyint(std::exp2(apex)))) + " seconds");
  return Ascii(std::to_string(int64_t(std::nearbyint(std::exp2(-apex)))) + " seconds");
}

// True only when all count bytes arrive from the cached Source; negative positions are refused
// before seeking.
bool TExif::ReadAt(int64_t position, void* buffer, int32_t count) {
  if (position < 0) return false;
  Source->SetPosition(position);
  return Source->Read(std::span<uint8_t>(static_cast<uint8_t*>(buffer), size_t(count)), count) == count;
}

// BigEndian comes from the TIFF header ("MM"); any other header is read as little-endian.
uint16_t TExif::Word(const uint8_t* bytes) const {
  return BigEndian ? uint16_t(bytes[0] << 8 | bytes[1]) : uint16_t(bytes[1] << 8 | bytes[0]);
}

uint32_t TExif::DWord(const uint8_t* bytes) const {
  return BigEndian ? GetDWordBEAt(bytes, 0) : GetDWordAt(bytes, 0);
}

// Offsets are relative to the TIFF header. Any range that runs past TiffSize is refused, so an
// entry's offset cannot lead outside the segment's stated length.
bool TExif::ReadTiff(int64_t offset, void* buffer, int32_t count) {
  if (offset < 0 || offset + count > TiffSize) return false;
  return ReadAt(TiffStart + offset, buffer, count);
}

// Count is taken as a byte count, which suits ASCII and UNDEFINED values. Up to 4 bytes are copied
// from the entry itself; longer values are read at the offset stored there.
bool TExif::ValueBytes(const TEntry& entry, std::vector<uint8_t>& bytes) {
  if (entry.Count > uint32_t(MaxTextLength)) return false;
  bytes.resize(entry.Count);
  if (entry.Count <= 4) {
    std::memcpy(bytes.data(), entry.Value, entry.Count);
    return true;
  }
  return ReadTiff(DWord(entry.Value), bytes.data(), int32_t(entry.Count));
}

namespace {

// UTF-8 when valid, else the ANSI code page; trailing NULs and blanks dropped.
UnicodeString DecodeText(std::span<const uint8_t> bytes) {
  while (!bytes.empty() && bytes.back() == 0) bytes = bytes.first(bytes.size() - 1);
  UnicodeString text;
  // Utf8BufToUnicode failing means the bytes are not valid UTF-8, so each byte is mapped through
  // the ANSI code page instead. Leading blanks are kept.
  if (!Utf8BufToUnicode(bytes, 0, int32_t(bytes.size()), text)) {
    text.clear();
    for (uint8_t b : bytes) text.push_back(AnsiCharToUnicode(b));
  }
  return Trimmed(text, false);
}

}  // namespace

// Gives empty text when the count is zero, the value is too long, or the value lies outside the
// TIFF data.
UnicodeString TExif::Text(const TEntry& entry) {
  std::vector<uint8_t> bytes;
  if (entry.Count == 0 || !ValueBytes(entry, bytes)) return {};
  return DecodeText(bytes);
}

// Reads the 8 bytes at the entry's offset: the numerator, then the denominator, each in the file's
// byte order. The Raw fields keep the unsigned words; SRATIONAL values are converted as signed.
bool TExif::Rational(const TEntry& entry, TRational& value) {
  uint8_t bytes[8];
  if (!ReadTiff(DWord(entry.Value), bytes, 8)) return false;
  value.RawNumerator = DWord(bytes);
  value.RawDenominator = DWord(bytes + 4);
  const bool isSigned = entry.Type == TypeSRational;
  value.Numerator = isSigned ? double(int32_t(value.RawNumerator)) : double(value.RawNumerator);
  value.Denominator = isSigned ? double(int32_t(value.RawDenominator)) : double(value.RawDenominator);
  return value.Denominator != 0;  // a zero denominator counts as no value
}

// The first 8 bytes name the character code. codeIs compares only the name's own length, so
// "ASCII" also matches "ASCII" followed by three NULs. A value shorter than 8 bytes matches no
// code and is decoded whole. An unknown code is decoded together with its 8 code bytes.
UnicodeString TExif::CommentText(const TEntry& entry) {
  std::vector<uint8_t> bytes;
  if (entry.Count == 0 || !ValueBytes(entry, bytes)) return {};
  const auto codeIs = [&](std::string_view code) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), code.data(), code.size()) == 0;
  };
  const std::span<const uint8_t> text = bytes.size() >= 8 ? std::span(bytes).subspan(8) : std::span<const uint8_t>();
  if (codeIs("UNICODE")) {
    UnicodeString wide;
    // Units are read in the file's byte order, and an odd last byte is dropped.
    for (size_t i = 0; i + 1 < text.size(); i += 2) wide.push_back(char16_t(Word(&text[i])));
    if (wide.starts_with(u'\uFEFF')) wide.erase(0, 1);
    return Trimmed(wide, true);
  }
  if (codeIs(std::string_view("\0\0\0\0\0\0\0\0", 8))) {
    UnicodeString ansi;
    for (uint8_t b : text) ansi.push_back(AnsiCharToUnicode(b));
    return Trimmed(ansi, true);
  }
  // Writers pad "ASCII" with NULs or blanks; JIS text has no decoder here
  // and is read like ASCII.
  if (codeIs("ASCII") || codeIs("JIS")) return Trimmed(DecodeText(text), true);
  return DecodeText(bytes);
}

// With first set, the entry comes from IFD0; otherwise it comes from the Exif directory. IFD0's
// UserComment is used only while none is set, and the Exif directory's comment, read later,
// replaces it.
void TExif::ReadEntry(const TEntry& entry, bool first) {
  // The value of a code or size by the entry's type.
  uint32_t value = 0;
  // Reads the value from the start of the entry's 4 bytes. For example, SHORT orientation 6 stored
  // little-endian as 06 00 00 00 gives Word 6, and stored big-endian as 00 06 00 00 also gives 6.
  switch (entry.Type) {
    case TypeByte:
    case TypeAscii:
    case TypeSByte:
    case TypeUndefined:
      value = entry.Value[0];
      break;
    case TypeShort:
    case TypeSShort:
      value = Word(entry.Value);
      break;
    default:
      value = DWord(entry.Value);
      break;
  }
  TRational r;
  auto numberText = [&]() { return Rational(entry, r) ? ExifNumberText(r.Numerator, r.Denominator) : UnicodeString(); };
  auto fractionText = [&](const char16_t* unit) {
    if (!Rational(entry, r)) return UnicodeString();
    return ExifFractionText(r.RawNumerator, r.RawDenominator) + unit;
  };

  if (first) {
    switch (entry.Tag) {
      case TagImageDescription: Description = Text(entry); break;
      case TagMake: Make = Text(entry); break;
      case TagModel: Model = Text(entry); break;
      case TagOrientation:
        Orientation = uint8_t(value);
        OrientationText = ExifOrientationText(Orientation);
        break;
      case TagXResolution:
        // Only the numerator is kept, so 72/1 gives 72 and 300/2 gives 300.
        if (Rational(entry, r)) XResolution = r.RawNumerator;
        break;
      case TagYResolution:
        if (Rational(entry, r)) YResolution = r.RawNumerator;
        break;
      case TagSoftware: Software = Text(entry); break;
      case TagDateTime: DateTime = Text(entry); break;
      case TagArtist: Artist = Text(entry); break;
      case TagCopyright: CopyrightText = Text(entry); break;
      // This offset is used by ReadFromStream only after the whole of IFD0 has been read.
      case TagExifOffset: ExifOffset = DWord(entry.Value); break;
      case TagUserComment:
        if (UserComment.empty()) UserComment = CommentText(entry);
        break;
      default: break;
    }
    return;
  }
  switch (entry.Tag) {
    case TagExposureTime: ExposureTime = fractionText(u" seconds"); break;
    case TagFNumber: FNumber = numberText(); break;
    case TagExposureProgram:
      ExposureProgram = uint8_t(value);
      ExposureProgramText = ExifExposureProgramText(ExposureProgram);
      break;
    case TagISOSpeedRatings: ISOSpeed = uint16_t(value); break;
    case TagDateTimeOriginal: DateTimeOriginal = Text(entry); break;
    case TagDateTimeDigitized: DateTimeDigitized = Text(entry); break;
    case TagCompressedBitsPerPixel: CompressedBitsPerPixel = numberText(); break;
    case TagShutterSpeedValue:
      ShutterSpeed = Rational(entry, r) ? ExifShutterSpeedText(r.Numerator / r.Denominator) : UnicodeString();
      break;
    case TagApertureValue: Aperture = numberText(); break;
    case TagMaxApertureValue: MaxAperture = numberText(); break;
    case TagMeteringMode:
      MeteringMode = uint8_t(value);
      MeteringModeText = ExifMeteringModeText(MeteringMode);
      break;
    case TagLightSource:
      LightSource = uint8_t(value);
      LightSourceText = ExifLightSourceText(LightSource);
      break;
    case TagFlash:
      Flash = uint8_t(value);
      FlashText = ExifFlashText(Flash);
      break;
    case TagFocalLength: FocalLength = fractionText(u" mm"); break;
    case TagUserComment: UserComment = CommentText(entry); break;
    case TagPixelXDimension: PixelXDimension = value; break;
    case TagPixelYDimension: PixelYDimension = value; break;
    default: break;
  }
}

// A directory is a 16-bit count followed by 12-byte entries. A zero count in IFD0 is tried as 100
// entries, and a zero count in the Exif directory reads nothing. The link to a next directory is
// not followed.
void TExif::ReadDirectory(int64_t offset, bool first) {
  uint8_t countBytes[2];
  if (!ReadTiff(offset, countBytes, 2)) return;
  int32_t count = Word(countBytes);
  if (count == 0) {
    if (!first) return;
    count = 100;
  }
  for (int32_t i = 0; i < count; ++i) {
    uint8_t bytes[12];
    // Entry i lies at offset + 2 + 12 * i; a read that fails ends the directory.
    if (!ReadTiff(offset + 2 + int64_t(i) * 12, bytes, 12)) return;
    TEntry entry;
    entry.Tag = Word(bytes);
    // A zero tag ends the directory, which is what bounds the 100-entry guess.
    if (entry.Tag == 0) return;
    entry.Type = Word(bytes + 2);
    entry.Count = DWord(bytes + 4);
    std::memcpy(entry.Value, bytes + 8, 4);
    ReadEntry(entry, first);
  }
}

// Clear comes first so that nothing from an earlier stream remains. Source points at the local
// cache, so each return clears it first.
void TExif::ReadFromStream(TStream* stream) {
  Clear();
  TRef<TCachedReadStream> cache = New<TCachedReadStream>(stream, false, 1024);
  Source = cache.get();
  uint8_t head[9];
  // Without the start-of-image marker nothing is read and Valid stays as Clear left it.
  if (!ReadAt(0, head, 2) || head[0] != 0xFF || head[1] != 0xD8) {
    Source = nullptr;
    return;
  }
  // The APP1 segment follows the start, or a JFIF segment of 16 bytes, or
  // lies within the next 2000 bytes.
  int64_t marker = 2;
  // head takes the marker, its two length bytes and the start of the segment's data.
  bool read = ReadAt(marker, head, 9);
  // An APP0 segment is taken to be 16 bytes long: 2 marker bytes plus 16 bytes from offset 2 puts
  // the next marker at 20.
  if (read && head[0] == 0xFF && head[1] == 0xE0) {
    marker = 20;
    read = ReadAt(marker, head, 9);
  }
  if (!read || head[0] != 0xFF || head[1] != 0xE1) {
    // Takes the first FF E1 pair in the window; marker then becomes its file position.
    std::vector<uint8_t> window(SearchLength);
    Source->SetPosition(marker);
    const int32_t n = Source->Read(window, SearchLength);
    read = false;
    for (int32_t i = 0; i + 2 < n; ++i)
      if (window[size_t(i)] == 0xFF && window[size_t(i) + 1] == 0xE1) {
        marker += i;
        read = ReadAt(marker, head, 9);
        break;
      }
  }
  if (!read || head[0] != 0xFF || head[1] != 0xE1) {
    Source = nullptr;
    return;
  }
  Valid = true;
  // TIFF data starts 10 bytes past the marker: 2 marker bytes, 2 length bytes and 6 identifier
  // bytes. For example, a marker at 20 puts the TIFF data at 30, and a length field of 5000 leaves
  // 4992 bytes; any length below 8 gives 0.
  TiffStart = marker + 10;
  // The segment's length counts itself and "Exif" with its two NULs.
  TiffSize = std::max((head[2] << 8 | head[3]) - 8, 0);
  uint8_t tiff[8];
  // Bytes 4 to 7 of the TIFF header give IFD0's offset, read in the order just chosen.
  if (ReadTiff(0, tiff, 8)) {
    BigEndian = tiff[0] == 'M' && tiff[1] == 'M';
    ReadDirectory(DWord(tiff + 4), true);
    if (ExifOffset >= 0) ReadDirectory(ExifOffset, false);
  }
  Source = nullptr;
}
