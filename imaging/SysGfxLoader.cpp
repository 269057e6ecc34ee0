/*
 * Reads the program's picture container. HasGfxMagic and ReadGfxField parse the header.
 * TGfxImage::Load fills the field table, copies the compressed payload and reads the headers of
 * the BMP inside it. LoadGfxImage then charges the payload to the picture budget and wraps the
 * image in a TGfxBitmapStore. That store gets level 0 from GetBitmap, which inflates once, keeps
 * the bitmap and drops the payload, and gets reduced levels from GetReducedBitmap, which needs the
 * payload still held.
 */
#include "imaging/SysGfxLoader.h"

#include <cstring>

#include "core/kvStreamUtils.h"
#include "core/kvStringUtils.h"
#include "core/kvUTF8.h"
#include "core/sxZlibUnpack.h"
#include "imaging/PictureCost.h"
#include "imaging/SysBitmapLoader.h"
#include "imaging/kvBitmapLoader.h"

namespace {

const char* const SysGfxLoaderUnit = "SysGfxLoader";
constexpr uint8_t Magic[4] = {'K', 'V', 'G', 'F'};
constexpr int32_t FieldBuckets = 251;

// A window over the whole of data with the progress callback of the
// stream the data came from, when that was a window.
TRef<TPartialStream> WindowLike(TStream* data, TStream* model, bool owns) {
  // The window covers data from offset 0 to its full size, and owns is passed on as given; Load
  // passes true with its fresh copy.
  TRef<TPartialStream> window = New<TPartialStream>(data, 0, data->GetSize(), owns);
  // The callback and chunk size are carried over only when model is itself a window.
  if (auto* source = dynamic_cast<TPartialStream*>(model))
    window->SetProgressCallback(source->GetProgressCallback(), source->GetChunkSize());
  return window;
}

}  // namespace

void TFieldValue::Create(const UnicodeString& value) {
  TRefObject::Create();
  Value = value;
}

bool HasGfxMagic(TStream* stream) {
  uint8_t bytes[4];
  // A stream with fewer than 4 bytes left reads short, so the count check fails before any byte is
  // compared.
  return stream->ReadData(bytes, 0, 4) == 4 && std::memcmp(bytes, Magic, 4) == 0;
}

bool ReadGfxField(TStream* stream, UnicodeString& text) {
  text.clear();
  // A missing length ends the parse with false, while a length of 0 is a valid empty text.
  if (stream->GetSize() - stream->GetPosition() < 2) return false;
  uint16_t length = stream->ReadWord();
  if (length > 0) {
    TBytes bytes(length);
    // A short read leaves text empty but still returns true, so the next read starts wherever this
    // one stopped.
    if (stream->ReadData(bytes, 0, length) == length) text = Utf8ToUnicode(std::span<const uint8_t>(bytes));
  }
  return true;
}

// --- TGfxImage --------------------------------------------------------------

void TGfxImage::Create() {
  TRefObject::Create();
  Fields = New<THashList>(FieldBuckets);
}

void TGfxImage::Dispose() {
  if (Fields) Fields->Clear(true);
  Fields.reset();
  Payload.reset();
  Bitmap.reset();
  TRefObject::Dispose();
}

TFieldValue* TGfxImage::FindField(const UnicodeString& name) {
  TKeyItem* item = nullptr;
  // A name given several times keeps all its values in file order, and only the first is returned.
  // A key whose list is empty counts as absent.
  if (!Fields->TryFind(name, item) || !item || item->Count() == 0) return nullptr;
  return static_cast<TFieldValue*>(static_cast<TRefObject*>(item->GetItem(0)));
}

bool TGfxImage::GetFieldText(const UnicodeString& name, UnicodeString& text) {
  TFieldValue* field = FindField(name);
  if (!field) return false;
  text = field->Value;
  return true;
}

bool TGfxImage::GetFieldInt(const UnicodeString& name, int32_t& value) {
  TFieldValue* field = FindField(name);
  if (!field) return false;
  try {
    // Text that is not a whole integer raises EConvertError, which is reported as false with value
    // left as it was.
    value = StrToInt(field->Value);
  } catch (const EConvertError&) {
    return false;
  }
  return true;
}

bool TGfxImage::Load(TStream* stream, const UnicodeString& name, bool headerOnly) {
  int64_t start = stream->GetPosition();
  auto fail = [&] {
    stream->SetPosition(start);
    return false;
  };
  // Every failure goes through fail, so the stream is back at start and the caller can try another
  // reader from there.
  if (!HasGfxMagic(stream)) return fail();
  uint16_t count = stream->ReadWord();
  for (uint16_t i = 0; i < count; ++i) {
    UnicodeString fieldName, value;
    if (!ReadGfxField(stream, fieldName) || !ReadGfxField(stream, value)) return fail();
    // A repeated name appends another value to its list rather than replacing the first.
    Fields->FindOrAdd(fieldName)->Add(New<TFieldValue>(value).Detach());
  }
  // All four fields are required, even though the picture's size is later taken from the BMP
  // headers, not from Width or Height.
  if (!GetFieldText(u"File", File) || !GetFieldInt(u"Width", Width) || !GetFieldInt(u"Height", Height) ||
      !GetFieldInt(u"OriginalSize", OriginalSize))
    return fail();

  if (!headerOnly) {
    // The payload runs to the end of the stream. A copy shorter than what remained means the read
    // stopped part way.
    int64_t remaining = stream->GetSize() - stream->GetPosition();
    TRef<TMemoryStream> copy = New<TMemoryStream>();
    if (remaining > 0) copy->CopyFrom(stream, remaining);
    if (copy->GetSize() != remaining) return fail();
    copy->SetPosition(0);
    // When the payload is read through a window, it is wrapped in one too, so inflating it still
    // reports through the source's progress callback.
    if (dynamic_cast<TPartialStream*>(stream))
      Payload = WindowLike(copy.get(), stream, true);
    else
      Payload = copy;
    // The picture is what the BMP inside says, whatever the fields claim: a
    // payload without one is declined here, before anything is made for it.
    if (!ReadPayloadInfo()) {
      Payload.reset();
      return fail();
    }
  }
  // Every container is given the 32-bit alpha format, whatever its BMP holds.
  PixelFormat = PixelFormatA8R8G8B8;
  Name = name;
  return true;
}

TRef<TInflateStream> TGfxImage::InflatedPayload() {
  Payload->SetPosition(0);
  return New<TInflateStream>(Payload.get(), BmpFileSize);
}

bool TGfxImage::ReadPayloadInfo() {
  try {
    // The file's size stands in its first bytes; the reader sees a file of
    // that size (a payload that ends sooner fails as the rows are read).
    uint8_t head[14];
    BmpFileSize = -1;
    // This first read runs with BmpFileSize at -1, since the file's own size is not yet known. A
    // payload that does not start with "BM" is refused.
    if (InflatedPayload()->ReadData(head, 0, 14) != 14 || head[0] != 'B' || head[1] != 'M') return false;
    // The size is a little-endian 32-bit value at offset 2; for example, bytes 36 00 01 00 give
    // 0x10036, which is 65590.
    BmpFileSize = int64_t(head[2]) | int64_t(head[3]) << 8 | int64_t(head[4]) << 16 | int64_t(head[5]) << 24;
    // A second inflate restarts from the payload's start, now limited to that size, and reads the
    // BMP headers into BmpInfo.
    return ReadBmpFileInfo(InflatedPayload().get(), BmpInfo);
  } catch (const std::exception&) {
    return false;
  }
}

TDirectBitmap* TGfxImage::GetBitmap() {
  // Once the bitmap is decoded, it is returned on every call. With neither a bitmap nor a payload,
  // the result is null.
  if (Bitmap || !Payload) return Bitmap.get();
  if (Payload->GetSize() == 0) {
    // An empty payload holds no picture; there is nothing to inflate.
    Payload.reset();
    return nullptr;
  }
  // Rows are read as they are inflated: no inflated copy of the file is
  // made beside the picture.
  Bitmap = ReadBmpFile(InflatedPayload().get(), true, 0);
  // From here on GetReducedBitmap returns null for every r, since the payload is gone.
  Payload.reset();
  return Bitmap.get();
}

TRef<TSysBitmap> TGfxImage::GetReducedBitmap(int32_t r) {
  if (!Payload || Payload->GetSize() == 0) return nullptr;
  return ReadBmpLevel(InflatedPayload().get(), r);
}

// --- TGfxBitmapStore --------------------------------------------------------

void TGfxBitmapStore::Create(const UnicodeString& name, TGfxImage* image, int32_t reduction,
                             const TLoadParams& params) {
  Assert(image != nullptr, u"", SysGfxLoaderUnit, 118);
  TLevelDecodingStore::Create(name, TPoint{image->BmpInfo.Width, image->BmpInfo.Height}, reduction,
                              image->PixelFormat, params);
  // Sharing the image keeps it, and the payload Source points to, alive for as long as the store.
  Image = TRef<TGfxImage>::Share(image);
  // The payload is what the levels are read from.
  Source = Image->Payload;
}

int64_t TGfxBitmapStore::FileLevelCost(int32_t r) { return BmpLevelCost(Image->BmpInfo, r, true); }

TRef<TBitmap> TGfxBitmapStore::DecodeFileLevel(int32_t r, bool& owned) {
  TRef<TBitmap> bitmap;
  // A level with r > 0 is read from the payload at that reduction and belongs to the store. Level
  // 0 is the image's own bitmap, which the image keeps, so owned is cleared.
  if (r > 0) {
    bitmap = Image->GetReducedBitmap(r);
  } else if (TDirectBitmap* whole = Image->GetBitmap()) {
    bitmap = TRef<TBitmap>::Share(whole);
    owned = false;
  }
  if (!bitmap) throw EGfxImageError(u"The picture container \"" + Image->Name + u"\" holds no readable bitmap");
  return bitmap;
}

void TGfxBitmapStore::Dispose() {
  TLevelDecodingStore::Dispose();
  Image.reset();
}

TRef<TBitmapStore> LoadGfxImage(TStream* stream, const UnicodeString& name, bool, const TLoadParams& params) {
  int64_t start = stream->GetPosition();
  bool magic = HasGfxMagic(stream);
  // The magic is only peeked at here; Load reads it again from start.
  stream->SetPosition(start);
  if (!magic) return nullptr;
  TRef<TGfxImage> image = New<TGfxImage>();
  if (!image->Load(stream, name, false)) return nullptr;
  // The compressed payload is held until the picture is decoded whole.
  TPictureBudget::TCharge held = TakePictureBytes(image->Payload->GetSize());
  int32_t reduction = -1;
  if (held.GetBytes() == image->Payload->GetSize())
    reduction = BmpLoadReduction(image->BmpInfo, name, 0, true);
  else
    LogPictureOverBudget(name, image->BmpInfo.Width, image->BmpInfo.Height);
  // When the payload is over budget or no reduction fits, the stream goes back to start and null
  // is returned.
  if (reduction < 0) {
    stream->SetPosition(start);
    return nullptr;
  }
  TRef<TGfxBitmapStore> store = New<TGfxBitmapStore>(name, image.get(), reduction, params);
  store->Charge = std::move(held);
  store->ColorProfile = New<TDumpColorProfile>(name);
  return store;
}

void InitSysGfxLoader() {
  // One loader serves all five extensions and tells its own files apart by the magic.
  RegisterImageLoader(&LoadGfxImage, {u".kvgfx", u".bmp", u".dib", u".png", u".gif|framesatlas"});
}
