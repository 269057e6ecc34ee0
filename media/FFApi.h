// The FFmpeg entry points the media units call, bound at run time by the
// loader. Only media's own sources include this header: it brings FFmpeg's
// declarations (for struct layouts and types) with it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#define OSTREL_FF_UTIL(X)          \
  X(av_malloc)                     \
  X(av_free)                       \
  X(av_frame_alloc)                \
  X(av_frame_free)                 \
  X(av_frame_unref)                \
  X(av_dict_get)                   \
  X(av_display_rotation_get)       \
  X(av_rescale_q)                  \
  X(av_reduce)                     \
  X(av_buffer_ref)                 \
  X(av_buffer_unref)               \
  X(av_hwdevice_find_type_by_name) \
  X(av_hwdevice_ctx_create)        \
  X(av_hwframe_transfer_data)      \
  X(av_channel_layout_default)     \
  X(av_channel_layout_copy)        \
  X(av_channel_layout_compare)     \
  X(av_channel_layout_uninit)      \
  X(av_samples_get_buffer_size)    \
  X(av_get_bytes_per_sample)       \
  X(av_image_get_buffer_size)      \
  X(av_image_fill_arrays)          \
  X(av_log_set_callback)

#define OSTREL_FF_SCALE(X) \
  X(sws_getCachedContext)  \
  X(sws_scale)             \
  X(sws_freeContext)

#define OSTREL_FF_RESAMPLE(X) \
  X(swr_alloc_set_opts2)      \
  X(swr_init)                 \
  X(swr_convert)              \
  X(swr_free)

#define OSTREL_FF_CODEC(X)          \
  X(avcodec_find_decoder)           \
  X(avcodec_alloc_context3)         \
  X(avcodec_parameters_to_context)  \
  X(avcodec_open2)                  \
  X(avcodec_free_context)           \
  X(avcodec_send_packet)            \
  X(avcodec_receive_frame)          \
  X(avcodec_flush_buffers)          \
  X(av_packet_alloc)                \
  X(av_packet_free)                 \
  X(av_packet_unref)

#define OSTREL_FF_FORMAT(X)       \
  X(avformat_alloc_context)       \
  X(avformat_open_input)          \
  X(avformat_find_stream_info)    \
  X(avformat_close_input)         \
  X(avio_alloc_context)           \
  X(avio_context_free)            \
  X(avio_feof)                    \
  X(av_read_frame)                \
  X(av_seek_frame)                \
  X(av_stream_get_side_data)

#define OSTREL_FF_DEVICE(X) X(avdevice_register_all)

// An export of an FFmpeg build that reads the program's streams through a
// memory protocol; Debian's FFmpeg has none, so it stays unbound.
using TFFMemoryProtocolProc = void (*)(void*);
// Declared here: libavdevice's header is not needed for its one call.
extern "C" void avdevice_register_all(void);

#define OSTREL_FF_POINTER(name) decltype(&::name) name = nullptr;

struct TFFApi {
  OSTREL_FF_UTIL(OSTREL_FF_POINTER)
  OSTREL_FF_SCALE(OSTREL_FF_POINTER)
  OSTREL_FF_RESAMPLE(OSTREL_FF_POINTER)
  OSTREL_FF_CODEC(OSTREL_FF_POINTER)
  OSTREL_FF_FORMAT(OSTREL_FF_POINTER)
  OSTREL_FF_DEVICE(OSTREL_FF_POINTER)
  // Optional exports.
  void* ff_guess_image2_codec = nullptr;
  TFFMemoryProtocolProc ffx_set_memory_protocol_callback = nullptr;
  TFFMemoryProtocolProc ffx_reset_memory_protocol_callback = nullptr;
};

#undef OSTREL_FF_POINTER

// The process-wide table.
extern TFFApi FF;
