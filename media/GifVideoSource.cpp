/*
 * Turns an animated GIF into a frame source of composed 32-bit frames. Load reads every frame once
 * and keeps, for each, its rect, control block, the disposal and rect of the frame before, and
 * where it ends in the stream; only frame 0 is composed then. SeekToFrame only records an index. A
 * read maps that index to a GIF frame through the loop timing and composes it in one of three
 * ways: from a kept key composite, by decoding onto the last composed canvas (Working), or by
 * rebuilding forward from the nearest key composite.
 */
#include "media/GifVideoSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/kvCaseFolding.h"
#include "core/sxFileUtils.h"
#include "core/sxLog.h"
#include "core/sxStringUtils.h"
#include "imaging/PictureLimits.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysGifLoader.h"
#include "imaging/kvYUVImage.h"

namespace {
// The factory installed before this one: names other than ".gif" go to it, and DoneGifVideoSource
// puts it back.
TFrameSourceFactory PreviousFactory = nullptr;

// The smallest gap between key composites; Load widens it when large screens would not fit the
// decode budget.
constexpr int32_t KeyFrameStep = 10;
// Reported as the frame count when the loop count is 0; FrameOfIndex wraps such a file forever.
constexpr int32_t EndlessFrameCount = 1000000;

// Copies the overlapping part of two 32-bit bitmaps.
template <typename TDest>
void CopyPixels(TDest* dest, TDirectBitmap* source) {
  // A larger destination keeps its extra pixels; rows are copied 4 bytes a pixel up to the
  // narrower width.
  int32_t width = std::min(dest->Width, source->Width), height = std::min(dest->Height, source->Height);
  for (int32_t y = 0; y < height; ++y) std::memcpy(dest->Row(y), source->Row(y), size_t(width) * 4);
}

TRef<TDirectBitmap> CopyOf(TDirectBitmap* source) {
  auto copy = New<TDirectBitmap>(source->Width, source->Height, PixelFormatA8R8G8B8);
  CopyPixels(copy.get(), source);
  return copy;
}

// The frame's pixels at its place on the canvas, clipped to it.
void DrawFrame(TDirectBitmap* canvas, TDirectBitmap* frame, const TGifFrameRect& rect) {
  // Every pixel is copied, transparent ones too; rows and columns falling outside the canvas,
  // negative offsets included, are skipped.
  for (int32_t y = 0; y < frame->Height; ++y) {
    int32_t cy = rect.Top + y;
    if (cy < 0 || cy >= canvas->Height) continue;
    TFColorA* out = canvas->Rows32(cy);
    const TFColorA* in = frame->Rows32(y);
    for (int32_t x = 0; x < frame->Width; ++x) {
      int32_t cx = rect.Left + x;
      if (cx >= 0 && cx < canvas->Width) out[cx] = in[x];
    }
  }
}
}  // namespace

void TGifVideoSource::Create(TStream* stream, const UnicodeString& fileName) {
  TFrameSource::Create();
  Stream = TRef<TStream>::Share(stream);
  FileName = fileName;
  Reader = New<TFPReaderGif>();
  // When the reader cannot open the stream or Load rejects the file, HeaderValid stays false and
  // the factory returns null.
  HeaderValid = Reader->Open(stream) && Load();
}

void TGifVideoSource::Dispose() {
  Reader.reset();
  Stream.reset();
  Working.reset();
  Frames.clear();
  TFrameSource::Dispose();
}

TRef<TDirectBitmap> TGifVideoSource::NewCanvas() const {
  return New<TDirectBitmap>(ScreenWidth, ScreenHeight, PixelFormatA8R8G8B8);
}

bool TGifVideoSource::Load() {
  ScreenWidth = Reader->ScreenWidth;
  ScreenHeight = Reader->ScreenHeight;
  if (ScreenWidth <= 0 || ScreenHeight <= 0) return false;
  // From the header, before any frame is read.
  if (!ClipFrameSizePlayable(ScreenWidth, ScreenHeight)) {
    LogClipFrameSizeRefused(FileName, ScreenWidth, ScreenHeight);
    return false;
  }
  // A file whose first frame cannot be read is rejected.
  if (!Reader->ReadNextFrame() || !Reader->Bitmap) return false;
  // Example: delays 100, 50 and 100 ms give shortest 50, a rate of 20 fps, a total of 250 ms and a
  // frame count of round(250 / 50) = 5.
  int32_t total = 0, shortest = 1000;
  // background is the last frame disposed to background (2); restore takes it once a frame is
  // disposed to previous (3) and carries it to the frames after.
  int32_t previousDisposal = -1, background = -1, restore = -1;
  TRect previousRect{};
  do {
    auto frame = New<TGifFrameData>();
    const int32_t index = int32_t(Frames.size());
    frame->Rect = Reader->FrameRect;
    frame->DescriptorFlags = Reader->DescriptorFlags;
    frame->Control = Reader->Control;
    frame->PreviousDisposal = previousDisposal;
    frame->PreviousRect = previousRect;
    frame->RestoreIndex = restore;
    // The reader has already consumed this frame, so this is its end; DecodeFrame seeks to the
    // previous frame's position to read this one again.
    frame->StreamPosition = Stream->GetPosition();
    if (index == 0) {
      frame->Composite = NewCanvas();
      DrawFrame(frame->Composite.get(), Reader->Bitmap.get(), frame->Rect);
    }
    const int32_t delay = GifFrameDelay(frame->Control);
    total += delay;
    shortest = std::min(shortest, delay);
    // Cumulative: delays 100, 50 and 100 give 100, 150, 250.
    EndTimes.push_back(total);
    const TGifFrameRect& r = frame->Rect;
    // Stored as edges: Left 10 and Width 20 become Left 10, Right 30.
    previousRect = TRect{r.Left, r.Top, r.Left + r.Width, r.Top + r.Height};
    previousDisposal = GifDisposal(frame->Control);
    if (previousDisposal == 2) background = index;
    if (previousDisposal == 3) restore = background;
    Frames.push_back(frame);
  } while (Reader->ReadNextFrame() && Reader->Bitmap);
  LoopCount = Reader->LoopCount;
  // The key composites together stay within the decode budget: with a large
  // screen they lie further apart (down to frame 0's alone), so rebuilding a
  // frame decodes more frames instead of holding gigabytes.
  const int64_t fitting = std::max<int64_t>(PictureDecodeBudget / (int64_t(ScreenWidth) * ScreenHeight), 1);
  const int64_t count = int64_t(Frames.size());
  // Example: when 5 screens fit the budget and there are 100 frames, KeyStep = max(10, ceil(100 /
  // 5)) = 20.
  KeyStep = int32_t(std::max<int64_t>(KeyFrameStep, (count + fitting - 1) / fitting));
  for (int64_t i = 0; i < count; ++i) Frames[size_t(i)]->KeyFrame = i % KeyStep == 0;
  // The key composites and the canvases a frame is composed on (the last
  // composed, the new one and the decoded frame's).
  const int64_t canvases = (count + KeyStep - 1) / KeyStep + 3;
  // With 100 frames and KeyStep 20 this charges 5 key composites plus 3 working canvases.
  if (!TakeClipCharge(Charge, FileName, canvases * ClipFrameBytes(ScreenWidth, ScreenHeight, true), u"canvases"))
    return false;

  Params.Width = ScreenWidth;
  Params.Height = ScreenHeight;
  Params.AspectCode = vaNone;
  Params.FrameRate = 1000.0 / shortest;
  Params.FrameRateNum = 1000;
  Params.FrameRateDen = shortest;
  Params.IsBGRA = 1;
  Params.TotalMs = total;
  Params.FrameCount = LoopCount != 0 ? int32_t(std::lround(double(total) / shortest)) : EndlessFrameCount;
  Params.CodecName = u"GIF";
  Params.Rotation = 0;
  // Working starts as frame 0's composite with LastComposed 0, so a first read of frame 1 takes
  // the stepping path.
  Working = CopyOf(Frames[0]->Composite.get());
  LastComposed = 0;
  return true;
}

// The first frame whose end lies past t; with ends 100, 150 and 250, t = 100 gives frame 1, and
// any t from 250 on gives the last frame.
int32_t TGifVideoSource::FrameAtTime(double t) const {
  for (size_t i = 0; i < EndTimes.size(); ++i)
    if (EndTimes[i] > t) return int32_t(i);
  return int32_t(EndTimes.size()) - 1;
}

int32_t TGifVideoSource::FrameOfIndex(int32_t index) const {
  const double totalMs = Params.TotalMs;
  double t = index / Params.FrameRate * 1000;
  // Example at 20 fps and 250 ms a pass: index 7 is t = 350; with LoopCount 0 it wraps to 100,
  // frame 1; with LoopCount 1, floor(350 / 250) = 1 is not below it, so t = 250 holds the last
  // frame.
  if (LoopCount < 1 || LoopCount > std::floor(t / totalMs)) {
    // Whole passes off: a pass starts with frame 0, so a time of whole
    // passes is the start of the next one, not the end of the last.
    if (t >= totalMs) t -= std::floor(t / totalMs) * totalMs;
  } else {
    t = totalMs;
  }
  return FrameAtTime(t);
}

int64_t TGifVideoSource::KeptCompositePixels() const {
  int64_t pixels = 0;
  for (const TRef<TGifFrameData>& frame : Frames)
    if (frame->Composite) pixels += int64_t(frame->Composite->Width) * frame->Composite->Height;
  return pixels;
}

// The frame is composed only when a read asks for it.
bool TGifVideoSource::SeekToFrame(int32_t index) {
  Requested = index;
  return true;
}

TRef<TDirectBitmap> TGifVideoSource::DecodeFrame(int32_t index) {
  // Frame 0 is never decoded again; its composite from Load stands in for it.
  if (index <= 0) return nullptr;
  try {
    Stream->SetPosition(Frames[size_t(index - 1)]->StreamPosition);
  } catch (const std::exception&) {
    return nullptr;
  }
  if (!Reader->ReadNextFrame() || !Reader->Bitmap) return nullptr;
  ++Decodes;
  // The canvas holds only this frame's own pixels; ComposeOnto fills the rest.
  TRef<TDirectBitmap> canvas = NewCanvas();
  DrawFrame(canvas.get(), Reader->Bitmap.get(), Frames[size_t(index)]->Rect);
  return canvas;
}

void TGifVideoSource::ComposeOnto(int32_t index, TDirectBitmap* canvas, TDirectBitmap* previous) {
  const TGifFrameData* frame = Frames[size_t(index)].get();
  // Frame 0, and a frame after a restore-to-previous disposal with no background index, keep only
  // their own pixels.
  if (index == 0 || (frame->PreviousDisposal == 3 && frame->RestoreIndex < 0)) return;
  const TRect& r = frame->PreviousRect;
  const bool cleared = frame->PreviousDisposal == 2;
  for (int32_t y = 0; y < canvas->Height; ++y) {
    TFColorA* out = canvas->Rows32(y);
    const TFColorA* under = previous->Rows32(y);
    for (int32_t x = 0; x < canvas->Width; ++x) {
      // Only transparent pixels take the pixel beneath.
      if (out[x].A != 0) continue;
      // Restored to the background: the previous frame's place stays clear.
      if (cleared && x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) continue;
      out[x] = under[x];
    }
  }
}

void TGifVideoSource::ExtractKeyFrames(int32_t from, int32_t to) {
  // Steps forward from the composite at from, storing a copy at each key frame passed; a failed
  // decode stops it, leaving the later key composites missing.
  TRef<TDirectBitmap> previous = CopyOf(Frames[size_t(from)]->Composite.get());
  for (int32_t j = from + 1; j <= to; ++j) {
    TRef<TDirectBitmap> canvas = DecodeFrame(j);
    if (!canvas) return;
    ComposeOnto(j, canvas.get(), previous.get());
    TGifFrameData* frame = Frames[size_t(j)].get();
    if (frame->KeyFrame) {
      if (frame->Composite) GetLog()->Write(u"Twice Extracting KeyFrame#" + IntToStr(j) + u" at " + FileName);
      frame->Composite = CopyOf(canvas.get());
    }
    previous = canvas;
  }
}

bool TGifVideoSource::ComposeFrame(int32_t i, TSysBitmap* target) {
  TGifFrameData* frame = Frames[size_t(i)].get();
  // Such a frame is never stepped onto Working; it is composed on its key composite instead.
  const bool restores = frame->PreviousDisposal == 3 && frame->RestoreIndex >= 0;
  TRef<TDirectBitmap> result;
  if (frame->KeyFrame && frame->Composite) {
    result = CopyOf(frame->Composite.get());
  } else if (i == LastComposed + 1 && !restores) {
    result = DecodeFrame(i);
    if (!result) return false;
    ComposeOnto(i, result.get(), Working.get());
  } else {
    // k is the key frame at or before i (KeyStep 10, i = 23 gives k = 20); a falls back by KeyStep
    // to a key that has a composite, at worst frame 0, whose composite Load keeps.
    int32_t k = i - i % KeyStep;
    int32_t a = k;
    while (!Frames[size_t(a)]->Composite) a -= KeyStep;
    if (a < k) ExtractKeyFrames(a, k);
    // A key composite that could not be rebuilt: the frame cannot be read.
    TDirectBitmap* key = Frames[size_t(k)]->Composite.get();
    if (!key) return false;
    if (k == i) {
      result = CopyOf(key);
    } else if (restores) {
      result = DecodeFrame(i);
      if (!result) return false;
      ComposeOnto(i, result.get(), key);
    } else {
      result = CopyOf(key);
      for (int32_t j = k + 1; j <= i; ++j) {
        TRef<TDirectBitmap> canvas = DecodeFrame(j);
        if (!canvas) return false;
        TGifFrameData* f = Frames[size_t(j)].get();
        // After a restore-to-previous disposal, the key frame's rect, clamped to the screen, is
        // copied back from the key composite before composing.
        if (f->PreviousDisposal == 3 && f->RestoreIndex >= 0) {
          const TGifFrameRect& kr = Frames[size_t(k)]->Rect;
          for (int32_t y = std::max(kr.Top, 0); y < std::min(kr.Top + kr.Height, ScreenHeight); ++y)
            for (int32_t x = std::max(kr.Left, 0); x < std::min(kr.Left + kr.Width, ScreenWidth); ++x)
              result->Rows32(y)[x] = key->Rows32(y)[x];
        }
        ComposeOnto(j, canvas.get(), result.get());
        result = canvas;
      }
    }
  }
  // A key frame reached by stepping or rebuilding keeps its composite for later reads.
  if (frame->KeyFrame && !frame->Composite) frame->Composite = CopyOf(result.get());
  CopyPixels(target, result.get());
  // Lets the next frame in order take the stepping path.
  Working = result;
  LastComposed = i;
  return true;
}

bool TGifVideoSource::ReadFrameYUV(TYUVImage* image) {
  if (!HeaderValid || !image) return false;
  TSysBitmap* plane = image->LockPlane(yuvPlaneBGRA);
  if (!plane) return false;
  // The plane must cover the whole screen; a failed unlock also fails the read, and only a
  // successful read commits the planes.
  bool ok =
      plane->Width >= ScreenWidth && plane->Height >= ScreenHeight && ComposeFrame(FrameOfIndex(Requested), plane);
  if (!image->UnlockPlane(yuvPlaneBGRA, plane)) ok = false;
  if (ok) image->CommitPlanes();
  return ok;
}

bool TGifVideoSource::ReadFrameBitmap(TSysBitmap* bitmap) {
  // The bitmap must be 32-bit and at least the screen's size.
  if (!HeaderValid || !bitmap || bitmap->GetBytesPerPixel() != 4 || bitmap->Width < ScreenWidth ||
      bitmap->Height < ScreenHeight)
    return false;
  return ComposeFrame(FrameOfIndex(Requested), bitmap);
}

TRef<TFrameSource> CreateGifFrameSource(TStream* stream, bool ownsStream, const UnicodeString& fileName,
                                        bool useHardware, bool useThreads) {
  if (!stream) return nullptr;
  // Only the extension decides; a ".gif" that fails to load returns null without trying the rest
  // of the chain.
  if (!SameText(ExtractFileExt(fileName), u".gif"))
    return PreviousFactory ? PreviousFactory(stream, ownsStream, fileName, useHardware, useThreads) : nullptr;
  TRef<TGifVideoSource> source = New<TGifVideoSource>(stream, fileName);
  if (!source->IsValid()) return nullptr;
  return source;
}

void InitGifVideoSource() {
  // Saves the current factory so that this one runs first and passes non-GIF names on.
  PreviousFactory = FrameSourceFactory;
  FrameSourceFactory = &CreateGifFrameSource;
}

void DoneGifVideoSource() {
  // The previous factory comes back only while this one is still installed.
  if (FrameSourceFactory == &CreateGifFrameSource) FrameSourceFactory = PreviousFactory;
  PreviousFactory = nullptr;
}
