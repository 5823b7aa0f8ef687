// The sound back-end interface: a fixed table of channels addressed by index, each playing one file
// at a time. The sound system calls every operation under the sound lock. NullSoundLib is the silent
// back end that serves when no audio device opens: every play succeeds and nothing is heard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace VYK {

// Flags of ISoundLib::Play.
constexpr uint32_t kSoundPositional = 0x1;
constexpr uint32_t kSoundStereo = 0x2;
constexpr uint32_t kSoundLooping = 0x4;

// Play results shared by the back ends and the sound system.
enum : int32_t {
    kSoundPlayed = 0,
    kSoundNoChannel = 1,
    kSoundPastEnd = 2,
    kSoundDisabled = 3,
    kSoundFailed = 4,
};

// What a back end needs of one sound type to route its channels: its range and effect flags.
struct SoundTypeChannels {
    int32_t first = 0;
    int32_t count = 0;
    bool reverb = false;
    bool compressor = false;
    bool music = false;  // the type id is "Music" in any case
};

constexpr int kReverbValueCount = 15;
constexpr int kCompressorValueCount = 4;

// Volumes are percent 0..100; positions are three floats in metres with z up. A channel outside the
// table is never touched: reads answer neutrally, play answers kSoundFailed.
class ISoundLib {
public:
    virtual ~ISoundLib() = default;
    // flags: kSoundPositional | kSoundStereo | kSoundLooping; span -1 for none; minDistance in
    // engine units; position may be null. 0 played, 2 offset past the end, 4 failed.
    virtual int32_t Play(int32_t channel, const char* file, int32_t offset, uint32_t flags, int32_t loopStart,
                         int32_t loopEnd, int32_t span, int32_t minDistance, const float* position) = 0;
    virtual bool IsPlaying(int32_t channel) = 0;
    virtual void Stop(int32_t channel) = 0;
    virtual void SetPaused(int32_t channel, bool paused) = 0;
    // Forgets the failed names and cached lengths.
    virtual void ClearCaches() = 0;
    virtual int32_t GetChannelCount() = 0;
    virtual int32_t GetVolume(int32_t channel) = 0;
    virtual void SetVolume(int32_t channel, int32_t volume) = 0;
    // Both points -1 turn looping off. Always 0.
    virtual int32_t SetLoop(int32_t channel, int32_t loopStart, int32_t loopEnd) = 0;
    // Length in milliseconds; 4 when the file cannot be measured.
    virtual int32_t GetLength(const char* file) = 0;
    virtual void SetPosition(int32_t channel, const float* position) = 0;
    virtual void SetListener(const float* position, const float* lookAt) = 0;
    virtual void SetReverb(const float* values) = 0;     // kReverbValueCount floats
    virtual void SetCompressor(const float* values) = 0; // threshold, attack, release, gain make-up
    // Makes the channel table; window may be null. False when the back end cannot serve.
    virtual bool Init(int32_t channels, void* window) = 0;
    // Routes each type's channels through its effects; run once after Init.
    virtual void SetupGroups(const std::vector<SoundTypeChannels>& types) = 0;
    // False when the update took too long.
    virtual bool Update() = 0;
    virtual void SetMasterVolume(int32_t volume) = 0;
    virtual int32_t GetMasterVolume() = 0;
    virtual void SetRolloff(float factor) = 0;
};

// The silent back end: stores volumes, plays everything at once and for ever silently.
class NullSoundLib : public ISoundLib {
public:
    int32_t Play(int32_t, const char*, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, const float*) override {
        return kSoundPlayed;
    }
    bool IsPlaying(int32_t) override { return false; }
    void Stop(int32_t) override {}
    void SetPaused(int32_t, bool) override {}
    void ClearCaches() override {}
    int32_t GetChannelCount() override { return static_cast<int32_t>(m_volumes.size()); }
    int32_t GetVolume(int32_t channel) override;
    void SetVolume(int32_t channel, int32_t volume) override;
    int32_t SetLoop(int32_t, int32_t, int32_t) override { return 0; }
    int32_t GetLength(const char*) override { return 1000; }
    void SetPosition(int32_t, const float*) override {}
    void SetListener(const float*, const float*) override {}
    void SetReverb(const float*) override {}
    void SetCompressor(const float*) override {}
    bool Init(int32_t channels, void* window) override;
    void SetupGroups(const std::vector<SoundTypeChannels>&) override {}
    bool Update() override { return true; }
    void SetMasterVolume(int32_t volume) override { m_masterVolume = volume; }
    int32_t GetMasterVolume() override { return m_masterVolume; }
    void SetRolloff(float) override {}

private:
    std::vector<int32_t> m_volumes;
    int32_t m_masterVolume = 0;
};

}  // namespace VYK
