// The JPEG decoder front end on libjpeg: the header of a picture, and whole
// pictures decoded at 1/1, 1/2, 1/4 or 1/8 of their size. The compressed
// file stays in memory (TJPEGData) so that each level decodes it again
// with a decompressor of its own.
//
// libjpeg reports failures through its error manager, which leaves the
// decoder by longjmp; the longjmp lands in a frame of this unit and the
// failure is raised from there as the C++ exception "JPEG error #<code>".
// No C++ exception ever crosses libjpeg's frames.
#pragma once

#include <cstdint>
#include <functional>

#include "core/SysObj.h"
#include "core/kvStream.h"
#include "imaging/FastDIB.h"
#include "imaging/PictureBudget.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvColors.h"
#include "imaging/kvjconsts.h"
#include "imaging/kvjstream.h"

struct TJpegOptions {
  uint8_t Scale = 0;               // output 1 / 2^Scale, 0..3
  bool Grayscale = false;          // grey output whatever the file holds
  bool QualityOverSpeed = false;   // accurate DCT and dithering instead of the fast ones
  bool EightBit = false;           // quantised 8-bit output
  bool ProgressiveDisplay = false; // every scan of a progressive file as an output pass
  bool MultipleScans = false;      // set from the header
  bool Smoothing = true;           // block smoothing of progressive files
  uint8_t Quality = 90;            // compression only
};

// The options every loader starts from.
extern const TJpegOptions JpegDefaultOptions;

class TJPEGData : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  TJStream Source;
  int32_t Height = 0;
  int32_t Width = 0;
  bool Grey = false;  // the file's colour space is greyscale
  // The coefficients of all components, which a file of several scans
  // keeps whole through its decode (two bytes each).
  int64_t CoefficientBytes = 0;
  // What a decode at an eighth works in when it reads the DC scans of a
  // progressive file alone (JpegDcScans.h); 0: it cannot, libjpeg decodes
  // it in CoefficientBytes.
  int64_t DcScanBytes = 0;
  // Set where TJpegLoader::KeepAsSingleScan cannot keep the file as one
  // scan (its colours, from its header, or its coefficients once read): it
  // is not tried, or not again.
  bool SingleScanRefused = false;
  // Why its scans are refused (FindJpegScansFault): empty where they are
  // not. ReadHeader then raises; no decode reads them.
  UnicodeString ScansRefusal;
};

// libjpeg's working memory for one decode (its buffers and, for a
// progressive file, its coefficients): the decoded pictures' budget, which
// the loader charges it to while it decodes (a colour progressive picture
// of 15000 x 15000 holds 675 MB of coefficients). A decode that needs more
// fails.
inline constexpr int64_t MaxJpegWorkingMemory = DecodedPicturesBudget;

// Percent done of one decode.
using TJpegProgressEvent = std::function<void(int32_t percent)>;

class TJpegLoader : public TRefObject {
 public:
  // An empty data object and the default options.
  void Create();

  // Reads min(maxBytes, bytes left) of the stream and its header. Raises
  // "JPEG error #<code>" when the bytes hold no readable header, or when
  // the file's scans break a progression's rules or are more than any
  // encoder writes (Data->ScansRefusal says which: libjpeg would read
  // every block for each, minutes for a small file); with no bytes at all
  // the size stays (0, 0).
  void ReadHeader(TStream* stream, int64_t maxBytes);
  // The header's (width, height); (0, 0) before a header was read.
  TPoint GetSize() const;
  // The picture at 1 / 2^scale as a DIB of 24 bits, or of 8 bits indexing
  // ColorMap when the output is quantised (greyscale files always are).
  // A progressive file's eighth is read from its DC scans where it can be
  // (DcScanBytes), a grey one's as 8 bits of grey (no ColorMap).
  // Raises "JPEG error #<code>" when the decoder fails.
  TRef<TDibBitmap> DecodeToBitmap(int32_t scale);
  // Whether DecodeToBitmap(scale) reads only the DC scans.
  bool ReadsDcScansAt(int32_t scale) const;
  // An approximate quarter of a progressive file read from its first scans
  // alone (DecodeJpegFirstScans) while its own quarter waits for every
  // scan: a small part of the time and memory. Null where the file is read
  // as a baseline one is (one scan, or kept as one), where the DC reader
  // does not read it, or where its first scans send nothing finer than its
  // eighth. Raises as DecodeToBitmap.
  TRef<TDibBitmap> DecodeFirstScans();
  // The bytes DecodeFirstScans works in beside its quarter (0: it reads
  // none).
  int64_t FirstScansWorkingBytes() const;
  // The rectangle part of DecodeToBitmap(scale) (within the picture at that
  // scale, not empty), the same pixels in the same layout: the decoder
  // works out only the part's columns and the rows from a little above it,
  // and reads no row below it (a progressive file still reads all its
  // coefficients; its eighth from the DC scans is cut from the whole
  // eighth). Null where it cannot (one output pass per scan, or a two-pass
  // colour quantiser). Raises "JPEG error #<code>" when the decoder fails.
  TRef<TDibBitmap> DecodePartToBitmap(int32_t scale, const TRect& part);
  // The bytes DecodePartToBitmap(scale) works in beside the part it gives:
  // libjpeg's rows across the picture's width, a progressive file's
  // coefficients, or the DC reader's blocks with the whole eighth.
  int64_t PartWorkingBytes(int32_t scale) const;

  // A file of several scans (a progressive one) makes libjpeg build its
  // whole coefficient image for every decode, at any scale or part, and
  // read all of the file into it: seconds for a camera's picture. This
  // reads the coefficients once and keeps them, entropy-coded again as one
  // sequential scan, in place of the file's bytes (a little larger than
  // the file), so that every later decode reads them as a baseline file is
  // read, the same pixels. The file is re-coded a band of blocks at a
  // time (JpegSingleScan.h), without the coefficient image; where the
  // re-coder refuses it (damage, a script it does not take), libjpeg reads
  // the coefficients whole and writes them again. False, the file as it
  // was and not tried again, where a decode of the kept scan could differ
  // from the file's own (coefficients some scan left unsent, damaged data,
  // colours other than grey or YCbCr) or the scan would pass
  // SingleScanLimit. Raises as DecodeToBitmap (an EDecodeDeferred when its
  // thread is asked to stop).
  bool KeepAsSingleScan();
  // DecodeToBitmap(scale) of a file KeepAsSingleScan may keep: decoded
  // from the scan the re-coder keeps, or where it refuses, read in the
  // same libjpeg pass that keeps it (the scan written once the picture is
  // out) or finds it is not to be kept (its coefficients once read: the
  // file then stays as it was); null, nothing decoded, where its header or
  // the options rule the keeping out or it reads its DC scans at that
  // scale: DecodeToBitmap then decodes it as before.
  TRef<TDibBitmap> DecodeKeepingSingleScan(int32_t scale);
  // Whether KeepAsSingleScan is to be tried, and the bytes it works in
  // beside the coefficients: the new scan, at most.
  bool MayKeepAsSingleScan() const;
  int64_t SingleScanLimit() const;
  // Whether the keeping tries the band re-coder before libjpeg's whole
  // read; off, libjpeg's read alone, as after the re-coder's refusal.
  bool RecodesScans = true;

  TRef<TJPEGData> Data;
  // The palette of the last quantised decode (ColorCount entries); 0
  // entries when the output was not quantised.
  TFColor ColorMap[256];
  int32_t ColorCount = 0;
  TJpegProgressEvent OnProgress;
  TJpegOptions Options;
};

