// RIFF/WAVE files: the fmt chunk gives the format, the data chunk the
// range of the audio; MPEG layer 3 inside WAVE goes on to the MPEG reader.
#pragma once

#include "media/MediaInfoExtractor3.h"

class TRiffInfo {
 public:
  static bool Read(TStream* stream, TMediaInfo& mediaInfo);
};
