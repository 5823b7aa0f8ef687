/*
 * Decodes one audio stream of a file into interleaved 16-bit samples, mono or stereo, at the
 * stream's own rate. Read copies from m_pending and calls DecodeMore when it is used up;
 * DecodeMore feeds packets to the decoder, and Convert resamples each decoded frame into
 * m_pending. A seek lands on a packet at or before the wanted place, so Seek records the target
 * and Convert cuts the samples ahead of it. Each track has its own file handle and decoder, and
 * OpenLocalInput is the way in for tracks and pictures alike.
 */
#include "Platform/Bink/binkFFmpegTrack.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Platform/Bink/binkCodecs.h"

namespace Bink {

namespace {

// Tracks with more channels or a rate outside this are not played.
constexpr int kMaxTrackChannels = 8;
constexpr int kMaxTrackRate = 384000;

class FFmpegTrack final : public Snd::Decoder {
public:
    ~FFmpegTrack() override {
        Av().swr_free(&m_swr);
        Av().av_frame_free(&m_frame);
        Av().av_packet_free(&m_packet);
        Av().avcodec_free_context(&m_codec);
        Av().avformat_close_input(&m_format);
    }

    // The frame count comes from the caller and is the furthest place Seek accepts. After a false,
    // the destructor releases whatever had been set up.
    bool Open(const std::string& file, int32_t stream, uint64_t frames) {
        if (OpenLocalInput(&m_format, file.c_str()) < 0) return false;
        if (Av().avformat_find_stream_info(m_format, nullptr) < 0) return false;
        if (stream < 0 || static_cast<unsigned>(stream) >= m_format->nb_streams) return false;
        const AVCodecParameters* par = m_format->streams[stream]->codecpar;
        const AVCodec* decoder = Av().avcodec_find_decoder(par->codec_id);
        if (par->codec_type != AVMEDIA_TYPE_AUDIO || !decoder) return false;
        m_stream = stream;
        m_codec = Av().avcodec_alloc_context3(decoder);
        if (!m_codec || Av().avcodec_parameters_to_context(m_codec, par) < 0) return false;
        m_codec->thread_count = 1;
        if (Av().avcodec_open2(m_codec, decoder, nullptr) < 0) return false;
        const int channels = m_codec->ch_layout.nb_channels;
        if (channels < 1 || channels > kMaxTrackChannels || m_codec->sample_rate < 1 ||
            m_codec->sample_rate > kMaxTrackRate)
            return false;
        // Streams with more than two channels are mixed down to stereo by the converter set up
        // below.
        m_channels = std::min(channels, 2);
        m_rate = m_codec->sample_rate;
        m_frames = frames;
        AVChannelLayout in;
        // A stream may give only a number of channels; the converter then gets the usual layout
        // for that number, so that it knows which channel is which.
        if (m_codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            Av().av_channel_layout_default(&in, channels);
        } else if (Av().av_channel_layout_copy(&in, &m_codec->ch_layout) < 0) {
            return false;
        }
        AVChannelLayout out;
        Av().av_channel_layout_default(&out, m_channels);
        // Input and output have the same rate, so only the sample format and the channels change
        // and positions in sample frames stay valid.
        const int rc = Av().swr_alloc_set_opts2(&m_swr, &out, AV_SAMPLE_FMT_S16, m_rate, &in, m_codec->sample_fmt,
                                           m_rate, 0, nullptr);
        Av().av_channel_layout_uninit(&in);
        Av().av_channel_layout_uninit(&out);
        if (rc < 0 || Av().swr_init(m_swr) < 0) return false;
        m_packet = Av().av_packet_alloc();
        m_frame = Av().av_frame_alloc();
        // The seek has to come last: it uses m_rate and m_frames, and sets the track up to be read
        // from the beginning.
        return m_packet && m_frame && Seek(0);
    }

    bool Seek(uint64_t frame) override {
        // The end itself is allowed as a position.
        if (frame > m_frames) return false;
        const AVStream* stream = m_format->streams[m_stream];
        const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        // From sample frames to the stream's time base: 48000 at 48000 Hz is 1000 in a base of
        // 1/1000, added to the stream's start.
        const int64_t ts = start + Av().av_rescale_q(static_cast<int64_t>(frame), AVRational{1, m_rate}, stream->time_base);
        // If the place cannot be sought, the track starts from the beginning and Convert drops
        // everything up to the target.
        if (Av().av_seek_frame(m_format, m_stream, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
            Av().av_seek_frame(m_format, m_stream, start, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        Av().avcodec_flush_buffers(m_codec);
        m_pending.clear();
        m_pendingAt = 0;
        m_target = frame;
        m_align = true;
        m_draining = m_ended = false;
        return true;
    }

    // Counts in sample frames, one sample per channel each. It returns fewer than asked only when
    // the track ends or decoding fails.
    uint32_t Read(int16_t* out, uint32_t count) override {
        uint32_t done = 0;
        while (done < count) {
            // After a true from DecodeMore at least one sample frame is unread, so every turn of
            // the loop makes progress.
            if (m_pendingAt == m_pending.size() && !DecodeMore()) break;
            const size_t frames = std::min<size_t>((m_pending.size() - m_pendingAt) / m_channels, count - done);
            std::memcpy(out + size_t{done} * m_channels, m_pending.data() + m_pendingAt,
                        frames * m_channels * sizeof(int16_t));
            m_pendingAt += frames * m_channels;
            done += static_cast<uint32_t>(frames);
        }
        return done;
    }

private:
    // The next decoded frame's samples into m_pending (empty when a frame lies wholly before the
    // position sought); false at the end or on a decoding error.
    bool DecodeMore() {
        m_pending.clear();
        m_pendingAt = 0;
        while (!m_ended) {
            const int rc = Av().avcodec_receive_frame(m_codec, m_frame);
            if (rc == 0) {
                Convert();
                Av().av_frame_unref(m_frame);
                if (!m_pending.empty()) return true;
                // The frame gave no samples or lay wholly ahead of the position sought, so the
                // next one is tried.
                continue;
            }
            // A drained decoder that still asks for input has nothing left; any other code but the
            // request for input ends the track too.
            if (rc != AVERROR(EAGAIN) || m_draining) break;
            if (Av().av_read_frame(m_format, m_packet) < 0) {
                m_draining = true;
                if (Av().avcodec_send_packet(m_codec, nullptr) < 0) break;
                continue;
            }
            if (m_packet->stream_index == m_stream) {
                const int sent = Av().avcodec_send_packet(m_codec, m_packet);
                // A damaged packet is skipped: the track goes on with the next one.
                if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
                    Av().av_packet_unref(m_packet);
                    break;
                }
            }
            Av().av_packet_unref(m_packet);
        }
        // Stays set until the next Seek, so further reads return 0 without touching the decoder.
        m_ended = true;
        return false;
    }

    void Convert() {
        const int capacity = Av().swr_get_out_samples(m_swr, m_frame->nb_samples);
        if (capacity <= 0) return;
        // Sized for the most the converter may return, then cut below to what it did return; after
        // an error that is nothing.
        m_pending.resize(static_cast<size_t>(capacity) * m_channels);
        uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(m_pending.data())};
        const int got =
            Av().swr_convert(m_swr, dst, capacity, const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples);
        m_pending.resize(got > 0 ? static_cast<size_t>(got) * m_channels : 0);
        if (!m_align) return;
        // After a seek the decoder starts at the packet before the position: drop what lies ahead
        // of it, by the frame's own time stamp.
        m_align = false;
        const AVStream* stream = m_format->streams[m_stream];
        const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        const int64_t pts = m_frame->best_effort_timestamp;
        // Without a time stamp there is no telling where the frame lies, so it is played whole.
        if (pts == AV_NOPTS_VALUE) return;
        const int64_t at = Av().av_rescale_q_rnd(pts - start, stream->time_base, AVRational{1, m_rate},
                                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        if (at >= 0 && static_cast<uint64_t>(at) < m_target) {
            // Target 1000 in a frame that starts at 512 drops 488 sample frames, which is index
            // 976 in stereo. A frame of 512 that starts at 0 is dropped whole, and the next one is
            // checked in turn.
            const uint64_t drop = std::min<uint64_t>(m_target - static_cast<uint64_t>(at), m_pending.size() / m_channels);
            m_pendingAt = static_cast<size_t>(drop) * m_channels;
            if (m_pendingAt == m_pending.size()) {
                m_align = true;  // the position lies in a later frame: that one is cut instead
                m_pending.clear();
                m_pendingAt = 0;
            }
        }
    }

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    SwrContext* m_swr = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int32_t m_stream = -1;
    std::vector<int16_t> m_pending;  // converted samples not yet read
    // An index of single samples, not sample frames, and a multiple of the channel count.
    size_t m_pendingAt = 0;
    uint64_t m_target = 0;  // the sample frame sought
    bool m_align = false;   // the next decoded frame is cut to start at m_target
    bool m_draining = false, m_ended = false;
};

}  // namespace

// Returns a negative FFmpeg error code on failure, also when the codec libraries cannot be loaded.
int OpenLocalInput(AVFormatContext** format, const char* name) {
    if (!Codecs()) return AVERROR(ENOSYS);
    AVDictionary* options = nullptr;
    // Limits the input to the file protocol, which also holds for anything the opened file refers
    // to in turn.
    int rc = Av().av_dict_set(&options, "protocol_whitelist", "file", 0);
    if (rc >= 0) rc = Av().avformat_open_input(format, name, nullptr, &options);
    // Opening leaves the options it did not use in the dictionary, so it is freed after success
    // and failure alike.
    Av().av_dict_free(&options);
    return rc;
}

std::unique_ptr<Snd::Decoder> OpenFFmpegTrack(const std::string& file, int32_t stream, uint64_t frames) {
    // Checked before the track is made, because its destructor calls through Av().
    if (!Codecs()) return nullptr;
    auto track = std::make_unique<FFmpegTrack>();
    if (!track->Open(file, stream, frames)) return nullptr;
    return track;
}

}  // namespace Bink
