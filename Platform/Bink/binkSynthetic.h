// A video back end that makes its pictures and sound from the frame number instead of reading files:
// tests register clips by name (size, frame count, rate, alpha, key-frame spacing, sound tracks) and
// read back what the layer asked of them (frames decoded, volumes, pausing, tracks). Beside it a
// sound output that plays nothing and keeps what the layer asked of the tracks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Bink/binkSound.h"
#include "Platform/Bink/binkVideo.h"

namespace Bink {

struct SyntheticClip {
    uint32_t width = 16, height = 8, frames = 10;
    uint32_t frameRate = 10, frameRateDiv = 1;
    bool alpha = false;
    uint32_t keyInterval = 1;  // every n-th frame (1, 1 + n, ...) is a key frame
    bool failDecode = false;
    uint32_t soundTracks = 0;  // mono tracks as long as the picture
    uint32_t soundRate = 8000;
};

// What the layer did with an open clip.
struct SyntheticRecord {
    std::vector<uint32_t> decoded;  // frame numbers, in order
    std::vector<uint32_t> tracks;
    int32_t volume = -1;  // of track 0, -1 while never set
    bool paused = false;
    bool open = false;
};

// The sample values of frame f at (x, y); the chroma at the half-size position.
uint8_t SyntheticY(uint32_t f, uint32_t x, uint32_t y);
uint8_t SyntheticCr(uint32_t f, uint32_t x, uint32_t y);
uint8_t SyntheticCb(uint32_t f, uint32_t x, uint32_t y);
uint8_t SyntheticA(uint32_t f, uint32_t x, uint32_t y);
// Sample frame s of a synthetic sound track: which track and where are read back from one sample.
int16_t SyntheticSample(uint32_t track, uint64_t s);

// What a SoundRecorder was asked of one voice.
struct RecordedVoice {
    uint64_t at = 0;     // where it started or was last moved to
    int16_t heard = 0;   // its sound's sample there
    int32_t rate = 0, channels = 0;
    float gain = 0.0f;
    bool paused = false;
    bool playing = false;  // started and not stopped
    int32_t seeks = 0;
};

class SoundRecorder final : public ISoundOutput {
public:
    int32_t Start(std::unique_ptr<Snd::Decoder> decoder, uint64_t at, float gain, bool paused) override;
    void Seek(int32_t voice, uint64_t at) override;
    void SetGain(int32_t voice, float gain) override;
    void SetPaused(int32_t voice, bool paused) override;
    void Stop(int32_t voice) override;
    // Every voice started, by number (numbers are never reused).
    std::vector<RecordedVoice> Voices() const;

private:
    RecordedVoice* Find(int32_t voice);
    mutable std::recursive_mutex m_lock;
    std::vector<RecordedVoice> m_voices;
    std::vector<std::unique_ptr<Snd::Decoder>> m_decoders;
};
class SyntheticBackend final : public IVideoBackend {
public:
    void AddClip(const std::string& name, const SyntheticClip& clip);
    // The record of the last open of name (empty when never opened).
    SyntheticRecord Record(const std::string& name) const;
    int32_t OpenCount(const std::string& name) const;

    std::unique_ptr<IVideoSource> Open(const char* name, const std::vector<uint32_t>& tracks,
                                       std::string& error) override;

private:
    friend class SyntheticSource;
    mutable std::mutex m_lock;
    std::map<std::string, SyntheticClip> m_clips;
    std::map<std::string, std::shared_ptr<SyntheticRecord>> m_records;
    std::map<std::string, int32_t> m_opens;
};

}  // namespace Bink
