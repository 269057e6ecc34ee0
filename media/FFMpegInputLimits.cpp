#include "media/FFMpegInputLimits.h"

#include <cstring>

#include "media/FFApi.h"

// MP4/MOV, Matroska/WebM, AVI, MPEG-PS/TS, Ogg, MP3, WAV, FLAC, AAC, and the
// single-file WMA/WMV, APE and AIFF sounds that shows carry too; an animated
// GIF stored under another name reaches FFmpeg's own single-file GIF reader.
const char* const FFmpegAllowedFormats =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpeg,mpegts,ogg,mp3,wav,flac,aac,asf,ape,aiff,gif";

namespace {
// Freed by FFmpeg with the context, so made by its allocator.
char* FFmpegCopy(const char* text) {
  size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(FF.av_malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

// The player's stream is already open; a demuxer asking for anything more
// asks for what the show has no right to.
int RefuseFurtherInput(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }
}  // namespace

bool LimitFFmpegInput(AVFormatContext* format) {
  format->io_open = &RefuseFurtherInput;
  format->format_whitelist = FFmpegCopy(FFmpegAllowedFormats);
  // No protocol at all: the player reads the stream itself.
  format->protocol_whitelist = FFmpegCopy("");
  return format->format_whitelist && format->protocol_whitelist;
}
