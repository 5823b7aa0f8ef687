// The audio output over OpenAL Soft: one source per voice, each streaming a decoder into a short
// queue of buffers that Update refills, with loop points, 3D placement and the effect routing of
// the sound groups (an EAX reverb and a compressor on auxiliary sends). Positions are in the
// engine's terms: metres, x east, y north, z up. A loopback device renders on demand, so a test
// steps time by rendering.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Sound/sndDecoder.h"

namespace Snd {

// The EAX reverb's parameters in OpenAL's units.
struct EaxReverb {
    float gain, gainHF, gainLF, roomRolloff, decayTime, decayHFRatio, reflectionsGain, reflectionsDelay,
        lateReverbGain, lateReverbDelay, diffusion, density, hfReference, lfReference;
};
// Converts the engine's fifteen reverb values (dry level, room, room HF and reflection and reverb
// levels in millibels; diffusion and density in percent; times in seconds; references in Hz) into
// the EAX reverb, every value clamped to what OpenAL accepts. The dry level has no EAX counterpart.
EaxReverb ReverbFromValues(const float values[15]);

enum class Group { Dry, Reverb, Compressor, ReverbCompressor, Music };

struct VoiceStart {
    std::unique_ptr<Decoder> decoder;
    uint64_t startFrame = 0;
    bool looping = false;
    int64_t loopStart = -1;  // frames; both -1: the whole file
    int64_t loopEnd = -1;
    bool positional = false;
    bool hasPosition = false;
    float position[3] = {};
    float refDistance = 10.0f;  // metres within which the sound is at full level
    float maxDistance = 10000.0f;
    Group group = Group::Dry;
    float gain = 1.0f;
};

class Device {
public:
    // The default output with this many voices; null when no device opens or it cannot give that
    // many sources.
    static std::unique_ptr<Device> Open(int32_t voices);
    // A device without output that mixes only when Render is called (stereo float frames).
    static std::unique_ptr<Device> OpenLoopback(int32_t voices, int32_t rate);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    int32_t VoiceCount() const { return static_cast<int32_t>(m_voices.size()); }
    bool HasEffects() const { return m_reverbSlot != 0; }

    // Voice operations; an index outside the table is ignored (or answers false).
    bool Start(int32_t voice, VoiceStart&& start);
    void Stop(int32_t voice);
    // True while the voice has a sound that has not run out; a paused voice is still active.
    bool IsActive(int32_t voice);
    void SetPaused(int32_t voice, bool paused);
    // A gain above 1 amplifies.
    void SetGain(int32_t voice, float gain);
    // Moves a playing voice to frame of its sound (dropping what was queued); false when the voice
    // has no sound or cannot go there.
    bool Seek(int32_t voice, uint64_t frame);
    void SetPosition(int32_t voice, const float* position);
    void SetLooping(int32_t voice, bool looping, int64_t loopStart, int64_t loopEnd);
    // The group a voice plays in; read back for tests of the routing.
    Group GetGroup(int32_t voice) const;

    void SetListener(const float position[3], const float forward[3]);
    void SetReverb(const EaxReverb& reverb);
    void SetCompressor(bool on);
    void SetRolloff(float factor);
    void SetMasterGain(float gain);
    float GetMasterGain() const { return m_masterGain; }

    // Refills the queues and restarts voices that ran dry before their sound ended.
    void Update();
    // Loopback devices only: mixes frames × 2 floats into out.
    void Render(float* out, uint32_t frames);

private:
    struct Voice;
    Device();
    bool Init(void* device, const int* attributes, int32_t voices);
    void MakeCurrent();
    void Route(Voice& voice);

    void* m_device = nullptr;
    void* m_context = nullptr;
    bool m_loopback = false;
    std::vector<std::unique_ptr<Voice>> m_voices;
    uint32_t m_reverbEffect = 0, m_reverbSlot = 0, m_compressorEffect = 0, m_compressorSlot = 0;
    float m_rolloff = 1.0f;
    float m_masterGain = 1.0f;
    std::vector<int16_t> m_scratch;
};

}  // namespace Snd
