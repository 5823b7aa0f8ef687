/*
 * Picks a decoder from a sound file's first bytes and turns the rest into interleaved 16-bit
 * frames. OpenDecoder moves the bytes into the decoder it creates, and a successful Open fixes
 * channels, rate and frame count before Seek or Read can be called. WAV samples are converted
 * straight out of the held bytes, while Vorbis goes through a stb_vorbis handle reading the same
 * held memory.
 */
#include "Platform/Sound/sndDecoder.h"

#include <cstring>

#define STB_VORBIS_HEADER_ONLY
#include "stb_vorbis.h"

namespace Snd {

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, since a top byte of 128 or more shifted by 24 would not
// fit a signed int.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

class WavDecoder : public Decoder {
public:
    // Walks the chunks of a RIFF WAVE file; every chunk length is checked against the bytes held.
    bool Open(Bytes bytes) {
        m_bytes = std::move(bytes);
        const uint8_t* p = m_bytes.data;
        const uint32_t size = m_bytes.size;
        if (size < 12 || std::memcmp(p, "RIFF", 4) || std::memcmp(p + 8, "WAVE", 4)) return false;
        bool haveFormat = false;
        // at stays at or below size, so size - at cannot wrap, where at + 8 could for a file near
        // 4 GB.
        for (uint32_t at = 12; size - at >= 8;) {
            const uint32_t length = Le32(p + at + 4);
            const uint32_t body = at + 8;
            if (length > size - body) {
                // A data chunk cut short (a common writer fault) plays what is there.
                if (std::memcmp(p + at, "data", 4) == 0 && haveFormat) return SetData(body, size - body);
                return false;
            }
            if (std::memcmp(p + at, "fmt ", 4) == 0) {
                if (length < 16 || !ReadFormat(p + body, length)) return false;
                haveFormat = true;
            } else if (std::memcmp(p + at, "data", 4) == 0) {
                // Sample data ahead of the format is refused, because SetData needs the frame size
                // that ReadFormat works out.
                return haveFormat && SetData(body, length);
            }
            // Chunks are padded to an even length: one of 5 bytes takes 6, and the next header
            // follows the pad byte.
            const uint32_t padded = length + (length & 1);
            if (padded > size - body) break;
            at = body + padded;
        }
        return false;
    }

    bool Seek(uint64_t frame) override {
        if (frame > m_frames) return false;
        m_position = frame;
        return true;
    }

    uint32_t Read(int16_t* out, uint32_t count) override {
        // Seek and Read both keep m_position within m_frames, so this cannot go below zero.
        const uint64_t left = m_frames - m_position;
        if (count > left) count = static_cast<uint32_t>(left);
        const uint32_t samples = count * static_cast<uint32_t>(m_channels);
        const uint8_t* src = m_bytes.data + m_dataOffset + m_position * m_frameBytes;
        if (m_bits == 16) {
            for (uint32_t i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(Le16(src + 2 * i));
        } else {
            // Eight-bit WAV samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and
            // 255 becomes 32512.
            for (uint32_t i = 0; i < samples; ++i) out[i] = static_cast<int16_t>((src[i] - 128) << 8);
        }
        m_position += count;
        return count;
    }

private:
    bool ReadFormat(const uint8_t* f, uint32_t length) {
        uint16_t format = Le16(f);
        m_channels = Le16(f + 2);
        m_rate = static_cast<int32_t>(Le32(f + 4));
        m_bits = Le16(f + 14);
        if (format == kFormatExtensible && length >= 40) format = Le16(f + 24);  // the sub-format's code
        // An extensible header shorter than 40 bytes keeps the code 0xFFFE and is refused here.
        if (format != kFormatPcm) return false;
        if (m_channels < 1 || m_channels > 2 || (m_bits != 8 && m_bits != 16)) return false;
        if (m_rate < 1000 || m_rate > 192000) return false;
        m_frameBytes = static_cast<uint32_t>(m_channels) * (m_bits / 8u);
        return true;
    }
    bool SetData(uint32_t offset, uint32_t length) {
        m_dataOffset = offset;
        // Bytes of an incomplete last frame are dropped: 10 bytes at 4 per frame give 2 frames.
        m_frames = length / m_frameBytes;
        return true;
    }

    Bytes m_bytes;
    uint32_t m_bits = 0;
    uint32_t m_frameBytes = 1;
    uint32_t m_dataOffset = 0;
    uint64_t m_position = 0;
};

class VorbisDecoder : public Decoder {
public:
    // Also closes the handle when Open refuses a stream after opening it. m_bytes is destroyed
    // after this body, so the memory stta reads is still held during the close.
    ~VorbisDecoder() override {
        if (m_vorbis) stb_vorbis_close(m_vorbis);
    }
    bool Open(Bytes bytes) {
        m_bytes = std::move(bytes);
        if (m_bytes.size > 0x7FFFFFFF) return false;
        int error = 0;
        m_vorbis = stb_vorbis_open_memory(m_bytes.data, static_cast<int>(m_bytes.size), &error, nullptr);
        if (!m_vorbis) return false;
        const stb_vorbis_info info = stb_vorbis_get_info(m_vorbis);
        if (info.channels < 1 || info.sample_rate < 1000 || info.sample_rate > 192000) return false;
        m_channels = info.channels > 2 ? 2 : info.channels;
        m_rate = static_cast<int32_t>(info.sample_rate);
        m_frames = stb_vorbis_stream_length_in_samples(m_vorbis);
        return m_frames > 0;
    }
    bool Seek(uint64_t frame) override {
        if (frame > m_frames) return false;
        if (frame == 0) {
            stb_vorbis_seek_start(m_vorbis);
            return true;
        }
        return stb_vorbis_seek(m_vorbis, static_cast<unsigned>(frame)) != 0;
    }
    uint32_t Read(int16_t* out, uint32_t count) override {
        // The cap keeps the count of shorts passed below at 131072 or less, well inside an int. A
        // caller may get fewer frames than it asked for before the end, so it has to read again
        // until 0.
        if (count > 0x10000) count = 0x10000;
        const int got = stb_vorbis_get_samples_short_interleaved(m_vorbis, m_channels, out,
                                                                 static_cast<int>(count) * m_channels);
        return got > 0 ? static_cast<uint32_t>(got) : 0;
    }

private:
    Bytes m_bytes;
    stb_vorbis* m_vorbis = nullptr;
};

}  // namespace

int32_t Decoder::LengthMs() const {
    if (m_rate <= 0) return 0;
    // Multiplying first keeps the fraction of a second: 66150 frames at 44100 Hz give 1500 ms.
    const uint64_t ms = m_frames * 1000 / static_cast<uint64_t>(m_rate);
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(ms);
}

std::unique_ptr<Decoder> OpenDecoder(Bytes bytes) {
    if (bytes.size >= 12 && std::memcmp(bytes.data, "RIFF", 4) == 0) {
        auto wav = std::make_unique<WavDecoder>();
        if (wav->Open(std::move(bytes))) return wav;
        return nullptr;
    }
    if (bytes.size >= 4 && std::memcmp(bytes.data, "OggS", 4) == 0) {
        auto vorbis = std::make_unique<VorbisDecoder>();
        if (vorbis->Open(std::move(bytes))) return vorbis;
    }
    return nullptr;
}

}  // namespace Snd
