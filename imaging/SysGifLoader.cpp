/*
 * Decodes GIFs for the registry in two ways. LoadGifFrame reads only the first frame's headers,
 * keeps the file and leaves TGifBitmapStore to decode each level when asked, averaging rows into a
 * reduced level as the reader hands them over. LoadGifImage with atlas set first scans the frames
 * without their pixels, to count them and charge the whole atlas at the least reduction that fits.
 * It then decodes every frame at that reduction into TImgStore records, which ComposeGifAtlas lays
 * side by side, and a TTilesTag records the tiling and timing.
 */
#include "imaging/SysGifLoader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/LevelAverager.h"
#include "imaging/PictureCost.h"
#include "imaging/PictureLimits.h"
#include "imaging/kvImageTags.h"

int32_t GifFrameDelay(const TGifGraphicControl& control) {
  // Delay is in hundredths of a second, so a Delay of 7 gives 70 ms.
  return control.Delay == 0 ? 50 : int32_t(control.Delay) * 10;
}

namespace {

// Copies the frame onto tile, clipped to the tile.
void DrawFrame(TDirectBitmap* atlas, int32_t tileLeft, int32_t width, int32_t height, const TImgStore& frame) {
  const TGifFrameRect& r = frame.Rect;
  // Columns are clipped to [0, width). For example, a frame with Left -3 and Width 10 on a 5-wide
  // screen copies source columns 3 to 7 into tile columns 0 to 4.
  const int32_t left = std::max(r.Left, 0), right = std::min(r.Left + r.Width, width);
  // A frame wholly left or right of the screen, or one with zero width, draws nothing.
  if (left >= right) return;
  for (int32_t fy = 0; fy < r.Height; ++fy) {
    const int32_t y = r.Top + fy;
    // Rows above or below the screen are skipped one by one.
    if (y < 0 || y >= height) continue;
    std::memcpy(atlas->Rows32(y) + tileLeft + left, frame.Bitmap->Rows32(fy) + (left - r.Left),
                size_t(right - left) * sizeof(TFColorA));
  }
}

// Fills the transparent pixels of row y of a tile in [from, to) from the
// same pixels of another tile.
void FillTransparent(TFColorA* row, const TFColorA* earlier, int32_t from, int32_t to) {
  for (int32_t x = from; x < to; ++x)
    if (row[x].A == 0) row[x] = earlier[x];
}

}  // namespace

TRef<TDirectBitmap> ComposeGifAtlas(std::vector<TRef<TImgStore>>& frames, int32_t width, int32_t height) {
  const int32_t count = int32_t(frames.size());
  TRef<TDirectBitmap> atlas = New<TDirectBitmap>(count * width, height, PixelFormatA8R8G8B8);
  // prevDisposal is -1 before the first frame, so the first tile is left as drawn. lastKept is the
  // latest frame whose disposal was 1, and restoreFrom is the tile that a disposal of 3 restores.
  int32_t prevDisposal = -1, lastKept = -1, restoreFrom = -1;
  TGifFrameRect prevRect;
  for (int32_t i = 0; i < count; ++i) {
    TImgStore& frame = *frames[size_t(i)];
    const int32_t tile = i * width;
    DrawFrame(atlas.get(), tile, width, height, frame);
    // Filling runs after the frame is drawn, so only pixels still at alpha 0 take the earlier
    // tile's colour.
    for (int32_t y = 0; y < height && prevDisposal >= 0; ++y) {
      TFColorA* row = atlas->Rows32(y) + tile;
      // The tile to the left is the previous frame already composed, so each tile accumulates
      // everything before it.
      const TFColorA* previous = row - width;
      switch (prevDisposal) {
        case 0:
        case 1:
          FillTransparent(row, previous, 0, width);
          break;
        case 2:
          // The previous frame's rectangle was cleared to the background.
          if (prevRect.Width <= 0 || prevRect.Height <= 0 || y < prevRect.Top || y >= prevRect.Top + prevRect.Height) {
            // Rows outside the cleared rectangle, or a rectangle with no area, copy the previous
            // tile across the whole row.
            FillTransparent(row, previous, 0, width);
          } else {
            // Inside the rows of the cleared rectangle, only the columns left and right of it copy
            // the previous tile; the cleared span stays transparent.
            FillTransparent(row, previous, 0, std::clamp(prevRect.Left, 0, width));
            FillTransparent(row, previous, std::clamp(prevRect.Left + prevRect.Width, 0, width), width);
          }
          break;
        case 3:
          // With no earlier frame kept, restoring to previous copies nothing.
          if (restoreFrom >= 0) FillTransparent(row, atlas->Rows32(y) + restoreFrom * width, 0, width);
          break;
        default:
          break;
      }
    }
    prevRect = frame.Rect;
    prevDisposal = GifDisposal(frame.Control);
    if (prevDisposal == 1) lastKept = i;
    // restoreFrom is fixed when the frame with disposal 3 is drawn, so the frame after it restores
    // the last kept tile as of that moment.
    if (prevDisposal == 3) restoreFrom = lastKept;
    // The frame's pixels are released once drawn, so the frames do not stay in memory beside the
    // atlas.
    frame.Bitmap.reset();
  }
  return atlas;
}

void TGifBitmapStore::Create(const UnicodeString& name, TPoint frameSize, bool interlaced, int32_t reduction,
                             TStream* source, const TLoadParams& params) {
  TLevelDecodingStore::Create(name, frameSize, reduction, PixelFormatA8R8G8B8, params);
  Interlaced = interlaced;
  Source = TRef<TStream>::Share(source);
}

int64_t TGifBitmapStore::FileLevelCost(int32_t r) {
  const int64_t cost = StoredPictureCost(FileSize.X, FileSize.Y, 4, 0, r);
  // One decoded line, its colours and a row of sums.
  return r > 0 && !Interlaced ? cost + int64_t(FileSize.X) * 48 : cost;
}

TRef<TBitmap> TGifBitmapStore::DecodeFileLevel(int32_t r, bool&) {
  TRef<TFPReaderGif> reader = New<TFPReaderGif>();
  std::unique_ptr<TLevelAverager> averager;
  if (r > 0) {
    // The reader decodes at reduction r, and the averager is made on the first row, once FrameRect
    // holds the frame's size.
    reader->ChooseReduction = [r](int32_t, int32_t) { return r; };
    reader->RowSink = [&](int32_t y, const TFColorA* row) {
      if (!averager) averager = std::make_unique<TLevelAverager>(reader->FrameRect.Width, reader->FrameRect.Height, r, true);
      averager->AddRow(y, row);
    };
  }
  // Opening reads from Source, which ReadFileLevel has already rewound to position 0.
  if (!reader->Open(Source.get()) || !reader->ReadNextFrame()) return nullptr;
  if (averager) return averager->Finish();
  if (!reader->Bitmap) return nullptr;
  // The wrapper owns the decoded bitmap, so owned stays as the caller set it.
  return New<TSysDirectWrapper>(reader->Bitmap.get(), true);
}

namespace {

// The first frame's store: only the frame's headers are read (its pixels
// passed over); the file is kept for its levels.
TRef<TBitmapStore> LoadGifFrame(TStream* stream, const UnicodeString& name, bool freeStream,
                                const TLoadParams& params) {
  const int64_t start = stream->GetPosition();
  TRef<TFPReaderGif> scan = New<TFPReaderGif>();
  // SkipPixels reads only the headers, so the scan costs no frame memory.
  scan->SkipPixels = true;
  const bool readable = scan->Open(stream) && scan->ReadNextFrame();
  stream->SetPosition(start);
  if (!readable) return nullptr;
  // A frame wholly off the screen is one transparent pixel.
  const TPoint size = scan->Bitmap ? TPoint{scan->Bitmap->Width, scan->Bitmap->Height}
                                   : TPoint{scan->FrameRect.Width, scan->FrameRect.Height};
  // Bit 6 (0x40) of the image descriptor's packed field is GIF's interlace flag.
  const bool interlaced = (scan->DescriptorFlags & 0x40) != 0;
  scan.reset();
  TRef<TStream> source = HoldPictureSource(stream, freeStream);
  if (!source) return nullptr;
  // The whole held file is charged. A partial charge leaves reduction at -1, and the load is
  // logged as over budget.
  TPictureBudget::TCharge held = TakePictureBytes(source->GetSize());
  int32_t reduction = -1;
  // FirstFitting tries reductions from 0 to LastUsefulReduction and takes the first whose decoded
  // cost fits the budget.
  if (held.GetBytes() == source->GetSize())
    reduction = DecodedPictures().FirstFitting([&](int32_t r) { return StoredPictureCost(size.X, size.Y, 4, 0, r); },
                                               0, LastUsefulReduction(size.X, size.Y));
  if (reduction < 0) {
    LogPictureOverBudget(name, size.X, size.Y);
    return nullptr;
  }
  TRef<TGifBitmapStore> store = New<TGifBitmapStore>(name, size, interlaced, reduction, source.get(), params);
  store->Charge = std::move(held);
  return store;
}

}  // namespace

TRef<TBitmapStore> LoadGifImage(TStream* stream, const UnicodeString& name, bool freeStream,
                                const TLoadParams& params, bool atlas) {
  if (!TFPReaderGif::CheckSignature(stream)) return nullptr;
  if (!atlas) return LoadGifFrame(stream, name, freeStream, params);
  const int64_t start = stream->GetPosition();
  // The frames are counted first (passed over undecoded), and the atlas
  // charged whole, with the frames held until it is drawn, at the least
  // reduction that fits.
  TPictureBudget::TCharge charge;
  int32_t reduction = 0;
  {
    TRef<TFPReaderGif> scan = New<TFPReaderGif>();
    scan->SkipPixels = true;
    int64_t frames = 0;
    std::vector<TPoint> frameSizes;
    bool makeAtlas = false;
    if (scan->Open(stream) && scan->ReadNextFrame()) {
      const int64_t screen = int64_t(scan->ScreenWidth) * scan->ScreenHeight;
      // Only a looping animation within the allowed size becomes an atlas. Anything else falls
      // back to the first frame at 544.
      makeAtlas = scan->Looping && PictureSizeAllowed(scan->ScreenWidth, scan->ScreenHeight);
      do {
        ++frames;
        frameSizes.push_back(TPoint{scan->FrameRect.Width, scan->FrameRect.Height});
      } while (makeAtlas && (frames + 1) * screen <= MaxAtlasPixels && scan->ReadNextFrame());
    }
    stream->SetPosition(start);
    if (!makeAtlas) return LoadGifFrame(stream, name, freeStream, params);
    const int32_t width = scan->ScreenWidth, height = scan->ScreenHeight;
    charge = DecodedPictures().Take(
        [&](int32_t r) {
          // Each tile costs the stored picture cost, and each frame adds its own bitmap at that
          // reduction, held until it is drawn.
          int64_t bytes = frames * StoredPictureCost(width, height, 4, 0, r);
          for (const TPoint& size : frameSizes) bytes += ReducedSide(size.X, r) * ReducedSide(size.Y, r) * 4;
          return bytes;
        },
        0, LastUsefulReduction(width, height), reduction);
    if (reduction < 0) {
      LogPictureOverBudget(name, width, height);
      return nullptr;
    }
  }

  TRef<TFPReaderGif> reader = New<TFPReaderGif>();
  reader->ChooseReduction = [reduction](int32_t, int32_t) { return reduction; };
  if (!reader->Open(stream) || !reader->ReadNextFrame()) {
    stream->SetPosition(start);
    return nullptr;
  }
  // Tiles of the screen reduced as the frames are: a frame's place is
  // reduced with it.
  const int32_t width = int32_t(ReducedSide(reader->ScreenWidth, reduction));
  const int32_t height = int32_t(ReducedSide(reader->ScreenHeight, reduction));
  std::vector<TRef<TImgStore>> frames;
  int32_t duration = 0;
  std::string intervals;
  const int64_t screen = int64_t(reader->ScreenWidth) * reader->ScreenHeight;
  do {
    // Delays are added up here, and the intervals string becomes, for example, "70,50,100".
    const int32_t delay = GifFrameDelay(reader.get());
    duration += delay;
    if (!frames.empty()) intervals += ',';
    intervals += std::to_string(delay);
    TRef<TImgStore> frame = New<TImgStore>();
    const TGifFrameRect& r = reader->FrameRect;
    // A reduced frame's offset is shifted right by the reduction, so a Left of 10 at reduction 1
    // becomes 5, and its size is taken from the decoded bitmap.
    frame->Rect = reduction == 0 || r.Width <= 0 ? r
                                                 : TGifFrameRect{r.Left >> reduction, r.Top >> reduction,
                                                                 reader->Bitmap->Width, reader->Bitmap->Height};
    // A reduced frame with no area is placed at the far corner with zero size, so DrawFrame draws
    // nothing for it.
    if (reduction > 0 && r.Width <= 0) frame->Rect = TGifFrameRect{width, height, 0, 0};
    frame->DescriptorFlags = reader->DescriptorFlags;
    frame->Control = reader->Control;
    frame->Bitmap = reader->Bitmap;
    frames.push_back(frame);
  } while (int64_t(frames.size() + 1) * screen <= MaxAtlasPixels && reader->ReadNextFrame());
  const int32_t count = int32_t(frames.size());
  TRef<TDirectBitmap> picture = ComposeGifAtlas(frames, width, height);

  TRef<TSysDirectWrapper> wrapper = New<TSysDirectWrapper>(picture.get(), true);
  TRef<TBitmapStore> store = New<TWrapperBitmapStore>(name, wrapper.get(), true, params);
  store->Charge = std::move(charge);
  TRef<TTilesTag> tag = New<TTilesTag>(store.get());
  // The tiles form one row of count columns.
  tag->Columns = count;
  tag->Count = count;
  tag->Rows = 1;
  tag->TileWidth = width;
  tag->TileHeight = height;
  tag->Duration = duration;
  // Interval is the average delay in whole milliseconds; delays of 70, 50 and 100 give 220 / 3 =
  // 73.
  tag->Interval = duration / count;
  tag->Intervals = TByteString(intervals);
  tag->RepeatCount = reader->LoopCount;
  return store;
}

TRef<TBitmapStore> LoadGifFirstFrame(TStream* stream, const UnicodeString& name, bool freeStream,
                                     const TLoadParams& params) {
  return LoadGifImage(stream, name, freeStream, params, false);
}

TRef<TBitmapStore> LoadGifFramesAtlas(TStream* stream, const UnicodeString& name, bool freeStream,
                                      const TLoadParams& params) {
  return LoadGifImage(stream, name, freeStream, params, true);
}

void InitSysGifLoader() {
  // ".gif" and ".gif_first_frame" share the first-frame loader; ".gif|framesatlas" gets the atlas.
  RegisterImageLoader(&LoadGifFirstFrame, {u".gif"});
  RegisterImageLoader(&LoadGifFirstFrame, {u".gif_first_frame"});
  RegisterImageLoader(&LoadGifFramesAtlas, {u".gif|framesatlas"});
}
