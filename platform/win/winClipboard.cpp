#include "platform/win/winClipboard.h"

#include <algorithm>
#include <cstring>

#include "core/kvCaseFolding.h"
#include "core/sxExceptions.h"
#include "imaging/FastDIB.h"
#include "imaging/PictureLimits.h"

namespace {

// Without a platform clipboard nothing opens.
class TNoClipboard : public TClipboardAPI {
 public:
  bool OpenClipboard(HWND) override {
    // Reports the failure as access denied, which TClipboard::Open records in AccessDenied.
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  bool CloseClipboard() override { return false; }
  bool EmptyClipboard() override { return false; }
  bool GetClipboardData(uint32_t, TBytes&) override { return false; }
  bool SetClipboardData(uint32_t, const TBytes&) override { return false; }
  uint32_t GetClipboardSequenceNumber() override { return 0; }
};

// Reads four bytes little-endian: the bytes 01 02 00 00 give 0x201.
uint32_t DWordAt(const TBytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// What follows the header: three masks for 16 and 32 bits with
// BI_BITFIELDS, a colour table up to 8 bits.
uint32_t ExtraSize(uint32_t bitCount, uint32_t compression, uint32_t colorsUsed) {
  // For example 8 bits with no colour count give 4 * 256 = 1024 bytes, 4 bits with three colours
  // give 12, 32 bits with BI_BITFIELDS give 12 and 24 bits give 0.
  if (bitCount > 8) return (bitCount == 16 || bitCount == 32) && compression == BI_BITFIELDS ? 12 : 0;
  return 4 * (colorsUsed != 0 ? colorsUsed : 1u << bitCount);
}

// One channel of a mask, widened to 8 bits.
uint8_t Channel(uint32_t pixel, uint32_t mask) {
  // A zero mask has no channel; the shift search below would otherwise never stop.
  if (!mask) return 0;
  int shift = 0;
  while (!(mask & (1u << shift))) ++shift;
  uint32_t max = mask >> shift;
  // For the mask 0x7C00 the shift is 10 and max is 31, so a field of 31 gives 255 and a field of
  // 16 gives 16 * 255 / 31 = 131.
  return uint8_t(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

TClipboardAPI* ClipboardAPIClass = nullptr;

TClipboardAPI& ClipboardAPI() {
  static TNoClipboard none;
  return ClipboardAPIClass ? *ClipboardAPIClass : none;
}

void TClipboard::Create() {
  TClipbrd::Create();
  // Change notifications run CheckChange on this clipboard; Dispose releases the notifier first,
  // so none arrives while the clipboard is being taken down.
  Notifier = New<TClipbrdNotifier>([this](TClipbrdNotifier*) { CheckChange(); });
}

void TClipboard::Dispose() {
  Notifier = nullptr;
  while (OpenCount > 0) Close();
  TClipbrd::Dispose();
}

bool TClipboard::Open() {
  // Reset on every call, so the flag describes only the latest attempt.
  AccessDenied = false;
  if (OpenCount == 0) {
    // Only the outermost open reaches the platform, owned by the application window when there is
    // one and by no window otherwise.
    HWND owner = WinApplication() ? WinApplication()->GetHandle() : 0;
    if (!ClipboardAPI().OpenClipboard(owner)) {
      AccessDenied = GetLastError() == ERROR_ACCESS_DENIED;
      return false;
    }
    OpenWindow = owner;
    // A new outer open starts with nothing emptied, so the first SetPicture inside it clears the
    // clipboard.
    Emptied = false;
  }
  ++OpenCount;
  return true;
}

void TClipboard::Close() {
  // An unmatched Close is ignored rather than driving the count negative.
  if (OpenCount == 0) return;
  if (--OpenCount == 0) {
    ClipboardAPI().CloseClipboard();
    OpenWindow = 0;
  }
}

void TClipboard::Clear() {
  if (!Open()) return;
  ClipboardAPI().EmptyClipboard();
  Close();
}

int32_t TClipboard::GetSequenceNumber() { return int32_t(ClipboardAPI().GetClipboardSequenceNumber()); }

UnicodeString TextOfBlock(const TBytes& block) {
  UnicodeString text;
  // Reads little-endian UTF-16 pairs; an odd trailing byte is dropped, and the bytes 41 00 42 00
  // 00 00 give "AB".
  for (size_t i = 0; i + 1 < block.size(); i += 2) {
    char16_t c = char16_t(block[i] | (block[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

TBytes BlockOfText(const UnicodeString& text) {
  TBytes block;
  block.reserve((text.size() + 1) * 2);
  for (char16_t c : text) {
    block.push_back(uint8_t(c));
    block.push_back(uint8_t(c >> 8));
  }
  block.push_back(0);
  block.push_back(0);
  return block;
}

UnicodeString TClipboard::GetText() {
  if (!Open()) return {};
  TBytes block;
  UnicodeString text;
  if (ClipboardAPI().GetClipboardData(CF_UNICODETEXT, block)) text = TextOfBlock(block);
  Close();
  return text;
}

void TClipboard::SetText(const UnicodeString& text) {
  if (!Open()) return;
  TBytes block = BlockOfText(text);
  // Clear nests its own Open and Close inside this one, so the clipboard stays open between
  // emptying it and setting the text.
  Clear();
  ClipboardAPI().SetClipboardData(CF_UNICODETEXT, block);
  Close();
}

bool TClipboard::TextEquals(const UnicodeString& text, bool ignoreCase) {
  if (!Open()) return false;
  TBytes block;
  bool equal = false;
  if (ClipboardAPI().GetClipboardData(CF_UNICODETEXT, block)) {
    UnicodeString clip = TextOfBlock(block);
    // Compares only the clipboard's head, the length of text: with "Hello world" on the clipboard,
    // "Hello" matches, while "He" on the clipboard never matches "Hello".
    if (clip.size() >= text.size()) {
      UnicodeString head = clip.substr(0, text.size());
      equal = ignoreCase ? SameText(head, text) : head == text;
    }
  }
  Close();
  return equal;
}

void TClipboard::SetPicture(TImage* image) {
  TBytes block = DibBlockOfImage(image);
  if (block.empty()) return;
  if (!Open()) return;
  try {
    // Within one outer Open the clipboard is emptied only before the first picture, so later calls
    // add to what the earlier ones put instead of wiping it.
    if (!Emptied) {
      Clear();
      Emptied = true;
    }
    ClipboardAPI().SetClipboardData(CF_DIB, block);
  } catch (...) {
    // Keeps the open count balanced when setting the data throws.
    Close();
    throw;
  }
  Close();
  PictureName = image->Info.Name;
}

TRef<TImage> TClipboard::GetPicture() {
  if (!Open()) return nullptr;
  TBytes block;
  bool found = ClipboardAPI().GetClipboardData(CF_DIB, block);
  // Closes before decoding, so the clipboard is held only while the block is copied.
  Close();
  return found ? ImageOfDibBlock(block) : nullptr;
}

TBytes DibBlockOfImage(TImage* image) {
  if (!image || !image->Store) return {};
  // Uses mip level 0 as a DIB bitmap; any other kind of level gives an empty block.
  TBitmap* level = image->Store->GetMipLevel(0, nullptr, &TDibBitmap::Class);
  auto* bitmap = dynamic_cast<TDibBitmap*>(level);
  TFastDIB* dib = bitmap ? bitmap->Dib : nullptr;
  if (!dib || !dib->Bits || dib->Width() <= 0 || dib->AbsHeight <= 0) return {};
  const BITMAPINFOHEADER& h = dib->Info.bmiHeader;
  uint32_t extra = ExtraSize(h.biBitCount, h.biCompression, h.biClrUsed);
  // Stride times absolute height: 100 by 50 pixels at 24 bits with a stride of 300 give 15000
  // bytes and a 15040-byte block.
  uint32_t imageSize = uint32_t(int64_t(dib->Stride) * dib->AbsHeight);
  TBytes block(40 + extra + imageSize);
  BITMAPINFOHEADER header = h;
  // The copied header always says 40 bytes, since only that much header precedes the masks or
  // colour table in the block.
  header.biSize = 40;
  header.biSizeImage = imageSize;
  std::memcpy(block.data(), &header, 40);
  std::memcpy(block.data() + 40, dib->Info.bmiColors, extra);
  std::memcpy(block.data() + 40 + extra, dib->Bits, imageSize);
  return block;
}

namespace {
// Pixel x of a DIB row of bitCount bits, through its palette (8 bits and
// fewer) or its red, green and blue masks; alpha is 255 but for 32 bits.
TFColorA DibPixel(const uint8_t* in, int32_t x, uint32_t bitCount, const std::vector<RGBQUAD>& palette,
                  const uint32_t (&masks)[3]) {
  switch (bitCount) {
    case 1:
    case 4:
    case 8: {
      // Fewer than 8 bits pack the leftmost pixel into the high bits: at 4 bits an even x takes
      // the high nibble, and at 1 bit x = 0 takes bit 7.
      uint32_t index = bitCount == 8   ? in[x]
                       : bitCount == 4 ? (in[x / 2] >> (x % 2 ? 0 : 4)) & 0xF
                                       : (in[x / 8] >> (7 - x % 8)) & 1;
      const RGBQUAD& c = palette[index];
      return TFColorA{c.rgbBlue, c.rgbGreen, c.rgbRed, 255};
    }
    case 16: {
      // 16-bit pixels are little-endian words split by the masks; mask 0 is red and mask 2 is
      // blue.
      uint32_t v = uint32_t(in[2 * x]) | uint32_t(in[2 * x + 1]) << 8;
      return TFColorA{Channel(v, masks[2]), Channel(v, masks[1]), Channel(v, masks[0]), 255};
    }
    case 24:
      // 24-bit rows are already stored blue, green, red.
      return TFColorA{in[3 * x], in[3 * x + 1], in[3 * x + 2], 255};
    default: {
      uint32_t v = uint32_t(in[4 * x]) | uint32_t(in[4 * x + 1]) << 8 | uint32_t(in[4 * x + 2]) << 16 |
                   uint32_t(in[4 * x + 3]) << 24;
      return TFColorA{Channel(v, masks[2]), Channel(v, masks[1]), Channel(v, masks[0]), uint8_t(v >> 24)};
    }
  }
}
}  // namespace

TRef<TImage> ImageOfDibBlock(const TBytes& block) {
  if (block.size() < 40) return nullptr;
  // The header's own size says where the colour table and masks start.
  uint32_t headerSize = DWordAt(block, 0);
  int32_t width = int32_t(DWordAt(block, 4));
  int32_t height = int32_t(DWordAt(block, 8));
  // The dword at 12 holds the plane count in its low word and the bit count in its high word.
  uint32_t bitCount = DWordAt(block, 12) >> 16;
  uint32_t compression = DWordAt(block, 16);
  uint32_t sizeImage = DWordAt(block, 20);
  uint32_t colorsUsed = DWordAt(block, 32);
  if (headerSize < 40 || headerSize > block.size()) return nullptr;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    return nullptr;
  // INT32_MIN has no positive counterpart, so it is refused before the height is negated.
  if (height == INT32_MIN || !PictureSizeAllowed(width, height < 0 ? -int64_t(height) : height)) return nullptr;
  // A colour count above what the depth can index is clamped, so the table read below stays within
  // the 256 entries of the palette.
  if (bitCount <= 8 && colorsUsed > (1u << bitCount)) colorsUsed = 1u << bitCount;
  bool rle = (compression == BI_RLE8 && bitCount == 8) || (compression == BI_RLE4 && bitCount == 4);
  if (compression != BI_RGB && compression != BI_BITFIELDS && !rle) return nullptr;
  // Masks live at 40 both in the small header (after it) and in the larger
  // ones (inside them).
  bool bitFields = compression == BI_BITFIELDS && (bitCount == 16 || bitCount == 32);
  // Larger headers carry the masks inside themselves, so only a colour table follows them.
  size_t extra = headerSize == 40 ? ExtraSize(bitCount, compression, colorsUsed)
                                  : (bitCount <= 8 ? ExtraSize(bitCount, compression, colorsUsed) : 0);
  size_t pixelStart = size_t(headerSize) + extra;
  if (pixelStart > block.size() || (bitFields && block.size() < 52)) return nullptr;
  // Without BI_BITFIELDS, 16 bits use five bits per channel and 32 bits use eight.
  uint32_t masks[3] = {0x7C00, 0x3E0, 0x1F};
  if (bitCount == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  if (bitFields)
    for (int i = 0; i < 3; ++i) masks[i] = DWordAt(block, 40 + 4 * size_t(i));
  std::vector<RGBQUAD> palette(256);
  if (bitCount <= 8) {
    size_t colors = extra / 4;
    for (size_t i = 0; i < colors; ++i) std::memcpy(&palette[i], &block[headerSize + 4 * i], 4);
  }

  int32_t rows = height < 0 ? -height : height;
  // Plain rows must all be in the block: a block that claims more holds no
  // picture (and would make a large one of nothing).
  int64_t stride = (int64_t(width) * bitCount + 31) / 32 * 4;
  if (!rle && int64_t(block.size() - pixelStart) < stride * (rows - 1) + (int64_t(width) * bitCount + 7) / 8)
    return nullptr;
  // Run-length codes write at most 255 pixels for every two bytes: a larger
  // picture would be mostly skipped pixels, a large picture of nothing made
  // from a few bytes.
  if (rle && int64_t(width) * rows > int64_t(block.size() - pixelStart) * 255 / 2) return nullptr;
  TRef<TFastDIB> source = New<TFastDIB>();
  source->UseDibSection = false;
  source->SetSize(width, rows, int32_t(bitCount == 16 ? 16 : bitCount));
  if (!source->Bits) return nullptr;
  std::span<const uint8_t> pixels(block.data() + pixelStart, block.size() - pixelStart);
  if (rle) {
    if (bitCount == 8)
      source->DecodeRLE8(pixels);
    else
      source->DecodeRLE4(pixels);
  } else {
    // sizeImage may be zero for uncompressed blocks, in which case the full row area is wanted.
    size_t want = sizeImage != 0 ? sizeImage : size_t(source->Stride) * size_t(rows);
    // Never more than the block holds nor than the DIB's own rows.
    want = std::min({want, pixels.size(), size_t(source->Stride) * size_t(rows)});
    std::memcpy(source->Bits, pixels.data(), want);
  }

  // Everything becomes a 32-bit picture: colour tables and masks applied.
  TRef<TDibBitmap> target = NewDibBitmap(width, rows, 32);
  if (!target || !target->Dib || !target->Dib->Bits) return nullptr;
  bool anyAlpha = false;
  for (int32_t y = 0; y < rows; ++y) {
    // Block rows are bottom-up unless the height is negative; target rows
    // are bottom-up.
    const uint8_t* in = source->Row(height < 0 ? rows - 1 - y : y);
    TFColorA* out = target->Dib->Rows32(y);
    for (int32_t x = 0; x < width; ++x) {
      out[x] = DibPixel(in, x, bitCount, palette, masks);
      // Only 32-bit blocks carry alpha; the other depths always give 255.
      anyAlpha = anyAlpha || (bitCount == 32 && out[x].A != 0);
    }
  }
  // 32-bit blocks without any alpha are opaque pictures.
  if (bitCount == 32 && !anyAlpha)
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < width; ++x) target->Dib->Rows32(y)[x].A = 255;
  return ImageFromBitmap(target.get(), true, u"");
}

namespace {
TRef<TClipboard>& Instance() {
  static TRef<TClipboard> instance;
  return instance;
}
}  // namespace

void InitWinClipboard() {
  // Detaching first keeps the global from pointing at an instance that is being replaced and
  // released.
  SetClipbrd(nullptr);
  Instance() = New<TClipboard>();
  SetClipbrd(Instance().get());
}

void DoneWinClipboard() {
  SetClipbrd(nullptr);
  Instance() = nullptr;
}
