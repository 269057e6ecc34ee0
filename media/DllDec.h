// A decoder library named by the show: five exported functions of the
// program's own decoder interface, used only when all five are there.
#pragma once

#include <cstdint>

#include "core/sxTypes.h"
#include "media/MediaInfoExtractor3.h"
#include "media/MusicTypes.h"

// The library hands decoded PCM to Write(User, Data, Size); the result is
// the number of bytes now held for User.
using TDllWriteProc = uint32_t (*)(void* user, const void* data, uint32_t size);

extern "C" {
using TDllGetMediaInfo = uint8_t (*)(void* stream, const TStreamCallbacks* callbacks, uint32_t* durationMs,
                                     uint32_t* length, TWaveFormatEx* format);
using TDllCreateDecoder = void* (*)(void* stream, const TStreamCallbacks* callbacks, uint32_t flags, void* user,
                                    TDllWriteProc write);
using TDllDestroyDecoder = void (*)(void* decoder);
using TDllDecode = int32_t (*)(void* decoder);
using TDllSetPosition = void (*)(void* decoder, uint32_t* positionMs);
}

class TDllDec {
 public:
  // Loads the library at path (a name in the system's path form).
  explicit TDllDec(const UnicodeString& path);
  ~TDllDec();
  TDllDec(const TDllDec&) = delete;
  TDllDec& operator=(const TDllDec&) = delete;

  bool GetMediaInfo(TStream* stream, TMediaInfo& mediaInfo, const TStreamCallbacks* callbacks);
  void* CreateDecoder(TStream* stream, const TStreamCallbacks* callbacks, uint32_t flags, void* user,
                      TDllWriteProc write);
  void DestroyDecoder(void* decoder);
  void Decode(void* decoder);
  void SetPosition(void* decoder, uint32_t& positionMs);

  THandle Library = 0;
  bool Usable = false;
  TDllGetMediaInfo GetMediaInfoProc = nullptr;
  TDllCreateDecoder CreateDecoderProc = nullptr;
  TDllDestroyDecoder DestroyDecoderProc = nullptr;
  TDllDecode DecodeProc = nullptr;
  TDllSetPosition SetPositionProc = nullptr;
};
