// Sound file decoders recognised by content: WAV (PCM, 8 or 16 bits, one or two channels) and Ogg
// Vorbis (over stb_vorbis, mixed down to two channels at most). Both read bytes held in memory and
// never outside them; they hand out interleaved 16-bit frames for the mixer.
#pragma once

#include <cstdint>
#include <memory>

namespace Snd {

// Bytes of a sound file and whatever keeps them alive (a file block, a buffer, or nothing for bytes
// that live for the whole run).
struct Bytes {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    std::shared_ptr<const void> owner;
};

class Decoder {
public:
    virtual ~Decoder() = default;
    int32_t Channels() const { return m_channels; }
    int32_t Rate() const { return m_rate; }
    uint64_t Frames() const { return m_frames; }
    // Length in milliseconds, cut to 32 bits.
    int32_t LengthMs() const;
    // Moves the read position; false when the frame lies past the end.
    virtual bool Seek(uint64_t frame) = 0;
    // Up to count frames into out (count × Channels() samples); 0 at the end.
    virtual uint32_t Read(int16_t* out, uint32_t count) = 0;

protected:
    int32_t m_channels = 0;
    int32_t m_rate = 0;
    uint64_t m_frames = 0;
};

// A decoder for the bytes, or null when they are neither a WAV PCM file nor an Ogg Vorbis stream
// this reader can play.
std::unique_ptr<Decoder> OpenDecoder(Bytes bytes);

}  // namespace Snd
