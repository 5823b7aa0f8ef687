/*
 * Plays the video stream of a file by decoding it strictly forwards. Opening a source picks the
 * stream, opens its decoder, reads all packets once to count frames and measure sound tracks, and
 * then rewinds. Decode compares the wanted frame with m_next, the shared position: it rewinds for
 * an earlier frame, drops the pictures in between for a later one, and passes the wanted picture
 * to Convert. Sound does not share this position, since OpenTrack opens the file again for each
 * track. The back end loads the codec libraries before it makes a source, as everything in the
 * source calls through Av().
 */
#include "Platform/Bink/binkFFmpeg.h"

#include <algorithm>

#include <cstring>

#include "Platform/Bink/binkCodecs.h"
#include "Platform/Bink/binkFFmpegTrack.h"

namespace Bink {

namespace {

// More frames than this are refused: the key-frame table is kept per frame.
constexpr uint32_t kMaxFrames = 1u << 22;

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    Av().av_strerror(code, text, sizeof(text));
    return text;
}

class FFmpegSource final : public IVideoSource {
public:
    // Also runs for a source whose Open failed halfway; the free functions accept members that are
    // still null.
    ~FFmpegSource() override {
        Av().sws_freeContext(m_sws);
        Av().av_frame_free(&m_frame);
        Av().av_packet_free(&m_packet);
        Av().avcodec_free_context(&m_codec);
        Av().avformat_close_input(&m_format);
    }

    // Each failure leaves what was opened so far to the destructor, so a source is not to be used
    // after a false.
    bool Open(const char* name, std::string& error) {
        int rc = OpenLocalInput(&m_format, name);
        if (rc < 0) return Fail(error, "cannot open: " + AvError(rc));
        rc = Av().avformat_find_stream_info(m_format, nullptr);
        if (rc < 0) return Fail(error, "no stream information: " + AvError(rc));
        const AVCodec* decoder = nullptr;
        // Without a wished-for stream the library chooses one and also reports a decoder for it.
        m_stream = Av().av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (m_stream < 0 || !decoder) return Fail(error, "no video stream");
        AVStream* stream = m_format->streams[m_stream];
        m_codec = Av().avcodec_alloc_context3(decoder);
        if (!m_codec) return Fail(error, "out of memory");
        rc = Av().avcodec_parameters_to_context(m_codec, stream->codecpar);
        if (rc < 0) return Fail(error, "bad codec parameters: " + AvError(rc));
        // With one thread, decoding runs on the thread that calls Decode.
        m_codec->thread_count = 1;
        rc = Av().avcodec_open2(m_codec, decoder, nullptr);
        if (rc < 0) return Fail(error, "cannot open the decoder: " + AvError(rc));
        // Checked before the sizes are cast to unsigned and used for plane sizes and copies.
        if (m_codec->width <= 0 || m_codec->height <= 0 || m_codec->width > static_cast<int>(kMaxPlaneSide) ||
            m_codec->height > static_cast<int>(kMaxPlaneSide))
            return Fail(error, "unsupported picture size");
        m_packet = Av().av_packet_alloc();
        m_frame = Av().av_frame_alloc();
        if (!m_packet || !m_frame) return Fail(error, "out of memory");
        m_name = name;
        for (unsigned i = 0; i < m_format->nb_streams; ++i)
            if (m_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                m_tracks.push_back(Track{static_cast<int>(i), 0});

        // One pass over the packets counts the frames, finds the key frames and measures the tracks.
        while ((rc = Av().av_read_frame(m_format, m_packet)) >= 0) {
            // Has to come before the unref below, which clears the stamps and the duration it
            // reads.
            MeasureTrack(*m_packet);
            if (m_packet->stream_index == m_stream) {
                if (m_keyFrames.size() >= kMaxFrames) {
                    Av().av_packet_unref(m_packet);
                    return Fail(error, "too many frames");
                }
                // One entry per video packet, in file order: frame f is entry f - 1, and the
                // number of entries becomes the clip's frame count.
                m_keyFrames.push_back((m_packet->flags & AV_PKT_FLAG_KEY) != 0);
            }
            Av().av_packet_unref(m_packet);
        }
        if (m_keyFrames.empty()) return Fail(error, "no video frames");
        if (!m_keyFrames.front()) m_keyFrames.front() = true;  // decoding always starts there
        // The pass above left the file at its end, so the first Decode would find no packets
        // without this.
        if (!Rewind()) return Fail(error, "cannot seek to the start");

        const AVPixFmtDescriptor* desc = Av().av_pix_fmt_desc_get(static_cast<AVPixelFormat>(m_codec->pix_fmt));
        m_info.alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
        m_info.width = static_cast<uint32_t>(m_codec->width);
        m_info.height = static_cast<uint32_t>(m_codec->height);
        m_info.frames = static_cast<uint32_t>(m_keyFrames.size());
        // The average rate is preferred, then the stream's base rate, then 25 frames a second. It
        // stays a fraction, so 30000/1001 is passed on without rounding.
        AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate
                                                                                          : stream->r_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
        m_info.frameRate = static_cast<uint32_t>(rate.num);
        m_info.frameRateDiv = static_cast<uint32_t>(rate.den);
        m_info.soundTracks = static_cast<uint32_t>(m_tracks.size());
        return true;
    }

    const SourceInfo& Info() const override { return m_info; }

    bool Decode(uint32_t frame, const PlaneTargets& planes) override {
        if (frame < 1 || frame > m_info.frames) return false;
        // The decoder cannot step back. After frame 5, m_next is 6: asking for 5 again rewinds and
        // decodes 1 to 5, while asking for 8 decodes and drops 6 and 7 first.
        if (frame < m_next) {
            if (!Rewind()) return false;
        }
        while (m_next <= frame) {
            if (!ReceiveNext()) return false;
            // Advanced before Convert, because the decoder has moved past this picture even if the
            // conversion fails.
            ++m_next;
            if (m_next - 1 == frame) return Convert(planes);
            Av().av_frame_unref(m_frame);
        }
        return false;
    }

    std::unique_ptr<Snd::Decoder> OpenTrack(uint32_t track) override {
        if (track >= m_tracks.size()) return nullptr;
        const Track& t = m_tracks[track];
        const AVCodecParameters* par = m_format->streams[t.stream]->codecpar;
        // The rate is the denominator of the time base used below, so it has to be positive.
        if (par->sample_rate <= 0) return nullptr;
        const AVRational tb = m_format->streams[t.stream]->time_base;
        // Turns the measured end into sample frames: 2000 in a time base of 1/1000 is 96000 at
        // 48000 Hz.
        const int64_t frames = Av().av_rescale_q(t.end, tb, AVRational{1, par->sample_rate});
        // The track opens the file by name for itself, so reading sound does not move the position
        // the pictures are read from.
        return OpenFFmpegTrack(m_name, t.stream, frames > 0 ? static_cast<uint64_t>(frames) : 0);
    }

    uint32_t KeyFrameAtOrBefore(uint32_t frame) const override {
        // Open refuses a clip without frames, so the range is never empty. With key frames 1 and
        // 13, frame 20 gives 13 and frame 12 gives 1; frame 0 counts as 1.
        uint32_t f = std::clamp<uint32_t>(frame, 1, m_info.frames);
        while (f > 1 && !m_keyFrames[f - 1]) --f;
        return f;
    }

private:
    // An audio stream: its index and where it ends, in its time base from its start.
    struct Track {
        int stream = -1;
        int64_t end = 0;
    };

    // Moves the track's end on by one packet. With a usable stamp the end is the stamp from the
    // stream's start plus the duration: start 10, stamp 110 and duration 20 give 120. Otherwise
    // the duration is added to the end reached so far.
    void MeasureTrack(const AVPacket& packet) {
        for (Track& t : m_tracks) {
            if (t.stream != packet.stream_index) continue;
            const AVStream* stream = m_format->streams[t.stream];
            const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
            const int64_t length = std::max<int64_t>(packet.duration, 0);
            // Time stamps of damaged files can be anything: the end only moves within 64 bits.
            int64_t at = 0, end = 0;
            if (packet.pts != AV_NOPTS_VALUE && !__builtin_sub_overflow(packet.pts, start, &at) && at >= 0 &&
                !__builtin_add_overflow(at, length, &end)) {
                // The maximum keeps the end from moving back when a packet has an earlier stamp
                // than one before it.
                t.end = std::max(t.end, end);
            } else if (!__builtin_add_overflow(t.end, length, &end)) {
                t.end = end;
            }
        }
    }

    static bool Fail(std::string& error, std::string text) {
        error = std::move(text);
        return false;
    }

    bool Rewind() {
        AVStream* stream = m_format->streams[m_stream];
        const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        // If the stream's own start cannot be sought, the second call aims at time 0 of the whole
        // file and accepts any position the container offers.
        if (Av().av_seek_frame(m_format, m_stream, start, AVSEEK_FLAG_BACKWARD) < 0 &&
            Av().avformat_seek_file(m_format, -1, INT64_MIN, 0, INT64_MAX, 0) < 0)
            return false;
        // Drops pictures left from the old position and lets the decoder take packets again after
        // it has been drained. The position fields change only once a seek has worked.
        Av().avcodec_flush_buffers(m_codec);
        m_next = 1;
        m_draining = false;
        return true;
    }

    // The next picture in display order into m_frame.
    bool ReceiveNext() {
        // Asks for a picture first and reads a packet only when the decoder wants input, since one
        // packet may give no picture yet and another may release several.
        for (;;) {
            int rc = Av().avcodec_receive_frame(m_codec, m_frame);
            if (rc == 0) return true;
            if (rc != AVERROR(EAGAIN)) return false;  // the end, or a decoding error
            // The decoder already knows that no more packets come, so asking for input now means
            // there is nothing left.
            if (m_draining) return false;
            rc = Av().av_read_frame(m_format, m_packet);
            if (rc < 0) {
                m_draining = true;
                // A null packet makes the decoder release the pictures it held back for
                // reordering. A read error is handled like the end of the file.
                if (Av().avcodec_send_packet(m_codec, nullptr) < 0) return false;
                continue;
            }
            if (m_packet->stream_index == m_stream) {
                rc = Av().avcodec_send_packet(m_codec, m_packet);
                // The decoder keeps its own reference to what it needs, so the packet can be
                // released whether or not it was accepted.
                Av().av_packet_unref(m_packet);
                if (rc < 0 && rc != AVERROR(EAGAIN)) return false;
            } else {
                Av().av_packet_unref(m_packet);
            }
        }
    }

    bool Convert(const PlaneTargets& planes) {
        const AVPixelFormat want = m_info.alpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P;
        const int w = static_cast<int>(m_info.width), h = static_cast<int>(m_info.height);
        if (m_frame->width != w || m_frame->height != h) {
            Av().av_frame_unref(m_frame);
            return false;  // a stream changing its size midway is not played
        }
        uint8_t* dst[4] = {planes.y, planes.cb, planes.cr, planes.a};
        int pitch[4] = {static_cast<int>(planes.yPitch), static_cast<int>(planes.cbPitch),
                        static_cast<int>(planes.crPitch), static_cast<int>(planes.aPitch)};
        std::vector<uint8_t> alphaScratch;
        // The converter writes all four planes when the target format has alpha, so a caller who
        // passes no alpha plane gets a scratch one that is thrown away.
        if (m_info.alpha && !planes.a) {
            alphaScratch.resize(static_cast<size_t>(w) * h);
            dst[3] = alphaScratch.data();
            pitch[3] = w;
        }
        bool ok = true;
        if (m_frame->format == want) {
            // Half sizes round up, so a picture 5 wide has 3 chroma samples in a row.
            const int cw = (w + 1) / 2, ch = (h + 1) / 2;
            Av().av_image_copy_plane(dst[0], pitch[0], m_frame->data[0], m_frame->linesize[0], w, h);
            Av().av_image_copy_plane(dst[1], pitch[1], m_frame->data[1], m_frame->linesize[1], cw, ch);
            Av().av_image_copy_plane(dst[2], pitch[2], m_frame->data[2], m_frame->linesize[2], cw, ch);
            if (m_info.alpha) Av().av_image_copy_plane(dst[3], pitch[3], m_frame->data[3], m_frame->linesize[3], w, h);
        } else {
            // The scaler is kept between pictures and rebuilt only when the source format changes,
            // as the sizes are fixed by the check above.
            m_sws = Av().sws_getCachedContext(m_sws, w, h, static_cast<AVPixelFormat>(m_frame->format), w, h, want,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
            // The call returns the number of rows written; anything other than the full height
            // counts as a failure.
            ok = m_sws && Av().sws_scale(m_sws, m_frame->data, m_frame->linesize, 0, h, dst, pitch) == h;
        }
        Av().av_frame_unref(m_frame);
        return ok;
    }

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_sws = nullptr;
    int m_stream = -1;
    uint32_t m_next = 1;  // the frame the decoder hands out next
    bool m_draining = false;
    std::vector<bool> m_keyFrames;
    SourceInfo m_info;
    std::string m_name;
    std::vector<Track> m_tracks;  // the sound tracks in the file's order
};

class FFmpegVideoBackend final : public IVideoBackend {
public:
    std::unique_ptr<IVideoSource> Open(const char* name, const std::vector<uint32_t>& /*tracks*/,
                                       std::string& error) override {
        // This has to come first: even the source's destructor calls through the table.
        if (!Codecs(&error)) return nullptr;
        auto source = std::make_unique<FFmpegSource>();
        if (!source->Open(name, error)) return nullptr;
        return source;
    }
};

}  // namespace

IVideoBackend& FFmpegBackend() {
    static FFmpegVideoBackend backend;
    return backend;
}

}  // namespace Bink
