#include "imaging/SysGifLoader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "imaging/PictureCost.h"
#include "imaging/PictureLimits.h"
#include "imaging/kvImageTags.h"

int32_t GifFrameDelay(const TGifGraphicControl& control) {
  return control.Delay == 0 ? 50 : int32_t(control.Delay) * 10;
}

namespace {

// Copies the frame onto tile, clipped to the tile.
void DrawFrame(TDirectBitmap* atlas, int32_t tileLeft, int32_t width, int32_t height, const TImgStore& frame) {
  const TGifFrameRect& r = frame.Rect;
  const int32_t left = std::max(r.Left, 0), right = std::min(r.Left + r.Width, width);
  if (left >= right) return;
  for (int32_t fy = 0; fy < r.Height; ++fy) {
    const int32_t y = r.Top + fy;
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
  int32_t prevDisposal = -1, lastKept = -1, restoreFrom = -1;
  TGifFrameRect prevRect;
  for (int32_t i = 0; i < count; ++i) {
    TImgStore& frame = *frames[size_t(i)];
    const int32_t tile = i * width;
    DrawFrame(atlas.get(), tile, width, height, frame);
    for (int32_t y = 0; y < height && prevDisposal >= 0; ++y) {
      TFColorA* row = atlas->Rows32(y) + tile;
      const TFColorA* previous = row - width;
      switch (prevDisposal) {
        case 0:
        case 1:
          FillTransparent(row, previous, 0, width);
          break;
        case 2:
          // The previous frame's rectangle was cleared to the background.
          if (prevRect.Width <= 0 || prevRect.Height <= 0 || y < prevRect.Top || y >= prevRect.Top + prevRect.Height) {
            FillTransparent(row, previous, 0, width);
          } else {
            FillTransparent(row, previous, 0, std::clamp(prevRect.Left, 0, width));
            FillTransparent(row, previous, std::clamp(prevRect.Left + prevRect.Width, 0, width), width);
          }
          break;
        case 3:
          if (restoreFrom >= 0) FillTransparent(row, atlas->Rows32(y) + restoreFrom * width, 0, width);
          break;
        default:
          break;
      }
    }
    prevRect = frame.Rect;
    prevDisposal = GifDisposal(frame.Control);
    if (prevDisposal == 1) lastKept = i;
    if (prevDisposal == 3) restoreFrom = lastKept;
    frame.Bitmap.reset();
  }
  return atlas;
}

TRef<TBitmapStore> LoadGifImage(TStream* stream, const UnicodeString& name, bool, const TLoadParams& params,
                                bool atlas) {
  if (!TFPReaderGif::CheckSignature(stream)) return nullptr;
  const int64_t start = stream->GetPosition();
  TRef<TFPReaderGif> reader = New<TFPReaderGif>();
  // Charged before any pixel is decoded. A first frame alone is decoded
  // reduced beyond what is left; an atlas is not reduced: its frames are
  // counted first (passed over undecoded), and it is charged whole.
  TPictureBudget::TCharge charge;
  bool makeAtlas = false;
  if (atlas) {
    TRef<TFPReaderGif> scan = New<TFPReaderGif>();
    scan->SkipPixels = true;
    int64_t frames = 0, framePixels = 0;
    if (scan->Open(stream) && scan->ReadNextFrame()) {
      const int64_t screen = int64_t(scan->ScreenWidth) * scan->ScreenHeight;
      makeAtlas = scan->Looping && PictureSizeAllowed(scan->ScreenWidth, scan->ScreenHeight);
      do {
        ++frames;
        framePixels += int64_t(scan->FrameRect.Width) * scan->FrameRect.Height;
      } while (makeAtlas && (frames + 1) * screen <= MaxAtlasPixels && scan->ReadNextFrame());
      if (makeAtlas) {
        // The atlas with its levels, and the frames held until it is drawn.
        charge = TakePictureBytes(frames * screen * 4 * 4 / 3 + framePixels * 4);
        if (charge.GetBytes() == 0) {
          LogPictureOverBudget(name, scan->ScreenWidth, scan->ScreenHeight);
          stream->SetPosition(start);
          return nullptr;
        }
      }
    }
    scan.reset();
    stream->SetPosition(start);
  }
  if (!makeAtlas)
    reader->ChooseReduction = [&](int32_t width, int32_t height) {
      int32_t reduction = 0;
      charge = DecodedPictures().Take([&](int32_t r) { return StoredPictureCost(width, height, 4, 0, r); }, 0,
                                      LastUsefulReduction(width, height), reduction);
      if (reduction < 0) LogPictureOverBudget(name, width, height);
      return reduction;
    };
  if (!reader->Open(stream) || !reader->ReadNextFrame()) {
    stream->SetPosition(start);
    return nullptr;
  }
  reader->ChooseReduction = nullptr;
  const int32_t width = reader->ScreenWidth, height = reader->ScreenHeight;

  TRef<TDirectBitmap> picture;
  int32_t count = 0, duration = 0;
  std::string intervals;
  if (!makeAtlas) {
    picture = reader->Bitmap;
  } else {
    std::vector<TRef<TImgStore>> frames;
    const int64_t screen = int64_t(width) * height;
    do {
      const int32_t delay = GifFrameDelay(reader.get());
      duration += delay;
      if (!frames.empty()) intervals += ',';
      intervals += std::to_string(delay);
      TRef<TImgStore> frame = New<TImgStore>();
      frame->Rect = reader->FrameRect;
      frame->DescriptorFlags = reader->DescriptorFlags;
      frame->Control = reader->Control;
      frame->Bitmap = reader->Bitmap;
      frames.push_back(frame);
    } while (int64_t(frames.size() + 1) * screen <= MaxAtlasPixels && reader->ReadNextFrame());
    count = int32_t(frames.size());
    picture = ComposeGifAtlas(frames, width, height);
  }

  TRef<TSysDirectWrapper> wrapper = New<TSysDirectWrapper>(picture.get(), true);
  TRef<TBitmapStore> store = New<TWrapperBitmapStore>(name, wrapper.get(), true, params);
  store->Charge = std::move(charge);
  if (makeAtlas) {
    TRef<TTilesTag> tag = New<TTilesTag>(store.get());
    tag->Columns = count;
    tag->Count = count;
    tag->Rows = 1;
    tag->TileWidth = width;
    tag->TileHeight = height;
    tag->Duration = duration;
    tag->Interval = duration / count;
    tag->Intervals = TByteString(intervals);
    tag->RepeatCount = reader->LoopCount;
  }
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
  RegisterImageLoader(&LoadGifFirstFrame, {u".gif"});
  RegisterImageLoader(&LoadGifFirstFrame, {u".gif_first_frame"});
  RegisterImageLoader(&LoadGifFramesAtlas, {u".gif|framesatlas"});
}
