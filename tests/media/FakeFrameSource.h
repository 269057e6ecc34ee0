// A frame source for the video tests whose positioning can be held at a
// gate, so that a test sees what its callers do while a decode is under way.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "imaging/SysBitmap.h"
#include "media/kvVideoSource.h"

// A source of count frames at rate: frame f is written as the blue byte
// f % 256 of a BGRA plane. Frames in Failing do not decode; with Gate
// closed, positioning waits until it opens (decoding instead, with
// GateAtDecode: the worker then holds an image); OnPositioned runs on the
// worker after each positioning. A decoder running behind: after
// DeliverUpTo(f), a decode of a later frame waits until it is delivered
// too (or the gate is opened).
class TFakeSource : public TFrameSource {
 public:
  void Create(double rate, int32_t count) {
    TFrameSource::Create();
    Params.FrameRate = rate;
    Params.FrameCount = count;
    Params.Width = 2;
    Params.Height = 2;
    Params.IsBGRA = 1;
  }
  bool SeekToFrame(int32_t index) override {
    {
      std::unique_lock lock(Mutex);
      Seeks.push_back(index);
      Changed.notify_all();
      Changed.wait(lock, [this] { return GateOpen || GateAtDecode; });
      Current = index;
    }
    if (OnPositioned) OnPositioned(index);
    return true;
  }
  bool ReadFrameYUV(TYUVImage* image) override {
    std::unique_lock lock(Mutex);
    ++Decodes;
    Decoding = true;
    Changed.notify_all();
    Changed.wait(lock, [this] { return (GateOpen || !GateAtDecode) && Current <= Delivered; });
    Decoding = false;
    if (Failing.count(Current)) return false;
    TSysBitmap* plane = image->LockPlane(yuvPlaneBGRA);
    plane->Rows32(0)[0] = TFColorA{uint8_t(Current % 256), 0, 0, 255};
    image->UnlockPlane(yuvPlaneBGRA, plane);
    image->CommitPlanes();
    return true;
  }
  bool ReadFrameBitmap(TSysBitmap*) override { return false; }

  void Fail(int32_t f) {
    std::lock_guard lock(Mutex);
    Failing.insert(f);
  }
  int32_t LastSeek() {
    std::lock_guard lock(Mutex);
    return Seeks.empty() ? -1 : Seeks.back();
  }
  void SetGate(bool open) {
    std::lock_guard lock(Mutex);
    GateOpen = open;
    if (open) Delivered = std::numeric_limits<int32_t>::max();
    Changed.notify_all();
  }
  void DeliverUpTo(int32_t f) {
    std::lock_guard lock(Mutex);
    Delivered = f;
    Changed.notify_all();
  }
  // Waits (at most 5 s) until the worker waits for a frame after the ones
  // delivered: it has done all it could. Returns that frame, -1 on time-out.
  int32_t WaitUntilWaitingForDelivery() {
    std::unique_lock lock(Mutex);
    const bool waiting =
        Changed.wait_for(lock, std::chrono::seconds(5), [this] { return Decoding && Current > Delivered; });
    return waiting ? Current : -1;
  }
  // Waits (at most 5 s) until count positionings were asked for.
  bool WaitForSeeks(size_t count) {
    std::unique_lock lock(Mutex);
    return Changed.wait_for(lock, std::chrono::seconds(5), [&] { return Seeks.size() >= count; });
  }
  // Closes the gate in front of decoding instead of positioning.
  void HoldDecodes() {
    std::lock_guard lock(Mutex);
    GateAtDecode = true;
    GateOpen = false;
  }
  // Waits (at most 5 s) until count decodes were begun.
  bool WaitForDecodes(int32_t count) {
    std::unique_lock lock(Mutex);
    return Changed.wait_for(lock, std::chrono::seconds(5), [&] { return Decodes >= count; });
  }
  size_t SeekCount() {
    std::lock_guard lock(Mutex);
    return Seeks.size();
  }

  std::mutex Mutex;
  std::condition_variable Changed;
  bool GateOpen = true;
  bool GateAtDecode = false;
  int32_t Decodes = 0;
  std::vector<int32_t> Seeks;
  std::set<int32_t> Failing;
  int32_t Current = -1;
  int32_t Delivered = std::numeric_limits<int32_t>::max();
  bool Decoding = false;  // in ReadFrameYUV, before its frame is written
  std::function<void(int32_t)> OnPositioned;
};

// Opens the source's gate after 30 s, should the thread under test wait
// for it, and at its end at the latest (a worker held at the gate could
// not be stopped).
class TGateWatchdog {
 public:
  explicit TGateWatchdog(TFakeSource* source) : Source(source) {
    Thread = std::thread([this] {
      std::unique_lock lock(Mutex);
      if (!Ended.wait_for(lock, std::chrono::seconds(30), [this] { return Done; })) Fired = true;
      Source->SetGate(true);
    });
  }
  ~TGateWatchdog() {
    {
      std::lock_guard lock(Mutex);
      Done = true;
    }
    Ended.notify_all();
    Thread.join();
  }
  std::atomic<bool> Fired{false};

 private:
  TFakeSource* Source;
  std::mutex Mutex;
  std::condition_variable Ended;
  bool Done = false;
  std::thread Thread;
};
