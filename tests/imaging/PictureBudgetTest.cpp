#include "imaging/PictureBudget.h"
#include "imaging/PictureCost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "core/kvScopeEnd.h"
#include "core/kvStreamUtils.h"
#include "core/sxFileStream.h"
#include "imaging/SysJpegLoader.h"
#include "imaging/SysPngLoader.h"
#include "imaging/kvImage.h"
#include "imaging/kvImageTags.h"
#include "tests/imaging/BmpTestFiles.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/support/RawDeflate.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr int64_t MiB = int64_t(1) << 20;

// The process's budget held to a few megabytes for the scope, its peak
// counted from the start of the scope.
class TBudgetLimit {
 public:
  explicit TBudgetLimit(int64_t limit) : Saved(DecodedPictures().GetLimit()) {
    DecodedPictures().SetLimit(limit);
    DecodedPictures().ResetPeak();
    Start = DecodedPictures().InUse();
  }
  ~TBudgetLimit() { DecodedPictures().SetLimit(Saved); }
  // Taken since the scope began, at most.
  int64_t Peak() const { return DecodedPictures().Peak() - Start; }
  int64_t InUse() const { return DecodedPictures().InUse() - Start; }

 private:
  int64_t Saved;
  int64_t Start = 0;
};

TRef<TBitmapStore> LoadStore(const TBytes& bytes, const UnicodeString& name) {
  TRef<TMemoryStream> stream = MemoryStreamOf(bytes);
  return LoadBitmapStore(stream.get(), name, false, DefaultLoadParams);
}

uint8_t GreyAt(int x, int y) { return uint8_t(x * 7 + y * 3); }

TBytes GreyPng(int side, bool interlace) {
  return EncodePng({.Width = side,
                    .Height = side,
                    .ColorType = PNG_COLOR_TYPE_GRAY,
                    .Interlace = interlace,
                    .Pixel = [](int x, int y) { return uint32_t(GreyAt(x, y)); }});
}

TEST(PictureBudget, TakesTheFirstReductionThatFitsAndGivesItBack) {
  TPictureBudget budget(1000);
  auto cost = [](int32_t r) { return int64_t(800) >> (2 * r); };  // 800, 200, 50, 12
  struct TCase {
    int32_t First, Last;
    int32_t Reduction;
    int64_t InUse;
  } cases[] = {
      {2, 2, 2, 50},     // never less reduced than asked
      {0, 3, 0, 850},    // fits whole
      {0, 3, 2, 900},    // 150 left: a quarter
      {0, 1, -1, 900},   // 100 left, a half at most: refused, nothing taken
      {0, 3, 2, 950},
      {0, 3, 2, 1000},   // up to the limit
      {3, 3, -1, 1000},  // never past it, not by a few bytes
  };
  std::vector<TPictureBudget::TCharge> charges;
  for (const TCase& c : cases) {
    int32_t reduction = -2;
    charges.push_back(budget.Take(cost, c.First, c.Last, reduction));
    EXPECT_EQ(reduction, c.Reduction) << c.InUse;
    EXPECT_EQ(charges.back().GetBytes() > 0, c.Reduction >= 0) << c.InUse;
    EXPECT_EQ(budget.InUse(), c.InUse);
  }
  EXPECT_EQ(budget.Peak(), 1000);
  charges.erase(charges.begin() + 1);
  EXPECT_EQ(budget.InUse(), 200) << "a charge gives its bytes back when it goes";
  TPictureBudget::TCharge moved = std::move(charges[charges.size() - 2]);
  charges.clear();
  EXPECT_EQ(budget.InUse(), 50) << "a moved charge is given back once";
  moved.Release();
  EXPECT_EQ(budget.InUse(), 0);
  EXPECT_EQ(budget.Peak(), 1000);
  budget.ResetPeak();
  EXPECT_EQ(budget.Peak(), 0);
}

TBytes Bmp24(int32_t side) {
  TBmpSpec spec{side, side, 24, 0, {}, {}, PackRows(side, side, 24, [](int32_t x, int32_t r) {
                  return uint32_t(GreyAt(x, r) * 0x010101u);
                })};
  return BmpFile(spec);
}

TBytes Rle8Bmp(int32_t side) {
  TBytes data;
  for (int32_t r = 0; r < side; ++r) {
    for (int32_t x = 0; x < side; x += 128) data.insert(data.end(), {uint8_t(std::min(128, side - x)), uint8_t(r % 2)});
    data.insert(data.end(), {0, 0});
  }
  data.insert(data.end(), {0, 1});
  TBmpSpec spec{side, side, 8, BI_RLE8, {TFColorA{10, 20, 30, 0}, TFColorA{40, 50, 60, 0}}, {}, data};
  spec.ClrUsed = 2;
  return BmpFile(spec);
}

// The container of the program's own pictures, whose fields claim 1 x 1
// whatever the BMP inside holds.
TBytes LyingGfx(const TBytes& bmp) {
  TBytes out{'K', 'V', 'G', 'F'};
  const std::pair<std::string, std::string> fields[] = {
      {"File", "x.bmp"}, {"Width", "1"}, {"Height", "1"}, {"OriginalSize", "1"}};
  PutWord(out, 4);
  for (const auto& [name, value] : fields)
    for (const std::string* text : {&name, &value}) {
      PutWord(out, uint32_t(text->size()));
      out.insert(out.end(), text->begin(), text->end());
    }
  const TBytes payload = RawDeflate(bmp);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Whether two levels hold the same pixels.
bool SamePixels(TBitmap* a, TBitmap* b) {
  if (!a || !b || a->Width != b->Width || a->Height != b->Height) return false;
  TRef<TSysBitmap> wideA = NewSysBitmap(a->Width, a->Height, PixelFormatA8R8G8B8);
  TRef<TSysBitmap> wideB = NewSysBitmap(b->Width, b->Height, PixelFormatA8R8G8B8);
  wideA->CopyFrom(a);
  wideB->CopyFrom(b);
  for (int32_t y = 0; y < a->Height; ++y)
    if (std::memcmp(wideA->Row(y), wideB->Row(y), size_t(a->Width) * 4) != 0) return false;
  return true;
}

TBytes GreyGif(int32_t side) {
  TGifSpec spec{.Width = side, .Height = side};
  spec.GlobalMap.clear();
  for (int i = 0; i < 256; ++i) spec.GlobalMap.push_back(GifColorType{uint8_t(i), uint8_t(i), uint8_t(i)});
  spec.Frames = {TGifFrameSpec{.Width = side, .Height = side, .Index = [](int x, int y) { return GreyAt(x, y); }}};
  return EncodeGif(spec);
}

// Pictures are charged by the levels they make, not at load: twelve
// pictures of 1024 x 1024 in a budget that holds two or three of them
// whole all load at their size, and each shows at a small level what it
// shows alone. Asked whole, those that fit in what is left come whole and
// the rest show the load-error picture at that size, drawn in a band that
// takes almost no memory: the budget is never passed.
TEST(PictureBudget, PicturesAreChargedByTheLevelsTheyMake) {
  struct TCase {
    const char* Name;
    const char16_t* File;
    TBytes Bytes;
  } cases[] = {
      {"PNG", u"a.png", GreyPng(1024, false)},
      {"RLE8 BMP", u"a.bmp", Rle8Bmp(1024)},
      {"GIF", u"a.gif", GreyGif(1024)},
      {"kvgfx claiming 1 x 1", u"a.kvgfx", LyingGfx(Bmp24(1024))},
  };
  for (const TCase& c : cases) {
    TRef<TBitmapStore> alone = LoadStore(c.Bytes, c.File);
    ASSERT_TRUE(alone) << c.Name;
    TBitmap* small = alone->GetMipLevel(3, nullptr, nullptr);
    TBitmap* whole = alone->GetMipLevel(0, nullptr, nullptr);
    TBudgetLimit limit(DecodedPictures().InUse() + 16 * MiB);
    std::vector<TRef<TBitmapStore>> stores;
    for (int i = 0; i < 12; ++i) {
      stores.push_back(LoadStore(c.Bytes, c.File));
      ASSERT_TRUE(stores.back()) << c.Name << " " << i;
      ASSERT_EQ(stores.back()->Info.Size, (TPoint{1024, 1024})) << c.Name << " " << i << ": loads at its size";
    }
    for (size_t i = 0; i < stores.size(); ++i)
      ASSERT_TRUE(SamePixels(stores[i]->GetMipLevel(3, nullptr, nullptr), small)) << c.Name << " " << i;
    EXPECT_LE(limit.InUse(), 4 * MiB) << c.Name << ": twelve small levels";
    int32_t shownWhole = 0;
    for (const TRef<TBitmapStore>& store : stores) {
      TBitmap* level = store->GetMipLevel(0, nullptr, nullptr);
      ASSERT_EQ((TPoint{level->Width, level->Height}), (TPoint{1024, 1024})) << c.Name;
      if (SamePixels(level, whole)) {
        ++shownWhole;
      } else {
        // Refused for its memory: one band of rows, the rest one shared row.
        auto* refused = dynamic_cast<TSysBitmap*>(level);
        ASSERT_TRUE(refused) << c.Name;
        EXPECT_EQ(refused->Row(0), refused->Row(1023)) << c.Name;
        EXPECT_NE(refused->Row(0), refused->Row(512)) << c.Name;
      }
    }
    EXPECT_GE(shownWhole, 2) << c.Name;
    EXPECT_LT(shownWhole, 5) << c.Name;
    EXPECT_LE(limit.Peak(), 16 * MiB) << c.Name;
    stores.clear();
    EXPECT_EQ(limit.InUse(), 0) << c.Name << ": the stores gave their charges back";
  }
}

// An uncompressed BMP on disk is read from its file for each level, not
// copied and charged whole until its level is made: eight of 3 MiB each,
// drawn small, all load at their size and show in a budget of 4 MiB.
TEST(PictureBudget, UncompressedBmpsOnDiskHoldOnlyTheLevelsTheyMake) {
  const TBytes bmp = Bmp24(1024);
  TTempFolder folder;
  const UnicodeString path = folder / u"large.bmp";
  {
    TRef<TFileStream> file = New<TFileStream>(path, GENERIC_WRITE, 1, CREATE_ALWAYS);
    file->Write(bmp, int32_t(bmp.size()));
  }
  TRef<TBitmapStore> alone = LoadStore(bmp, u"large.bmp");
  TBitmap* small = alone->GetMipLevel(3, nullptr, nullptr);
  TBudgetLimit limit(DecodedPictures().InUse() + 4 * MiB);
  std::vector<TRef<TBitmapStore>> stores;
  for (int i = 0; i < 8; ++i) {
    // As a show's file source opens it: a window over the file.
    TRef<TStream> window =
        New<TPartialStream>(New<TFileStream>(path, GENERIC_READ, 1, OPEN_EXISTING).get(), 0, int64_t(bmp.size()), true);
    stores.push_back(LoadBitmapStore(window.get(), u"large.bmp", true, DefaultLoadParams));
    ASSERT_TRUE(stores.back()) << i;
    ASSERT_EQ(stores.back()->Info.Size, (TPoint{1024, 1024})) << i;
  }
  for (size_t i = 0; i < stores.size(); ++i)
    EXPECT_TRUE(SamePixels(stores[i]->GetMipLevel(3, nullptr, nullptr), small)) << i;
  EXPECT_LE(limit.Peak(), 2 * MiB);
  stores.clear();
  EXPECT_EQ(limit.InUse(), 0);
}

// A progressive JPEG's coefficients are charged only while it decodes, its
// level as it is made: six of 1024 x 1024, whose coefficients (3 MiB) fit
// one at a time in a budget of 4 MiB, all load at their size, and decoded
// side by side (one after another where they must) all show drawn small.
TEST(PictureBudget, ProgressiveJpegsThatFitAtTheirDrawnSizeAllShow) {
  const TBytes jpeg = EncodeJpeg({.Width = 1024, .Height = 1024, .Progressive = true});
  TRef<TBitmapStore> alone = LoadStore(jpeg, u"p.jpg");
  ASSERT_TRUE(alone);
  TBitmap* small = alone->GetMipLevel(3, nullptr, nullptr);
  TBudgetLimit limit(DecodedPictures().InUse() + 4 * MiB);
  std::vector<TRef<TBitmapStore>> stores;
  for (int i = 0; i < 6; ++i) {
    stores.push_back(LoadStore(jpeg, u"p.jpg"));
    ASSERT_TRUE(stores.back()) << i;
    ASSERT_EQ(stores.back()->Info.Size, (TPoint{1024, 1024})) << i;
  }
  std::vector<TBitmap*> levels(stores.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < stores.size(); ++i)
    threads.emplace_back([&, i] { levels[i] = stores[i]->GetMipLevel(3, nullptr, nullptr); });
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < stores.size(); ++i) EXPECT_TRUE(SamePixels(levels[i], small)) << i;
  EXPECT_LE(limit.Peak(), 4 * MiB);
  EXPECT_LE(limit.InUse(), 1 * MiB) << "the coefficients went with their decodes";
  stores.clear();
  EXPECT_EQ(limit.InUse(), 0);
}

// An atlas of a looping GIF's frames is charged whole at load, with the
// frames held until it is drawn: beyond what is left its frames are
// decoded at a half, a quarter, ... and it fits where it would not whole.
TEST(PictureBudget, AtlasesBeyondWhatIsLeftAreMadeOfReducedFrames) {
  TGifSpec spec{.Width = 1024, .Height = 1024, .Loop = true};
  spec.Frames.clear();
  for (int f = 0; f < 4; ++f)
    spec.Frames.push_back(TGifFrameSpec{.Width = 1024, .Height = 1024, .Index = [f](int x, int) {
                                          return uint8_t(x < 512 ? f % 4 : (f + 1) % 4);
                                        }});
  const TBytes gif = EncodeGif(spec);
  // Whole: 4 tiles of 5.3 MiB with their levels, 4 frames of 4 MiB; at a
  // half, a quarter of that.
  TBudgetLimit limit(10 * MiB);
  TRef<TBitmapStore> store = LoadStore(gif, u"anim.gif|framesatlas");
  ASSERT_TRUE(store);
  const TTilesTag* tiles = TBitmapStore::FindTag<TTilesTag>(store.get());
  ASSERT_TRUE(tiles);
  EXPECT_EQ(tiles->Count, 4);
  EXPECT_EQ((TPoint{tiles->TileWidth, tiles->TileHeight}), (TPoint{512, 512})) << "at a half";
  EXPECT_EQ(store->Info.Size, (TPoint{4 * 512, 512}));
  auto* atlas = static_cast<TSysBitmap*>(store->GetMipLevel(0, PixelFormatA8R8G8B8, &TSysBitmap::Class));
  const TFColorA colours[4] = {{0, 0, 0, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}};
  for (int f = 0; f < 4; ++f) {
    EXPECT_EQ(atlas->Rows32(100)[f * 512 + 10], colours[f % 4]) << f;
    EXPECT_EQ(atlas->Rows32(100)[f * 512 + 400], colours[(f + 1) % 4]) << f;
  }
  EXPECT_GE(store->Charge.GetBytes(), int64_t(atlas->Width) * atlas->Height * 4);
  EXPECT_LE(limit.Peak(), 10 * MiB);
  store.reset();
  EXPECT_EQ(limit.InUse(), 0);
}

// Every loader is charged from what its decoder will make, before it
// decodes: a picture beyond what is left comes reduced where its format
// allows, and one that fits at no size is refused. The budget's peak never
// passes its limit, and a store's charge covers the level it holds.
TEST(PictureBudget, EveryLoaderIsChargedBeforeItDecodesAndNeverPastTheLimit) {
  const TBytes gif = EncodeGif({.Width = 2048, .Height = 2048, .Frames = {TGifFrameSpec{.Width = 2048, .Height = 2048}}});
  const TBytes png = GreyPng(2048, false);
  const TBytes jpeg = EncodeJpeg({.Width = 2048, .Height = 2048});
  struct TCase {
    const char* Name;
    const char16_t* File;
    TBytes Bytes;
    int64_t Limit;
    int32_t Side;  // of the store; 0: refused
  } cases[] = {
      // The file (3 MiB) is held beside its picture.
      {"BMP", u"a.bmp", Bmp24(1024), 5 * MiB, 512},
      {"BMP refused", u"a.bmp", Bmp24(1024), 2 * MiB, 0},
      {"RLE8 BMP", u"a.bmp", Rle8Bmp(2048), 8 * MiB, 1024},
      {"GIF", u"a.gif", gif, 8 * MiB, 1024},
      {"GIF refused", u"a.gif", gif, 512 * 1024, 0},
      {"kvgfx claiming 1 x 1", u"a.kvgfx", LyingGfx(Bmp24(2048)), 8 * MiB, 1024},
      {"kvgfx claiming 1 x 1, refused", u"a.kvgfx", LyingGfx(Bmp24(2048)), 512 * 1024, 0},
      {"PNG", u"a.png", png, 8 * MiB, 1024},
      {"PNG refused", u"a.png", png, 1 * MiB, 0},
      {"JPEG", u"a.jpg", jpeg, 8 * MiB, 1024},
      {"JPEG refused", u"a.jpg", jpeg, 200 * 1024, 0},
  };
  for (const TCase& c : cases) {
    TBudgetLimit limit(c.Limit);
    {
      TRef<TBitmapStore> store = LoadStore(c.Bytes, c.File);
      ASSERT_EQ(bool(store), c.Side > 0) << c.Name;
      if (store) {
        EXPECT_EQ(store->Info.Size, (TPoint{c.Side, c.Side})) << c.Name;
        TBitmap* level = store->GetMipLevel(0, nullptr, nullptr);
        ASSERT_TRUE(level) << c.Name;
        EXPECT_EQ((TPoint{level->Width, level->Height}), store->Info.Size) << c.Name;
        EXPECT_GE(store->Charge.GetBytes(), int64_t(level->Width) * level->Height * level->PixelFormat->BytesPerPixel)
            << c.Name << ": the charge covers what the store holds";
        store->GetMipLevel(3, nullptr, nullptr);
      }
      EXPECT_LE(limit.Peak(), c.Limit) << c.Name;
    }
    EXPECT_EQ(limit.InUse(), 0) << c.Name;
  }
}

TEST(PictureBudget, PngsWithinItAreDecodedWhole) {
  const TBytes bytes = GreyPng(300, false);
  TBudgetLimit limit(DecodedPicturesBudget);
  TRef<TBitmapStore> store = LoadStore(bytes, u"grey.png");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Info.Size, (TPoint{300, 300}));
  auto* level = static_cast<TSysBitmap*>(store->GetMipLevel(0, nullptr, nullptr));
  EXPECT_EQ(level->Rows24(299)[123], MakeFColor(GreyAt(123, 299), GreyAt(123, 299), GreyAt(123, 299)));
}

TEST(PictureBudget, JpegsBeyondWhatIsLeftAreDecodedAtASmallerScale) {
  const TBytes bytes = EncodeJpeg({.Width = 2048, .Height = 1024});
  TBudgetLimit limit(5 * MiB);
  // 8 MiB whole, 2 MiB at a half.
  TRef<TBitmapStore> store = LoadStore(bytes, u"photo.jpg");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Info.Size, (TPoint{1024, 512}));
  EXPECT_EQ(static_cast<TJpegBitmapStore*>(store.get())->Reduction, 1);
  TBitmap* level = store->GetMipLevel(0, nullptr, nullptr);
  EXPECT_EQ((TPoint{level->Width, level->Height}), (TPoint{1024, 512}));
  EXPECT_LE(limit.Peak(), 5 * MiB);
}

// The picture with the frame header's size replaced.
TBytes WithClaimedSize(TBytes jpeg, int width, int height) {
  for (size_t i = 0; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = uint8_t(height >> 8);
      jpeg[i + 6] = uint8_t(height);
      jpeg[i + 7] = uint8_t(width >> 8);
      jpeg[i + 8] = uint8_t(width);
      break;
    }
  return jpeg;
}

// Where a decode must not wait (a slide's pictures before its first frame),
// working memory that other decodes hold, or more of it than a decode of a
// few moments takes, is not taken: the decode is put off instead.
TEST(PictureBudget, WorkingMemoryIsNotWaitedForWhereNoDecodeMayWait) {
  TPictureBudget& budget = DecodedPictures();
  const int64_t saved = budget.GetLimit();
  budget.SetLimit(budget.InUse() + 3 * MiB);
  {
    TWorkingMemoryCharge::TNoWait noWait;
    TWorkingMemoryCharge alone(2 * MiB);
    EXPECT_TRUE(alone.Held()) << "it fits and nobody else holds any";
    TWorkingMemoryCharge beside(2 * MiB);
    EXPECT_FALSE(beside.Held());
    EXPECT_TRUE(beside.WouldWait()) << "it would wait for the first to end";
  }
  budget.SetLimit(budget.InUse() + 2 * LongDecodeWorkingBytes);
  {
    TWorkingMemoryCharge::TNoWait noWait;
    TWorkingMemoryCharge longDecode(LongDecodeWorkingBytes + 1);
    EXPECT_FALSE(longDecode.Held());
    EXPECT_TRUE(longDecode.WouldWait()) << "a decode of seconds is put off, though it fits";
  }
  TWorkingMemoryCharge elsewhere(LongDecodeWorkingBytes + 1);
  EXPECT_TRUE(elsewhere.Held()) << "without the scope it is taken";
  budget.SetLimit(saved);
}

// Work ahead of what is shown waits until no decode holds working memory.
TEST(PictureBudget, WorkAheadWaitsUntilNoDecodeHoldsWorkingMemory) {
  EXPECT_TRUE(TWorkingMemoryCharge::WaitUntilNoneHeld()) << "none held: at once";
  std::optional<TWorkingMemoryCharge> shown(std::in_place, MiB);
  ASSERT_TRUE(shown->Held());
  std::atomic<bool> done{false};
  std::thread ahead([&done] { done = TWorkingMemoryCharge::WaitUntilNoneHeld(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load()) << "it waits while a decode holds some";
  shown.reset();
  ahead.join();
  EXPECT_TRUE(done.load());
}

// A level made ahead of its slide takes its working memory only where it
// fits now, of any size: else it is put off, whether other decodes hold
// memory (it waits for none of them) or none does (it is not refused, which
// would show the level's load error).
TEST(PictureBudget, WorkingMemoryAheadIsTakenOnlyWhereItFitsNow) {
  TPictureBudget& budget = DecodedPictures();
  const int64_t saved = budget.GetLimit();
  TAtScopeEnd restore([&budget, saved] { budget.SetLimit(saved); });
  budget.SetLimit(budget.InUse() + LongDecodeWorkingBytes + 3 * MiB);
  TWorkingMemoryCharge::TOnlyWhereFree whereFree;
  std::optional<TWorkingMemoryCharge> large(std::in_place, LongDecodeWorkingBytes + 1, MiB);
  EXPECT_TRUE(large->Held()) << "it fits, whatever its size";
  TWorkingMemoryCharge beside(2 * MiB);
  EXPECT_FALSE(beside.Held());
  EXPECT_TRUE(beside.WouldWait()) << "put off, not waiting for the first to end";
  large.reset();
  TWorkingMemoryCharge alone(LongDecodeWorkingBytes + 4 * MiB);
  EXPECT_FALSE(alone.Held());
  EXPECT_TRUE(alone.WouldWait()) << "put off, not refused, though nobody else holds any";
}

// A progressive JPEG's decode takes its level's bytes with its working
// memory: one that waits for the working memory another decode holds holds
// none of the budget meanwhile, so that a picture decoded beside it where
// no decode may wait (a slide's before its first frame) is put off with
// it, never refused for the bytes of a level not yet made.
TEST(PictureBudget, ADecodeWaitingForWorkingMemoryHoldsNoneOfTheBudget) {
  const TBytes bytes = EncodeJpeg({.Width = 512, .Height = 512, .Progressive = true});
  TRef<TBitmapStore> waiting = LoadStore(bytes, u"waiting.jpg");
  TRef<TBitmapStore> beside = LoadStore(bytes, u"beside.jpg");
  ASSERT_TRUE(waiting && beside);
  const int64_t level = JpegDecodeCost({512, 512}, 1);
  const int64_t working = JpegWorkingBytes(static_cast<TJpegBitmapStore*>(waiting.get())->Loader.get(), 1);
  ASSERT_GT(working, level);
  // Beside another decode's working memory: room for one level, not for
  // two, nor for a level with its decode's working memory.
  TBudgetLimit limit(DecodedPictures().InUse() + working + level * 3 / 2);
  std::optional<TWorkingMemoryCharge> other(std::in_place, working);
  ASSERT_TRUE(other->Held());

  bool made = false;
  std::thread decode([&] { made = waiting->GetMipLevel(1, nullptr, nullptr)->Width == 256; });
  bool heldWhileWaiting = false;
  for (int tries = 0; tries < 50 && !heldWhileWaiting; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    heldWhileWaiting = limit.InUse() != working;
  }
  EXPECT_FALSE(heldWhileWaiting) << "it waits holding nothing";
  {
    TWorkingMemoryCharge::TNoWait noWait;
    EXPECT_THROW(beside->GetMipLevel(1, nullptr, nullptr), EDecodeDeferred);
  }
  EXPECT_FALSE(static_cast<TSysBitmapStore*>(beside.get())->ShowsLoadError(1)) << "put off, not refused";

  other.reset();
  decode.join();
  EXPECT_TRUE(made) << "made once the other decode ended";
  EXPECT_EQ(limit.InUse(), level) << "its level kept, its working memory given back";
}

// A progressive JPEG's eighth is read from its DC scans, two bytes a block
// where libjpeg holds every coefficient: beside another decode that holds
// the memory the coefficients would need, its eighth is made where no
// decode may wait (a slide's pictures before its first frame) instead of
// being put off; a finer level still waits for its coefficients.
TEST(PictureBudget, AProgressiveJpegsEighthNeedsNoRoomForItsCoefficients) {
  const TBytes bytes = EncodeJpeg({.Width = 512, .Height = 512, .Progressive = true});
  TRef<TBitmapStore> store = LoadStore(bytes, u"eighth.jpg");
  ASSERT_TRUE(store);
  const TJpegLoader* loader = static_cast<TJpegBitmapStore*>(store.get())->Loader.get();
  const int64_t coefficients = JpegWorkingBytes(loader, 0), dc = JpegWorkingBytes(loader, 3);
  EXPECT_GT(dc, 0);
  EXPECT_LE(dc * 32, coefficients);
  TBudgetLimit limit(DecodedPictures().InUse() + coefficients + JpegDecodeCost({512, 512}, 3) + dc + MiB / 16);
  TWorkingMemoryCharge other(coefficients);
  ASSERT_TRUE(other.Held());
  TWorkingMemoryCharge::TNoWait noWait;
  TBitmap* eighth = nullptr;
  EXPECT_NO_THROW(eighth = store->GetMipLevel(3, nullptr, nullptr)) << "made, not put off";
  ASSERT_TRUE(eighth);
  EXPECT_EQ(eighth->Width, 64);
  EXPECT_THROW(store->GetMipLevel(2, nullptr, nullptr), EDecodeDeferred) << "a quarter waits for its coefficients";
}

// A progressive JPEG holds its coefficients whole while it decodes: one whose
// coefficients fit in the decoded pictures' budget is taken (a colour one of
// 15000 x 15000, 2 x 2 sampled, holds 675 MB), one beyond it refused.
TEST(PictureBudget, ProgressiveJpegsWhoseCoefficientsPassTheBudgetAreRefused) {
  ASSERT_EQ(DecodedPictures().GetLimit(), DecodedPicturesBudget);
  // Two bytes a coefficient: colour 2 x 2 sampled takes three a pixel, CMYK
  // eight (16000 x 16000 in colour 768 MB, 12000 x 12000 in CMYK 1152 MB).
  struct TCase {
    bool Progressive;
    int Components;
    int Side;
    bool Loads;
  } cases[] = {{true, 3, 15000, true},
               {true, 3, 16000, true},
               {true, 3, 4000, true},
               {true, 4, 12000, false},
               {false, 4, 12000, true}};
  for (const TCase& c : cases) {
    TBytes bytes =
        WithClaimedSize(EncodeJpeg({.Components = c.Components, .Progressive = c.Progressive}), c.Side, c.Side);
    EXPECT_EQ(bool(LoadStore(bytes, u"claim.jpg")), c.Loads)
        << c.Progressive << " " << c.Components << " components " << c.Side;
  }
}

}  // namespace
