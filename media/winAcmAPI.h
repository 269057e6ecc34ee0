// The compression manager's stream calls that the compressed-WAVE decoder
// makes: open a conversion from a source format (its extra bytes directly
// behind it) to PCM, size, prepare, convert, unprepare and close. Results
// are 0 on success. The platform layer installs the implementation; without
// one every open fails and such tracks do not play.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/sxTypes.h"
#include "media/LocalBuffer.h"

enum : uint32_t {
  MMSYSERR_NOERROR = 0,
  MMSYSERR_ERROR = 1,
  MMSYSERR_INVALHANDLE = 5,
  MMSYSERR_INVALPARAM = 11,
  ACMERR_NOTPOSSIBLE = 512,
  ACMERR_UNPREPARED = 514,
  ACM_STREAMSIZEF_SOURCE = 0,
  ACM_STREAMSIZEF_DESTINATION = 1,
  ACM_STREAMCONVERTF_BLOCKALIGN = 4,
};

struct TAcmStreamHeader {
  uint32_t Status = 0;  // prepared flag
  uint8_t* Source = nullptr;
  uint32_t SourceLength = 0;
  uint32_t SourceLengthUsed = 0;
  uint8_t* Dest = nullptr;
  uint32_t DestLength = 0;
  uint32_t DestLengthUsed = 0;
};

class TAcmAPI {
 public:
  virtual ~TAcmAPI() = default;
  // source: the format followed by its ExtraSize bytes.
  virtual uint32_t acmStreamOpen(THandle& stream, const TWaveFormatEx* source, const TWaveFormatEx* dest) = 0;
  virtual uint32_t acmStreamSize(THandle stream, uint32_t input, uint32_t& output, uint32_t flags) = 0;
  virtual uint32_t acmStreamPrepareHeader(THandle stream, TAcmStreamHeader& header) = 0;
  virtual uint32_t acmStreamConvert(THandle stream, TAcmStreamHeader& header, uint32_t flags) = 0;
  virtual uint32_t acmStreamUnprepareHeader(THandle stream, TAcmStreamHeader& header) = 0;
  virtual uint32_t acmStreamClose(THandle stream) = 0;
};

// Installed (not owned) by the platform's sound units.
extern TAcmAPI* AcmAPIClass;
// AcmAPIClass, or the stand-in without codecs (every open fails) while none
// is installed.
TAcmAPI& AcmAPI();
