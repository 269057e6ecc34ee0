/*
 * Loads JPEG files as bitmap stores. LoadJpegImage reads the header, refuses pictures that are too
 * large or too costly to decode, and picks the first reduction from 0 to 3 whose decode fits the
 * decoded pictures' budget. It then builds a TJpegBitmapStore and attaches the ICC profile
 * gathered from the file's APP2 chunks. The store reads each level at a libjpeg scale of at most
 * an eighth (reduction 3) and halves it for smaller levels. Palette or grey output is expanded to
 * 24 bits through the loader's color map, and the progress it reports is split to cover that step.
 */
#include "imaging/SysJpegLoader.h"

#include <array>
#include <cstring>
#include <string>

#include "core/sxLog.h"

#include "imaging/LevelAverager.h"
#include "imaging/PictureCost.h"
#include "imaging/PictureLimits.h"
#include "imaging/SysBitmapUtils.h"

namespace {

// Unit name passed to Assert.
const char* const SysJpegLoaderUnit = "SysJpegLoader";

// Streams above this size are not scanned for a profile.
constexpr int64_t MaxProfileScanSize = 104857600;

// One "ICC_PROFILE" chunk: sequence number 1..count.
struct TIccChunk {
  uint8_t Sequence = 0;
  uint8_t Count = 0;
  TBytes Data;
};

// The chunks joined in sequence order; empty unless every chunk of one
// count is there.
TBytes JoinIccChunks(std::vector<TIccChunk>& chunks) {
  if (chunks.empty()) return {};
  const uint8_t count = chunks.front().Count;
  // 256 entries cover every uint8_t sequence, so indexing by Sequence cannot overrun.
  std::array<const TBytes*, 256> bySequence{};
  for (const TIccChunk& chunk : chunks) {
    if (chunk.Count != count || chunk.Sequence == 0 || chunk.Sequence > count) return {};
    if (!bySequence[chunk.Sequence]) bySequence[chunk.Sequence] = &chunk.Data;
  }
  TBytes profile;
  for (int32_t i = 1; i <= count; ++i) {
    if (!bySequence[size_t(i)]) return {};
    profile.insert(profile.end(), bySequence[size_t(i)]->begin(), bySequence[size_t(i)]->end());
  }
  return profile;
}

// Formats stream positions for the log messages.
UnicodeString IntToStr64(int64_t value) { return AsciiToUnicode(std::to_string(value)); }

// True only when exactly one byte was read, so end of stream reads as false.
bool ReadOneByte(TStream* stream, uint8_t& value) { return stream->Read(std::span<uint8_t>(&value, 1), 1) == 1; }

// Markers followed by a two-byte length: SOFn, DHT, DAC and JPG (C0–CF), SOS, DQT, DNL and DRI
// (DA–DD), APPn (E0–EF) and COM (FE). SOI, EOI and RSTn carry none, so they get length 0.
bool MarkerHasLength(uint8_t marker) {
  return (marker >= 0xC0 && marker <= 0xCF) || (marker >= 0xDA && marker <= 0xDD) ||
         (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

}  // namespace

// --- TJpegBitmapStore -----------------------------------------------------

void TJpegBitmapStore::Create(const UnicodeString& name, TJpegLoader* loader, const TLoadParams& params,
                              int32_t reduction) {
  Assert(loader != nullptr, u"", SysJpegLoaderUnit, 60);
  TLevelDecodingStore::Create(name, loader->GetSize(), reduction, PixelFormatR8G8B8, params);
  Loader = TRef<TJpegLoader>::Share(loader);
  // Quantised output is expanded afterwards: the decode is the first half.
  const bool quantised = loader->Options.EightBit || loader->Options.Grayscale || loader->Data->Grey;
  const float perPercent = quantised ? 0.005f : 0.01f;
  // The callback captures this, so Dispose clears it before the store goes away.
  Loader->OnProgress = [this, perPercent](int32_t percent) {
    if (Progress) Progress(float(percent) * perPercent);
  };
}

void TJpegBitmapStore::Dispose() {
  // The callback is cleared before the loader reference is dropped, because another holder may
  // keep the loader alive.
  if (Loader) Loader->OnProgress = nullptr;
  Loader.reset();
  TLevelDecodingStore::Dispose();
}

int64_t TJpegBitmapStore::FileLevelCost(int32_t r) { return JpegDecodeCost(Loader->GetSize(), r); }

// Scale is clamped to 3 because the loader decodes no smaller than an eighth; larger reductions
// are halved from that.
int64_t TJpegBitmapStore::FileLevelWorkingBytes(int32_t r) { return JpegWorkingBytes(Loader.get(), std::min(r, 3)); }

void TJpegBitmapStore::ReadCoefficientsOnce(int32_t r) {
  // Before a part read, KeepAsSingleScan is requested whenever the loader does not read DC scans
  // at the clamped scale.
  if (!Loader->ReadsDcScansAt(std::min(r, 3))) Loader->KeepAsSingleScan();
}

TRef<TBitmap> TJpegBitmapStore::DecodeFileLevel(int32_t r, bool&) {
  // The first level finer than the eighth comes out of the same read that
  // keeps the file as one scan.
  TRef<TDibBitmap> kept = Loader->DecodeKeepingSingleScan(std::min(r, 3));
  TRef<TSysBitmap> level =
      kept ? ExpandJpegColors(Loader.get(), kept, Progress) : DecodeJpegScaled(Loader.get(), std::min(r, 3), Progress);
  // Halves from the eighth down to reduction r, rounding up. Example: r = 5 with an eighth of
  // 1000×750 gives 500×375, then 250×188.
  for (int32_t halved = 3; halved < r; ++halved) {
    TRef<TSysBitmap> half = NewSysBitmap((level->Width + 1) / 2, (level->Height + 1) / 2, PixelFormatR8G8B8);
    HalveBitmap24(level.get(), half.get());
    level = half;
  }
  // Ensures the reported progress ends at 1 whether or not halving ran.
  if (Progress) Progress(1.0f);
  return level;
}

TRef<TBitmap> TJpegBitmapStore::DecodeFilePart(int32_t r, const TRect& part) {
  ReadCoefficientsOnce(r);
  // Up to the eighth the loader reads the part directly at scale r.
  if (r <= 3) {
    TRef<TDibBitmap> decoded = Loader->DecodePartToBitmap(r, part);
    return decoded ? ExpandJpegColors(Loader.get(), decoded) : nullptr;
  }
  // Beyond the eighth, TLevelAverager maps the part to the rectangle of the eighth it averages
  // from. That rectangle is decoded, expanded, and fed row by row with absolute row numbers
  // (source.Top + y).
  const TPoint eighth{int32_t(ReducedSide(Loader->GetSize().X, 3)), int32_t(ReducedSide(Loader->GetSize().Y, 3))};
  TLevelAverager level(eighth.X, eighth.Y, r - 3, TOpaqueRows::Bgr, TRowOrder::TopDown, part);
  const TRect source = level.SourcePart();
  TRef<TDibBitmap> decoded = Loader->DecodePartToBitmap(3, source);
  if (!decoded) return nullptr;
  decoded = ExpandJpegColors(Loader.get(), decoded);
  for (int32_t y = 0; y < decoded->Height; ++y) level.AddOpaqueRow(source.Top + y, decoded->Row(y));
  return level.Finish();
}

int64_t TJpegBitmapStore::FilePartCost(int32_t r, const TRect& part) {
  // Quantised rows are expanded into a copy.
  const int64_t outputBytes = Loader->Options.EightBit || Loader->Options.Grayscale || Loader->Data->Grey ? 4 : 3;
  const int32_t s = std::min(r, 3);
  // The rectangle the loader actually decodes: the part itself up to r = 3, otherwise its source
  // in the eighth.
  const TRect decoded =
      r <= 3 ? part : LevelPartSource(TPoint{int32_t(ReducedSide(Loader->GetSize().X, 3)),
                                             int32_t(ReducedSide(Loader->GetSize().Y, 3))},
                                      r - 3, part);
  int64_t bytes = int64_t(decoded.Width()) * decoded.Height() * outputBytes + Loader->PartWorkingBytes(s);
  // The averaged part and the halvings' rows.
  if (r > 3) bytes += int64_t(part.Width()) * part.Height() * 3 + int64_t(decoded.Width()) * 3 * 8;
  return bytes;
}

TRef<TBitmap> TJpegBitmapStore::DecodeFileEarly(int32_t r, int32_t& early) {
  // The first scans give a quarter-scale picture, so early reads serve only r ≤ 2 and report
  // reduction 2.
  if (r > 2) return nullptr;
  TRef<TDibBitmap> quarter = Loader->DecodeFirstScans();
  if (!quarter) return nullptr;
  early = 2;
  return ExpandJpegColors(Loader.get(), quarter);
}

int64_t TJpegBitmapStore::FileEarlyCost(int32_t r) {
  // Zero working bytes means there is no first-scans read, and the cost is 0. Otherwise the cost
  // adds the quarter picture, at 4 bytes per pixel for grey (8-bit plus its 24-bit copy).
  const int64_t working = r <= 2 ? Loader->FirstScansWorkingBytes() : 0;
  if (working == 0) return 0;
  // Grey is read as 8 bits and expanded into a copy.
  const TPoint size = Loader->GetSize();
  return working + ReducedSide(size.X, 2) * ReducedSide(size.Y, 2) * (Loader->Data->Grey ? 4 : 3);
}

// --- decoding -------------------------------------------------------------

int64_t JpegDecodeCost(TPoint size, int32_t r) {
  const int64_t level = StoredPictureCost(size.X, size.Y, 3, 0, r);
  // Above r = 3 the eighth-scale decode that is halved down is held too, so its cost is added.
  return r <= 3 ? level : level + StoredPictureCost(size.X, size.Y, 3, 0, 3);
}

int64_t JpegWorkingBytes(const TJpegLoader* loader, int32_t scale) {
  // Working memory: the DC-scan bytes where the loader reads DC scans at this scale. Otherwise a
  // multi-scan file holds all its coefficients plus SingleScanLimit, and a single-scan file needs
  // none.
  if (loader->ReadsDcScansAt(scale)) return loader->Data->DcScanBytes;
  return loader->Options.MultipleScans ? loader->Data->CoefficientBytes + loader->SingleScanLimit() : 0;
}

int32_t JpegReductionForBudget(TPoint size) {
  // A non-positive side yields -1, meaning no reduction.
  if (size.X <= 0 || size.Y <= 0) return -1;
  // First reduction whose rounded-up size passes the decode budget. Example: 20000×15000 fails at
  // r = 0 and is tried at r = 1 as 10000×7500. The result is -1 if even the eighth fails.
  for (int32_t reduction = 0; reduction <= 3; ++reduction) {
    const int64_t scale = int64_t(1) << reduction;
    if (PictureWithinDecodeBudget((size.X + scale - 1) / scale, (size.Y + scale - 1) / scale)) return reduction;
  }
  return -1;
}

TRef<TDibBitmap> DecodeJpegScaled(TJpegLoader* loader, int32_t scale, const TProgressEvent& progress) {
  return ExpandJpegColors(loader, loader->DecodeToBitmap(scale), progress);
}

TRef<TDibBitmap> ExpandJpegColors(TJpegLoader* loader, TRef<TDibBitmap> decoded, const TProgressEvent& progress) {
  // 24-bit output is returned as it is, and no progress is reported for it.
  if (decoded->PixelFormat->BitsPerPixel == 24) return decoded;

  TRef<TDibBitmap> expanded = NewDibBitmap(decoded->Width, decoded->Height, 24);
  TFColor map[256];
  // Entries at or past ColorCount form a grey ramp, so grey samples map to (i, i, i).
  for (int32_t i = 0; i < 256; ++i)
    map[i] = i < loader->ColorCount ? loader->ColorMap[i] : TFColor{uint8_t(i), uint8_t(i), uint8_t(i)};
  const int32_t height = decoded->Height;
  for (int32_t y = 0; y < height; ++y) {
    if (progress) progress(0.5f + 0.5f * float(y) / float(height));
    const uint8_t* source = decoded->Row(y);
    TFColor* dest = expanded->Rows24(y);
    for (int32_t x = 0; x < decoded->Width; ++x) dest[x] = map[source[x]];
  }
  return expanded;
}

// --- ICC profile ----------------------------------------------------------

TBytes ReadJpegIccProfile(TStream* stream) {
  // Oversized streams are not scanned, and the result is empty.
  if (stream->GetSize() > MaxProfileScanSize) return {};
  std::vector<TIccChunk> chunks;
  bool started = false;
  for (;;) {
    uint8_t byte = 0;
    if (!ReadOneByte(stream, byte)) {
      GetLog()->Write(u"Jpeg Marker expected");
      break;
    }
    if (byte != 0xFF) {
      GetLog()->Write(u"Error: marker expected at " + IntToStr64(stream->GetPosition() - 1));
      break;
    }
    uint8_t marker = 0;
    if (!ReadOneByte(stream, marker)) break;
    // Repeated FF fill bytes are logged and skipped; end of stream here returns the chunks
    // gathered so far.
    while (marker == 0xFF) {
      GetLog()->Write(u"Error: duplicate $FF encountered at " + IntToStr64(stream->GetPosition() - 1));
      if (!ReadOneByte(stream, marker)) return JoinIccChunks(chunks);
    }
    if (!started) {
      // Scanning stops unless the first marker is SOI (D8).
      if (marker != 0xD8) break;
      started = true;
      continue;
    }
    int32_t length = 0;
    if (MarkerHasLength(marker)) {
      uint8_t size[2];
      // The stored length counts its own two bytes, so 2 is subtracted and the result clamped at
      // 0. A short read leaves length 0.
      if (stream->Read(std::span<uint8_t>(size, 2), 2) == 2) length = std::max((size[0] << 8 | size[1]) - 2, 0);
    }
    // An ICC chunk is an APP2 segment starting with the 12 bytes "ICC_PROFILE\0", then a sequence
    // byte and a count byte.
    if (marker == 0xE2 && length >= 14) {
      uint8_t head[14];
      if (stream->Read(std::span<uint8_t>(head, 14), 14) != 14) break;
      if (std::memcmp(head, "ICC_PROFILE\0", 12) == 0) {
        TIccChunk chunk{head[12], head[13], TBytes(size_t(length - 14))};
        // An empty chunk skips the read; a short read ends the scan.
        int32_t got = chunk.Data.empty() ? 0 : stream->Read(chunk.Data, length - 14);
        if (got != length - 14) break;
        chunks.push_back(std::move(chunk));
      } else {
        stream->SetPosition(stream->GetPosition() + length - 14);
      }
      continue;
    }
    stream->SetPosition(stream->GetPosition() + length);
    // After SOS's header comes entropy-coded data that is not parsed as markers, so the scan ends
    // there.
    if (marker == 0xDA) break;
  }
  return JoinIccChunks(chunks);
}

TRef<TColorProfile> ReadJpegProfile(TStream* stream, const UnicodeString& name) {
  return ColorProfileFromData(ReadJpegIccProfile(stream), name);
}

// --- loader ---------------------------------------------------------------

TRef<TBitmapStore> LoadJpegImage(TStream* stream, const UnicodeString& name, bool, const TLoadParams& params) {
  // Every failure path rewinds to this position before returning null.
  const int64_t start = stream->GetPosition();
  TRef<TJpegLoader> loader = New<TJpegLoader>();
  loader->Options.QualityOverSpeed = false;
  bool ok = true;
  try {
    loader->ReadHeader(stream, INT32_MAX);
  } catch (const std::exception&) {
    ok = false;
    if (loader->Data && !loader->Data->ScansRefusal.empty())
      RefusePicture(name, u"its scans are refused, each a pass over all its blocks: " + loader->Data->ScansRefusal);
  }
  const TPoint size = loader->GetSize();
  if (ok && !PictureSizeAllowed(size.X, size.Y))
    RefusePicture(name, u"a picture of " + IntToStr(size.X) + u" x " + IntToStr(size.Y) + u" is beyond the " +
                            IntToStr(int32_t(MaxDecodedPixels >> 20)) + u" Mi pixels a decoder makes");
  int32_t reduction = ok && PictureSizeAllowed(size.X, size.Y) ? JpegReductionForBudget(size) : -1;
  // A file of several scans keeps all of its coefficients through a decode
  // at any scale: beyond libjpeg's memory it cannot decode.
  if (reduction >= 0 && loader->Options.MultipleScans && loader->Data->CoefficientBytes > MaxJpegWorkingMemory) {
    RefusePicture(name, u"a progressive picture of " + IntToStr(size.X) + u" x " + IntToStr(size.Y) +
                            u" needs more memory than a decode may take");
    reduction = -1;
  }
  if (reduction < 0) {
    stream->SetPosition(start);
    return nullptr;
  }
  // Nothing is charged until a level is made; beyond what is left now the
  // picture is taken at a smaller scale. A progressive file's coefficients
  // are charged only while it decodes: they must fit in the budget, not in
  // what is left.
  const int64_t working = JpegWorkingBytes(loader.get(), 0);
  // Full-size working bytes beyond the whole limit rule the picture out.
  if (working > DecodedPictures().GetLimit()) reduction = -1;
  if (reduction >= 0)
    reduction = DecodedPictures().FirstFitting([size](int32_t r) { return JpegDecodeCost(size, r); }, reduction, 3);
  if (reduction < 0) {
    LogPictureOverBudget(name, size.X, size.Y);
    stream->SetPosition(start);
    return nullptr;
  }
  TRef<TJpegBitmapStore> store = New<TJpegBitmapStore>(name, loader.get(), params, reduction);
  // The profile read starts again from the picture's start, and the position is then restored to
  // where the header left it.
  const int64_t end = stream->GetPosition();
  stream->SetPosition(start);
  store->ColorProfile = ReadJpegProfile(stream, name);
  stream->SetPosition(end);
  return store;
}

void InitSysJpegLoader() {
  // The loader and the profile reader are registered for the same four extensions.
  RegisterImageLoader(&LoadJpegImage, {u".jpg", u".jpeg", u".jpe", u".jfif"});
  RegisterIccReader(&ReadJpegProfile, {u".jpg", u".jpeg", u".jpe", u".jfif"});
}
