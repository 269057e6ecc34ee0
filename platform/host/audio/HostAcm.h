// The compression manager's stream calls on Linux: MS-ADPCM (tag 2) to
// 16-bit PCM by a decoder of our own, whole blocks at a time; every other
// format fails to open, as a system without its codec does.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "media/LocalBuffer.h"

// Decodes one MS-ADPCM block of channels (1 or 2) into interleaved 16-bit
// samples; coefficients are the format's seven pairs. A block shorter than
// its header decodes nothing. The samples written.
uint32_t DecodeMsAdpcmBlock(std::span<const uint8_t> block, uint32_t channels, std::span<const int16_t> coefficients,
                            uint32_t samplesPerBlock, int16_t* output);

void InitHostAcm();
void DoneHostAcm();
