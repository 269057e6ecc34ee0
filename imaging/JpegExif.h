// The EXIF block of a JPEG file read as display texts: the APP1 segment's
// TIFF structure in either byte order, a fixed set of tags of the first
// image directory and of the Exif sub-directory, numbers formatted and
// codes turned into names.
#pragma once

#include <cstdint>
#include <vector>

#include "core/kvStream.h"
#include "core/sxTypes.h"

class TExif {
 public:
  // Clears the fields and fills them from the JPEG stream, read from
  // position 0 through a read cache; the caller keeps the stream. Absent or
  // malformed data leaves fields empty (and Valid false without APP1).
  void ReadFromStream(TStream* stream);
  void Clear() { *this = TExif(); }

  UnicodeString Description;
  UnicodeString Make;
  UnicodeString Model;
  uint8_t Orientation = 0;
  UnicodeString OrientationText;
  UnicodeString CopyrightText;
  bool Valid = false;  // an APP1 segment was found
  UnicodeString DateTime;
  UnicodeString DateTimeOriginal;
  UnicodeString DateTimeDigitized;
  UnicodeString UserComment;
  UnicodeString ExposureTime;
  UnicodeString FocalLength;
  UnicodeString FNumber;
  UnicodeString ShutterSpeed;
  UnicodeString Aperture;
  UnicodeString MaxAperture;
  uint8_t ExposureProgram = 0;
  UnicodeString ExposureProgramText;
  uint32_t PixelXDimension = 0;
  uint32_t PixelYDimension = 0;
  uint32_t XResolution = 0;  // numerators of the resolutions
  uint32_t YResolution = 0;
  uint8_t MeteringMode = 0;
  UnicodeString MeteringModeText;
  uint8_t LightSource = 0;
  UnicodeString LightSourceText;
  uint8_t Flash = 0;
  UnicodeString FlashText;
  uint16_t ISOSpeed = 0;
  UnicodeString Software;
  UnicodeString Artist;
  UnicodeString CompressedBitsPerPixel;

 private:
  struct TEntry;
  void ReadDirectory(int64_t offset, bool first);
  void ReadEntry(const TEntry& entry, bool first);
  bool ReadAt(int64_t position, void* buffer, int32_t count);
  // Reads at an offset of the TIFF block; false for bytes outside it.
  bool ReadTiff(int64_t offset, void* buffer, int32_t count);
  // The entry's count bytes (in the entry or at its offset); false when
  // they are more than 10000 or lie outside the TIFF block.
  bool ValueBytes(const TEntry& entry, std::vector<uint8_t>& bytes);
  uint16_t Word(const uint8_t* bytes) const;
  uint32_t DWord(const uint8_t* bytes) const;
  struct TRational {
    uint32_t RawNumerator = 0;
    uint32_t RawDenominator = 0;
    double Numerator = 0;  // signed for SRATIONAL entries
    double Denominator = 0;
  };
  UnicodeString Text(const TEntry& entry);
  // The text after its 8-byte character-code field ("ASCII", "UNICODE" as
  // UTF-16 in the block's byte order, "JIS", or zeros for ANSI text),
  // without trailing NULs and blanks.
  UnicodeString CommentText(const TEntry& entry);
  // False when it cannot be read or its denominator is 0.
  bool Rational(const TEntry& entry, TRational& value);

  TStream* Source = nullptr;
  int64_t TiffStart = 0;
  int64_t TiffSize = 0;  // to the end of the APP1 segment
  int64_t ExifOffset = -1;
  bool BigEndian = false;
};

// Texts of the codes.
UnicodeString ExifOrientationText(uint8_t code);
UnicodeString ExifExposureProgramText(uint8_t code);
UnicodeString ExifMeteringModeText(uint8_t code);
UnicodeString ExifLightSourceText(uint8_t code);
UnicodeString ExifFlashText(uint8_t code);

// Value texts: numerator / denominator with 2 decimals, one final "0"
// dropped; a fraction reduced to 1/n when the numerator divides the
// denominator; the shutter speed of an APEX value. Empty for a zero
// denominator.
UnicodeString ExifNumberText(double numerator, double denominator);
UnicodeString ExifFractionText(uint32_t numerator, uint32_t denominator);
UnicodeString ExifShutterSpeedText(double apex);
