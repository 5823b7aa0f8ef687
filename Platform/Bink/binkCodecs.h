// The video layer's codec libraries (FFmpeg's libavutil, libswresample, libswscale, libavcodec and
// libavformat), opened at run time the first time a video opens or a clip is written: the game
// starts without them and the hundred-odd libraries they bring along. One table of every function
// the video layer calls.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace Bink {

#define BINK_CODEC_FUNCTIONS(X)                                                                                  \
    X(av_channel_layout_copy) X(av_channel_layout_default) X(av_channel_layout_uninit) X(av_dict_free)           \
    X(av_dict_set) X(av_find_best_stream) X(av_frame_alloc) X(av_frame_free) X(av_frame_get_buffer)              \
    X(av_frame_make_writable) X(av_frame_unref) X(av_image_copy_plane) X(av_interleaved_write_frame)             \
    X(av_log_set_level) X(av_packet_alloc) X(av_packet_free) X(av_packet_rescale_ts) X(av_packet_unref)          \
    X(av_pix_fmt_desc_get) X(av_read_frame) X(av_rescale_q) X(av_rescale_q_rnd) X(av_seek_frame) X(av_strerror) \
    X(av_write_trailer) X(avcodec_alloc_context3) X(avcodec_find_decoder) X(avcodec_find_encoder)                \
    X(avcodec_flush_buffers) X(avcodec_free_context) X(avcodec_open2) X(avcodec_parameters_from_context)         \
    X(avcodec_parameters_to_context) X(avcodec_receive_frame) X(avcodec_receive_packet) X(avcodec_send_frame)    \
    X(avcodec_send_packet) X(avformat_alloc_output_context2) X(avformat_close_input)                             \
    X(avformat_find_stream_info) X(avformat_free_context) X(avformat_new_stream) X(avformat_open_input)          \
    X(avformat_seek_file) X(avformat_write_header) X(avio_closep) X(avio_open) X(swr_alloc_set_opts2)            \
    X(swr_convert) X(swr_free) X(swr_get_out_samples) X(swr_init) X(sws_freeContext) X(sws_getCachedContext)    \
    X(sws_scale)

struct CodecLibrary {
#define BINK_CODEC_MEMBER(name) decltype(&::name) name = nullptr;
    BINK_CODEC_FUNCTIONS(BINK_CODEC_MEMBER)
#undef BINK_CODEC_MEMBER
};

// The libraries by the names the build's headers were made for ("libavformat.so.59"), in the
// order they are opened: each one's own dependencies first.
extern const char* const kCodecLibraryNames[5];

// Opens the named libraries and fills every function of the table from them; false naming the
// library or function that failed (the libraries opened so far stay open: their functions may be
// in the table).
bool LoadCodecLibrary(const char* const* names, size_t count, CodecLibrary& table, std::string& error);

// The table, the libraries opened on the first call (once for all threads); null when they cannot
// be, with the reason in *error, the same on every later call.
const CodecLibrary* Codecs(std::string* error = nullptr);
// The loaded table: only after Codecs() has answered with it.
const CodecLibrary& Av();
// Whether Codecs() has opened the libraries yet.
bool CodecsLoaded();

}  // namespace Bink
