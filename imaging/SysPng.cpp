#include "imaging/SysPng.h"

#include <csetjmp>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include <png.h>

#include "core/kvUTF8.h"
#include "core/sxZlibUnpack.h"
#include "imaging/PictureBudget.h"
#include "imaging/PictureCost.h"
#include "imaging/PictureLimits.h"

namespace {

// One libpng read structure with its handlers. A C++ exception of the
// stream is parked in Pending while libpng's frames are left by longjmp.
struct TPngSession {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  TStream* Stream = nullptr;
  std::exception_ptr Pending;
  char Message[128] = {};

  TPngSession() = default;
  TPngSession(const TPngSession&) = delete;
  TPngSession& operator=(const TPngSession&) = delete;
  ~TPngSession() { png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr); }

  static void Error(png_structp png, png_const_charp message) {
    auto* session = static_cast<TPngSession*>(png_get_error_ptr(png));
    std::strncpy(session->Message, message ? message : "", sizeof(session->Message) - 1);
    png_longjmp(png, 1);
  }
  static void Warning(png_structp, png_const_charp) {}

  static void Read(png_structp png, png_bytep data, size_t length) {
    auto* session = static_cast<TPngSession*>(png_get_io_ptr(png));
    size_t got = 0;
    bool failed = false;
    try {
      // libpng reads a few KiB at a time: a decode asked to stop leaves at
      // its next read.
      LeaveDecodeWhenStopped();
      std::span<uint8_t> buffer(data, length);
      while (got < length) {
        int32_t n = session->Stream->ReadData(buffer, int32_t(got), int32_t(std::min<size_t>(length - got, INT32_MAX)));
        if (n <= 0) break;
        got += size_t(n);
      }
    } catch (...) {
      session->Pending = std::current_exception();
      failed = true;
    }
    if (failed || got < length) png_error(png, "Read Error");
  }
};

// Runs one step of libpng calls; false when libpng failed inside it. A
// step holds no objects with destructors: a failure leaves it by longjmp.
template <class Step>
bool RunProtected(TPngSession* session, const Step& step) {
  if (setjmp(png_jmpbuf(session->Png)) != 0) return false;
  step(session);
  return true;
}

[[noreturn]] void RaisePngFailure(TPngSession& session) {
  if (session.Pending) std::rethrow_exception(session.Pending);
  throw EPNGError(UnicodeString(u"PNG error: ") + AsciiToUnicode(session.Message));
}

// The bytes a picture's rows inflate to: each row (each pass's row of an
// interlaced picture) a filter byte and its pixels packed, bitsPerPixel
// each: a row of 1-bit samples holds eight to a byte.
int64_t PngInflatedBytes(uint32_t width, uint32_t height, int32_t bitsPerPixel, bool interlaced) {
  auto rows = [bitsPerPixel](uint32_t w, uint32_t h) {
    return w == 0 ? 0 : int64_t(h) * (1 + (int64_t(w) * bitsPerPixel + 7) / 8);
  };
  if (!interlaced) return rows(width, height);
  int64_t bytes = 0;
  for (int pass = 0; pass < 7; ++pass) bytes += rows(PNG_PASS_COLS(width, pass), PNG_PASS_ROWS(height, pass));
  return bytes;
}

}  // namespace

void BuildPngGammaTable(uint32_t fileGamma, std::array<uint8_t, 256>& table) {
  double exponent = fileGamma ? 1.0 / (double(fileGamma) / 100000.0 * 2.2) : 1.0;
  for (int i = 0; i < 256; ++i)
    table[size_t(i)] = uint8_t(std::clamp(std::lround(std::pow(i / 255.0, exponent) * 255.0), 0L, 255L));
}

void TPNGObject::LoadFromStream(TStream* stream) {
  TPngSession session;
  session.Stream = stream;
  session.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, &TPngSession::Error, &TPngSession::Warning);
  if (session.Png) session.Info = png_create_info_struct(session.Png);
  if (!session.Png || !session.Info) throw EPNGError(u"PNG error: out of memory");

  uint32_t fileGamma = 0;
  int32_t passes = 1;
  int64_t inflatedBytes = 0;
  bool ok = RunProtected(&session, [&](TPngSession* s) {
    png_structp png = s->Png;
    png_infop info = s->Info;
    png_set_read_fn(png, s, &TPngSession::Read);
    // Every chunk's CRC guards its bytes; a zlib checksum that does not
    // match data that inflated whole would lose the last row, and with it
    // the picture.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    // Texts and other chunks the pictures do not need are skipped unread;
    // no chunk may ask for more than 16 MiB of memory.
    static const png_byte ignored[] = "tEXt\0zTXt\0iTXt\0tIME\0pHYs\0bKGD\0hIST\0sPLT\0eXIf\0";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, ignored, 9);
    png_set_chunk_malloc_max(png, 16u << 20);
    png_read_info(png, info);
    Width = int32_t(png_get_image_width(png, info));
    Height = int32_t(png_get_image_height(png, info));
    ColorType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    inflatedBytes = PngInflatedBytes(png_get_image_width(png, info), png_get_image_height(png, info),
                                     depth * png_get_channels(png, info),
                                     png_get_interlace_type(png, info) != PNG_INTERLACE_NONE);

    png_colorp palette = nullptr;
    int paletteCount = 0;
    if (ColorType == pctPalette && png_get_PLTE(png, info, &palette, &paletteCount)) {
      PaletteCount = std::clamp(paletteCount, 0, 256);
      for (int i = 0; i < PaletteCount; ++i) Palette[size_t(i)] = MakeFColor(palette[i].red, palette[i].green, palette[i].blue);
    }
    PaletteAlpha.fill(255);
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_color_16p key = nullptr;
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (trns && ColorType == pctPalette && png_get_tRNS(png, info, &alphas, &alphaCount, &key)) {
      TransparencyMode = ptmBit;
      for (int i = 0; i < std::min(alphaCount, 256); ++i) {
        PaletteAlpha[size_t(i)] = alphas[i];
        if (alphas[i] != 0 && alphas[i] != 255) TransparencyMode = ptmPartial;
      }
    } else if (trns && (ColorType == pctGrey || ColorType == pctRGB)) {
      TransparencyMode = ptmBit;
      ColorKey = true;
      png_set_tRNS_to_alpha(png);
    } else if (ColorType == pctGreyAlpha || ColorType == pctRGBAlpha) {
      TransparencyMode = ptmPartial;
    }

    // The colours of an ICC or sRGB picture are handled by colour
    // management: its gamma is not applied a second time.
    double gamma = 0;
    if (!png_get_valid(png, info, PNG_INFO_iCCP) && !png_get_valid(png, info, PNG_INFO_sRGB) &&
        png_get_gAMA(png, info, &gamma) && gamma > 0)
      fileGamma = uint32_t(std::lround(gamma * 100000.0));

    if (depth == 16) png_set_strip_16(png);
    if (depth < 8) png_set_packing(png);
    png_set_bgr(png);
    passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    BitDepth = uint8_t(ColorKey ? 8 : std::min(depth, 8));
    RowSampleBytes = png_get_channels(png, info);
    RowBytes = png_get_rowbytes(png, info);
  });
  if (!ok) RaisePngFailure(session);
  if (!PictureWithinDecodeBudget(Width, Height)) throw EPNGSizeRefused(u"PNG error: picture too large");
  // Deflate packs at most 1032 bytes into one: rows that the rest of the
  // stream cannot hold are a cut file, refused before their memory is taken.
  // The rows are counted as the file packs them, not as they are decoded.
  const int64_t size = stream->GetSize();
  if (size >= 0 && double(inflatedBytes) > double(size - stream->GetPosition()) * 1032.0 + 65536.0)
    throw EPNGSizeRefused(u"PNG error: picture data missing");
  if (RowBytes != size_t(Width) * size_t(RowSampleBytes)) throw EPNGError(u"PNG error: unexpected row layout");

  BuildPngGammaTable(fileGamma, GammaTable);
  HasGamma = false;
  for (int i = 0; i < 256; ++i) HasGamma = HasGamma || GammaTable[size_t(i)] != i;

  Interlaced = passes > 1;
  if (HeaderOnly) return;
  if (RowSink && !Interlaced) {
    auto row = std::make_unique_for_overwrite<uint8_t[]>(RowBytes);
    png_bytep target = row.get();
    // The sink may bring its end forward as it goes.
    for (int32_t y = 0; y < std::min(Height, RowSinkEnd); ++y) {
      ok = RunProtected(&session, [target](TPngSession* s) { png_read_row(s->Png, target, nullptr); });
      if (!ok) RaisePngFailure(session);
      RowSink(y, target);
    }
    if (RowSinkEnd < Height) return;
    session.Pending = nullptr;
    RunProtected(&session, [](TPngSession* s) { png_read_end(s->Png, nullptr); });
    return;
  }
  Reduction = ChooseReduction ? std::min(ChooseReduction(Width, Height, RowSampleBytes, passes > 1), 30) : 0;
  if (Reduction < 0) throw EPNGError(u"PNG error: no room for the picture at any size");
  if (Reduction > 0) {
    ReadReducedRows(&session, passes);
  } else {
    Pixels = std::make_unique_for_overwrite<uint8_t[]>(RowBytes * size_t(Height));
    std::vector<png_bytep> rows(static_cast<size_t>(Height));
    for (int32_t y = 0; y < Height; ++y) rows[size_t(y)] = MutableScanline(y);
    png_bytepp rowTable = rows.data();
    ok = RunProtected(&session, [rowTable](TPngSession* s) { png_read_image(s->Png, rowTable); });
    if (!ok) RaisePngFailure(session);
  }
  // The picture is complete: a damaged or missing end does not lose it.
  session.Pending = nullptr;
  RunProtected(&session, [](TPngSession* s) { png_read_end(s->Png, nullptr); });
}

void TPNGObject::ReadReducedRows(void* sessionData, int32_t passes) {
  auto* session = static_cast<TPngSession*>(sessionData);
  const int32_t step = 1 << Reduction;
  const int32_t width = int32_t(ReducedSide(Width, Reduction)), height = int32_t(ReducedSide(Height, Reduction));
  const size_t sample = size_t(RowSampleBytes), fullRow = RowBytes;
  // The rows kept whole until the last pass has filled them: each one for
  // an interlaced picture, only the one being read otherwise.
  const size_t kept = passes > 1 ? size_t(height) : 1;
  std::vector<std::unique_ptr<uint8_t[]>> rows(kept);
  for (auto& row : rows) row = std::make_unique_for_overwrite<uint8_t[]>(fullRow);
  auto scratch = std::make_unique_for_overwrite<uint8_t[]>(fullRow);
  RowBytes = size_t(width) * sample;
  Pixels = std::make_unique_for_overwrite<uint8_t[]>(RowBytes * size_t(height));
  auto reduceRow = [&](const uint8_t* source, int32_t y) {
    uint8_t* target = MutableScanline(y);
    for (int32_t x = 0; x < width; ++x)
      std::memcpy(target + size_t(x) * sample, source + size_t(x) * size_t(step) * sample, sample);
  };
  const int32_t fullHeight = Height;
  bool ok = RunProtected(session, [&](TPngSession* s) {
    for (int32_t pass = 0; pass < passes; ++pass)
      for (int32_t y = 0; y < fullHeight; ++y) {
        const bool wanted = y % step == 0;
        uint8_t* row = wanted ? rows[passes > 1 ? size_t(y / step) : 0].get() : scratch.get();
        png_read_row(s->Png, row, nullptr);
        if (wanted && passes == 1) reduceRow(row, y / step);
      }
  });
  if (!ok) RaisePngFailure(*session);
  if (passes > 1)
    for (int32_t y = 0; y < height; ++y) reduceRow(rows[size_t(y)].get(), y);
  Width = width;
  Height = height;
}

TBytes ReadPngIccProfile(TStream* stream) {
  constexpr uint8_t Signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  constexpr size_t MaxProfile = size_t(64) << 20;
  uint8_t head[8];
  if (stream->Read(std::span<uint8_t>(head, 8), 8) != 8 || std::memcmp(head, Signature, 8) != 0) return {};
  while (stream->GetRemaining() >= 12) {
    uint8_t chunk[8];
    if (stream->Read(std::span<uint8_t>(chunk, 8), 8) != 8) return {};
    const uint32_t length = GetDWordBEAt(chunk, 0) & 0x7FFFFFFF;
    if (std::memcmp(chunk + 4, "iCCP", 4) != 0) {
      stream->SetPosition(stream->GetPosition() + int64_t(length) + 4);
      continue;
    }
    // Name, its NUL and the compression byte fit in 81 bytes.
    uint8_t start[81];
    int32_t got = stream->Read(std::span<uint8_t>(start, 81), int32_t(std::min<uint32_t>(length, 81)));
    const uint8_t* nul = std::find(start, start + std::max(got - 1, 0), 0);
    if (nul == start + std::max(got - 1, 0)) return {};
    const int32_t nameLength = int32_t(nul - start);
    if (start[nameLength + 1] != 0) return {};
    const int64_t dataLength = int64_t(length) - (nameLength + 2);
    if (dataLength <= 0) return {};
    // Compressed bytes already read, then the rest of the chunk.
    TBytes compressed(start + nameLength + 2, start + got);
    int64_t rest = std::min(dataLength - int64_t(compressed.size()), std::max<int64_t>(stream->GetRemaining(), 0));
    if (rest > 0) {
      size_t at = compressed.size();
      compressed.resize(at + size_t(rest));
      compressed.resize(at + size_t(stream->Read(std::span<uint8_t>(compressed.data() + at, size_t(rest)), int32_t(rest))));
    }

    // A profile that is damaged, cut short or larger than MaxProfile is none.
    TRef<TMemoryStream> packed = New<TMemoryStream>();
    packed->Write(compressed, int32_t(compressed.size()));
    packed->SetPosition(0);
    TRef<TZDecompressionStream> inflater = New<TZDecompressionStream>(packed.get());
    TRef<TMemoryStream> profile = New<TMemoryStream>();
    try {
      profile->CopyFrom(inflater.get(), int64_t(MaxProfile) + 1);
    } catch (const EZLibError&) {
      return {};
    }
    if (profile->GetSize() > int64_t(MaxProfile) || !inflater->AtStreamEnd()) return {};
    return TBytes(profile->Memory(), profile->Memory() + profile->GetSize());
  }
  return {};
}
