// The decoder of files a decoder library handles (WMA, Ogg).
#pragma once

#include <memory>

#include "media/DllDec.h"
#include "media/WavConverter.h"

class TDllConverter : public TWavConverter {
 public:
  // Shares the slot's library.
  void Create(std::shared_ptr<TDllDec> decoder);
  bool Open(const TMediaInfo& mediaInfo) override;
  void SeekMs(uint32_t ms) override;

  TRef<TLocalBuffer> Decoded;
  std::shared_ptr<TDllDec> Decoder;
  void* Handle = nullptr;

 protected:
  void Dispose() override;
  bool ReadInput() override { return true; }
  bool ConvertInput(TLocalBuffer* source) override;
};
