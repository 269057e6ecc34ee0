#include "imaging/FPReadGif.h"

#include <cstring>
#include <vector>

#include <gif_lib.h>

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
  FrameRect = TGifFrameRect{image.Left, image.Top, image.Width, image.Height};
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

  // Index -> pixel; indexes past the colour table are black.
  TFColorA colors[256] = {};
  for (int32_t i = 0; i < 256; ++i) colors[i].A = 255;
  for (int32_t i = 0; i < std::min(map->ColorCount, 256); ++i)
    colors[i] = TFColorA{map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 255};
  if (Control.Packed & 1) colors[Control.TransparentIndex] = TFColorA{};

  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(image.Width, image.Height, PixelFormatA8R8G8B8);
  std::vector<GifPixelType> line(size_t(image.Width));
  for (int32_t y : RowOrder(image.Height, image.Interlace)) {
    if (DGifGetLine(Gif, line.data(), image.Width) == GIF_ERROR) return false;
    TFColorA* row = bitmap->Rows32(y);
    for (int32_t x = 0; x < image.Width; ++x) row[x] = colors[line[size_t(x)]];
  }
  Bitmap = bitmap;
  return true;
}
