// The decoder base: a block loop that reads input, turns it into PCM in
// Output and pads the end with silence. TWavConverter itself decodes plain
// WAVE data (integer PCM and IEEE float); the other decoders replace how a
// block is read and converted.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/kvStream.h"
#include "media/LocalBuffer.h"
#include "media/MediaInfoExtractor3.h"
#include "media/PcmResample.h"

// PCM, 2 channels, 44100 Hz, 16 bits.
extern const TWaveFormatEx StandardPcmFormat;

class TWavConverter : public TRefObject {
 public:
  void Create();

  // Prepares decoding of the data the media info describes; false when it
  // cannot be decoded (the track does not play).
  virtual bool Open(const TMediaInfo& mediaInfo);
  // Positions decoding at a time; both buffers are emptied.
  virtual void SeekMs(uint32_t ms);
  // Makes Output hold at least bytes bytes (padded with silence at the
  // end); false once a block would be silence only.
  virtual bool FillOutput(uint32_t bytes);

  TMediaInfo MediaInfo;
  TRef<TPcmResampler> Resampler;
  TWaveFormatEx TargetFormat;
  TRef<TStream> Stream;  // set by the channel before Open
  TRef<TLocalBuffer> Input;
  TRef<TLocalBuffer> Output;
  int32_t BlockSize = 4096;

 protected:
  void Dispose() override;
  // Appends the next block of input to Input; false when there is none.
  virtual bool ReadInput();
  // Moves the PCM of source into Output (through the resampler when set).
  virtual bool ConvertInput(TLocalBuffer* source);
};
