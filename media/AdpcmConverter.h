// Compressed WAVE data (MS-ADPCM and whatever the compression manager
// knows) decoded to 16-bit PCM; the process-wide decoder-library slots;
// and the probe for files that are neither RIFF nor MPEG.
#pragma once

#include <memory>

#include "media/DllDec.h"
#include "media/WavConverter.h"

class TAdpcmConverter : public TWavConverter {
 public:
  void Create();
  bool Open(const TMediaInfo& mediaInfo) override;
  void SeekMs(uint32_t ms) override;

  TRef<TLocalBuffer> Decoded;

 protected:
  void Dispose() override;
  bool ConvertInput(TLocalBuffer* source) override;
};

// Decoder-library slots; only WMA and Ogg are ever filled. Decoders share
// the library of their slot, so unloading a slot never pulls it from under
// a track that plays.
enum TDecoderSlot { dsWma, dsOgg, dsApe, dsAac, dsCount };
std::shared_ptr<TDllDec> DecoderLibrary(TDecoderSlot slot);
// True when the slot is filled already or the library at path is usable.
bool LoadDecoderLibrary(const UnicodeString& path, TDecoderSlot slot);
bool LoadOggDecoder(const UnicodeString& path);
// The WMA library needs system libraries that Linux does not have: false.
bool LoadWmaDecoder(const UnicodeString& path);
void UnloadOggDecoder();
void UnloadWmaDecoder();

bool ProbeMediaByExtension(TStream* stream, const UnicodeString& extension, TMediaInfo& mediaInfo);

void InitAdpcmConverter();
void DoneAdpcmConverter();
