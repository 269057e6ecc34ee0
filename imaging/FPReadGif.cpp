#include "imaging/FPReadGif.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <gif_lib.h>

#include "imaging/PictureBudget.h"
#include "imaging/PictureCost.h"
#include "imaging/PictureLimits.h"

namespace {

// giflib's input: the stream's read errors end the file.
int ReadFromStream(GifFileType* gif, GifByteType* buffer, int count) {
  auto* stream = static_cast<TStream*>(gif->UserData);
  try {
    return stream->Read(std::span<uint8_t>(buffer, size_t(count)), count);
  } catch (...) {
    return 0;
  }
}

// Row order of the four passes of an interlaced picture.
std::vector<int32_t> RowOrder(int32_t height, bool interlaced) {
  std::vector<int32_t> rows;
  rows.reserve(size_t(height));
  if (!interlaced) {
    for (int32_t y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  const int32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int32_t pass = 0; pass < 4; ++pass)
    for (int32_t y = start[pass]; y < height; y += step[pass]) rows.push_back(y);
  return rows;
}

}  // namespace

bool TFPReaderGif::CheckSignature(TStream* stream) {
  const int64_t start = stream->GetPosition();
  uint8_t head[6] = {};
  int32_t got = stream->Read(std::span<uint8_t>(head, 6), 6);
  stream->SetPosition(start);
  return got == 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0);
}

void TFPReaderGif::Dispose() {
  if (Gif) DGifCloseFile(Gif, nullptr);
  Gif = nullptr;
  Bitmap.reset();
  TRefObject::Dispose();
}

bool TFPReaderGif::Open(TStream* stream) {
  Stream = stream;
  int error = 0;
  Gif = DGifOpen(stream, &ReadFromStream, &error);
  if (!Gif) return false;
  ScreenWidth = Gif->SWidth;
  ScreenHeight = Gif->SHeight;
  return true;
}

bool TFPReaderGif::ReadNextFrame() {
  if (!Gif) return false;
  Bitmap.reset();
  Control = TGifGraphicControl{};
  for (;;) {
    LeaveDecodeWhenStopped();
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(Gif, &record) == GIF_ERROR) return false;
    switch (record) {
      case EXTENSION_RECORD_TYPE:
        if (!ReadExtension()) return false;
        break;
      case IMAGE_DESC_RECORD_TYPE:
        return ReadImage();
      default:  // the trailer, or bytes that start no record
        return false;
    }
  }
}

bool TFPReaderGif::ReadExtension() {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(Gif, &code, &block) == GIF_ERROR) return false;
  bool netscape = false;
  if (block && code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4)
    Control = TGifGraphicControl{block[0], block[1], uint16_t(block[2] | block[3] << 8), block[4], 0};
  if (block && code == APPLICATION_EXT_FUNC_CODE && block[0] == 11 && std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0)
    netscape = true;
  while (block) {
    if (DGifGetExtensionNext(Gif, &block) == GIF_ERROR) return false;
    if (netscape && block && block[0] >= 3 && block[1] == 1) {
      Looping = true;
      LoopCount = block[2] | block[3] << 8;
      if (LoopCount == 0xFFFF) LoopCount = 0;
      netscape = false;
    }
  }
  return true;
}

bool TFPReaderGif::ReadImage() {
  if (DGifGetImageHeader(Gif) == GIF_ERROR) return false;
  const GifImageDesc& image = Gif->Image;
  const ColorMapObject* map = image.ColorMap ? image.ColorMap : Gif->SColorMap;
  DescriptorFlags = uint8_t((image.ColorMap ? 0x80 : 0) | (image.Interlace ? 0x40 : 0) |
                            (image.ColorMap && image.ColorMap->SortFlag ? 0x20 : 0) |
                            (image.ColorMap ? (image.ColorMap->BitsPerPixel - 1) & 7 : 0));
  if (!map || !PictureSizeAllowed(image.Width, image.Height)) return false;
  // One 12-bit LZW code stands for at most 4096 pixels: a frame that the
  // rest of the stream cannot hold is a cut file, refused before its
  // memory is taken.
  const int64_t size = Stream->GetSize();
  if (size >= 0 && double(image.Width) * image.Height > double(size - Stream->GetPosition()) * 2731.0 + 4096.0)
    return false;
  // A file without a screen size lives on the screen its first frame spans.
  if (FramesRead == 0 && (ScreenWidth <= 0 || ScreenHeight <= 0)) {
    ScreenWidth = std::max(ScreenWidth, image.Left + image.Width);
    ScreenHeight = std::max(ScreenHeight, image.Top + image.Height);
  }
  if (!PictureWithinDecodeBudget(ScreenWidth, ScreenHeight)) return false;
  // Decoding is the work a frame costs, whatever part of it shows: a few
  // bytes per frame must not keep a show loading for minutes. A frame read
  // again (the stream moved back) is counted once.
  if (const int64_t at = Stream->GetPosition(); at > FurthestFrame) {
    FurthestFrame = at;
    DecodedPixels += int64_t(image.Width) * image.Height;
    if (++FramesRead > MaxGifFrames || DecodedPixels > MaxGifDecodedPixels) return false;
  }

  // Only the part on the logical screen is kept: a frame may claim far more.
  const int32_t left = std::clamp(image.Left, 0, ScreenWidth), top = std::clamp(image.Top, 0, ScreenHeight);
  const int32_t right = int32_t(std::min<int64_t>(int64_t(image.Left) + image.Width, ScreenWidth));
  const int32_t bottom = int32_t(std::min<int64_t>(int64_t(image.Top) + image.Height, ScreenHeight));
  if (right <= left || bottom <= top) {
    // Nothing of it shows: its data is passed over undecoded.
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(Gif, &codeSize, &block) == GIF_ERROR) return false;
    while (block)
      if (DGifGetCodeNext(Gif, &block) == GIF_ERROR) return false;
    FrameRect = TGifFrameRect{ScreenWidth, ScreenHeight, 0, 0};
    Bitmap = New<TDirectBitmap>(1, 1, PixelFormatA8R8G8B8);
    *Bitmap->Rows32(0) = TFColorA{};
    return true;
  }
  FrameRect = TGifFrameRect{left, top, right - left, bottom - top};
  if (SkipPixels) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(Gif, &codeSize, &block) == GIF_ERROR) return false;
    while (block)
      if (DGifGetCodeNext(Gif, &block) == GIF_ERROR) return false;
    return true;
  }
  // Index -> pixel; indexes past the colour table are black.
  TFColorA colors[256] = {};
  for (int32_t i = 0; i < 256; ++i) colors[i].A = 255;
  for (int32_t i = 0; i < std::min(map->ColorCount, 256); ++i)
    colors[i] = TFColorA{map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 255};
  if (Control.Packed & 1) colors[Control.TransparentIndex] = TFColorA{};

  std::vector<GifPixelType> line(size_t(image.Width));
  const int32_t skip = left - image.Left, firstRow = top - image.Top, endRow = bottom - image.Top;
  if (RowSink && !image.Interlace) {
    std::vector<TFColorA> row(size_t(FrameRect.Width));
    for (int32_t y = 0; y < endRow; ++y) {
      LeaveDecodeWhenStopped();
      if (DGifGetLine(Gif, line.data(), image.Width) == GIF_ERROR) return false;
      if (y < firstRow) continue;
      for (int32_t x = 0; x < FrameRect.Width; ++x) row[size_t(x)] = colors[line[size_t(skip + x)]];
      RowSink(y - firstRow, row.data());
    }
    // The rows below the screen are passed over undecoded.
    if (endRow < image.Height) {
      GifByteType* block = nullptr;
      do
        if (DGifGetCodeNext(Gif, &block) == GIF_ERROR) return false;
      while (block);
    }
    return true;
  }

  const int32_t reduction = ChooseReduction ? std::min(ChooseReduction(FrameRect.Width, FrameRect.Height), 30) : 0;
  if (reduction < 0) return false;
  const int32_t step = 1 << reduction;

  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(int32_t(ReducedSide(FrameRect.Width, reduction)),
                                                  int32_t(ReducedSide(FrameRect.Height, reduction)),
                                                  PixelFormatA8R8G8B8);
  for (int32_t y : RowOrder(image.Height, image.Interlace)) {
    if (!image.Interlace && y >= endRow) {
      // The rows below the screen are passed over undecoded.
      GifByteType* block = nullptr;
      do
        if (DGifGetCodeNext(Gif, &block) == GIF_ERROR) return false;
      while (block);
      break;
    }
    // A decode asked to stop leaves between rows, giflib's state whole.
    LeaveDecodeWhenStopped();
    if (DGifGetLine(Gif, line.data(), image.Width) == GIF_ERROR) return false;
    if (y < firstRow || y >= endRow || (y - firstRow) % step != 0) continue;
    TFColorA* row = bitmap->Rows32((y - firstRow) / step);
    for (int32_t x = 0; x < bitmap->Width; ++x) row[x] = colors[line[size_t(skip + x * step)]];
  }
  Bitmap = bitmap;
  return true;
}
