#include "imaging/kvJpegPas.h"

#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "core/PageMemoryAPI.h"
#include "core/kvScopeEnd.h"
#include "core/sxThreads2.h"
#include "imaging/JpegDcScans.h"
#include "imaging/JpegEntropy.h"
#include "imaging/JpegSingleScan.h"
#include "imaging/PictureCost.h"
#include "imaging/kvjconsts.h"

const TJpegOptions JpegDefaultOptions{};

namespace {


// Libjpeg's error manager with the place to jump back to.
struct TJpegErrorManager {
  jpeg_error_mgr Public;  // first: libjpeg sees only this part
  std::jmp_buf Jump;
  int32_t MessageCode;

  // Libjpeg's standard manager, made quiet: a failure jumps back, warnings
  // (level -1: damage made good) are counted, no message is written.
  jpeg_error_mgr* Quiet() {
    jpeg_std_error(&Public);
    Public.error_exit = &ErrorExit;
    Public.output_message = &IgnoreOutput;
    Public.emit_message = &IgnoreMessage;
    return &Public;
  }

  static void ErrorExit(j_common_ptr info) {
    auto* error = reinterpret_cast<TJpegErrorManager*>(info->err);
    error->MessageCode = error->Public.msg_code;
    std::longjmp(error->Jump, 1);
  }
  static void IgnoreOutput(j_common_ptr) {}
  static void IgnoreMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    ++info->err->num_warnings;
    // Scans out of their order are read whole all the same, each a pass
    // over every block: the file is refused (its header's check finds
    // them first).
    if (info->err->msg_code == JWRN_BOGUS_PROGRESSION) {
      info->err->msg_code = JERR_BAD_PROGRESSION;
      info->err->error_exit(info);
    }
  }
};

struct TJpegSession;

// Percent done reported at most every 500 ms, only when it changed.
struct TJpegProgressPace {
  bool Started = false;
  std::chrono::steady_clock::time_point LastReport;
  int32_t LastPercent = -1;

  // Whether 500 ms passed since the last report; the first call starts
  // the clock.
  bool Due() {
    const auto now = std::chrono::steady_clock::now();
    if (!Started) {
      Started = true;
      LastReport = now;
      return false;
    }
    return now - LastReport >= std::chrono::milliseconds(500);
  }
  // Whether percent is another than the last reported; it is reported now.
  bool Changed(int32_t percent) {
    if (percent == LastPercent) return false;
    LastPercent = percent;
    LastReport = std::chrono::steady_clock::now();
    return true;
  }
};

struct TJpegProgressMonitor {
  jpeg_progress_mgr Public;  // first
  TJpegSession* Session;
  TJpegLoader* Loader;
  TJpegProgressPace Pace;
};

// libjpeg takes the coefficient image of a file of several scans (324 MB
// for a 12000 x 9000 photo) from the C heap, and the file's first scan
// writes a block of it in every page: its 4 KiB pages were faulted in one
// by one, 2.6-4.7 s of one core where faults are slow (a virtual machine's
// pages), most of the whole read. Its arrays are said to be filled whole
// (TPageMemoryAPI::WillFill) once libjpeg has made them, before a block is
// written: a fault per 2 MiB where huge pages are to be had.
struct TCoefficientArrays {
  struct TArray {
    jvirt_barray_ptr Array = nullptr;
    JDIMENSION BlocksPerRow = 0;
    JDIMENSION Rows = 0;
    bool Told = false;
  };
  // The decoder asks for one array a component; more are not watched.
  std::array<TArray, MAX_COMPONENTS> Arrays{};
  size_t Count = 0;
  decltype(jpeg_memory_mgr::request_virt_barray) Request = nullptr;
  decltype(jpeg_memory_mgr::realize_virt_arrays) Realize = nullptr;

  // Takes the place of the memory manager's calls that make the arrays.
  void Watch(j_common_ptr info) {
    info->client_data = this;
    Request = info->mem->request_virt_barray;
    Realize = info->mem->realize_virt_arrays;
    info->mem->request_virt_barray = &Requested;
    info->mem->realize_virt_arrays = &Realized;
  }

  static TCoefficientArrays& Of(j_common_ptr info) { return *static_cast<TCoefficientArrays*>(info->client_data); }
  static jvirt_barray_ptr Requested(j_common_ptr info, int pool, boolean preZero, JDIMENSION blocksPerRow,
                                    JDIMENSION rows, JDIMENSION maxAccess) {
    TCoefficientArrays& arrays = Of(info);
    jvirt_barray_ptr array = arrays.Request(info, pool, preZero, blocksPerRow, rows, maxAccess);
    // Only a zeroed array's rows may be looked at before they are written.
    if (preZero && rows > 0 && arrays.Count < arrays.Arrays.size())
      arrays.Arrays[arrays.Count++] = TArray{array, blocksPerRow, rows, false};
    return array;
  }
  static void Realized(j_common_ptr info) {
    TCoefficientArrays& arrays = Of(info);
    arrays.Realize(info);
    for (size_t i = 0; i < arrays.Count; ++i) {
      TArray& a = arrays.Arrays[i];
      if (a.Told) continue;
      a.Told = true;
      // The first row as the decoder will write it, the last as a reader
      // ahead sees it (zeroed, not yet written): one block of memory where
      // the rows lie one after another.
      auto row = [info, &a](JDIMENSION r, boolean writable) {
        return reinterpret_cast<uint8_t*>(info->mem->access_virt_barray(info, a.Array, r, 1, writable)[0]);
      };
      const size_t rowBytes = size_t(a.BlocksPerRow) * sizeof(JBLOCK);
      uint8_t* const first = row(0, TRUE);
      uint8_t* const last = row(a.Rows - 1, FALSE);
      if (last - first == std::ptrdiff_t(size_t(a.Rows - 1) * rowBytes))
        PageMemoryAPI().WillFill(first, size_t(a.Rows) * rowBytes);
    }
  }
};

// One decompressor with its handlers. A C++ exception raised by a callback
// (the progress sink) is parked in Pending and raised again once libjpeg's
// frames are left.
struct TJpegSession {
  jpeg_decompress_struct Info{};
  TJpegErrorManager Error{};
  TJpegProgressMonitor Progress{};
  TCoefficientArrays Coefficients;
  std::exception_ptr Pending;

  TJpegSession() { Info.err = Error.Quiet(); }
  // Safe also when jpeg_create_decompress never ran or failed: libjpeg
  // frees only what it made.
  ~TJpegSession() { jpeg_destroy_decompress(&Info); }
  TJpegSession(const TJpegSession&) = delete;
  TJpegSession& operator=(const TJpegSession&) = delete;
};

// Runs one step of libjpeg calls; false when libjpeg failed inside it. A
// step must hold no objects with destructors: a failure leaves it by
// longjmp.
template <class Step>
bool RunJpegProtected(TJpegSession* session, const Step& step) {
  if (setjmp(session->Error.Jump) != 0) return false;
  step(session);
  return true;
}

[[noreturn]] void RaiseSessionFailure(TJpegSession& session) {
  if (session.Pending) std::rethrow_exception(session.Pending);
  throw EAssertionFailed(JpegErrorText(session.Error.MessageCode));
}

void StartSession(TJpegSession* session, const TJStream& source) {
  jpeg_create_decompress(&session->Info);
  session->Coefficients.Watch(reinterpret_cast<j_common_ptr>(&session->Info));
  // Set only now: creating the decompressor clears every field but the
  // error manager, and without the monitor a decode neither reports its
  // progress nor stops when its thread is asked to.
  if (session->Progress.Public.progress_monitor) session->Info.progress = &session->Progress.Public;
  // A progressive file keeps its coefficients at full size whatever the
  // output scale: beyond this the decode fails instead of allocating what a
  // header claims.
  session->Info.mem->max_memory_to_use = long(MaxJpegWorkingMemory);
  std::span<const uint8_t> bytes = source.Bytes();
  jpeg_mem_src(&session->Info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&session->Info, TRUE);
}

// Percent done, paced (TJpegProgressPace).
void ReportJpegProgress(j_common_ptr info) {
  auto* monitor = reinterpret_cast<TJpegProgressMonitor*>(info->progress);
  // A worker asked to stop (its slide gone) leaves the decode at once, the
  // level unmade and its store as it was.
  if (CurrentThreadStopRequested()) {
    monitor->Session->Pending = std::make_exception_ptr(EDecodeDeferred(u"the decode was stopped"));
    std::longjmp(monitor->Session->Error.Jump, 1);
  }
  // More scans than any encoder writes, each a pass over every block:
  // refused as libjpeg-turbo's -maxscans does (the header's check finds
  // them first).
  if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > MaxJpegScans) {
    monitor->Session->Pending = std::make_exception_ptr(
        EAssertionFailed(JpegErrorText(JERR_BAD_PROGRESSION) + u": " + JpegScansFaultText(TJpegScansFault::TooMany)));
    std::longjmp(monitor->Session->Error.Jump, 1);
  }
  if (!monitor->Pace.Due()) return;
  const jpeg_progress_mgr& p = monitor->Public;
  if (p.pass_limit <= 0 || p.total_passes <= 0) return;
  double done = double(p.completed_passes) + double(p.pass_counter) / double(p.pass_limit);
  int32_t percent = int32_t(done * 100.0 / double(p.total_passes));
  if (!monitor->Pace.Changed(percent) || !monitor->Loader->OnProgress) return;
  bool failed = false;
  try {
    monitor->Loader->OnProgress(percent);
  } catch (...) {
    monitor->Session->Pending = std::current_exception();
    failed = true;
  }
  if (failed) std::longjmp(monitor->Session->Error.Jump, 1);
}

// Adobe writes CMYK inverted (0 = full ink).
inline uint8_t CmykChannel(uint8_t c, uint8_t k, bool inverted) {
  uint32_t ci = inverted ? c : 255u - c;
  uint32_t ki = inverted ? k : 255u - k;
  return uint8_t((ci * ki + 127) / 255);
}

void CmykRowToBgr(const uint8_t* cmyk, uint8_t* bgr, int32_t width, bool inverted) {
  for (int32_t x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    bgr[0] = CmykChannel(cmyk[2], cmyk[3], inverted);
    bgr[1] = CmykChannel(cmyk[1], cmyk[3], inverted);
    bgr[2] = CmykChannel(cmyk[0], cmyk[3], inverted);
  }
}

// How a decode's output is made: the libjpeg settings of the options, and
// what the rows then need.
struct TOutputMode {
  bool Cmyk = false;      // CMYK rows, turned into BGR here
  bool Quantize = false;  // 8-bit rows through a colour map
  bool Buffered = false;  // one output pass per scan
};

TOutputMode SetOutputMode(jpeg_decompress_struct& info, const TJpegOptions& options) {
  TOutputMode mode;
  info.scale_num = 1;
  info.scale_denom = 1u << options.Scale;
  info.do_block_smoothing = options.Smoothing ? TRUE : FALSE;
  if (options.Grayscale) info.out_color_space = JCS_GRAYSCALE;
  mode.Quantize = options.EightBit || info.out_color_space == JCS_GRAYSCALE;
  if (mode.Quantize) {
    info.quantize_colors = TRUE;
    info.desired_number_of_colors = 236;
  }
  if (!options.QualityOverSpeed) {
    info.dct_method = JDCT_IFAST;
    info.two_pass_quantize = FALSE;
    info.dither_mode = JDITHER_ORDERED;
  }
  if (!mode.Quantize) {
    // CMYK has no conversion in libjpeg: it is turned into BGR here.
    mode.Cmyk = info.out_color_space == JCS_CMYK;
    if (!mode.Cmyk) info.out_color_space = JCS_EXT_BGR;
  }
  mode.Buffered = options.ProgressiveDisplay && jpeg_has_multiple_scans(&info);
  info.buffered_image = mode.Buffered ? TRUE : FALSE;
  return mode;
}

// Whether libjpeg converts the colours of a file and of its coefficients
// written again from its copied header alike: grey or YCbCr of 8 bits.
bool SingleScanColoursAlike(const jpeg_decompress_struct& info) {
  if (info.data_precision != 8) return false;
  return (info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE) ||
         (info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr);
}

// The decoder's colour map into map; answers its size.
int32_t CopyColorMap(const jpeg_decompress_struct& d, TFColor* map) {
  int32_t count = std::clamp(d.actual_number_of_colors, 0, 256);
  const bool grey = d.out_color_components == 1;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t r = d.colormap[0][i];
    map[i] = grey ? TFColor{r, r, r} : MakeFColor(r, d.colormap[1][i], d.colormap[2][i]);
  }
  return count;
}

}  // namespace

void TJpegLoader::Create() {
  TRefObject::Create();
  Data = New<TJPEGData>();
  Options = JpegDefaultOptions;
}

void TJpegLoader::ReadHeader(TStream* stream, int64_t maxBytes) {
  Data = New<TJPEGData>();
  TJStream& source = Data->Source;
  int64_t limit = std::min<int64_t>(maxBytes, INT32_MAX);
  int64_t size = stream->GetSize();
  int32_t got = 0;
  if (size >= 0) {
    // Known size: the rest of the stream at once.
    int64_t n = std::min(limit, size - stream->GetPosition());
    if (n <= 0) return;
    source.SetSize(int32_t(n));
    std::span<uint8_t> buffer(source.Memory(), size_t(n));
    while (got < n) {
      int32_t read = stream->ReadData(buffer, got, int32_t(n) - got);
      if (read <= 0) break;
      got += read;
    }
  } else {
    // A stream that cannot tell its size is read to its end.
    constexpr int32_t Chunk = 1 << 16;
    while (got < limit) {
      int32_t step = int32_t(std::min<int64_t>(Chunk, limit - got));
      source.SetSize(got + step);
      std::span<uint8_t> buffer(source.Memory(), size_t(got) + size_t(step));
      int32_t read = stream->ReadData(buffer, got, step);
      if (read <= 0) break;
      got += read;
    }
  }
  source.SetSize(got);
  if (got < 1) return;

  TJpegSession session;
  TJPEGData* data = Data.get();
  bool ok = RunJpegProtected(&session, [data](TJpegSession* s) {
    StartSession(s, data->Source);
    data->Width = int32_t(s->Info.image_width);
    data->Height = int32_t(s->Info.image_height);
    data->Grey = s->Info.jpeg_color_space == JCS_GRAYSCALE;
    data->CoefficientBytes = 0;
    data->DcScanBytes = 0;
    const jpeg_decompress_struct& info = s->Info;
    // Blocks with those that pad the last MCUs, as the DC reader holds them.
    const int64_t mcuWidth = 8 * info.max_h_samp_factor, mcuHeight = 8 * info.max_v_samp_factor;
    const int64_t mcusPerRow = (int64_t(info.image_width) + mcuWidth - 1) / mcuWidth;
    const int64_t mcuRows = (int64_t(info.image_height) + mcuHeight - 1) / mcuHeight;
    int64_t dcBlocks = 0;
    for (int i = 0; i < info.num_components; ++i) {
      const jpeg_component_info& c = info.comp_info[i];
      data->CoefficientBytes += int64_t(c.width_in_blocks) * int64_t(c.height_in_blocks) * DCTSIZE2 * 2;
      dcBlocks += mcusPerRow * c.h_samp_factor * mcuRows * c.v_samp_factor;
    }
    const bool dcReadable = info.progressive_mode && !info.arith_code && info.data_precision == 8 &&
                            ((info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE) ||
                             (info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr));
    if (dcReadable) data->DcScanBytes = JpegDcWorkingBytes(dcBlocks);
    // Colours a single scan of the coefficients may decode otherwise.
    data->SingleScanRefused = !SingleScanColoursAlike(info);
  });
  if (!ok) RaiseSessionFailure(session);
  Options.MultipleScans = jpeg_has_multiple_scans(&session.Info) != 0;
  // Scans libjpeg would read for minutes are refused before any decode.
  if (Options.MultipleScans) {
    const TJpegScansFault fault = FindJpegScansFault(Data->Source.Bytes());
    if (fault != TJpegScansFault::None) {
      Data->ScansRefusal = JpegScansFaultText(fault);
      throw EAssertionFailed(JpegErrorText(JERR_BAD_PROGRESSION) + u": " + Data->ScansRefusal);
    }
  }
}

TPoint TJpegLoader::GetSize() const {
  if (!Data) return TPoint{};
  return TPoint{Data->Width, Data->Height};
}

bool TJpegLoader::ReadsDcScansAt(int32_t scale) const {
  return scale >= 3 && Data->DcScanBytes > 0 && !Options.ProgressiveDisplay && !Options.EightBit && !Options.Grayscale;
}

namespace {

// The session reports its progress to the loader and leaves when its
// thread is asked to stop.
void MonitorSession(TJpegSession& session, TJpegLoader* loader) {
  session.Progress.Public.progress_monitor = &ReportJpegProgress;
  session.Progress.Session = &session;
  session.Progress.Loader = loader;
  session.Progress.Pace = TJpegProgressPace();
}

// Rows a decode works in beside its output, at most: a few iMCU rows (up
// to 32 rows each) of up to four components across the scaled width.
constexpr int64_t JpegWorkRowBytesPerPixel = 4 * 32 * 3;

}  // namespace

int64_t TJpegLoader::FirstScansWorkingBytes() const {
  // The DC reader's two bytes a block, four coefficients kept.
  return Options.MultipleScans && ReadsDcScansAt(3) ? JpegFirstScansWorkingBytes(Data->DcScanBytes / 2) : 0;
}

TRef<TDibBitmap> TJpegLoader::DecodeFirstScans() {
  ColorCount = 0;
  if (FirstScansWorkingBytes() == 0) return nullptr;
  return DecodeJpegFirstScans(Data->Source.Bytes());
}

TRef<TDibBitmap> TJpegLoader::DecodeToBitmap(int32_t scale) {
  ColorCount = 0;
  if (ReadsDcScansAt(scale)) {
    if (OnProgress) OnProgress(0);
    TRef<TDibBitmap> eighth = DecodeJpegDcScans(Data->Source.Bytes());
    if (OnProgress) OnProgress(100);
    return eighth;
  }
  auto restoreScale = RestoreAtEnd(Options.Scale, uint8_t(std::clamp(scale, 0, 3)));

  TJpegSession session;
  MonitorSession(session, this);

  const TJpegOptions options = Options;
  const TJStream& source = Data->Source;
  bool cmyk = false;
  bool quantize = false;
  bool buffered = false;
  if (OnProgress) OnProgress(0);
  bool ok = RunJpegProtected(&session, [&](TJpegSession* s) {
    StartSession(s, source);
    TOutputMode mode = SetOutputMode(s->Info, options);
    cmyk = mode.Cmyk;
    quantize = mode.Quantize;
    buffered = mode.Buffered;
    jpeg_start_decompress(&s->Info);
  });
  if (!ok) RaiseSessionFailure(session);

  jpeg_decompress_struct& info = session.Info;
  const int32_t width = int32_t(info.output_width);
  const int32_t height = int32_t(info.output_height);
  TRef<TDibBitmap> bitmap = NewDibBitmap(width, height, quantize ? 8 : 24);
  std::vector<JSAMPROW> rows(static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) rows[size_t(y)] = bitmap->Row(y);
  std::vector<JSAMPLE> cmykRow(cmyk ? size_t(width) * 4 : 0);
  const bool inverted = info.saw_Adobe_marker != 0;

  auto copyColorMap = [this](jpeg_decompress_struct& d) { ColorCount = CopyColorMap(d, ColorMap); };
  auto readRows = [&](jpeg_decompress_struct& d) {
    if (cmyk) {
      JSAMPROW row = cmykRow.data();
      while (d.output_scanline < d.output_height) {
        int32_t y = int32_t(d.output_scanline);
        if (jpeg_read_scanlines(&d, &row, 1) != 1) break;
        CmykRowToBgr(row, rows[size_t(y)], width, inverted);
      }
      return;
    }
    while (d.output_scanline < d.output_height) {
      JDIMENSION y = d.output_scanline;
      if (jpeg_read_scanlines(&d, rows.data() + y, d.output_height - y) == 0) break;
    }
  };

  ok = RunJpegProtected(&session, [&](TJpegSession* s) {
    jpeg_decompress_struct& d = s->Info;
    if (!buffered) {
      if (quantize) copyColorMap(d);
      readRows(d);
    } else {
      // One output pass per scan until the input is complete: the last
      // pass shows the whole file.
      do {
        jpeg_start_output(&d, d.input_scan_number);
        if (quantize) copyColorMap(d);
        readRows(d);
        jpeg_finish_output(&d);
      } while (!jpeg_input_complete(&d));
    }
    jpeg_finish_decompress(&d);
  });
  if (!ok) RaiseSessionFailure(session);
  if (OnProgress) OnProgress(100);
  return bitmap;
}

int64_t TJpegLoader::PartWorkingBytes(int32_t scale) const {
  const int32_t s = std::clamp(scale, 0, 3);
  if (ReadsDcScansAt(s))
    return Data->DcScanBytes + ReducedSide(Data->Width, 3) * ReducedSide(Data->Height, 3) * 3;
  const int64_t rows = ReducedSide(Data->Width, s) * JpegWorkRowBytesPerPixel;
  return rows + (Options.MultipleScans ? Data->CoefficientBytes + SingleScanLimit() : 0);
}

TRef<TDibBitmap> TJpegLoader::DecodePartToBitmap(int32_t scale, const TRect& part) {
  ColorCount = 0;
  if (part.IsEmpty()) return nullptr;
  if (ReadsDcScansAt(scale)) {
    // The whole eighth costs two bytes a block: cut from it.
    TRef<TDibBitmap> eighth = DecodeJpegDcScans(Data->Source.Bytes());
    const TRect cut{std::max(part.Left, 0), std::max(part.Top, 0), std::min(part.Right, eighth->Width),
                    std::min(part.Bottom, eighth->Height)};
    if (cut.IsEmpty()) return nullptr;
    TRef<TDibBitmap> bitmap = NewDibBitmap(cut.Width(), cut.Height(), eighth->PixelFormat->BitsPerPixel);
    const size_t pixelBytes = size_t(eighth->PixelFormat->BitsPerPixel / 8);
    for (int32_t y = cut.Top; y < cut.Bottom; ++y)
      std::memcpy(bitmap->Row(y - cut.Top), eighth->Row(y) + size_t(cut.Left) * pixelBytes,
                  size_t(cut.Width()) * pixelBytes);
    return bitmap;
  }
  if (Options.ProgressiveDisplay) return nullptr;
  auto restoreScale = RestoreAtEnd(Options.Scale, uint8_t(std::clamp(scale, 0, 3)));

  TJpegSession session;
  MonitorSession(session, this);
  const TJpegOptions options = Options;
  const TJStream& source = Data->Source;
  TOutputMode mode;
  bool twoPass = false;
  bool ok = RunJpegProtected(&session, [&](TJpegSession* s) {
    StartSession(s, source);
    mode = SetOutputMode(s->Info, options);
    // A two-pass quantiser reads the whole picture for its colours.
    twoPass = mode.Quantize && s->Info.two_pass_quantize && s->Info.out_color_space != JCS_GRAYSCALE;
    if (!twoPass) jpeg_start_decompress(&s->Info);
  });
  if (!ok) RaiseSessionFailure(session);
  if (twoPass) return nullptr;

  jpeg_decompress_struct& info = session.Info;
  const TRect cut{std::max(part.Left, 0), std::max(part.Top, 0), std::min(part.Right, int32_t(info.output_width)),
                  std::min(part.Bottom, int32_t(info.output_height))};
  if (cut.IsEmpty()) return nullptr;
  // The decoder starts its columns at an iMCU's edge and its rows at an
  // iMCU row's. Two iMCUs more on each side (rows only above: the upsampler
  // and the block smoothing read their neighbours) keep the part's pixels
  // off the edges the crop makes; ordered dithering restarts its pattern of
  // 16 at the first column and row read, so those are on the pattern's
  // grid as in a whole decode.
  const bool single = info.num_components == 1;
  const int32_t iMcuWidth = info.min_DCT_scaled_size * (single ? 1 : info.max_h_samp_factor);
  const int32_t iMcuHeight = info.min_DCT_scaled_size * (single ? 1 : info.max_v_samp_factor);
  const int32_t stepX = mode.Quantize ? std::max(iMcuWidth, 16) : iMcuWidth;
  const int32_t stepY = mode.Quantize ? std::max(iMcuHeight, 16) : iMcuHeight;
  const int32_t firstX = std::max(cut.Left - 2 * iMcuWidth, 0) / stepX * stepX;
  const int32_t firstY = std::max(cut.Top - 2 * iMcuHeight, 0) / stepY * stepY;
  const int32_t endX = int32_t(std::min<int64_t>(int64_t(cut.Right) + 2 * iMcuWidth, info.output_width));
  JDIMENSION cropLeft = JDIMENSION(firstX), cropWidth = JDIMENSION(endX - firstX);
  ok = RunJpegProtected(&session, [&](TJpegSession* s) {
    jpeg_crop_scanline(&s->Info, &cropLeft, &cropWidth);
    if (firstY > 0) jpeg_skip_scanlines(&s->Info, JDIMENSION(firstY));
  });
  if (!ok) RaiseSessionFailure(session);
  if (int64_t(cropLeft) > cut.Left || int64_t(cropLeft) + cropWidth < cut.Right || int32_t(info.output_scanline) > cut.Top)
    throw EAssertionFailed(u"JPEG error: the decoder's crop misses the part");

  TRef<TDibBitmap> bitmap = NewDibBitmap(cut.Width(), cut.Height(), mode.Quantize ? 8 : 24);
  const size_t components = size_t(info.output_components);
  std::vector<JSAMPLE> row(size_t(cropWidth) * components);
  const size_t skipBytes = size_t(cut.Left - int32_t(cropLeft)) * components;
  const bool inverted = info.saw_Adobe_marker != 0;
  ok = RunJpegProtected(&session, [&](TJpegSession* s) {
    jpeg_decompress_struct& d = s->Info;
    if (mode.Quantize) ColorCount = CopyColorMap(d, ColorMap);
    JSAMPROW rows[1] = {row.data()};
    while (int32_t(d.output_scanline) < cut.Bottom) {
      const int32_t y = int32_t(d.output_scanline);
      if (jpeg_read_scanlines(&d, rows, 1) != 1) break;
      if (y < cut.Top) continue;
      if (mode.Cmyk)
        CmykRowToBgr(row.data() + skipBytes, bitmap->Row(y - cut.Top), cut.Width(), inverted);
      else
        std::memcpy(bitmap->Row(y - cut.Top), row.data() + skipBytes, size_t(cut.Width()) * components);
    }
    // The rows below are not read.
    jpeg_abort_decompress(&d);
  });
  if (!ok) RaiseSessionFailure(session);
  return bitmap;
}

namespace {

// A compressor writing into memory of at most Limit bytes; past it the
// write fails (Overflow) instead of growing without end.
struct TJpegWriteSession {
  jpeg_compress_struct Info{};
  TJpegErrorManager Error{};
  struct TDestination {
    jpeg_destination_mgr Public;  // first
    std::vector<uint8_t> Bytes;
    size_t Limit = 0;
    bool Overflow = false;
  } Destination{};

  TJpegWriteSession() {
    Info.err = Error.Quiet();
    Destination.Public.init_destination = &InitDestination;
    Destination.Public.empty_output_buffer = &EmptyOutputBuffer;
    Destination.Public.term_destination = &TermDestination;
  }
  // Safe also when jpeg_create_compress never ran or failed.
  ~TJpegWriteSession() { jpeg_destroy_compress(&Info); }
  TJpegWriteSession(const TJpegWriteSession&) = delete;
  TJpegWriteSession& operator=(const TJpegWriteSession&) = delete;

  static TDestination& DestinationOf(j_compress_ptr info) { return *reinterpret_cast<TDestination*>(info->dest); }
  // Room for more, 1 MiB at a time within the limit; false past the limit
  // or the memory. The whole limit is taken at the first call and filled in
  // place: growing by copies held the written scan twice at its end, beside
  // the coefficients it is written from (the pages not yet written are not
  // in memory).
  static bool Grow(TDestination& d) {
    const size_t used = d.Bytes.size();
    const size_t more = std::min(size_t(1) << 20, d.Limit - std::min(used, d.Limit));
    if (more == 0) return false;
    try {
      d.Bytes.reserve(d.Limit);
      d.Bytes.resize(used + more);
    } catch (const std::bad_alloc&) {
      return false;
    }
    d.Public.next_output_byte = d.Bytes.data() + used;
    d.Public.free_in_buffer = more;
    return true;
  }
  static void Fail(j_compress_ptr info) {
    DestinationOf(info).Overflow = true;
    info->err->msg_code = JERR_OUT_OF_MEMORY;
    info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
  }
  static void InitDestination(j_compress_ptr info) {
    if (!Grow(DestinationOf(info))) Fail(info);
  }
  static boolean EmptyOutputBuffer(j_compress_ptr info) {
    // The whole buffer is written whatever free_in_buffer says: libjpeg's
    // coders keep their place in copies of their own.
    if (!Grow(DestinationOf(info))) Fail(info);
    return TRUE;
  }
  static void TermDestination(j_compress_ptr info) {
    TDestination& d = DestinationOf(info);
    d.Bytes.resize(d.Bytes.size() - d.Public.free_in_buffer);
    d.Public.free_in_buffer = 0;
  }
};

// Whether a whole decode of the read file gives what a decode of its
// coefficients written again as one scan gives: every coefficient sent in
// full (else libjpeg smooths the blocks of a progressive file), no damage
// made good, and colours converted alike.
bool SingleScanDecodesAlike(const jpeg_decompress_struct& info) {
  if (info.err->num_warnings != 0 || !SingleScanColoursAlike(info)) return false;
  if (info.progressive_mode) {
    if (!info.coef_bits) return false;
    for (int c = 0; c < info.num_components; ++c)
      for (int k = 0; k < DCTSIZE2; ++k)
        if (info.coef_bits[c][k] != 0) return false;
  }
  return true;
}

// Gives the coefficients' pages back to the system as the scan is written
// from them, row by row (the compressor reads each row once, top down), so
// that the scan and the coefficients are not held whole together: a
// 12000 x 9000 photo's coefficients are some 324 MB. They go in steps, of
// whole huge pages where the rows lie in one large block: each giving back
// flushes the address caches of every core the process runs on, and given
// back an iMCU row at a time (2,250 calls, huge pages split) that photo's
// took 2-3 s of a 4-5 s read on two cores.
struct TWrittenRowsGoing {
  jpeg_progress_mgr Public;  // first
  jvirt_barray_ptr* Coefficients = nullptr;
  JDIMENSION Kept[MAX_COMPONENTS] = {};  // per component, the first row not given back
  // Per component whose rows lie in one block: the end of the bytes given
  // back (null: none yet).
  uint8_t* GoneTo[MAX_COMPONENTS] = {};

  explicit TWrittenRowsGoing(jvirt_barray_ptr* coefficients) : Public{}, Coefficients(coefficients) {
    Public.progress_monitor = &RowsWritten;
  }

  // The bytes given back at a time from a block of rows of `bytes`: whole
  // huge pages, or where it holds few, a 32nd of it in whole pages.
  static size_t Step(size_t bytes) {
    constexpr size_t Page = 4096;
    if (bytes >= 32 * TPageMemoryAPI::HugePageBlock) return TPageMemoryAPI::HugePageBlock;
    return std::max(bytes / 32 / Page * Page, Page);
  }

  // Called before each iMCU row is written: the rows above it are done.
  static void RowsWritten(j_common_ptr common) {
    auto* info = reinterpret_cast<j_compress_ptr>(common);
    auto* going = reinterpret_cast<TWrittenRowsGoing*>(info->progress);
    for (int c = 0; c < info->num_components; ++c) {
      const jpeg_component_info& component = info->comp_info[c];
      const JDIMENSION done = std::min(JDIMENSION(going->Public.pass_counter) * JDIMENSION(component.v_samp_factor),
                                       component.height_in_blocks);
      JDIMENSION& kept = going->Kept[c];
      // The rows as the decompressor lays them out, whole MCUs across, and
      // the blocks of each that the picture has.
      const size_t across = size_t(component.h_samp_factor);
      const size_t stride = (size_t(component.width_in_blocks) + across - 1) / across * across * sizeof(JBLOCK);
      const size_t rowBytes = size_t(component.width_in_blocks) * sizeof(JBLOCK);
      auto row = [&](JDIMENSION r) {
        return reinterpret_cast<uint8_t*>(
            info->mem->access_virt_barray(common, going->Coefficients[c], r, 1, FALSE)[0]);
      };
      if (done <= kept) continue;
      uint8_t* const top = row(0);
      uint8_t* const last = row(done - 1);
      if (last - top == std::ptrdiff_t(size_t(done - 1) * stride)) {
        // The rows done so far lie in one block: what is done of it goes
        // up to the last step's end.
        uint8_t*& gone = going->GoneTo[c];
        if (!gone) gone = top;
        const uintptr_t step = Step(size_t(component.height_in_blocks) * stride);
        auto* const cut = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(last + rowBytes) / step * step);
        if (cut > gone) {
          PageMemoryAPI().Discard(gone, size_t(cut - gone));
          gone = cut;
        }
      } else {
        for (JDIMENSION r = kept; r < done; ++r) PageMemoryAPI().Discard(row(r), rowBytes);
      }
      kept = done;
    }
  }
};

// The loader's file replaced by scan, the same coefficients as one
// sequential scan; false, nothing changed, where it is too large to keep.
bool KeepScan(TJpegLoader& loader, std::vector<uint8_t>&& scan) {
  if (scan.size() > size_t(INT32_MAX)) return false;
  TRef<TJPEGData> kept = New<TJPEGData>();
  kept->Width = loader.Data->Width;
  kept->Height = loader.Data->Height;
  kept->Grey = loader.Data->Grey;
  kept->CoefficientBytes = loader.Data->CoefficientBytes;
  // Not shrunk to fit: that would copy the scan while it is held.
  kept->Source.Assign(std::move(scan));
  loader.Data = kept;
  loader.Options.MultipleScans = false;
  return true;
}

// The read file's coefficients written as one sequential scan of at most
// limit bytes in place of the loader's file; false, nothing changed, where
// the write fails or passes the limit. The write's failure jumps to a
// frame of its own, the read's state untouched but for the coefficients,
// which are not to be read again: their pages go as the scan is written.
bool KeepWrittenSingleScan(TJpegLoader& loader, jpeg_decompress_struct& read, jvirt_barray_ptr* coefficients) {
  TJpegWriteSession write;
  write.Destination.Limit = size_t(loader.SingleScanLimit());
  TWrittenRowsGoing going(coefficients);
  bool written = false;
  if (setjmp(write.Error.Jump) == 0) {
    jpeg_create_compress(&write.Info);
    write.Info.progress = &going.Public;
    write.Info.mem->max_memory_to_use = long(MaxJpegWorkingMemory);
    write.Info.dest = &write.Destination.Public;
    jpeg_copy_critical_parameters(&read, &write.Info);
    write.Info.arith_code = FALSE;
    write.Info.optimize_coding = FALSE;
    jpeg_write_coefficients(&write.Info, coefficients);
    jpeg_finish_compress(&write.Info);
    written = true;
  }
  if (!written) return false;
  return KeepScan(loader, std::move(write.Destination.Bytes));
}

// The file re-coded as one scan a band at a time (JpegSingleScan.h), in
// place of the loader's file; false, nothing changed, where the re-coder
// refuses it. Its progress is reported from percent `from` to `to`, paced
// as a libjpeg decode's is, and it stops as a decode does when its thread
// is asked to.
bool KeepRecodedSingleScan(TJpegLoader& loader, int32_t from, int32_t to) {
  TJpegProgressPace pace;
  pace.Due();  // the clock starts with the work
  const auto bandDone = [&](int32_t done, int32_t total) {
    if (CurrentThreadStopRequested()) throw EDecodeDeferred(u"the decode was stopped");
    if (!loader.OnProgress || !pace.Due()) return;
    const int32_t percent = from + int32_t(int64_t(to - from) * done / std::max(total, 1));
    if (pace.Changed(percent)) loader.OnProgress(percent);
  };
  std::vector<uint8_t> scan;
  if (!RecodeJpegAsSingleScan(loader.Data->Source.Bytes(), size_t(loader.SingleScanLimit()), scan, bandDone))
    return false;
  return KeepScan(loader, std::move(scan));
}

}  // namespace

bool TJpegLoader::MayKeepAsSingleScan() const {
  return Options.MultipleScans && !Options.ProgressiveDisplay && !Data->SingleScanRefused &&
         Data->Source.GetSize() > 0;
}

int64_t TJpegLoader::SingleScanLimit() const {
  // A progressive file's scans code the same coefficients a little more
  // tightly than one scan with the standard tables does (a third, as a
  // camera's picture goes); twice the file is past any sound file.
  return MayKeepAsSingleScan() ? 2 * int64_t(Data->Source.GetSize()) + 65536 : 0;
}

bool TJpegLoader::KeepAsSingleScan() {
  if (!MayKeepAsSingleScan()) return false;
  if (OnProgress) OnProgress(0);
  if (RecodesScans && KeepRecodedSingleScan(*this, 0, 100)) {
    if (OnProgress) OnProgress(100);
    return true;
  }
  // Refused by the re-coder (libjpeg may still read the file as it would
  // be kept, or make its damage good): its coefficients read whole.
  TJpegSession read;
  MonitorSession(read, this);
  const TJStream& source = Data->Source;
  jvirt_barray_ptr* coefficients = nullptr;
  bool alike = false;
  bool ok = RunJpegProtected(&read, [&](TJpegSession* s) {
    StartSession(s, source);
    coefficients = jpeg_read_coefficients(&s->Info);
    alike = SingleScanDecodesAlike(s->Info);
  });
  if (!ok) RaiseSessionFailure(read);
  if (!alike || !KeepWrittenSingleScan(*this, read.Info, coefficients)) {
    Data->SingleScanRefused = true;
    return false;
  }
  if (OnProgress) OnProgress(100);
  return true;
}

TRef<TDibBitmap> TJpegLoader::DecodeKeepingSingleScan(int32_t scale) {
  ColorCount = 0;
  if (!MayKeepAsSingleScan() || ReadsDcScansAt(scale)) return nullptr;
  if (OnProgress) OnProgress(0);
  if (RecodesScans && KeepRecodedSingleScan(*this, 0, 50)) {
    // The picture from the kept scan, its progress the second half.
    TJpegProgressEvent report = OnProgress;
    auto restoreProgress =
        RestoreAtEnd(OnProgress, report ? TJpegProgressEvent([report](int32_t percent) { report(50 + percent / 2); })
                                        : TJpegProgressEvent());
    return DecodeToBitmap(scale);
  }
  auto restoreScale = RestoreAtEnd(Options.Scale, uint8_t(std::clamp(scale, 0, 3)));
  TJpegSession session;
  MonitorSession(session, this);
  const TJpegOptions options = Options;
  const TJStream& source = Data->Source;
  TOutputMode mode;
  bool colours = false;
  bool ok = RunJpegProtected(&session, [&](TJpegSession* s) {
    StartSession(s, source);
    colours = SingleScanColoursAlike(s->Info);
    if (!colours) return;
    mode = SetOutputMode(s->Info, options);
    // Every scan is taken in before the one output pass, as a decode that
    // is not buffered does, and the coefficients stay to be written.
    s->Info.buffered_image = TRUE;
    if (mode.Quantize) s->Info.enable_1pass_quant = TRUE;
    jpeg_start_decompress(&s->Info);
  });
  if (!ok) RaiseSessionFailure(session);
  if (!colours || mode.Cmyk || (mode.Quantize && session.Info.two_pass_quantize)) {
    Data->SingleScanRefused = true;
    return nullptr;
  }

  jpeg_decompress_struct& info = session.Info;
  TRef<TDibBitmap> bitmap =
      NewDibBitmap(int32_t(info.output_width), int32_t(info.output_height), mode.Quantize ? 8 : 24);
  jvirt_barray_ptr* coefficients = nullptr;
  bool alike = false;
  ok = RunJpegProtected(&session, [&](TJpegSession* s) {
    jpeg_decompress_struct& d = s->Info;
    jpeg_progress_mgr& progress = s->Progress.Public;
    progress.completed_passes = 0;
    progress.total_passes = 1;
    progress.pass_limit = long(d.total_iMCU_rows) * 10;
    for (int read = JPEG_ROW_COMPLETED; read != JPEG_REACHED_EOI && read != JPEG_SUSPENDED;) {
      read = jpeg_consume_input(&d);
      // A scan's rows count a tenth of the whole, ten scans at most.
      progress.pass_counter = std::min(long(d.input_scan_number - 1) * long(d.total_iMCU_rows) + long(d.input_iMCU_row),
                                       progress.pass_limit);
      progress.progress_monitor(reinterpret_cast<j_common_ptr>(&d));
    }
    jpeg_start_output(&d, d.input_scan_number);
    if (mode.Quantize) ColorCount = CopyColorMap(d, ColorMap);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = bitmap->Row(int32_t(d.output_scanline));
      if (jpeg_read_scanlines(&d, &row, 1) != 1) break;
    }
    jpeg_finish_output(&d);
    coefficients = jpeg_read_coefficients(&d);
    alike = SingleScanDecodesAlike(d);
  });
  if (!ok) RaiseSessionFailure(session);
  // A file whose kept scan would decode otherwise (damaged, cut short)
  // stays as it is; the picture out of its read is its decode all the
  // same: read again, its coefficients took as long once more.
  if (!alike || !KeepWrittenSingleScan(*this, info, coefficients)) Data->SingleScanRefused = true;
  if (OnProgress) OnProgress(100);
  return bitmap;
}
