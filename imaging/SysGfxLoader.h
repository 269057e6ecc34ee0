// The program's own picture container: the magic "KVGF", a count of named
// text fields (each name and value a 2-byte length and UTF-8 bytes) and a
// raw-deflate BMP file to the end of the stream. The loader is registered
// first, so a container stored under ".kvgfx", ".bmp", ".dib", ".png" or
// ".gif|framesatlas" is recognised by its magic before the real formats are
// tried. The payload stays compressed until level 0 is asked for; the
// picture's size and its charge come from the BMP's own headers, inflated
// at load, never from the fields, which may claim anything.
#pragma once

#include "core/kvHashLists.h"
#include "core/sxZlibUnpack.h"
#include "imaging/kvBitmapLoader.h"
#include "imaging/SysImage.h"

OSTREL_COMMON_EXCEPTION(EGfxImageError, TCommonException);

// One occurrence of a field.
class TFieldValue : public TRefObject {
 public:
  void Create(const UnicodeString& value);
  UnicodeString Value;
};

class TGfxImage : public TRefObject {
 public:
  void Create();
  // Reads the header (and, unless headerOnly, copies the payload and reads
  // the headers of the BMP inside into BmpInfo); false with the stream back
  // where it was when the container is not usable (a payload holding no
  // readable BMP headers included).
  bool Load(TStream* stream, const UnicodeString& name, bool headerOnly);
  // The first value of a name (names compare exactly), or null.
  TFieldValue* FindField(const UnicodeString& name);
  bool GetFieldText(const UnicodeString& name, UnicodeString& text);
  bool GetFieldInt(const UnicodeString& name, int32_t& value);
  // The decoded bitmap, inflated and read on the first call; the payload
  // is dropped then. Null when the payload holds no readable BMP.
  TDirectBitmap* GetBitmap();
  // The picture reduced r times (r >= 1), averaged as its rows are
  // inflated (ReadBmpLevel); the payload stays. Null as GetBitmap.
  TRef<TSysBitmap> GetReducedBitmap(int32_t r);

  // Field name to the list of its values, in file order.
  TRef<THashList> Fields;
  int32_t Width = 0;
  int32_t Height = 0;
  UnicodeString File;
  int32_t OriginalSize = 0;
  TRef<TStream> Payload;
  TRef<TDirectBitmap> Bitmap;
  TPixelFormat* PixelFormat = nullptr;
  UnicodeString Name;
  // What the BMP inside says of itself, and the size of its file.
  TBmpFileInfo BmpInfo;
  int64_t BmpFileSize = -1;

 protected:
  void Dispose() override;

 private:
  bool ReadPayloadInfo();
  // The payload inflated from its start, a stream of BmpFileSize bytes.
  TRef<TInflateStream> InflatedPayload();
};

// Each level is read from the payload at its own size when asked
// (TLevelDecodingStore); level 0 of the whole picture is the image's
// bitmap. A payload without a readable BMP raises EGfxImageError.
class TGfxBitmapStore : public TLevelDecodingStore {
 public:
  void Create(const UnicodeString& name, TGfxImage* image, int32_t reduction, const TLoadParams& params);

  TRef<TGfxImage> Image;

 protected:
  void Dispose() override;
  int64_t FileLevelCost(int32_t r) override;
  TRef<TBitmap> DecodeFileLevel(int32_t r, bool& owned) override;
};

// A profile that carries a name and no ICC data.
class TDumpColorProfile : public TColorProfile {
 public:
  void Create(const UnicodeString& name) { TColorProfile::Create(TBytes(), name); }
};

// Reads 4 bytes: true when they are the magic. The position is not restored.
bool HasGfxMagic(TStream* stream);
// One text: false when fewer than 2 bytes remain; a text cut short by the
// end of the stream reads as empty.
bool ReadGfxField(TStream* stream, UnicodeString& text);

// The registry's loader function.
TRef<TBitmapStore> LoadGfxImage(TStream* stream, const UnicodeString& name, bool freeStream,
                                const TLoadParams& params);

// Unit start: registers the loader.
void InitSysGfxLoader();
