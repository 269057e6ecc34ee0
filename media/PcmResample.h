// A streaming converter of interleaved PCM between rates, channel counts
// and sample widths: quadratic interpolation through the last three input
// frames, with the history and the fractional position carried from block
// to block so that blocks join without clicks.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "media/LocalBuffer.h"

class TPcmResampler : public TRefObject {
 public:
  // Inputs it can read: 1 or 2 channels of 8, 16, 24-bit integers, 32-bit
  // integers or 32-bit floats; 6 channels of 16 bits. Other layouts would
  // never advance its reading loop.
  static bool SupportsInput(const TWaveFormatEx& format);
  // Outputs: 1 or 2 channels of 8 or 16 bits.
  static bool SupportsOutput(const TWaveFormatEx& format);

  // The bytes Convert will write for a block of inputBytes.
  uint32_t Prepare(const TWaveFormatEx& source, const TWaveFormatEx& target, uint32_t inputBytes);
  // Converts the prepared block; the input frames consumed.
  uint32_t Convert(const uint8_t* input, uint8_t* output);

  uint32_t SrcRate = 0, SrcChannels = 0, SrcBits = 0;
  bool SrcFloat = false;  // 32-bit samples are IEEE floats (else integers)
  uint32_t InputBytes = 0;
  uint32_t DstRate = 0, DstChannels = 0, DstBits = 0;
  uint32_t OutputBytes = 0;
  double Left1 = 0, Left2 = 0, Right1 = 0, Right2 = 0;
  double Phase = 0;
};
