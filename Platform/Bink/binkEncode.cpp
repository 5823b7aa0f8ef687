#include "Platform/Bink/binkEncode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace Bink {

namespace {

struct EncodeState {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool fileOpen = false;
    ~EncodeState() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) {
            if (fileOpen) (void)avio_closep(&format->pb);  // the trailer was written or the clip failed
            avformat_free_context(format);
        }
    }
};

bool Drain(EncodeState& s, AVStream* stream, const AVFrame* frame) {
    if (avcodec_send_frame(s.codec, frame) < 0) return false;
    for (;;) {
        int rc = avcodec_receive_packet(s.codec, s.packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return false;
        av_packet_rescale_ts(s.packet, s.codec->time_base, stream->time_base);
        s.packet->stream_index = stream->index;
        rc = av_interleaved_write_frame(s.format, s.packet);
        if (rc < 0) return false;
    }
}

}  // namespace

bool WriteClip(const std::string& path, const ClipShape& shape, const FillFrame& fill, std::string& error) {
    if (shape.width == 0 || shape.height == 0 || shape.frames == 0 || shape.frameRate == 0) {
        error = "empty clip";
        return false;
    }
    EncodeState s;
    if (avformat_alloc_output_context2(&s.format, nullptr, "matroska", path.c_str()) < 0 || !s.format) {
        error = "no Matroska muxer";
        return false;
    }
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    if (!encoder) {
        error = "no FFV1 encoder";
        return false;
    }
    AVStream* stream = avformat_new_stream(s.format, nullptr);
    s.codec = avcodec_alloc_context3(encoder);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!stream || !s.codec || !s.frame || !s.packet) {
        error = "out of memory";
        return false;
    }
    s.codec->width = static_cast<int>(shape.width);
    s.codec->height = static_cast<int>(shape.height);
    s.codec->pix_fmt = shape.alpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P;
    s.codec->time_base = AVRational{1, static_cast<int>(shape.frameRate)};
    s.codec->framerate = AVRational{static_cast<int>(shape.frameRate), 1};
    s.codec->gop_size = static_cast<int>(shape.gop ? shape.gop : 1);
    s.codec->thread_count = 1;
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(s.codec, encoder, nullptr) < 0 || avcodec_parameters_from_context(stream->codecpar, s.codec) < 0) {
        error = "cannot open the encoder";
        return false;
    }
    stream->time_base = s.codec->time_base;
    stream->avg_frame_rate = s.codec->framerate;
    if (avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
        error = "cannot create " + path;
        return false;
    }
    s.fileOpen = true;
    if (avformat_write_header(s.format, nullptr) < 0) {
        error = "cannot write the header";
        return false;
    }
    s.frame->format = s.codec->pix_fmt;
    s.frame->width = s.codec->width;
    s.frame->height = s.codec->height;
    if (av_frame_get_buffer(s.frame, 0) < 0) {
        error = "out of memory";
        return false;
    }
    for (uint32_t f = 1; f <= shape.frames; ++f) {
        if (av_frame_make_writable(s.frame) < 0) {
            error = "out of memory";
            return false;
        }
        PlaneTargets planes;
        planes.y = s.frame->data[0];
        planes.cb = s.frame->data[1];
        planes.cr = s.frame->data[2];
        planes.a = shape.alpha ? s.frame->data[3] : nullptr;
        planes.yPitch = static_cast<uint32_t>(s.frame->linesize[0]);
        planes.cbPitch = static_cast<uint32_t>(s.frame->linesize[1]);
        planes.crPitch = static_cast<uint32_t>(s.frame->linesize[2]);
        planes.aPitch = shape.alpha ? static_cast<uint32_t>(s.frame->linesize[3]) : 0;
        fill(f, planes);
        s.frame->pts = f - 1;
        if (!Drain(s, stream, s.frame)) {
            error = "encoding failed";
            return false;
        }
    }
    if (!Drain(s, stream, nullptr) || av_write_trailer(s.format) < 0) {
        error = "cannot finish the clip";
        return false;
    }
    return true;
}

}  // namespace Bink
