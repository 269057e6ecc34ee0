// The decoder of MPEG audio: libmpg123's PCM fed into the common block
// loop, in the file's own rate and channel count.
#pragma once

#include "media/WavConverter.h"
#include "media/mpg123decoder.h"

class TMPG123Convertor2 : public TWavConverter {
 public:
  void Create(const UnicodeString& fileName);
  bool Open(const TMediaInfo& mediaInfo) override;
  void SeekMs(uint32_t ms) override;

  UnicodeString FileName;
  TRef<TMP3Decoder> Decoder;
  TRef<TLocalBuffer> Decoded;

 protected:
  void Dispose() override;
  bool ReadInput() override { return true; }
  bool ConvertInput(TLocalBuffer* source) override;
};
