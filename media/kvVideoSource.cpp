#include "media/kvVideoSource.h"

TFrameSourceFactory FrameSourceFactory = nullptr;

TRef<TFrameSource> OpenFrameSource(TStream* stream, bool ownsStream, const UnicodeString& fileName, bool useHardware,
                                   bool useThreads) {
  if (!stream || !FrameSourceFactory) return nullptr;
  return FrameSourceFactory(stream, ownsStream, fileName, useHardware, useThreads);
}
