/*
 * Writes a clip as one video stream followed by its sound streams, frame by frame. WriteClip sets
 * up the muxer, the encoders and the output file; then for each picture it calls the caller's
 * fill, encodes the result and has WriteTone bring the sound up to the same moment. Pictures and
 * sound both go through Drain, which moves finished packets from an encoder to the muxer.
 * EncodeState holds what these functions share and releases it when WriteClip returns. Streams
 * have to be added before the header is written, and the encoders emptied before the trailer.
 */
#include "Platform/Bink/binkEncode.h"

#include <algorithm>

#include "Platform/Bink/binkCodecs.h"

namespace Bink {

namespace {

// Has no destructor, so copies are plain pointer copies: EncodeState frees the codec context of
// each entry in its list, and the stream belongs to the muxer context.
struct ToneOut {
    ToneTrack tone;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    uint64_t written = 0;  // sample frames
};

struct EncodeState {
    std::vector<ToneOut> tones;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool fileOpen = false;
    // Runs after success and failure alike, so members may still be null, which the free functions
    // accept. It calls through Av(), so an EncodeState may be made only after Codecs() has
    // succeeded. The output file is closed first because freeing the format context does not close
    // it.
    ~EncodeState() {
        for (ToneOut& t : tones) Av().avcodec_free_context(&t.codec);
        Av().av_packet_free(&packet);
        Av().av_frame_free(&frame);
        Av().avcodec_free_context(&codec);
        if (format) {
            if (fileOpen) (void)Av().avio_closep(&format->pb);  // the trailer was written or the clip failed
            Av().avformat_free_context(format);
        }
    }
};

// Gives the encoder one frame and writes every packet it then has ready; a null frame makes it
// hand over what it still holds. Packets are taken until the encoder wants more input or is
// finished, so the next send finds it ready to accept a frame.
bool Drain(EncodeState& s, AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
    if (Av().avcodec_send_frame(codec, frame) < 0) return false;
    for (;;) {
        int rc = Av().avcodec_receive_packet(codec, s.packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return false;
        // Writing the header may change a stream's time base, so stamps are converted here: at 25
        // frames a second, stamp 1 becomes 40 if the stream counts in milliseconds.
        Av().av_packet_rescale_ts(s.packet, codec->time_base, stream->time_base);
        s.packet->stream_index = stream->index;
        // The muxer takes over the packet's data and leaves the packet blank, so it can be used
        // again without an unref.
        rc = Av().av_interleaved_write_frame(s.format, s.packet);
        if (rc < 0) return false;
    }
}

bool AddTone(EncodeState& s, const ToneTrack& tone, uint32_t rate) {
    const AVCodec* encoder = Av().avcodec_find_encoder(tone.floatSamples ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_PCM_S16LE);
    // A tone at half the rate still has two samples to a period, the shortest period ToneSample
    // produces.
    if (!encoder || tone.channels < 1 || tone.channels > 2 || tone.frequency == 0 || tone.frequency > rate / 2)
        return false;
    ToneOut out;
    out.tone = tone;
    out.stream = Av().avformat_new_stream(s.format, nullptr);
    out.codec = Av().avcodec_alloc_context3(encoder);
    if (!out.stream || !out.codec) {
        Av().avcodec_free_context(&out.codec);
        return false;
    }
    // From here on EncodeState frees the codec context, so the failure below returns without
    // cleaning up.
    s.tones.push_back(out);
    AVCodecContext* c = out.codec;
    c->sample_rate = static_cast<int>(rate);
    c->sample_fmt = tone.floatSamples ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
    Av().av_channel_layout_default(&c->ch_layout, static_cast<int>(tone.channels));
    c->time_base = AVRational{1, static_cast<int>(rate)};
    if (Av().avcodec_open2(c, encoder, nullptr) < 0 || Av().avcodec_parameters_from_context(out.stream->codecpar, c) < 0)
        return false;
    out.stream->time_base = c->time_base;
    return true;
}

// The tone's samples up to sample frame `until`, in packets of 10 ms.
bool WriteTone(EncodeState& s, ToneOut& t, uint64_t until) {
    const uint32_t rate = static_cast<uint32_t>(t.codec->sample_rate);
    while (t.written < until) {
        // At 8000 Hz a packet holds 80 sample frames, so 266 that are due go out as 80, 80, 80 and
        // 26. The lower bound of 1 keeps the loop moving at rates under 100.
        const auto n = static_cast<int>(std::min<uint64_t>(until - t.written, std::max<uint32_t>(rate / 100, 1)));
        AVFrame* frame = Av().av_frame_alloc();
        if (!frame) return false;
        frame->format = t.codec->sample_fmt;
        frame->nb_samples = n;
        frame->sample_rate = t.codec->sample_rate;
        bool ok = Av().av_channel_layout_copy(&frame->ch_layout, &t.codec->ch_layout) >= 0 && Av().av_frame_get_buffer(frame, 0) >= 0;
        for (int i = 0; ok && i < n; ++i) {
            const int16_t v = ToneSample(t.tone, rate, t.written + static_cast<uint64_t>(i));
            for (uint32_t ch = 0; ch < t.tone.channels; ++ch) {
                const int16_t sample = static_cast<int16_t>(ch == 0 ? v : -v);
                const size_t at = static_cast<size_t>(i) * t.tone.channels + ch;
                if (t.tone.floatSamples) {
                    reinterpret_cast<float*>(frame->data[0])[at] = static_cast<float>(sample) / 32768.0f;
                } else {
                    reinterpret_cast<int16_t*>(frame->data[0])[at] = sample;
                }
            }
        }
        // The encoder's time base is one sample frame, so the count written so far is the time
        // stamp.
        frame->pts = static_cast<int64_t>(t.written);
        ok = ok && Drain(s, t.codec, t.stream, frame);
        Av().av_frame_free(&frame);
        if (!ok) return false;
        t.written += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

int16_t ToneSample(const ToneTrack& tone, uint32_t rate, uint64_t s) {
    // Integer arithmetic throughout, so the bytes are the same on every machine.
    const uint64_t period = std::max<uint64_t>(rate / std::max<uint32_t>(tone.frequency, 1), 2);
    const int64_t phase = static_cast<int64_t>(s % period), p = static_cast<int64_t>(period), a = tone.amplitude;
    // Rises from -a to a over the first half of the period and falls back over the second. With
    // rate 8000, frequency 440 and amplitude 8000 the period is 18: phase 0 gives -8000, phase 9
    // gives 24000 - 16000 = 8000, and phase 17 gives -6222.
    const int64_t v = phase * 2 < p ? -a + 4 * a * phase / p : 3 * a - 4 * a * phase / p;
    // An amplitude of -32768 negates to 32768, one more than 16 bits hold.
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

bool WriteClip(const std::string& path, const ClipShape& shape, const FillFrame& fill, std::string& error) {
    if (shape.width == 0 || shape.height == 0 || shape.frames == 0 || shape.frameRate == 0) {
        error = "empty clip";
        return false;
    }
    if (!Codecs(&error)) return false;
    EncodeState s;
    if (Av().avformat_alloc_output_context2(&s.format, nullptr, "matroska", path.c_str()) < 0 || !s.format) {
        error = "no Matroska muxer";
        return false;
    }
    const AVCodec* encoder = Av().avcodec_find_encoder(AV_CODEC_ID_FFV1);
    if (!encoder) {
        error = "no FFV1 encoder";
        return false;
    }
    AVStream* stream = Av().avformat_new_stream(s.format, nullptr);
    s.codec = Av().avcodec_alloc_context3(encoder);
    s.frame = Av().av_frame_alloc();
    s.packet = Av().av_packet_alloc();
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
    // Such a container keeps the codec's setup data in its header, so the flag has to be set
    // before the encoder opens and the parameters are copied to the stream.
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (Av().avcodec_open2(s.codec, encoder, nullptr) < 0 || Av().avcodec_parameters_from_context(stream->codecpar, s.codec) < 0) {
        error = "cannot open the encoder";
        return false;
    }
    stream->time_base = s.codec->time_base;
    stream->avg_frame_rate = s.codec->framerate;
    for (const ToneTrack& tone : shape.tones) {
        if (!AddTone(s, tone, shape.toneRate)) {
            error = "cannot add the sound track";
            return false;
        }
    }
    if (Av().avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
        error = "cannot create " + path;
        return false;
    }
    s.fileOpen = true;
    if (Av().avformat_write_header(s.format, nullptr) < 0) {
        error = "cannot write the header";
        return false;
    }
    s.frame->format = s.codec->pix_fmt;
    s.frame->width = s.codec->width;
    s.frame->height = s.codec->height;
    if (Av().av_frame_get_buffer(s.frame, 0) < 0) {
        error = "out of memory";
        return false;
    }
    for (uint32_t f = 1; f <= shape.frames; ++f) {
        // The encoder may still hold a reference to the last picture's buffers; in that case this
        // gives the frame buffers of its own, so that fill does not overwrite a picture in use.
        if (Av().av_frame_make_writable(s.frame) < 0) {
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
        // Frames are numbered from 1 but time starts at 0, in units of one frame.
        s.frame->pts = f - 1;
        if (!Drain(s, s.codec, stream, s.frame)) {
            error = "encoding failed";
            return false;
        }
        // The sound up to the end of this frame's time, so the file interleaves them.
        const uint64_t soundUntil = uint64_t{f} * shape.toneRate / shape.frameRate;
        // The target is worked out from the frame number each time, so rounding does not add up:
        // 8000 Hz at 30 frames a second gives 266, 533 and then exactly 800.
        for (ToneOut& t : s.tones) {
            if (!WriteTone(s, t, soundUntil)) {
                error = "encoding the sound failed";
                return false;
            }
        }
    }
    // The encoders may hold packets back until they are told that no more frames come, and those
    // have to reach the file before the trailer.
    bool drained = Drain(s, s.codec, stream, nullptr);
    for (ToneOut& t : s.tones) drained = drained && Drain(s, t.codec, t.stream, nullptr);
    if (!drained || Av().av_write_trailer(s.format) < 0) {
        error = "cannot finish the clip";
        return false;
    }
    return true;
}

}  // namespace Bink
