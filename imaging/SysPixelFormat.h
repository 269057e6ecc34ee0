// The process-wide registry of pixel formats and the converters between
// them.
//
// A format is named by its channels from the high bits down, each a letter
// and a bit width ("A8R8G8B8" is the bytes B, G, R, A); lower-case colour
// letters mean premultiplied by alpha. Formats are registered by name so that
// every user of a layout holds the same object. Converters are built on first
// use per pair and cached in the source format; both lists are read without
// a lock.
#pragma once

#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/sxThreads2.h"

#include "imaging/kvBitmap.h"
#include "imaging/kvPixelFormat.h"

// Channel kinds.
enum : uint8_t {
  pkPadding = 0,
  pkRed = 1,
  pkGreen = 2,
  pkBlue = 3,
  pkAlpha = 4,  // alpha or grey
};

struct TPixValue {
  uint8_t Kind = pkPadding;
  int32_t Bits = 0;
  bool Premultiplied = false;
  char Letter = 0;  // as written ("A" or "Y" tell alpha from grey)
};

// Channel 0 is the one in the lowest bits.
struct TConvertFormat {
  std::vector<TPixValue> Items;
};

// Parses a format name; false when it is invalid.
bool ParsePixelFormatName(std::string_view name, TConvertFormat& channels);

class TConvertOperator;

class TCommonPixelFormat : public TPixelFormat {
 public:
  // An invalid name is an assertion failure.
  void Create(const TByteString& name);

  TCommonPixelFormat* Next = nullptr;  // next of its registry bucket
  TConvertFormat Channels;
  // Converters from this format, newest first; published with release stores.
  std::atomic<TConvertOperator*> Converters{nullptr};
  // Serialises the creation of converters from this format.
  std::mutex Lock;

 protected:
  void Dispose() override;
};

// A converter that works on whole pixel runs.
class TConvertOperator : public TPixelConverter {
 public:
  void ConvertRow8(uint8_t* destRow, const uint8_t* source, int32_t x, int32_t sourceOffset, int32_t count) final {
    ConvertPixels(destRow + x, source + sourceOffset, count);
  }
  void ConvertRow16(uint8_t* destRow, const uint8_t* source, int32_t x, int32_t sourceOffset, int32_t count) final {
    ConvertPixels(destRow + size_t(x) * 2, source + sourceOffset, count);
  }
  void ConvertRow24(uint8_t* destRow, const uint8_t* source, int32_t x, int32_t sourceOffset, int32_t count) final {
    ConvertPixels(destRow + size_t(x) * 3, source + sourceOffset, count);
  }
  void ConvertRow32(uint8_t* destRow, const uint8_t* source, int32_t x, int32_t sourceOffset, int32_t count) final {
    ConvertPixels(destRow + size_t(x) * 4, source + sourceOffset, count);
  }
  // Converts count pixels; count 0 writes nothing.
  virtual void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) = 0;

  TPixelFormat* Dest = nullptr;     // the list key
  TConvertOperator* Next = nullptr;  // next converter of the source format
};

// Copies pixels unchanged.
class TDirectConvertor : public TConvertOperator {
 public:
  void Create(int32_t bytesPerPixel);
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) override;

 private:
  int32_t BytesPerPixel = 0;
};

// Moves whole bytes between formats made of whole-byte channels.
struct TConvertByte8 {
  std::vector<int32_t> SourceIndex;  // copied channels: source byte ...
  std::vector<int32_t> DestIndex;    // ... into destination byte
  std::vector<int32_t> ConstIndex;   // constant channels: destination byte ...
  std::vector<uint8_t> ConstValue;   // ... and its value
  int32_t SourceStride = 0;
  int32_t DestStride = 0;
};

class TByteConvertor : public TConvertOperator {
 public:
  void Create(const TCommonPixelFormat* dest, const TCommonPixelFormat* source);
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) override;

 private:
  TConvertByte8 Plan;
};

// Unpacks and repacks bits when either format is bit-packed: one step per
// destination channel that is not padding.
struct TBitStep {
  int32_t DestPos = 0;      // first bit in the destination pixel
  int32_t DestBits = 0;
  int32_t SourcePos = 0;    // first bit of the source channel of the same kind
  int32_t SourceBits = 0;   // 0: no such channel, Default is written
  int32_t TableStart = -1;  // into Tables; -1 when the widths need no table
  uint32_t Default = 0;
};

struct TBitConvertX {
  int32_t SourceSize = 0;  // bytes per pixel
  int32_t DestSize = 0;
  std::vector<TBitStep> Steps;
  std::vector<uint32_t> Tables;
};

class TBitConvertor : public TConvertOperator {
 public:
  void Create(const TCommonPixelFormat* dest, const TCommonPixelFormat* source);
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) override;

 private:
  TBitConvertX Plan;
};

// The hand-written converters of the common pairs.
class TAYtoRGBConvertor : public TConvertOperator {
 public:
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) override;
};
class TRGBToRGBA : public TConvertOperator {
 public:
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) override;
};
class TRGBAToRGB : public TConvertOperator {
 public:
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) override;
};
class TR5G6B5ToBGR8 : public TConvertOperator {
 public:
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) override;
};
class TX1R5G5B5ToBGR8 : public TConvertOperator {
 public:
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) override;
};
// Each of B, G, R becomes (a × c) shr 8; alpha 0 clears the pixel.
class TBGRAToPremulBGRA : public TConvertOperator {
 public:
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) override;
};
// Each of B, G, R becomes (c × (65280 div a)) shr 8, kept to 8 bits; alpha 0
// and 255 leave the pixel.
class TPremulBGRAToBGRA : public TConvertOperator {
 public:
  void ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) override;
};

// The row kernels of the common conversions (dest may be source for the
// premultiplications): bytes B, G, R, A to B, G, R and back with alpha 255;
// premultiplying by (c × a) shr 8 or c × a div 255, opaque pixels unchanged.
void RgbaToRgbPixels(uint8_t* dest, const uint8_t* source, int32_t count);
void RgbToRgbaPixels(uint8_t* dest, const uint8_t* source, int32_t count);
void PremultiplyPixels256(uint8_t* dest, const uint8_t* source, int32_t count);
void PremultiplyPixels255(uint8_t* dest, const uint8_t* source, int32_t count);

// Links a hand-written converter for a pair (destination first).
void RegisterPixelConverter(TPixelFormat* dest, TPixelFormat* source, TRef<TConvertOperator> converter);
// The registered format of the same name; null for null.
TCommonPixelFormat* AsCommonPixelFormat(TPixelFormat* format);
// Fills the format variables of the bitmap services.
void RegisterPixelFormats();

// Unit start and end.
void InitSysPixelFormat();
void DoneSysPixelFormat();
