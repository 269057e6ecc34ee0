// Start of the fuzz targets above the show model (music, media, engine):
// every library unit the engine's tests start. FFmpeg stays out, both as a
// decoder and as the probe of files the readers refuse: it is not this
// project's code, and a fuzz run would spend itself there.
#pragma once

#include "effects/EffectsUnits.h"
#include "imaging/ImagingUnits.h"
#include "media/ConfigMusic.h"
#include "media/MediaInfoExtractor3.h"
#include "media/MediaUnits.h"
#include "render3d/Render3DUnits.h"
#include "show/container/ContainerUnits.h"
#include "show/model/ModelUnits.h"
#include "tests/fuzz/FuzzSupport.h"
#include "text/TextUnits.h"

// player: the units of the player's own that a target needs.
inline void StartMediaFuzzUnits(std::span<const TUnit> player = {}) {
  SkipLeakReport = true;
  InitializeUnits({HostBaseUnits(), CoreUnits(), HostUnits(), ImagingUnits(), TextUnits(), ContainerUnits(),
                   Render3DUnits(), EffectsUnits(), ModelUnits(), MediaUnits(), player});
  FFmpegRouteInit = [] { return false; };
  MediaProbeHook = nullptr;
}

// Reads decoded sound until about seconds of it came or the decoder ran
// dry; the bytes read.
template <class TDecoder>
inline uint64_t DecodeSome(TDecoder* decoder, double seconds) {
  const uint32_t block = 8192;
  uint64_t total = 0;
  uint32_t rate = decoder->Output->Format.AvgBytesPerSec ? decoder->Output->Format.AvgBytesPerSec : 176400;
  const uint64_t wanted = uint64_t(seconds * rate);
  while (total < wanted) {
    bool more = decoder->FillOutput(block);
    FUZZ_CHECK(decoder->Output->Used >= block);
    decoder->Output->Consume(block);
    total += block;
    if (!more) break;
  }
  return total;
}
