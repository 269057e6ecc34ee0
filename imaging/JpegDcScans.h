// A progressive JPEG's eighth read from its DC scans alone, and its quarter
// made approximately from its first scans. At an eighth of
// its size each pixel of a JPEG is its block's DC coefficient, which a
// progressive file sends in its first scans: libjpeg would hold every
// coefficient of the picture (hundreds of megabytes for a camera picture,
// seconds to fill) to make the same pixels. Here a block takes two bytes
// and the scans of the other coefficients are passed over unread. Colour
// that is sampled more coarsely than the eighth is taken as its block's
// mean, where libjpeg adds the block's first few other coefficients.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/FastDIB.h"

// The bytes DecodeJpegDcScans works in beside its picture for a file of
// blocks blocks in all its components.
inline int64_t JpegDcWorkingBytes(int64_t blocks) { return blocks * 2; }

// The eighth (each side divided by 8, rounded up) of the progressive
// Huffman-coded file of 8-bit samples in bytes, whose header libjpeg read
// as grey (one component: an 8-bit DIB of its grey levels) or YCbCr (three:
// a 24-bit DIB). Damaged scan data leaves the blocks it does not reach at
// mid-grey, as libjpeg leaves them; a file without the tables or frame its
// scans need raises "JPEG error #<code>".
TRef<TDibBitmap> DecodeJpegDcScans(std::span<const uint8_t> bytes);

// The bytes DecodeJpegFirstScans works in beside its picture.
inline int64_t JpegFirstScansWorkingBytes(int64_t blocks) { return blocks * 8; }

// The quarter (each side divided by 4, rounded up) of the same files, made
// from their DC scans and the first scans of each component's lowest other
// coefficients, which an encoder sends next (a few percent of a camera's
// file, where libjpeg's own quarter waits for every scan): only the
// coefficients a quarter's pixel takes from its block's lowest horizontal
// and vertical frequencies, without the bits later scans refine them by,
// so an approximate picture, sharper than the eighth, to show while the
// file is read whole. Null where no such scan has any of them (the eighth
// is as good); damaged data and errors as DecodeJpegDcScans.
TRef<TDibBitmap> DecodeJpegFirstScans(std::span<const uint8_t> bytes);
