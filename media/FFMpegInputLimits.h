// What FFmpeg may read for the player: only the one stream the player hands
// it through its own I/O, in one of the containers the player plays. A show
// is untrusted: a playlist, a concatenation list, an image sequence or a
// reference inside a clip would make FFmpeg open addresses and other files.
#pragma once

struct AVFormatContext;

// The demuxers the player opens; every other one (HLS, DASH, concat, image
// sequences, devices) refuses the clip.
extern const char* const FFmpegAllowedFormats;

// Sets the limits on a context made by avformat_alloc_context, before
// avformat_open_input: the format whitelist, an empty protocol whitelist and
// an opener that refuses every further file or address. False when the
// lists could not be allocated (the open must not go on then).
bool LimitFFmpegInput(AVFormatContext* format);
