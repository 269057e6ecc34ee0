// One lock for every music stream of the process: opening, closing,
// reading, positioning and measuring go through StreamWrapper, and decoder
// libraries get the same operations as a table of eight plain functions.
#pragma once

#include <cstdint>
#include <functional>

#include "core/SysObj.h"
#include "core/kvStream.h"
#include "core/sxThreads2.h"

// The table handed to decoder libraries; Stream is the opaque TStream*.
// No exception leaves these functions: a failure reads nothing (0) or
// answers -1 for positions.
struct TStreamCallbacks {
  uint32_t (*Read)(void* stream, void* buffer, uint32_t count);
  int64_t (*Tell)(void* stream);
  int64_t (*Seek)(void* stream, int32_t offset, uint32_t origin);
  int64_t (*Size)(void* stream);
  int64_t (*Read64)(void* stream, void* buffer, int64_t count);
  int64_t (*Tell64)(void* stream);
  int64_t (*Seek64)(void* stream, int64_t offset, uint32_t origin);
  int64_t (*Size64)(void* stream);
};
extern const TStreamCallbacks StreamCallbacks;

// Supplied by the music player: a stream for a file name (or null), and
// what to do with a stream the channel is done with.
using TStreamOpenHook = std::function<TRef<TStream>(TRefObject* sender, const UnicodeString& fileName)>;
using TStreamCloseHook = std::function<void(TRefObject* sender, TStream* stream)>;

// Names that are not files (composite mix descriptions): the default open
// answers null for them without touching the file system.
extern bool (*TrackNameFilter)(const UnicodeString& fileName);

class TStreamWrapperClass : public TRefObject {
 public:
  void Create();

  TRef<TStream> OpenStream(TRefObject* sender, const UnicodeString& fileName, const TStreamOpenHook& openHook);
  TRef<TStream> OpenShiftedStream(TRefObject* sender, const UnicodeString& fileName, const TStreamOpenHook& openHook,
                                  int64_t shift);
  // A shifted stream hands its inner stream to the hook; the default close
  // releases the reference the caller passes in.
  void CloseStream(TRefObject* sender, TRef<TStream> stream, const TStreamCloseHook& closeHook);
  int64_t StreamTell(TStream* stream);
  int64_t StreamSize(TStream* stream);
  // Origin 0: offset; 1: position + offset; 2: size - offset. The position
  // reached.
  int64_t StreamSeek(TStream* stream, int64_t offset, uint32_t origin);
  uint32_t StreamRead(TStream* stream, void* buffer, uint32_t count);
  // Count bytes from position on: whether all of them came.
  bool StreamReadAt(TStream* stream, int64_t position, void* buffer, uint32_t count);
  // At most 100 MiB in one call ("Too many" otherwise).
  int64_t StreamRead64(TStream* stream, void* buffer, int64_t count);

 protected:
  void Dispose() override;

 private:
  TRef<TSafeCriticalSection> Lock;
};

extern TRef<TStreamWrapperClass> StreamWrapper;

void InitMusicTypes();
void DoneMusicTypes();
