#include "media/QivVideoExtractor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <vector>
#include <thread>

#include "tests/media/FakeFrameSource.h"
#include "tests/media/MediaTestFiles.h"
#include "tests/media/MemoryYUV.h"

namespace {

TRef<TMemoryYUV> BGRAImage() {
  auto image = New<TMemoryYUV>(2, 2, true);
  image->IsBGRA = 1;
  return image;
}

// The pooled frames, in ascending order.
std::multiset<int32_t> PooledFrames(TQivVideoExtractor* extractor) {
  std::multiset<int32_t> frames;
  for (int32_t i = 0; i < extractor->GetSlotCount(); ++i) frames.insert(extractor->GetSlotFrame(i));
  return frames;
}

// Polls (at most 5 s) until the pool holds frame f.
bool WaitForPooled(TQivVideoExtractor* extractor, int32_t f) {
  for (int32_t i = 0; i < 5000; ++i) {
    if (extractor->IndexOfFrame(f) >= 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

struct TExtractorRig {
  explicit TExtractorRig(int32_t images = 2, double rate = 25, int32_t count = 50) {
    Source = New<TFakeSource>(rate, count);
    Extractor = New<TQivVideoExtractor>(Source.get(), true);
    for (int32_t i = 0; i < images; ++i) Extractor->AddImage(BGRAImage().get());
  }
  ~TExtractorRig() {
    Source->SetGate(true);
    Extractor->Stop();
    Extractor->WaitFinished();
    TQivVideoExtractor::ReleaseStoppedImages(false);
  }
  // Frame f at 25 frames per second is due at 40 f ms.
  void Fetch(int32_t f) { Extractor->RequestFrame(40.0 * f, true); }

  TRef<TFakeSource> Source;
  TRef<TQivVideoExtractor> Extractor;
};

TEST(QivVideoExtractor, FrameArithmetic) {
  TExtractorRig rig;
  struct {
    double Time;
    int32_t Frame;
  } cases[] = {{1000, 25}, {20, 0}, {60, 2}, {39.9, 1}, {5000, 49}, {-10, 0}, {NAN, 0}};
  for (const auto& c : cases) EXPECT_EQ(rig.Extractor->FrameAtTime(c.Time), c.Frame) << c.Time;
  double start = 0, end = 0;
  rig.Extractor->GetFrameTimes(10, start, end);
  EXPECT_DOUBLE_EQ(start, 380);
  EXPECT_DOUBLE_EQ(end, 420);
}

TEST(QivVideoExtractor, TheWorkerDecodesIntoTheImageLeastWorthKeeping) {
  TExtractorRig rig;
  rig.Fetch(3);
  rig.Fetch(7);
  EXPECT_EQ(PooledFrames(rig.Extractor.get()), (std::multiset<int32_t>{3, 7}));
  // Equally far from 5: the image holding the earlier frame goes.
  rig.Fetch(5);
  EXPECT_EQ(PooledFrames(rig.Extractor.get()), (std::multiset<int32_t>{5, 7}));
  // A pooled frame is not decoded again, and a wait for it returns at once.
  size_t seeks = rig.Source->SeekCount();
  rig.Fetch(7);
  EXPECT_EQ(rig.Source->SeekCount(), seeks);
}

TEST(QivVideoExtractor, TakingTheNearestFrameAndAskingForTheNext) {
  TExtractorRig rig;
  rig.Fetch(4);
  rig.Fetch(6);
  // Equally near: the earlier frame; the next one (6) is pooled already.
  TFrameSlot slot;
  EXPECT_FALSE(rig.Extractor->TakeFrame(slot, 200, 60));
  EXPECT_EQ(slot.Held, 4);
  EXPECT_EQ(slot.Wanted, 5);
  EXPECT_EQ(FirstSample(static_cast<TMemoryYUV*>(slot.Image.get())), 4);
  EXPECT_EQ(rig.Extractor->GetRequestedFrame(), NoVideoFrame);
  rig.Extractor->GiveBack(slot);
  EXPECT_FALSE(slot.Image);
  EXPECT_EQ(rig.Extractor->GetSlotCount(), 2);

  // Frame 10 at 60 displays per second: a refresh later is frame 10 still,
  // so frame 11 is asked for. With the source held up the request stays.
  rig.Fetch(10);
  rig.Source->SetGate(false);
  size_t seeks = rig.Source->SeekCount();
  EXPECT_TRUE(rig.Extractor->TakeFrame(slot, 400, 60));
  EXPECT_EQ(slot.Held, 10);
  EXPECT_TRUE(rig.Source->WaitForSeeks(seeks + 1));
  EXPECT_EQ(rig.Source->LastSeek(), 11);
  rig.Source->SetGate(true);
  EXPECT_TRUE(WaitForPooled(rig.Extractor.get(), 11));
  rig.Extractor->GiveBack(slot);

  // Nothing pooled: nothing taken.
  TExtractorRig empty(0);
  EXPECT_FALSE(empty.Extractor->TakeFrame(slot, 0, 60));
  EXPECT_FALSE(slot.Image);
}

TEST(QivVideoExtractor, LostAndFailedFrames) {
  TExtractorRig rig;
  rig.Fetch(3);
  // A failed frame comes back with its index (no endless retries).
  rig.Source->Fail(8);
  rig.Fetch(8);
  EXPECT_GE(rig.Extractor->IndexOfFrame(8), 0);
  EXPECT_EQ(rig.Extractor->GetSlotCount(), 2);
  size_t failedSeeks = rig.Source->SeekCount();
  rig.Fetch(8);
  EXPECT_EQ(rig.Source->SeekCount(), failedSeeks);

  // An image whose content was lost never matches until decoded again.
  TFrameSlot slot;
  ASSERT_TRUE(rig.Extractor->TakeFrame(slot, 120, 0));
  slot.Image->ContentInvalid = 1;
  rig.Extractor->GiveBack(slot);
  size_t seeks = rig.Source->SeekCount();
  rig.Fetch(3);
  EXPECT_GT(rig.Source->SeekCount(), seeks);
  ASSERT_TRUE(rig.Extractor->TakeFrame(slot, 120, 0));
  EXPECT_EQ(slot.Image->ContentInvalid, 0);
  rig.Extractor->GiveBack(slot);
}

TEST(QivVideoExtractor, WaitsEndWhenNothingCanServeThem) {
  // No image to decode into: a waiting request returns.
  TExtractorRig empty(0);
  empty.Extractor->RequestFrame(400, true);
  EXPECT_EQ(empty.Source->SeekCount(), 0u);

  // A request waiting on a held-up source returns as soon as the extractor
  // is asked to stop.
  TExtractorRig rig;
  rig.Source->SetGate(false);
  std::thread waiter([&] { rig.Extractor->RequestFrame(400, true); });
  ASSERT_TRUE(rig.Source->WaitForSeeks(1));
  std::thread stopper([&] { rig.Extractor->Stop(); });
  waiter.join();
  rig.Source->SetGate(true);
  stopper.join();
  EXPECT_EQ(rig.Extractor->GetSlotCount(), 0);
}

// A frame image that notes the threads it is released on.
struct TReleaseLog {
  std::mutex Mutex;
  std::vector<std::thread::id> Threads;
  std::vector<std::thread::id> Get() {
    std::lock_guard lock(Mutex);
    return Threads;
  }
};

class TWatchedYUV : public TMemoryYUV {
 public:
  void Create(TReleaseLog* log) {
    TMemoryYUV::Create(2, 2, true);
    IsBGRA = 1;
    Log = log;
  }

 protected:
  void Dispose() override {
    {
      std::lock_guard lock(Log->Mutex);
      Log->Threads.push_back(std::this_thread::get_id());
    }
    TMemoryYUV::Dispose();
  }

 private:
  TReleaseLog* Log = nullptr;
};

// Waits (5 s at most) until every stopped extractor's images are back and
// released here, as the drawing thread's later calls release them: the
// count is the process's, and an earlier test's worker may still hold one.
bool ReleaseAllStoppedImages() {
  for (int32_t i = 0; i < 5000 && TQivVideoExtractor::StoppedWithImages() > 0; ++i) {
    TQivVideoExtractor::ReleaseStoppedImages(false);
    if (TQivVideoExtractor::StoppedWithImages() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return TQivVideoExtractor::StoppedWithImages() == 0;
}

// A dropped clip never waits for its decoder: Stop returns while the
// worker decodes into an image; the pooled images go at once, the one
// being decoded into once the worker has given it back, by a later
// ReleaseStoppedImages on the drawing thread, never on the worker, even
// when nothing else holds the extractor any more.
TEST(QivVideoExtractor, StopsWithoutWaitingForTheFrameBeingDecoded) {
  ASSERT_TRUE(ReleaseAllStoppedImages()) << "an earlier extractor's images never came back";
  TReleaseLog log;
  const std::thread::id drawing = std::this_thread::get_id();
  {
    TRef<TFakeSource> source = New<TFakeSource>(25, 50);
    TRef<TQivVideoExtractor> extractor = New<TQivVideoExtractor>(source.get(), true);
    for (int32_t i = 0; i < 3; ++i) extractor->AddImage(New<TWatchedYUV>(&log).get());
    source->HoldDecodes();
    TGateWatchdog watchdog(source.get());
    extractor->RequestFrame(0, false);
    ASSERT_TRUE(source->WaitForDecodes(1));
    extractor->Stop();
    EXPECT_FALSE(watchdog.Fired) << "the stop waited for the decode";
    EXPECT_EQ(log.Get(), std::vector<std::thread::id>(2, drawing)) << "the pooled images";
    EXPECT_EQ(TQivVideoExtractor::StoppedWithImages(), 1);
    extractor->Stop();
    extractor.reset();
    TQivVideoExtractor::ReleaseStoppedImages(false);
    EXPECT_EQ(log.Get().size(), 2u) << "released while the worker decodes into it";
    source->SetGate(true);
  }
  EXPECT_TRUE(ReleaseAllStoppedImages());
  EXPECT_EQ(log.Get(), std::vector<std::thread::id>(3, drawing)) << "an image released off the drawing thread";
}

// A pool of one: the drawing side takes the only image while the worker
// positions the source. The worker waits for the image to come back and
// then decodes the frame asked for last, instead of taking from the empty
// pool. (When the image is back before the worker looks at the pool, it
// decodes the frame it positioned first: either way no other frame.)
TEST(QivVideoExtractor, APoolOfOneEmptiedDuringASeek) {
  TExtractorRig rig(1);
  rig.Fetch(2);
  TFrameSlot slot;
  std::promise<void> taken;
  rig.Source->OnPositioned = [&](int32_t f) {
    if (f != 9) return;
    rig.Extractor->TakeFrame(slot, 40.0 * 9, 0);
    taken.set_value();
  };
  rig.Extractor->RequestFrame(40.0 * 9, false);
  ASSERT_EQ(taken.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  rig.Source->OnPositioned = nullptr;
  EXPECT_EQ(slot.Held, 2);
  EXPECT_EQ(rig.Extractor->GetSlotCount(), 0);
  rig.Extractor->GiveBack(slot);
  // The take asked for the frame after 9.
  ASSERT_TRUE(WaitForPooled(rig.Extractor.get(), 10));
  EXPECT_GE(rig.Extractor->GetFramesHandled(), 2);
  EXPECT_LE(rig.Extractor->GetFramesHandled(), 3);
  EXPECT_EQ(rig.Source->Seeks, (std::vector<int32_t>{2, 9, 10}));
  TFrameSlot next;
  EXPECT_TRUE(rig.Extractor->TakeFrame(next, 40.0 * 10, 0));
  EXPECT_EQ(FirstSample(static_cast<TMemoryYUV*>(next.Image.get())), 10);
  rig.Extractor->GiveBack(next);
}

// Reading ahead: the images the reader is done with fill with the frames
// after its own, as far as the pool reaches and no further than the clip;
// a jump back moves the reader, and the frames left beyond it are given up
// first. Without reading ahead a pool keeps what was asked for.
TEST(QivVideoExtractor, ReadsAheadIntoTheImagesTheReaderIsDoneWith) {
  TExtractorRig rig(4, 25, 12);
  rig.Extractor->SetReadAhead(true);
  // The first frame waited for, as a slide getting ready asks: the three
  // after it follow without being asked.
  rig.Fetch(2);
  for (int32_t f : {3, 4, 5}) EXPECT_TRUE(WaitForPooled(rig.Extractor.get(), f)) << f;
  EXPECT_EQ(PooledFrames(rig.Extractor.get()), (std::multiset<int32_t>{2, 3, 4, 5}));
  // The reader takes frame 3: frame 2 is behind it, and its image gets
  // frame 6 (the three images left in the pool reach frames 4 to 6).
  TFrameSlot slot;
  EXPECT_TRUE(rig.Extractor->TakeFrame(slot, 40.0 * 3, 60));
  EXPECT_TRUE(WaitForPooled(rig.Extractor.get(), 6));
  EXPECT_EQ(PooledFrames(rig.Extractor.get()), (std::multiset<int32_t>{4, 5, 6}));
  rig.Extractor->GiveBack(slot);
  // A jump to frame 10: after it only frame 11 is read, the clip's last.
  rig.Fetch(10);
  EXPECT_TRUE(WaitForPooled(rig.Extractor.get(), 11));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(PooledFrames(rig.Extractor.get()), (std::multiset<int32_t>{5, 6, 10, 11}));
  // A jump back to frame 0: the request, then the frames after it, in the
  // images farthest behind first.
  rig.Fetch(0);
  for (int32_t f : {1, 2, 3}) EXPECT_TRUE(WaitForPooled(rig.Extractor.get(), f)) << f;
  EXPECT_EQ(PooledFrames(rig.Extractor.get()), (std::multiset<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(rig.Source->Seeks, (std::vector<int32_t>{2, 3, 4, 5, 6, 10, 11, 0, 1, 2, 3}));

  // Without reading ahead nothing but the request is decoded.
  TExtractorRig plain(4, 25, 12);
  plain.Fetch(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(plain.Source->SeekCount(), 1u);
}

TEST(QivVideoExtractor, DecodesAVideoAheadOfItsReader) {
  // Without FFmpeg's own decoding threads: they synchronise through atomics
  // of an uninstrumented library, which ThreadSanitizer cannot see.
  TRef<TFrameSource> source = OpenFrameSource(FixtureStream("index.mp4").get(), true, u"index.mp4", false, false);
  ASSERT_TRUE(source);
  auto extractor = New<TQivVideoExtractor>(source.get(), true);
  source.reset();
  for (int32_t i = 0; i < 2; ++i) extractor->AddImage(New<TMemoryYUV>(160, 120, true).get());
  // Played at 25 frames per second, then a jump back and one past the end.
  std::vector<double> times;
  for (int32_t f = 0; f < 30; ++f) times.push_back(40.0 * f + 5);
  times.insert(times.end(), {400, 1960, 3000});
  for (double t : times) {
    TFrameSlot slot;
    extractor->RequestFrame(t, true);
    ASSERT_TRUE(extractor->TakeFrame(slot, t, 60)) << t;
    int32_t f = extractor->FrameAtTime(t);
    EXPECT_EQ(std::lround(FirstSample(static_cast<TMemoryYUV*>(slot.Image.get())) / 5.0), f) << t;
    extractor->GiveBack(slot);
  }
  EXPECT_GE(extractor->GetFramesHandled(), 32);
  extractor->Stop();
}

}  // namespace
