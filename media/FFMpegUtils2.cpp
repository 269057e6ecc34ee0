/*
 * Turns decoded FFmpeg frames into the planes of a TYUVImage or a 24-bit bitmap, and supplies the
 * error texts, metadata lookups and aspect classes used by the FFmpeg classes.
 * WriteFrameToYUVImage locks the image's planes through TPlaneWriter, picks a writer by source
 * format, or the scaler path when the frame's size differs from the image's, and unlocks on every
 * return. TFFVideoFormatConvertor wraps a libswscale context that is rebuilt only when the source
 * format, source size or target size changes. It writes either into its own av_malloc'd picture
 * (AllocPicture) or straight into caller planes (SetSize, then SetPlane). Callers keep the
 * convertor between frames so the context is reused, and single-plane grey images take R5G6B5
 * values from a table built on first use.
 */
#include "media/FFMpegUtils2.h"

#include <cmath>
#include <cstring>
#include <string.h>

#include "core/kvUTF8.h"
#include "imaging/kvYUVImage.h"
#include "media/FFApi.h"

namespace {
// Built once on the first call. Each luma v is scaled by 219/255 and offset by 16 into 16..235,
// then packed as 5/6/5 bits. For example, v = 128 gives a = 125, so 15*2048 + 31*32 + 15 = 31727.
const std::array<uint16_t, 256>& GreyTable() {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> grey{};
    for (int32_t v = 0; v < 256; ++v) {
      auto a = static_cast<int32_t>(v * 0.8588235294117647 + 16);
      grey[size_t(v)] = static_cast<uint16_t>((a / 8) * 2048 + (a / 4) * 32 + a / 8);
    }
    return grey;
  }();
  return table;
}

// The planes of one image write, unlocked again on every path.
class TPlaneWriter {
 public:
  // Width and Height come from the image, and every writer copies that many rows and columns, so
  // the source planes must hold at least that much.
  explicit TPlaneWriter(TYUVImage* image) : Image(image), Width(image->Width), Height(image->Height) {}
  // Releases whatever Lock managed to take. For example, if Y locked but UV failed, Count is 1 and
  // Y is still unlocked here.
  ~TPlaneWriter() {
    if (Count > 0) Unlock();
  }

  // A BGRA image takes one plane, a single-plane image takes the grey plane (the only place Grey
  // is set), and the rest take Y then the interleaved UV plane. A failure stops at the first plane
  // that would not lock.
  bool Lock() {
    if (Image->IsBGRA) return LockOne(yuvPlaneBGRA);
    if (Image->SinglePlane) {
      Grey = true;
      return LockOne(yuvPlaneGrey);
    }
    return LockOne(yuvPlaneY) && LockOne(yuvPlaneUV);
  }
  // Unlocks in reverse order of locking and keeps going after a failure. Resetting Count stops the
  // destructor from unlocking again after WriteFrameToYUVImage has already called this.
  bool Unlock() {
    bool ok = true;
    for (int32_t i = Count - 1; i >= 0; --i)
      if (!Image->UnlockPlane(Indices[size_t(i)], Bitmaps[size_t(i)])) ok = false;
    Count = 0;
    return ok;
  }

  TYUVImage* Image;
  std::array<TSysBitmap*, 2> Bitmaps{};
  std::array<int32_t, 2> Indices{};
  int32_t Count = 0;
  int32_t Width;
  int32_t Height;
  bool Grey = false;

 private:
  // Lock calls this at most twice, which matches the two slots of Bitmaps and Indices.
  bool LockOne(int32_t index) {
    TSysBitmap* bitmap = Image->LockPlane(index);
    if (!bitmap) return false;
    Bitmaps[size_t(Count)] = bitmap;
    Indices[size_t(Count)] = index;
    ++Count;
    return true;
  }
};

// Reads only the Y plane; U and V are ignored. Each output pixel is a 16-bit table entry.
void WriteGreyPlane(TPlaneWriter& writer, const uint8_t* y, int32_t pitch) {
  const auto& grey = GreyTable();
  for (int32_t row = 0; row < writer.Height; ++row, y += pitch) {
    uint16_t* out = writer.Bitmaps[0]->Rows16(row);
    for (int32_t x = 0; x < writer.Width; ++x) out[x] = grey[y[x]];
  }
}

// Source rows advance by pitch, which may include padding beyond bytes; destination rows come from
// the bitmap's own Row.
void CopyRows(TSysBitmap* bitmap, const uint8_t* source, int32_t pitch, int32_t rows, int32_t bytes) {
  for (int32_t row = 0; row < rows; ++row, source += pitch) std::memcpy(bitmap->Row(row), source, size_t(bytes));
}

// U and V rows into the pairs of the interleaved plane.
void InterleaveRows(TSysBitmap* pairs, const uint8_t* u, int32_t uPitch, const uint8_t* v, int32_t vPitch,
                    int32_t rows, int32_t width) {
  // For an image 640 wide, width is 320 chroma samples, and each output row gets 640 bytes of U,V
  // pairs.
  for (int32_t row = 0; row < rows; ++row, u += uPitch, v += vPitch) {
    uint8_t* out = pairs->Row(row);
    for (int32_t i = 0; i < width; ++i) {
      out[2 * i] = u[i];
      out[2 * i + 1] = v[i];
    }
  }
}

// The grey case is tested before the plane count because a grey image locks only one plane.
// Halving truncates, so a 641-wide frame yields 320 chroma pairs per row.
bool WriteYUV420P(TPlaneWriter& writer, uint8_t* const* data, const int32_t* pitch) {
  if (writer.Grey) {
    WriteGreyPlane(writer, data[0], pitch[0]);
    return true;
  }
  if (writer.Count != 2) return false;
  CopyRows(writer.Bitmaps[0], data[0], pitch[0], writer.Height, writer.Width);
  InterleaveRows(writer.Bitmaps[1], data[1], pitch[1], data[2], pitch[2], writer.Height / 2, writer.Width / 2);
  return true;
}

// Y and the interleaved U and V as they are.
bool WriteNV12Planes(TPlaneWriter& writer, uint8_t* const* data, const int32_t* pitch) {
  if (writer.Grey) {
    WriteGreyPlane(writer, data[0], pitch[0]);
    return true;
  }
  if (writer.Count != 2) return false;
  CopyRows(writer.Bitmaps[0], data[0], pitch[0], writer.Height, writer.Width);
  // Width / 2 * 2 keeps whole U,V pairs: a width of 641 copies 640 bytes, which is 320 pairs.
  CopyRows(writer.Bitmaps[1], data[1], pitch[1], writer.Height / 2, writer.Width / 2 * 2);
  return true;
}

bool WriteNV12(TPlaneWriter& writer, const TFFFramePlanes& planes) {
  return WriteNV12Planes(writer, planes.Data.data(), planes.LineSize.data());
}

bool WriteBGRA(TPlaneWriter& writer, const TFFFramePlanes& planes) {
  // Only a BGRA image, locked as one non-grey plane, accepts a BGRA frame; rows are 4 bytes per
  // pixel.
  if (writer.Count != 1 || writer.Grey) return false;
  CopyRows(writer.Bitmaps[0], planes.Data[0], planes.LineSize[0], writer.Height, writer.Width * 4);
  return true;
}

// Other formats through the scaler, into NV12: the planes' own layout.
bool WriteConverted(TPlaneWriter& writer, const TFFFramePlanes& planes, int32_t format,
                    TRef<TFFVideoFormatConvertor>& convertor) {
  // The caller's convertor is made here on first need and reused for later frames.
  if (!convertor) convertor = New<TFFVideoFormatConvertor>(int32_t(AV_PIX_FMT_NV12), int32_t(SWS_BICUBIC));
  TPoint size{writer.Width, writer.Height};
  bool direct = !writer.Grey && writer.Count == 2;
  // The scaler writes straight into the image only when both planes have a non-zero pitch.
  // Otherwise it converts into its own picture, and the rows are copied afterwards.
  for (int32_t i = 0; direct && i < 2; ++i) direct = writer.Bitmaps[size_t(i)]->Pitch != 0;
  if (direct) {
    convertor->SetSize(size);
    for (int32_t i = 0; i < 2; ++i)
      convertor->SetPlane(i, writer.Bitmaps[size_t(i)]->Row(0), writer.Bitmaps[size_t(i)]->Pitch);
    // SetSize has dropped the convertor's own picture, so the scaler's output lands directly in
    // the locked image planes.
    return convertor->Convert(planes, format);
  }
  // AllocPicture keeps an existing buffer of the same size, so repeated frames do not reallocate.
  if (!convertor->AllocPicture(size) || !convertor->Convert(planes, format)) return false;
  std::array<uint8_t*, 2> data{convertor->Plane(0), convertor->Plane(1)};
  std::array<int32_t, 2> pitch{convertor->Pitch(0), convertor->Pitch(1)};
  return WriteNV12Planes(writer, data.data(), pitch.data());
}

// A frame of sourceSize into an image of another size (a clip drawn smaller
// than its frames), through the scaler into the layout the same frame's
// copy at its own size would have: planar 4:2:0 stays in its format (and
// so in its range, which the colours were chosen for), BGRA stays BGRA,
// the rest becomes NV12 as at its own size; the grey image takes the Y.
bool WriteScaled(TPlaneWriter& writer, const TFFFramePlanes& planes, int32_t format, TPoint sourceSize,
                 TRef<TFFVideoFormatConvertor>& convertor) {
  // The target depends on the source format and the image. A YUVJ420P frame is scaled as YUVJ420P,
  // any non-planar frame into a BGRA image becomes BGRA, and anything else becomes NV12. A
  // convertor built for another target is replaced.
  const bool planar = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
  const int32_t target = planar ? format : writer.Image->IsBGRA ? int32_t(AV_PIX_FMT_BGRA) : int32_t(AV_PIX_FMT_NV12);
  if (!convertor || convertor->TargetFormat() != target)
    convertor = New<TFFVideoFormatConvertor>(target, int32_t(SWS_BICUBIC));
  TPoint size{writer.Width, writer.Height};
  // Planar output is never written directly, because the image stores U and V interleaved and
  // WriteYUV420P has to pair them.
  bool direct = !planar && !writer.Grey && writer.Count == (writer.Image->IsBGRA ? 1 : 2);
  for (int32_t i = 0; direct && i < writer.Count; ++i) direct = writer.Bitmaps[size_t(i)]->Pitch != 0;
  if (direct) {
    convertor->SetSize(size);
    for (int32_t i = 0; i < writer.Count; ++i)
      convertor->SetPlane(i, writer.Bitmaps[size_t(i)]->Row(0), writer.Bitmaps[size_t(i)]->Pitch);
    // Passing sourceSize makes the scaler read the frame at its own size and write the image's
    // size, e.g. 1920x1080 into 960x540.
    return convertor->Convert(planes, format, sourceSize);
  }
  if (!convertor->AllocPicture(size) || !convertor->Convert(planes, format, sourceSize)) return false;
  if (writer.Image->IsBGRA) {
    if (writer.Count != 1) return false;
    CopyRows(writer.Bitmaps[0], convertor->Plane(0), convertor->Pitch(0), size.Y, size.X * 4);
    return true;
  }
  // A planar target fills three planes; for NV12 the third entry is simply not read by
  // WriteNV12Planes.
  std::array<uint8_t*, 3> data{convertor->Plane(0), convertor->Plane(1), convertor->Plane(2)};
  std::array<int32_t, 3> pitch{convertor->Pitch(0), convertor->Pitch(1), convertor->Pitch(2)};
  return planar ? WriteYUV420P(writer, data.data(), pitch.data()) : WriteNV12Planes(writer, data.data(), pitch.data());
}
}  // namespace

uint16_t GreyTableEntry(uint8_t luma) { return GreyTable()[luma]; }

void TFFVideoFormatConvertor::Create(int32_t targetFormat, int32_t scaleFlags) {
  TRefObject::Create();
  Target = targetFormat;
  ScaleFlags = scaleFlags;
}

// Frees only the scaler context and the own picture; planes given through SetPlane belong to the
// caller.
void TFFVideoFormatConvertor::Dispose() {
  if (Context) FF.sws_freeContext(Context);
  Context = nullptr;
  FreePicture();
  TRefObject::Dispose();
}

void TFFVideoFormatConvertor::FreePicture() {
  if (Picture) FF.av_free(Picture);
  Picture = nullptr;
  PictureBytes = 0;
}

// The buffer only grows, and a smaller size reuses a larger one. Alignment 1 gives tight pitches:
// NV12 at 640x480 needs 460800 bytes, with pitches of 640 for Y and 640 for UV.
bool TFFVideoFormatConvertor::AllocPicture(TPoint size) {
  if (size.X <= 0 || size.Y <= 0) return false;
  if (Picture && size == TargetSize) return true;
  int32_t bytes = FF.av_image_get_buffer_size(AVPixelFormat(Target), size.X, size.Y, 1);
  if (bytes <= 0) return false;
  if (!Picture || PictureBytes < bytes) {
    FreePicture();
    Picture = static_cast<uint8_t*>(FF.av_malloc(size_t(bytes)));
    if (!Picture) return false;
    PictureBytes = bytes;
  }
  std::array<int, 4> pitches{};
  FF.av_image_fill_arrays(Planes.data(), pitches.data(), Picture, AVPixelFormat(Target), size.X, size.Y, 1);
  for (size_t i = 0; i < 4; ++i) Pitches[i] = pitches[i];
  TargetSize = size;
  // Setting CachedFormat to -1 makes the next Convert rebuild the scaling context.
  CachedFormat = -1;
  return true;
}

// After this call, the plane pointers may be cleared, so the caller must set every target plane
// with SetPlane before calling Convert.
void TFFVideoFormatConvertor::SetSize(TPoint size) {
  bool hadPicture = Picture != nullptr;
  FreePicture();
  // Pointers into a freed picture, or planes laid out for another size, are cleared rather than
  // left stale.
  if (hadPicture || !(size == TargetSize)) {
    Planes = {};
    Pitches = {};
    CachedFormat = -1;
  }
  TargetSize = size;
}

void TFFVideoFormatConvertor::SetPlane(int32_t index, uint8_t* pointer, int32_t pitch) {
  // An index outside 0..3 is ignored without a result.
  if (index < 0 || index >= 4) return;
  Planes[size_t(index)] = pointer;
  Pitches[size_t(index)] = pitch;
}

// An empty sourceSize means the target's size, so the frame is converted without scaling.
bool TFFVideoFormatConvertor::Convert(const TFFFramePlanes& source, int32_t sourceFormat, TPoint sourceSize) {
  if (sourceFormat == AV_PIX_FMT_NONE) return false;
  if (sourceSize.X <= 0 || sourceSize.Y <= 0) sourceSize = TargetSize;
  // sws_getCachedContext reuses or replaces the old context. Builds counts every rebuild, which
  // ContextBuilds reports.
  if (sourceFormat != CachedFormat || !(TargetSize == CachedSize) || !(sourceSize == CachedSourceSize) || !Context) {
    Context = FF.sws_getCachedContext(Context, sourceSize.X, sourceSize.Y, AVPixelFormat(sourceFormat), TargetSize.X,
                                      TargetSize.Y, AVPixelFormat(Target), ScaleFlags, nullptr, nullptr,
                                      nullptr);
    CachedFormat = sourceFormat;
    CachedSize = TargetSize;
    CachedSourceSize = sourceSize;
    ++Builds;
  }
  if (!Context) return false;
  std::array<int, 8> sourcePitch{};
  for (size_t i = 0; i < 8; ++i) sourcePitch[i] = source.LineSize[i];
  std::array<int, 4> targetPitch{Pitches[0], Pitches[1], Pitches[2], Pitches[3]};
  // All sourceSize.Y source rows are converted in one call. The result of sws_scale is not
  // checked, so a true return only means a context existed.
  FF.sws_scale(Context, source.Data.data(), sourcePitch.data(), 0, sourceSize.Y, Planes.data(), targetPitch.data());
  return true;
}

bool WriteFrameToYUVImage(TYUVImage* image, const TFFFramePlanes* planes, int32_t sourceFormat,
                          TRef<TFFVideoFormatConvertor>& convertor, TPoint sourceSize) {
  if (!image || !planes || sourceFormat == AV_PIX_FMT_NONE) return false;
  TPlaneWriter writer(image);
  if (!writer.Lock()) return false;
  // The frame is treated as scaled only when a non-empty sourceSize differs from the image's. A
  // 1920x1080 frame into a 1920x1080 image takes the plain copy paths.
  const bool scaled = sourceSize.X > 0 && sourceSize.Y > 0 && !(sourceSize == TPoint{image->Width, image->Height});
  bool ok;
  // AV_PIX_FMT_NONE is used as the selector for the scaled case; a real NONE source was already
  // refused above.
  switch (scaled ? int32_t(AV_PIX_FMT_NONE) : sourceFormat) {
    case AV_PIX_FMT_NONE:
      ok = WriteScaled(writer, *planes, sourceFormat, sourceSize, convertor);
      break;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      ok = WriteYUV420P(writer, planes->Data.data(), planes->LineSize.data());
      break;
    case AV_PIX_FMT_NV12:
      ok = WriteNV12(writer, *planes);
      break;
    case AV_PIX_FMT_BGRA:
      ok = WriteBGRA(writer, *planes);
      break;
    default:
      ok = WriteConverted(writer, *planes, sourceFormat, convertor);
      break;
  }
  // A failed unlock turns the result false even when the write succeeded.
  if (!writer.Unlock()) ok = false;
  return ok;
}

bool WriteFrameToBitmap(TSysBitmap* bitmap, const TFFFramePlanes* planes, int32_t sourceFormat,
                        TRef<TFFVideoFormatConvertor>& convertor) {
  // Only bitmaps with 3 bytes per pixel are accepted. There is no size parameter, so the frame
  // must have the bitmap's own size.
  if (!bitmap || !planes || sourceFormat == AV_PIX_FMT_NONE || !bitmap->PixelFormat ||
      bitmap->GetBytesPerPixel() != 3)
    return false;
  if (!convertor) convertor = New<TFFVideoFormatConvertor>(int32_t(AV_PIX_FMT_BGR24), int32_t(SWS_BICUBIC));
  TPoint size{bitmap->Width, bitmap->Height};
  // A non-zero pitch lets the scaler write into the bitmap; otherwise the rows go through the
  // convertor's picture, 3 bytes per pixel.
  if (bitmap->Pitch != 0) {
    convertor->SetSize(size);
    convertor->SetPlane(0, bitmap->Row(0), bitmap->Pitch);
    return convertor->Convert(*planes, sourceFormat);
  }
  if (!convertor->AllocPicture(size) || !convertor->Convert(*planes, sourceFormat)) return false;
  CopyRows(bitmap, convertor->Plane(0), convertor->Pitch(0), size.Y, size.X * 3);
  return true;
}

namespace {
struct TErrorText {
  int32_t Code;
  const char* Text;
};

// Windows Sockets codes and FFmpeg's own; the C library's error numbers
// come from the C library itself (their values differ between systems).
const TErrorText ErrorTexts[] = {
    {-10004, "Interrupted function call"},
    {-10009, "Bad file number"},
    {-10013, "Permission denied"},
    {-10014, "Bad address"},
    {-10022, "Invalid argument"},
    {-10024, "Too many open files"},
    {-10063, "File name too long"},
    {-10066, "Directory not empty"},
    {-10062, "Too many symbolic links encountered"},
    {-10071, "Too many levels of remote in path"},
    {-10068, "Too many users"},
    {-10038, "Socket operation on non-socket"},
    {-10039, "Destination address required"},
    {-10040, "Message too long"},
    {-10041, "Protocol wrong type for socket"},
    {-10042, "Protocol not available"},
    {-10043, "Protocol not supported"},
    {-10044, "Socket type not supported"},
    {-10045, "Operation not supported on transport endpoint"},
    {-10046, "Protocol family not supported"},
    {-10047, "Address family not supported by protocol"},
    {-10048, "Address already in use"},
    {-10049, "Cannot assign requested address"},
    {-10050, "Network is down"},
    {-10051, "Network is unreachable"},
    {-10052, "Network dropped connection because of reset"},
    {-10053, "Software caused connection abort"},
    {-10054, "Connection reset by peer"},
    {-10055, "No buffer space available"},
    {-10056, "Transport endpoint is already connected"},
    {-10057, "Transport endpoint is not connected"},
    {-10058, "Cannot send after transport endpoint shutdown"},
    {-10059, "Too many references: cannot splice"},
    {-10060, "Connection timed out"},
    {-10061, "Connection refused"},
    {-10064, "Host is down"},
    {-10065, "No route to host"},
    {-10037, "Operation already in progress"},
    {-10036, "Operation now in progress"},
    {-10070, "Stale NFS file handle"},
    {-10069, "Quota exceeded"},
    {-10035, "WSAEWOULDBLOCK"},
    {-10067, "WSAEPROCLIM"},
    {-10101, "WSAEDISCON"},
    {-10091, "WSASYSNOTREADY"},
    {-10092, "WSAVERNOTSUPPORTED"},
    {-10093, "WSANOTINITIALISED"},
    {-11001, "WSAHOST_NOT_FOUND"},
    {-11002, "WSATRY_AGAIN"},
    {-11003, "WSANO_RECOVERY"},
    {-11004, "WSANO_DATA"},
    {-10102, "WSAENOMORE"},
    {-10103, "WSAECANCELLED"},
    {-10104, "WSAEINVALIDPROCTABLE"},
    {-10105, "WSAEINVALIDPROVIDER"},
    {-10106, "WSAEPROVIDERFAILEDINIT"},
    {-10107, "WSASYSCALLFAILURE"},
    {-10108, "WSASERVICE_NOT_FOUND"},
    {-10109, "WSATYPE_NOT_FOUND"},
    {-10110, "WSA_E_NO_MORE"},
    {-10111, "WSA_E_CANCELLED"},
    {-10112, "WSAEREFUSED"},
    {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
    {AVERROR_BUG, "Internal bug, should not have happened"},
    {AVERROR_BUG2, "Internal bug, should not have happened"},
    {AVERROR_BUFFER_TOO_SMALL, "Buffer too small"},
    {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
    {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
    {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
    {AVERROR_EOF, "End of file"},
    {AVERROR_EXIT, "Immediate exit requested"},
    {AVERROR_EXTERNAL, "Generic error in an external library"},
    {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
    {AVERROR_OPTION_NOT_FOUND, "Option not found"},
    {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg, patches welcome"},
    {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
    {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
    {AVERROR_UNKNOWN, "Unknown error occurred"},
    {AVERROR_EXPERIMENTAL, "Experimental feature"},
    {AVERROR_INPUT_CHANGED, "Input changed"},
    {AVERROR_OUTPUT_CHANGED, "Output changed"},
    {AVERROR_HTTP_BAD_REQUEST, "Server returned 400 Bad Request"},
    {AVERROR_HTTP_UNAUTHORIZED, "Server returned 401 Unauthorized (authorization failed)"},
    {AVERROR_HTTP_FORBIDDEN, "Server returned 403 Forbidden (access denied)"},
    {AVERROR_HTTP_NOT_FOUND, "Server returned 404 Not Found"},
    {AVERROR_HTTP_OTHER_4XX, "Server returned 4XX Client Error, but not one of 40{0,1,3,4}"},
    {AVERROR_HTTP_SERVER_ERROR, "Server returned 5XX Server Error reply"},
};
}  // namespace

// A linear search through the table comes first, then the C library's text for codes between -4095
// and -1. For example, a positive code of 5 falls through to "Error number 5 occurred".
UnicodeString FFmpegErrorText(const UnicodeString& fileName, int32_t code) {
  UnicodeString text;
  for (const TErrorText& entry : ErrorTexts)
    if (entry.Code == code) {
      text = Utf8ToUnicode(std::string_view(entry.Text));
      break;
    }
  // A negated error number of the C library: its own (thread-safe) text.
  if (text.empty() && code < 0 && code > -4096)
    if (const char* description = strerrordesc_np(-code)) text = Utf8ToUnicode(std::string_view(description));
  if (text.empty()) text = u"Error number " + IntToStr(code) + u" occurred";
  if (!fileName.empty()) return fileName + u": " + text;
  return text;
}

// Returns defaultValue when there is no dictionary, when av_dict_get was not loaded, or when the
// key or its value is missing. With flags 0, av_dict_get matches the key regardless of case and
// returns the first match.
UnicodeString GetMetadataText(const AVDictionary* dictionary, const AnsiString& key,
                              const UnicodeString& defaultValue) {
  if (!dictionary || !FF.av_dict_get) return defaultValue;
  const AVDictionaryEntry* entry = FF.av_dict_get(dictionary, key.c_str(), nullptr, 0);
  if (!entry || !entry->value) return defaultValue;
  return Utf8ToUnicode(std::string_view(entry->value));
}

// For example, 1.7778 is within 0.001 of 16/9 and gives 1, while 1.85 matches neither ratio and
// gives 0, the same as 0 itself.
int32_t ClassifyAspectRatio(float ratio) {
  if (ratio == 0) return 0;
  if (std::fabs(ratio - 16.0 / 9.0) < 0.001) return 1;
  if (std::fabs(ratio - 4.0 / 3.0) < 0.001) return 2;
  return 0;
}
