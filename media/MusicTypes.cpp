/*
 * Gives all music streams of the process one process-wide StreamWrapper, whose critical section
 * serializes open, close, seek, read, tell and size. The plain-function callback table lets
 * decoder libraries reach the same methods with an opaque TStream pointer, and each callback turns
 * exceptions into a failure value. InitMusicTypes must run before any stream or callback use, and
 * DoneMusicTypes releases the wrapper.
 */
#include "media/MusicTypes.h"

#include <span>

#include "core/SysLock.h"
#include "core/sxExceptions.h"
#include "core/sxFileStream.h"
#include "core/sxLog.h"
#include "core/winFileAPI.h"
#include "media/Mp3ShiftStream.h"

TRef<TStreamWrapperClass> StreamWrapper;
bool (*TrackNameFilter)(const UnicodeString& fileName) = nullptr;

namespace {
// 100 × 1,048,576 bytes, the 100 MiB ceiling of StreamRead64; it fits in the uint32_t count of
// StreamRead.
constexpr int64_t MaxRead64 = 104857600;

// Decoder libraries are C code: failures become results, never exceptions.
template <class TResult, class TCall>
TResult Guarded(TResult failed, TCall&& call) {
  try {
    // A std::exception is logged and any other throw is dropped silently; either way the caller
    // gets the failure value.
    return call();
  } catch (const std::exception& e) {
    GetLog()->Write(u"Stream callback failed: " + StdUtf8ToUnicode(e.what()));
  } catch (...) {
  }
  return failed;
}

TStream* AsStream(void* stream) { return static_cast<TStream*>(stream); }

uint32_t CallbackRead(void* stream, void* buffer, uint32_t count) {
  return Guarded<uint32_t>(0, [&] { return StreamWrapper->StreamRead(AsStream(stream), buffer, count); });
}
int64_t CallbackTell(void* stream) {
  return Guarded<int64_t>(-1, [&] { return StreamWrapper->StreamTell(AsStream(stream)); });
}
// The 32-bit offset widens to the 64-bit StreamSeek, which both seek entries share.
int64_t CallbackSeek(void* stream, int32_t offset, uint32_t origin) {
  return Guarded<int64_t>(-1, [&] { return StreamWrapper->StreamSeek(AsStream(stream), offset, origin); });
}
int64_t CallbackSize(void* stream) {
  return Guarded<int64_t>(-1, [&] { return StreamWrapper->StreamSize(AsStream(stream)); });
}
int64_t CallbackRead64(void* stream, void* buffer, int64_t count) {
  return Guarded<int64_t>(0, [&] { return StreamWrapper->StreamRead64(AsStream(stream), buffer, count); });
}
int64_t CallbackSeek64(void* stream, int64_t offset, uint32_t origin) {
  return Guarded<int64_t>(-1, [&] { return StreamWrapper->StreamSeek(AsStream(stream), offset, origin); });
}
}  // namespace

// Tell and Size already answer 64-bit values, so the same two functions fill the Tell64 and Size64
// slots.
const TStreamCallbacks StreamCallbacks = {&CallbackRead, &CallbackTell,   &CallbackSeek,   &CallbackSize,
                                          &CallbackRead64, &CallbackTell, &CallbackSeek64, &CallbackSize};

void TStreamWrapperClass::Create() {
  TRefObject::Create();
  Lock = New<TSafeCriticalSection>();
}

void TStreamWrapperClass::Dispose() {
  Lock.reset();
  TRefObject::Dispose();
}

TRef<TStream> TStreamWrapperClass::OpenStream(TRefObject* sender, const UnicodeString& fileName,
                                              const TStreamOpenHook& openHook) {
  TLockGuard hold(*Lock);
  // An open hook takes every name; the name filter and the default read-only file open apply only
  // without one.
  if (openHook) return openHook(sender, fileName);
  if (TrackNameFilter && TrackNameFilter(fileName)) return nullptr;
  return New<TFileStream>(fileName, GENERIC_READ, uint8_t(FILE_SHARE_READ), uint8_t(OPEN_EXISTING));
}

TRef<TStream> TStreamWrapperClass::OpenShiftedStream(TRefObject* sender, const UnicodeString& fileName,
                                                     const TStreamOpenHook& openHook, int64_t shift) {
  TLockGuard hold(*Lock);
  TRef<TStream> inner = OpenStream(sender, fileName, openHook);
  // If the inner open fails, the result is null and no shifted wrapper is made.
  if (!inner) return nullptr;
  return New<TMp3ShiftStream>(inner.get(), shift);
}

void TStreamWrapperClass::CloseStream(TRefObject* sender, TRef<TStream> stream, const TStreamCloseHook& closeHook) {
  TLockGuard hold(*Lock);
  if (!stream) return;
  if (auto* shifted = dynamic_cast<TMp3ShiftStream*>(stream.get())) {
    // The inner stream is kept alive while the wrapper is dropped, and the hook then gets the
    // stream that OpenStream produced. Without a hook, the references simply go out of scope.
    TRef<TStream> inner = shifted->Inner;
    stream.reset();  // the wrapper goes first
    if (closeHook) closeHook(sender, inner.get());
    return;
  }
  if (closeHook) closeHook(sender, stream.get());
}

int64_t TStreamWrapperClass::StreamTell(TStream* stream) {
  TLockGuard hold(*Lock);
  return stream->GetPosition();
}

int64_t TStreamWrapperClass::StreamSize(TStream* stream) {
  TLockGuard hold(*Lock);
  return stream->GetSize();
}

int64_t TStreamWrapperClass::StreamSeek(TStream* stream, int64_t offset, uint32_t origin) {
  TLockGuard hold(*Lock);
  switch (origin) {
    case 0:
      stream->SetPosition(offset);
      break;
    case 1:
      stream->SetPosition(stream->GetPosition() + offset);
      break;
    case 2:
      // Counts back from the end: size 1000 with offset 10 seeks to 990.
      stream->SetPosition(stream->GetSize() - offset);
      break;
    default:
      // An unknown origin asserts and leaves the position unchanged, and that position is
      // returned.
      AssertFailure(u"", "MusicTypes", 231);
  }
  return stream->GetPosition();
}

uint32_t TStreamWrapperClass::StreamRead(TStream* stream, void* buffer, uint32_t count) {
  TLockGuard hold(*Lock);
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  // TStream reads take 32-bit signed counts.
  while (done < count) {
    // Reads at most 2^30 bytes at a time so each part fits the signed count. For example,
    // 3,000,000,000 bytes become 1,073,741,824 + 1,073,741,824 + 852,516,352.
    int32_t part = int32_t(std::min<uint32_t>(count - done, 0x40000000u));
    int32_t got = stream->ReadData(std::span<uint8_t>(bytes + done, size_t(part)), 0, part);
    if (got <= 0) break;
    done += uint32_t(got);
    // A short part means the end of the stream, so the loop stops rather than asking again.
    if (got < part) break;
  }
  return done;
}

bool TStreamWrapperClass::StreamReadAt(TStream* stream, int64_t position, void* buffer, uint32_t count) {
  // The seek result is not checked; only the byte count decides the answer.
  StreamSeek(stream, position, 0);
  return StreamRead(stream, buffer, count) == count;
}

int64_t TStreamWrapperClass::StreamRead64(TStream* stream, void* buffer, int64_t count) {
  Assert(count <= MaxRead64, u"Too many", "MusicTypes", 125);
  // A zero or negative count reads nothing and answers 0.
  if (count <= 0) return 0;
  return StreamRead(stream, buffer, uint32_t(count));
}

void InitMusicTypes() { StreamWrapper = New<TStreamWrapperClass>(); }

void DoneMusicTypes() { StreamWrapper.reset(); }
