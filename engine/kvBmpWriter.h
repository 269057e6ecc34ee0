// Writes a bitmap of 16, 24 or 32 bits per pixel as an uncompressed BMP
// file: the 54-byte header, then the pixels exactly as the bitmap stores
// them, bottom row first, each row padded with zeros to 4 bytes.
#pragma once

#include "core/kvStream.h"
#include "imaging/kvBitmap.h"

// Writes at the stream's position; false, with nothing written, for a
// missing bitmap or stream, another pixel size, or a picture too large for
// the format's 32-bit sizes. Write failures are the stream's.
bool WriteBmp(TBitmap* bitmap, TStream* stream);
// Creates (or empties) the file and writes it; the file stream's error when
// the file cannot be made.
bool WriteBmpFile(TBitmap* bitmap, const UnicodeString& fileName);
