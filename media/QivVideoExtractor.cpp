#include "media/QivVideoExtractor.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/SysLock.h"
#include "core/kvUTF8.h"
#include "core/sxExceptions.h"
#include "core/sxLog.h"
#include "core/sxStringUtils.h"

namespace {
// Extractors stopped while their worker decoded into an image, until the
// drawing thread has released it.
std::mutex StoppedLock;
std::vector<TRef<TQivVideoExtractor>> Stopped;

int64_t Distance(int32_t a, int32_t b) { return std::llabs(int64_t(a) - int64_t(b)); }

// A source that raises counts as failing that frame: the worker goes on.
bool Position(TFrameSource* source, int32_t f) {
  try {
    return source->SeekToFrame(f);
  } catch (const std::exception& e) {
    GetLog()->Write(u"Video frame " + IntToStr(f) + u": " + StdUtf8ToUnicode(e.what()));
    return false;
  }
}

bool Decode(TFrameSource* source, TYUVImage* image) {
  try {
    return source->ReadFrameYUV(image);
  } catch (const std::exception& e) {
    GetLog()->Write(u"Video frame: " + StdUtf8ToUnicode(e.what()));
    return false;
  }
}
}  // namespace

void TQivVideoExtractor::Create(TFrameSource* source, bool ownsSource) {
  TActiveMonitor::Create();
  Assert(source != nullptr, u"", "QivVideoExtractor", 76);
  Source = TRef<TFrameSource>::Share(source);
  OwnsSource = ownsSource;
  Params = source->GetParams();
  RequestedFrame = NoVideoFrame;
  Pool.reserve(4);
  if (StartWork([this] { Execute(); }, false)) {
    TActiveThread* worker = GetWorker();
    worker->SetPriority(worker->GetPriority() - 1);
  }
}

void TQivVideoExtractor::Dispose() {
  Source.reset();
  Pool.clear();
  TActiveMonitor::Dispose();
}

int32_t TQivVideoExtractor::FrameAtTime(double t) const {
  const int32_t count = Params.FrameCount;
  double f = std::nearbyint(t * Params.FrameRate * 0.001);
  if (!(f > 0)) return 0;  // NaN too
  if (f >= count) return count > 0 ? count - 1 : 0;
  return int32_t(f);
}

void TQivVideoExtractor::GetFrameTimes(int32_t index, double& start, double& end) const {
  const double rate = Params.FrameRate;
  start = float(float(index - 0.5f) * 1000.0f) / rate;
  end = (index + 0.5) * 1000.0 / rate;
}

int32_t TQivVideoExtractor::IndexOfFrameLocked(int32_t f) const {
  for (int32_t i = int32_t(Pool.size()) - 1; i >= 0; --i)
    if (Pool[size_t(i)].Held == f) return i;
  return -1;
}

int32_t TQivVideoExtractor::IndexOfFrame(int32_t f) {
  TLockGuard guard(*this);
  return IndexOfFrameLocked(f);
}

int32_t TQivVideoExtractor::GetSlotCount() {
  TLockGuard guard(*this);
  return int32_t(Pool.size());
}

int32_t TQivVideoExtractor::GetSlotFrame(int32_t position) {
  TLockGuard guard(*this);
  return position >= 0 && position < int32_t(Pool.size()) ? Pool[size_t(position)].Held : NoVideoFrame;
}

int32_t TQivVideoExtractor::GetRequestedFrame() {
  TLockGuard guard(*this);
  return RequestedFrame;
}

int32_t TQivVideoExtractor::GetFramesHandled() {
  TLockGuard guard(*this);
  return Handled;
}

void TQivVideoExtractor::AddImage(TYUVImage* image) {
  if (!image) return;
  TLockGuard guard(*this);
  Pool.push_back(TFrameSlot{TRef<TYUVImage>::Share(image), NoVideoFrame, NoVideoFrame});
}

void TQivVideoExtractor::SetReadAhead(bool on) {
  TLockGuard guard(*this);
  ReadAhead = on;
}

int32_t TQivVideoExtractor::WorstImageLocked(int32_t f, bool ahead) const {
  const int32_t count = int32_t(Pool.size());
  if (ahead) {
    // Only an image the reader is done with: behind it, or beyond what is
    // read ahead (left from before a jump back). The farthest behind first.
    int32_t worst = -1;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t held = Pool[size_t(i)].Held;
      if (held >= ReaderFrame && held <= ReaderFrame + count) continue;
      if (worst < 0 || held < Pool[size_t(worst)].Held) worst = i;
    }
    return worst;
  }
  // The image holding the frame farthest from f; on equal distance the one
  // holding the earlier frame.
  int32_t worst = count > 0 ? 0 : -1;
  for (int32_t i = 1; i < count; ++i) {
    const int32_t held = Pool[size_t(i)].Held, worstHeld = Pool[size_t(worst)].Held;
    const int64_t d = Distance(f, held), worstD = Distance(f, worstHeld);
    if (d > worstD || (d == worstD && held < f && worstHeld > f)) worst = i;
  }
  return worst;
}

int32_t TQivVideoExtractor::ReadAheadFrameLocked() const {
  if (!ReadAhead || ReaderFrame < 0 || Pool.empty() || WorstImageLocked(ReaderFrame, true) < 0) return NoVideoFrame;
  // The first frame after the reader's that no image holds, as far ahead
  // as the pool's images reach.
  int32_t next = ReaderFrame + 1;
  while (IndexOfFrameLocked(next) >= 0) ++next;
  if (next > ReaderFrame + int32_t(Pool.size())) return NoVideoFrame;
  if (Params.FrameCount > 0 && next >= Params.FrameCount) return NoVideoFrame;
  return next;
}

void TQivVideoExtractor::RequestFrame(double t, bool wait) {
  TLockGuard guard(*this);
  for (TFrameSlot& slot : Pool)
    if (slot.Image->ContentInvalid) slot.Held = LostVideoFrame;
  const int32_t f = FrameAtTime(t);
  // A request a little ahead (the next frame of a slide getting ready)
  // leaves the reader where it is; one behind it or far ahead moves it.
  if (ReaderFrame < 0 || f < ReaderFrame || f > ReaderFrame + int32_t(Pool.size()) + 1) ReaderFrame = f;
  if (IndexOfFrameLocked(f) >= 0) return;
  RequestedFrame = f;
  // Also ends when no image is left to decode into: nothing could serve it.
  while (wait && RequestedFrame == f && !TerminateRequested && !Finished && (Decoding || !Pool.empty())) Wait();
}

int32_t TQivVideoExtractor::NearestImageLocked(int32_t f) const {
  int32_t best = -1;
  for (int32_t i = 0; i < int32_t(Pool.size()); ++i) {
    if (best < 0) {
      best = i;
      continue;
    }
    const int32_t held = Pool[size_t(i)].Held, bestHeld = Pool[size_t(best)].Held;
    const int64_t d = Distance(f, held), bestD = Distance(f, bestHeld);
    // On equal distance the earlier frame wins.
    if (d < bestD || (d == bestD && held < f && bestHeld > f)) best = i;
  }
  return best;
}

int32_t TQivVideoExtractor::NearestFrame(int32_t f) {
  TLockGuard guard(*this);
  const int32_t best = NearestImageLocked(f);
  if (best < 0) return NoVideoFrame;
  const TFrameSlot& slot = Pool[size_t(best)];
  return slot.Held >= 0 && !slot.Image->ContentInvalid ? slot.Held : NoVideoFrame;
}

bool TQivVideoExtractor::TakeFrame(TFrameSlot& slot, double t, double displayRate, bool moveReader) {
  TLockGuard guard(*this);
  const int32_t f = FrameAtTime(t);
  const int32_t best = NearestImageLocked(f);
  if (best < 0) return false;
  slot = std::move(Pool[size_t(best)]);
  Pool.erase(Pool.begin() + best);
  const bool exact = slot.Held == f;
  if (!moveReader) {
    slot.Wanted = slot.Held;
    return exact;
  }
  slot.Wanted = f;
  ReaderFrame = f;
  int32_t next = f + 1;
  if (displayRate > 0) {
    next = FrameAtTime(t + 1000.0 / displayRate);
    if (next == f) next = f + 1;
  }
  if (slot.Held != next && IndexOfFrameLocked(next) < 0) RequestedFrame = next;
  return exact;
}

void TQivVideoExtractor::GiveBack(TFrameSlot& slot) {
  if (slot.Image) {
    TLockGuard guard(*this);
    if (!TerminateRequested) Pool.push_back(slot);
  }
  slot = TFrameSlot();
}

void TQivVideoExtractor::Stop() {
  Terminate();
  // The images go on this thread: frame images of the 3D layer are
  // released on the drawing thread only. Once stopping, the worker takes
  // no image out of the pool; one it is decoding into comes back after the
  // decode, which a dropped slide does not wait for (tens of ms at 1080p).
  std::vector<TFrameSlot> released;
  bool retire = false;
  {
    TLockGuard guard(*this);
    released.swap(Pool);
    retire = Decoding && !Retired;
    Retired = Retired || retire;
  }
  if (retire) {
    std::lock_guard lock(StoppedLock);
    Stopped.push_back(TRef<TQivVideoExtractor>::Share(this));
  }
}

void TQivVideoExtractor::ReleaseStoppedImages(bool wait) {
  std::vector<TRef<TQivVideoExtractor>> waiting;
  if (wait) {
    std::lock_guard lock(StoppedLock);
    waiting = Stopped;
  }
  for (const auto& extractor : waiting) extractor->WaitFinished();
  // The images go before the extractors: an extractor whose worker has
  // let it go is disposed here, with nothing left in its pool.
  std::vector<TFrameSlot> released;
  std::vector<TRef<TQivVideoExtractor>> done;
  {
    std::lock_guard lock(StoppedLock);
    std::vector<TRef<TQivVideoExtractor>> still;
    for (TRef<TQivVideoExtractor>& extractor : Stopped) {
      TLockGuard guard(*extractor);
      if (extractor->Decoding) {
        still.push_back(std::move(extractor));
        continue;
      }
      for (TFrameSlot& slot : extractor->Pool) released.push_back(std::move(slot));
      extractor->Pool.clear();
      done.push_back(std::move(extractor));
    }
    Stopped.swap(still);
  }
  released.clear();
  done.clear();
}

int32_t TQivVideoExtractor::StoppedWithImages() {
  std::lock_guard lock(StoppedLock);
  return int32_t(Stopped.size());
}

void TQivVideoExtractor::Execute() {
  TFrameSource* source = Source.get();
  for (;;) {
    int32_t f = NoVideoFrame;
    bool ahead = false;
    {
      TLockGuard guard(*this);
      // A request first; else the next frame to read ahead.
      while (!TerminateRequested) {
        if (RequestedFrame >= 0 && !Pool.empty()) break;
        f = ReadAheadFrameLocked();
        if (f >= 0) break;
        Wait();
      }
      if (TerminateRequested) break;
      ahead = f >= 0;
      if (!ahead) f = RequestedFrame;
    }
    SysSleep(0);
    const bool positioned = Position(source, f);
    TFrameSlot slot;
    {
      TLockGuard guard(*this);
      if (TerminateRequested) break;
      if (IndexOfFrameLocked(f) >= 0) {
        // A newer request stays.
        if (RequestedFrame == f) RequestedFrame = NoVideoFrame;
        continue;
      }
      // The drawing side took the last image while the source was being
      // positioned: the request waits until an image comes back. A request
      // that came meanwhile goes before the frame read ahead.
      if (Pool.empty() || (ahead && RequestedFrame >= 0)) continue;
      const int32_t worst = WorstImageLocked(f, ahead);
      // The reader moved on meanwhile: nothing to give up for this frame.
      if (worst < 0) continue;
      slot = std::move(Pool[size_t(worst)]);
      Pool.erase(Pool.begin() + worst);
      Decoding = true;
    }
    // A failed frame goes back with its index and without new content.
    if (positioned && Decode(source, slot.Image.get())) slot.Image->ContentInvalid = 0;
    bool first = false;
    {
      TLockGuard guard(*this);
      Decoding = false;
      first = ++Handled == 1;
      slot.Held = f;
      Pool.push_back(std::move(slot));
      if (RequestedFrame == f) RequestedFrame = NoVideoFrame;
    }
    // Back to normal priority once the first frame is out.
    if (first) GetWorker()->SetPriority(GetWorker()->GetPriority() + 1);
  }
  TLockGuard guard(*this);
  Decoding = false;
  Finished = true;
}
