/*
 * Tests the Exif reader. TExifBuilder writes TIFF directories in either byte order, and
 * JpegWithApp1 places the result as an APP1 segment in a small generated JPEG. ReadExif then
 * decodes it with TExif::ReadFromStream, and the tests compare each field with its expected text
 * or number. Other tests cover the stand-alone text helpers for numbers, fractions and shutter
 * speeds, unknown codes, text encodings, user comment character codes, and offsets or counts that
 * point outside the segment. The last test reads two sample photos when the fixtures are present.
 */
#include "imaging/JpegExif.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/imaging/PictureTestFiles.h"

namespace {

// One directory entry: tag, type, count and the value bytes in the file's
// byte order (inline when 4 bytes or fewer).
struct TExifEntry {
  uint16_t Tag;
  uint16_t Type;
  uint32_t Count;
  TBytes Value;
};

// Builds Exif data as raw bytes so that each test controls every entry, offset and byte order.
class TExifBuilder {
 public:
  explicit TExifBuilder(bool bigEndian) : BigEndian(bigEndian) {}

  // Word and DWord emit values in the builder's byte order. DWord(0x01020304) gives 01 02 03 04
  // big-endian and 04 03 02 01 little-endian.
  TBytes Word(uint32_t v) const {
    return BigEndian ? TBytes{uint8_t(v >> 8), uint8_t(v)} : TBytes{uint8_t(v), uint8_t(v >> 8)};
  }
  TBytes DWord(uint32_t v) const {
    TBytes high = Word(v >> 16), low = Word(v & 0xFFFF);
    TBytes out = BigEndian ? high : low;
    TBytes second = BigEndian ? low : high;
    out.insert(out.end(), second.begin(), second.end());
    return out;
  }
  // With nul set, the count includes the trailing NUL. "Canon" becomes 6 bytes, which is too many
  // to store inline.
  TExifEntry Ascii(uint16_t tag, const std::string& text, bool nul = true) const {
    TBytes bytes(text.begin(), text.end());
    if (nul) bytes.push_back(0);
    return {tag, 2, uint32_t(bytes.size()), bytes};
  }
  TExifEntry Short(uint16_t tag, uint32_t v) const { return {tag, 3, 1, Word(v)}; }
  TExifEntry Long(uint16_t tag, uint32_t v) const { return {tag, 4, 1, DWord(v)}; }
  // Type 10 marks a signed rational and type 5 an unsigned one. Both are 8 bytes, so a rational
  // value always goes out of line.
  TExifEntry Rational(uint16_t tag, uint32_t n, uint32_t d, bool isSigned = false) const {
    TBytes bytes = DWord(n), den = DWord(d);
    bytes.insert(bytes.end(), den.begin(), den.end());
    return {tag, uint16_t(isSigned ? 10 : 5), 1, bytes};
  }
  TExifEntry Undefined(uint16_t tag, const TBytes& bytes) const { return {tag, 7, uint32_t(bytes.size()), bytes}; }

  // The APP1 payload: "Exif", two NULs, the TIFF header and the directories.
  TBytes Payload(std::vector<TExifEntry> first, const std::vector<TExifEntry>& exif) const {
    TBytes tiff = BigEndian ? TBytes{'M', 'M'} : TBytes{'I', 'I'};
    Append(tiff, Word(42));
    Append(tiff, DWord(8));
    // A pointer entry to the Exif directory goes last in the first directory, with a dummy offset
    // of 0 for now.
    if (!exif.empty()) first.push_back(Long(34665, 0));  // offset patched below
    // This is the position in tiff of the pointer entry's value field: 8 for the header, 2 for the
    // count, 12 for each earlier entry, and 8 for tag, type and count. With 10 entries plus the
    // pointer, that is 8 + 2 + 120 + 8 = 138.
    size_t exifEntry = tiff.size() + 2 + (first.size() - 1) * 12 + 8;
    AppendDirectory(tiff, first);
    if (!exif.empty()) {
      // The Exif directory starts right after the first directory and its data. That position is
      // patched into the pointer entry's value field.
      TBytes offset = DWord(uint32_t(tiff.size()));
      std::copy(offset.begin(), offset.end(), tiff.begin() + std::ptrdiff_t(exifEntry));
      AppendDirectory(tiff, exif);
    }
    // "Exif" and two NULs come before the TIFF header. Offsets count from the TIFF header, which
    // is why tiff is built on its own.
    TBytes payload = {'E', 'x', 'i', 'f', 0, 0};
    Append(payload, tiff);
    return payload;
  }

 private:
  static void Append(TBytes& to, const TBytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }
  void AppendDirectory(TBytes& tiff, const std::vector<TExifEntry>& entries) const {
    const size_t start = tiff.size();
    // Data too long to store inline starts after the count (2), the entries (12 each) and the
    // next-directory link (4). Its offsets are taken from the start of tiff, because start is
    // included.
    size_t data = start + 2 + entries.size() * 12 + 4;
    TBytes area;
    Append(tiff, Word(uint32_t(entries.size())));
    for (const TExifEntry& e : entries) {
      Append(tiff, Word(e.Tag));
      Append(tiff, Word(e.Type));
      Append(tiff, DWord(e.Count));
      // A value of 4 bytes or fewer is stored in the entry itself, padded with zeros to 4.
      if (e.Value.size() <= 4) {
        TBytes inline_(e.Value);
        inline_.resize(4);
        Append(tiff, inline_);
      } else {
        Append(tiff, DWord(uint32_t(data + area.size())));
        Append(area, e.Value);
      }
    }
    // A next-directory link of 0 ends the chain.
    Append(tiff, DWord(0));
    Append(tiff, area);
  }
  bool BigEndian;
};

TExif ReadExif(const TBytes& jpeg) {
  TRef<TMemoryStream> stream = MemoryStreamOf(jpeg);
  TExif exif;
  exif.ReadFromStream(stream.get());
  return exif;
}

// The APP1 segment (0xE1) follows the given segments in the list passed to InsertJpegSegments.
TBytes JpegWithApp1(const TBytes& payload, std::vector<std::pair<int, TBytes>> before = {}) {
  before.push_back({0xE1, payload});
  return InsertJpegSegments(EncodeJpeg({.Width = 8, .Height = 8}), before);
}

TBytes FullPayload(bool bigEndian) {
  TExifBuilder b(bigEndian);
  // The user comment's first 8 bytes are the character code "ASCII" padded with NULs. After them
  // comes text with blanks around it, which the reader is expected to trim to "Hi there".
  TBytes comment = {'A', 'S', 'C', 'I', 'I', 0, 0, 0, ' ', ' ', 'H', 'i', ' ', 't', 'h', 'e', 'r', 'e', ' '};
  // Expected results include: 10/1000 s gives "1/100 seconds"; the signed APEX shutter value 6.64
  // gives 2^6.64 ≈ 99.7, shown as "1/100 seconds"; F-number 28/10 gives "2.8"; the codes 6, 2,
  // 255, 21 and 16 become their texts.
  return b.Payload(
      {b.Ascii(270, "A view"), b.Ascii(271, "Canon"), b.Ascii(272, "EOS 5D"), b.Short(274, 6),
       b.Rational(282, 72, 1), b.Rational(283, 300, 1), b.Ascii(305, "Darktable 3.0"),
       b.Ascii(306, "2020:01:02 03:04:05"), b.Ascii(315, "Ann"), b.Ascii(33432, "(c) Ann")},
      {b.Rational(33434, 10, 1000), b.Rational(33437, 28, 10), b.Short(34850, 2), b.Short(34855, 400),
       b.Ascii(36867, "2019:12:24 23:48:46"), b.Ascii(36868, "2019:12:24 23:48:47"), b.Rational(37122, 5, 1),
       b.Rational(37377, 664, 100, true), b.Rational(37378, 4, 1), b.Rational(37381, 297, 100), b.Short(37383, 255),
       b.Short(37384, 21), b.Short(37385, 16), b.Rational(37386, 50, 1), b.Undefined(37510, comment),
       b.Short(40962, 640), b.Long(40963, 480)});
}

TEST(JpegExifTest, BothByteOrdersGiveEqualFields) {
  TExif little = ReadExif(JpegWithApp1(FullPayload(false)));
  TExif big = ReadExif(JpegWithApp1(FullPayload(true)));
  // Both byte orders must decode to exactly the same fields.
  for (const TExif* e : {&little, &big}) {
    SCOPED_TRACE(e == &big ? "big-endian" : "little-endian");
    EXPECT_TRUE(e->Valid);
    EXPECT_EQ(e->Description, u"A view");
    EXPECT_EQ(e->Make, u"Canon");
    EXPECT_EQ(e->Model, u"EOS 5D");
    EXPECT_EQ(e->Orientation, 6);
    EXPECT_EQ(e->OrientationText, u"Rotated 90 right");
    EXPECT_EQ(e->XResolution, 72u);
    EXPECT_EQ(e->YResolution, 300u);
    EXPECT_EQ(e->Software, u"Darktable 3.0");
    EXPECT_EQ(e->DateTime, u"2020:01:02 03:04:05");
    EXPECT_EQ(e->Artist, u"Ann");
    EXPECT_EQ(e->CopyrightText, u"(c) Ann");
    EXPECT_EQ(e->ExposureTime, u"1/100 seconds");
    EXPECT_EQ(e->FNumber, u"2.8");
    EXPECT_EQ(e->ExposureProgram, 2);
    EXPECT_EQ(e->ExposureProgramText, u"Normal Program");
    EXPECT_EQ(e->ISOSpeed, 400);
    EXPECT_EQ(e->DateTimeOriginal, u"2019:12:24 23:48:46");
    EXPECT_EQ(e->DateTimeDigitized, u"2019:12:24 23:48:47");
    EXPECT_EQ(e->CompressedBitsPerPixel, u"5.0");
    EXPECT_EQ(e->ShutterSpeed, u"1/100 seconds");
    EXPECT_EQ(e->Aperture, u"4.0");
    EXPECT_EQ(e->MaxAperture, u"2.97");
    EXPECT_EQ(e->MeteringModeText, u"Other");
    EXPECT_EQ(e->LightSourceText, u"D65");
    EXPECT_EQ(e->Flash, 16);
    EXPECT_EQ(e->FlashText, u"No Flash");
    EXPECT_EQ(e->FocalLength, u"50/1 mm");
    EXPECT_EQ(e->UserComment, u"Hi there");
    EXPECT_EQ(e->PixelXDimension, 640u);
    EXPECT_EQ(e->PixelYDimension, 480u);
  }
}

TEST(JpegExifTest, FindsApp1BehindJfifSegments) {
  TBytes payload = FullPayload(false);
  // The 14 data bytes make a segment length of 16 with the length field. The copy resized to 20
  // makes 22.
  TBytes jfif16 = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};  // a 16-byte segment
  TBytes jfif22(jfif16);
  jfif22.resize(20, 0);
  for (const TBytes& app0 : {jfif16, jfif22}) {
    TExif exif = ReadExif(JpegWithApp1(payload, {{0xE0, app0}}));
    EXPECT_TRUE(exif.Valid);
    EXPECT_EQ(exif.Make, u"Canon");
  }
  // Beyond 2000 bytes of other segments it is not looked for.
  TExif far = ReadExif(JpegWithApp1(payload, {{0xE0, jfif16}, {0xED, TBytes(2100, 'x')}}));
  // The 2100-byte APP13 segment pushes APP1 past the reader's 2000-byte search, so nothing is
  // found.
  EXPECT_FALSE(far.Valid);
  EXPECT_EQ(far.Make, u"");
}

TEST(JpegExifTest, NoExifLeavesEverythingEmpty) {
  TExif none = ReadExif(EncodeJpeg({.Width = 8, .Height = 8}));
  EXPECT_FALSE(none.Valid);
  EXPECT_EQ(none.OrientationText, u"");
  // Bytes with no JPEG start marker must leave the result invalid.
  TExif notJpeg = ReadExif(TBytes(100, 0xE1));
  EXPECT_FALSE(notJpeg.Valid);
  // A second read clears what the first found.
  TRef<TMemoryStream> stream = MemoryStreamOf(JpegWithApp1(FullPayload(true)));
  TExif exif;
  exif.ReadFromStream(stream.get());
  EXPECT_EQ(exif.ISOSpeed, 400);
  // Reading an empty stream must reset the fields that the earlier read set.
  TRef<TMemoryStream> empty = MemoryStreamOf({});
  exif.ReadFromStream(empty.get());
  EXPECT_EQ(exif.ISOSpeed, 0);
  EXPECT_EQ(exif.Make, u"");
}

TEST(JpegExifTest, CodesAndShortTexts) {
  TExifBuilder b(false);
  // Orientation 9, exposure program 0, metering 7 and light source 99 are expected to read as
  // "Unknown". Flash code 25 is expected to read as "Flash (Auto)".
  TExif exif = ReadExif(JpegWithApp1(
      b.Payload({b.Ascii(271, "Foo"), b.Short(274, 9), b.Undefined(37510, {'f', 'i', 'r', 's', 't'})},
                {b.Short(34850, 0), b.Short(37383, 7), b.Short(37384, 99), b.Short(37385, 25),
                 b.Undefined(37510, {'s', 'e', 'c', 'o', 'n', 'd'})})));
  EXPECT_EQ(exif.Make, u"Foo");  // 4 bytes in the entry itself
  EXPECT_EQ(exif.OrientationText, u"Unknown");
  EXPECT_EQ(exif.ExposureProgramText, u"Unknown");
  EXPECT_EQ(exif.MeteringModeText, u"Unknown");
  EXPECT_EQ(exif.LightSourceText, u"Unknown");
  EXPECT_EQ(exif.FlashText, u"Flash (Auto)");
  EXPECT_EQ(exif.UserComment, u"second");  // the Exif directory's replaces the first's
}

TEST(JpegExifTest, TextsDecodeUtf8OrTheAnsiCodePage) {
  TExifBuilder b(true);
  // Valid UTF-8 decodes as UTF-8. The lone byte 0xE9 falls back to the ANSI code page, and
  // trailing blanks are trimmed. The Artist text has no terminating NUL in its count, yet its NUL
  // padding must still end the text at "Ann".
  TExif exif = ReadExif(JpegWithApp1(b.Payload(
      {b.Ascii(271, "Caf\xC3\xA9"), b.Ascii(272, "Caf\xE9  "), b.Ascii(315, std::string("Ann\0\0\0", 6), false)}, {})));
  EXPECT_EQ(exif.Make, u"Caf\u00E9");
  EXPECT_EQ(exif.Model, u"Caf\u00E9");
  EXPECT_EQ(exif.Artist, u"Ann");
}

TEST(JpegExifTest, ValueTexts) {
  // ExifNumberText shows at least one decimal (4/1 gives "4.0"), keeps two decimals where needed,
  // and gives "" for a zero denominator.
  EXPECT_EQ(ExifNumberText(28, 10), u"2.8");
  EXPECT_EQ(ExifNumberText(4, 1), u"4.0");
  EXPECT_EQ(ExifNumberText(297, 100), u"2.97");
  EXPECT_EQ(ExifNumberText(1, 0), u"");
  // Expected fraction texts: 10/1000 shows as "1/100", while 3/10 and 50/1 stay as written.
  // 7/1000000 shows as "0", and a zero denominator gives "".
  EXPECT_EQ(ExifFractionText(10, 1000), u"1/100");
  EXPECT_EQ(ExifFractionText(50, 1), u"50/1");
  EXPECT_EQ(ExifFractionText(3, 10), u"3/10");
  EXPECT_EQ(ExifFractionText(0, 10), u"0/10");
  EXPECT_EQ(ExifFractionText(7, 1000000), u"0");
  EXPECT_EQ(ExifFractionText(7, 0), u"");
  // The shutter value v is in APEX units, meaning 1/2^v seconds. A negative v gives whole seconds:
  // −2 gives 2^2, "4 seconds". The expected texts for 70000 and NaN are both "1 seconds".
  EXPECT_EQ(ExifShutterSpeedText(6.64), u"1/100 seconds");
  EXPECT_EQ(ExifShutterSpeedText(0), u"1/1 seconds");
  EXPECT_EQ(ExifShutterSpeedText(-2), u"4 seconds");
  EXPECT_EQ(ExifShutterSpeedText(16000), u"");  // no 2^16000
  EXPECT_EQ(ExifShutterSpeedText(70000), u"1 seconds");
  EXPECT_EQ(ExifShutterSpeedText(std::nan("")), u"1 seconds");
}

// Signed rationals are signed, zero denominators count as absent.
TEST(JpegExifTest, MalformedRationals) {
  TExifBuilder b(true);
  // Every rational except the signed shutter speed has a zero denominator. Such values must count
  // as absent, not as errors.
  TExif exif = ReadExif(JpegWithApp1(b.Payload(
      {b.Rational(282, 72, 0)},
      {b.Rational(37377, uint32_t(-2), 1, true), b.Rational(33434, 1, 0), b.Rational(33437, 5, 0),
       b.Rational(37386, 35, 0), b.Rational(37378, 1, 0)})));
  EXPECT_TRUE(exif.Valid);
  // The signed value −2 gives 2^2 = 4 seconds.
  EXPECT_EQ(exif.ShutterSpeed, u"4 seconds");
  EXPECT_EQ(exif.ExposureTime, u"");
  EXPECT_EQ(exif.FNumber, u"");
  EXPECT_EQ(exif.FocalLength, u"");
  EXPECT_EQ(exif.Aperture, u"");
  EXPECT_EQ(exif.XResolution, 0u);
  // A signed 16000 is too large a power of 2, so the text is empty.
  EXPECT_EQ(ReadExif(JpegWithApp1(b.Payload({}, {b.Rational(37377, 16000, 1, true)}))).ShutterSpeed, u"");
  // These are the same bits as −2, but with the unsigned type 5 they no longer give "4 seconds".
  // Signedness follows the entry's type.
  EXPECT_EQ(ReadExif(JpegWithApp1(b.Payload({}, {b.Rational(37377, 0xFFFFFFFE, 1)}))).ShutterSpeed, u"1 seconds");
}

TEST(JpegExifTest, OffsetsOutsideTheFileGiveEmptyFields) {
  TExifBuilder b(false);
  TBytes payload = b.Payload({b.Ascii(271, "A long make name"), b.Rational(282, 72, 1)}, {b.Short(34855, 100)});
  // Point the text and the rational far away, and cut the Exif directory.
  for (size_t i = 0; i + 4 <= payload.size(); ++i)
    if (payload[i] == 0x0F && payload[i + 1] == 0x01 && payload[i + 2] == 2) payload[i + 8] = 0xFF, payload[i + 9] = 0xFF;
  // Before this call, the Make entry (tag 0x010F, type 2, found by its little-endian bytes) had
  // the low two bytes of its value offset set to 0xFFFF. That points far past the payload.
  TBytes jpeg = JpegWithApp1(payload);
  TExif exif = ReadExif(jpeg);
  EXPECT_TRUE(exif.Valid);
  EXPECT_EQ(exif.Make, u"");
  // XResolution was left untouched and is still read. A bad offset empties only its own field.
  EXPECT_EQ(exif.XResolution, 72u);
  // A file that ends inside the APP1 segment.
  TBytes cut(jpeg.begin(), jpeg.begin() + 40);
  // The file is cut after 40 bytes, inside APP1. The result is still valid but has no ISO speed.
  TExif partial = ReadExif(cut);
  EXPECT_TRUE(partial.Valid);
  EXPECT_EQ(partial.ISOSpeed, 0);
}

// The 8-byte character-code field goes for every code; UNICODE text is
// UTF-16 in the block's byte order, undefined text is ANSI.
TEST(JpegExifTest, UserCommentCharacterCodes) {
  using namespace std::literals;
  // Builds the 8-byte character-code field, padded with NULs, followed by the text bytes.
  const auto bytesOf = [](std::string_view code, std::string_view text) {
    TBytes bytes(8, 0);
    std::copy(code.begin(), code.end(), bytes.begin());
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
  };
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    TExifBuilder b(bigEndian);
    TBytes utf16 = bytesOf("UNICODE", "");
    // The string_view keeps the two trailing NUL units. They are written in the builder's byte
    // order, just like the text.
    for (char16_t c : u"Gr\u00FC\u00DFe \u4E16 \0\0"sv) {
      TBytes unit = b.Word(c);
      utf16.insert(utf16.end(), unit.begin(), unit.end());
    }
    struct TCase {
      const char* Name;
      TBytes Value;
      const char16_t* Expected;
    };
    const TCase cases[] = {
        {"ASCII", bytesOf("ASCII", "  Hello \0\0"sv), u"Hello"},
        {"ASCII padded with blanks", bytesOf("ASCII   ", "Hello"), u"Hello"},
        {"UNICODE", utf16, u"Gr\u00FC\u00DFe \u4E16"},
        {"JIS", bytesOf("JIS", "Note\0"sv), u"Note"},
        {"undefined", bytesOf("", "Caf\xE9  \0\0\0"sv), u"Caf\u00E9"},
        {"undefined and empty", TBytes(40, 0), u""},
        {"only the code", bytesOf("ASCII", ""), u""},
        {"no code", {'P', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't', 0}, u"Plain text"},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      // Each comment is placed in the Exif directory and then in the first directory, and both
      // must decode the same way.
      EXPECT_EQ(ReadExif(JpegWithApp1(b.Payload({}, {b.Undefined(37510, c.Value)}))).UserComment, c.Expected);
      EXPECT_EQ(ReadExif(JpegWithApp1(b.Payload({b.Undefined(37510, c.Value)}, {}))).UserComment, c.Expected);
    }
  }
}

// Directories and values are read inside the APP1 segment only: bytes of
// the next segment that look like entries and values are not taken.
TEST(JpegExifTest, NothingIsReadBeyondTheSegment) {
  TExifBuilder b(false);
  const auto cat = [](std::initializer_list<TBytes> parts) {
    TBytes out;
    for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Builds a 12-byte entry with its value field padded to 4 bytes.
  const auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, TBytes value) {
    value.resize(4);
    return cat({b.Word(tag), b.Word(type), b.DWord(count), value});
  };
  // The fixed start of every payload: "Exif", two NULs, "II", 42, and the first directory at 8.
  const TBytes header = cat({{'E', 'x', 'i', 'f', 0, 0, 'I', 'I'}, b.Word(42), b.DWord(8)});
  // The next segment's data: at 8 a Make entry (where a walk running on
  // from a segment of 10 + 12n bytes reads an entry), at 20 a directory
  // with an ISO speed, at 34 "Outside", at 42 the rational 72/1.
  const TBytes lure = cat({{0, 0, 0, 0, 0, 0, 0, 0}, entry(271, 2, 4, {'B', 'a', 'd', 0}), b.Word(1),
                           entry(34855, 3, 1, b.Word(400)), {'O', 'u', 't', 's', 'i', 'd', 'e', 0}, b.DWord(72),
                           b.DWord(1)});
  // The lure goes in a comment segment (0xFE) straight after APP1, so any read past APP1 lands in
  // it.
  const auto read = [&](const TBytes& payload) {
    return ReadExif(InsertJpegSegments(EncodeJpeg({.Width = 8, .Height = 8}), {{0xE1, payload}, {0xFE, lure}}));
  };
  // Converts a lure position to a TIFF offset. payload.size() − 6 is where APP1's data ends in
  // TIFF offsets, and 4 more skips the next segment's marker and length. With a 30-byte payload,
  // lure byte 20 is offset 24 + 4 + 20 = 48.
  const auto lureAt = [&](const TBytes& payload, uint32_t at) { return uint32_t(payload.size() - 6 + 4 + at); };

  // An empty first directory (read as up to 100 entries) that ends the
  // segment.
  TExif empty = read(cat({header, b.Word(0)}));
  // A count of 0 with nothing after it must still give a valid result and no Make.
  EXPECT_TRUE(empty.Valid);
  EXPECT_EQ(empty.Make, u"");
  // A directory claiming three entries of which the segment holds one.
  TExif claims = read(cat({header, b.Word(3), entry(274, 3, 1, b.Word(6))}));
  // The one entry present is read. The two claimed entries beyond the segment are not read from
  // the lure.
  EXPECT_EQ(claims.OrientationText, u"Rotated 90 right");
  EXPECT_EQ(claims.Make, u"");
  EXPECT_EQ(claims.ISOSpeed, 0);

  // Offsets of values and of the Exif directory that point past the segment.
  TBytes offsets = cat({header, b.Word(3), entry(271, 2, 8, {}), entry(282, 5, 1, {}), entry(34665, 4, 1, {}),
                        b.DWord(0)});
  // The payload header is 14 bytes; the count adds 2 and the first entry's tag, type and count add
  // 8, so its value field is at 24. The next entries' value fields are 12 bytes further on each.
  const size_t first = 8 + 6 + 2 + 8;  // value field of the first entry
  // The Make text is pointed at "Outside", the rational at 72/1, and the Exif directory at the
  // lure's directory with ISO 400. None of them may be taken.
  for (auto [index, at] : {std::pair{0, 34u}, {1, 42u}, {2, 20u}}) {
    TBytes offset = b.DWord(lureAt(offsets, at));
    std::copy(offset.begin(), offset.end(), offsets.begin() + std::ptrdiff_t(first + size_t(index) * 12));
  }
  TExif outside = read(offsets);
  EXPECT_TRUE(outside.Valid);
  EXPECT_EQ(outside.Make, u"");
  EXPECT_EQ(outside.XResolution, 0u);
  EXPECT_EQ(outside.ISOSpeed, 0);
}

// Phone and camera photos from Debian's forensics samples, in both byte orders.
TEST(JpegExifTest, RealPhotos) {
  // The test is skipped when the sample photos are missing.
  SKIP_WITHOUT_FIXTURE(FixturePath("photos/IMG_1054.JPG"));
  TExif camera = ReadExif(ReadFileBytes(FixturePath("photos/IMG_1054.JPG")));
  TExif phone = ReadExif(ReadFileBytes(FixturePath("photos/IMG_20200608_111614.jpg")));
  EXPECT_TRUE(camera.Valid);  // little-endian
  EXPECT_EQ(camera.Make, u"Canon");
  EXPECT_EQ(camera.Model, u"Canon PowerShot SX530 HS");
  EXPECT_EQ(camera.DateTimeOriginal, u"2020:09:12 11:49:38");
  EXPECT_EQ(camera.ExposureTime, u"1/800 seconds");
  EXPECT_EQ(camera.FNumber, u"4.5");
  EXPECT_EQ(camera.ISOSpeed, 100);
  EXPECT_EQ(camera.MeteringModeText, u"Pattern");
  EXPECT_EQ(camera.PixelXDimension, 4608u);
  EXPECT_TRUE(phone.Valid);  // big-endian
  EXPECT_EQ(phone.Make, u"Xiaomi");
  EXPECT_EQ(phone.Model, u"Mi A3");
  EXPECT_EQ(phone.OrientationText, u"Normal");
  // The phone photo's exposure time and APEX shutter speed must give the same text.
  EXPECT_EQ(phone.ExposureTime, u"1/378 seconds");
  EXPECT_EQ(phone.ShutterSpeed, u"1/378 seconds");
  EXPECT_EQ(phone.FNumber, u"1.79");
  EXPECT_EQ(phone.FocalLength, u"4710/1000 mm");
  EXPECT_EQ(phone.PixelYDimension, 3000u);
}

}  // namespace
