/*
 * Plays decoded sounds through OpenAL by streaming each voice's decoder into a small ring of
 * buffers. Init creates the sources, buffers and effect slots once; Start hands a decoder to a
 * voice, and Update then carries samples from the decoder through the shared m_scratch into free
 * buffers and onto the source's queue. Update has to be called regularly, or the queues run dry. A
 * voice is in use while it holds a decoder, which Stop drops, as does IsActive once the sound has
 * played out. The class takes no lock of its own, so calls on one device must not overlap.
 */
#include "Platform/Sound/sndDevice.h"

#include <algorithm>
#include <cmath>

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

namespace Snd {

namespace {

// Four buffers of 8192 frames hold about three quarters of a second at 44.1 kHz: the sound thread
// refills every 30 ms, so a late refill never starves a voice.
constexpr int kQueueLength = 4;
constexpr uint32_t kBufferFrames = 8192;

float Clamp(float v, float low, float high) { return v < low ? low : (v > high ? high : v); }
// 2000 millibels are 20 dB, a factor of ten in amplitude: 0 gives 1.0, -600 about 0.5 and -2000
// gives 0.1.
float MillibelsToGain(float mB) { return std::pow(10.0f, mB / 2000.0f); }

// Engine (x east, y north, z up) to OpenAL (x right, y up, -z ahead): a rotation, so left and
// right stay where they are.
void ToAL(const float* in, float* out) {
    // North (0, 1, 0) becomes (0, 0, -1), which is ahead, and up (0, 0, 1) becomes (0, 1, 0). in
    // and out must be different arrays, or in[1] would be overwritten before it is read.
    out[0] = in[0];
    out[1] = in[2];
    out[2] = -in[1];
}

ALCdevice* AsDevice(void* p) { return static_cast<ALCdevice*>(p); }

}  // namespace

// v[0], the dry level, is not read. Levels go through MillibelsToGain before the clamp, so the
// limits apply to linear gains and not to millibels.
EaxReverb ReverbFromValues(const float v[15]) {
    EaxReverb r;
    r.gain = Clamp(MillibelsToGain(v[1]), AL_EAXREVERB_MIN_GAIN, AL_EAXREVERB_MAX_GAIN);
    r.gainHF = Clamp(MillibelsToGain(v[2]), AL_EAXREVERB_MIN_GAINHF, AL_EAXREVERB_MAX_GAINHF);
    r.roomRolloff = Clamp(v[3], AL_EAXREVERB_MIN_ROOM_ROLLOFF_FACTOR, AL_EAXREVERB_MAX_ROOM_ROLLOFF_FACTOR);
    r.decayTime = Clamp(v[4], AL_EAXREVERB_MIN_DECAY_TIME, AL_EAXREVERB_MAX_DECAY_TIME);
    r.decayHFRatio = Clamp(v[5], AL_EAXREVERB_MIN_DECAY_HFRATIO, AL_EAXREVERB_MAX_DECAY_HFRATIO);
    r.reflectionsGain =
        Clamp(MillibelsToGain(v[6]), AL_EAXREVERB_MIN_REFLECTIONS_GAIN, AL_EAXREVERB_MAX_REFLECTIONS_GAIN);
    r.reflectionsDelay = Clamp(v[7], AL_EAXREVERB_MIN_REFLECTIONS_DELAY, AL_EAXREVERB_MAX_REFLECTIONS_DELAY);
    r.lateReverbGain =
        Clamp(MillibelsToGain(v[8]), AL_EAXREVERB_MIN_LATE_REVERB_GAIN, AL_EAXREVERB_MAX_LATE_REVERB_GAIN);
    r.lateReverbDelay = Clamp(v[9], AL_EAXREVERB_MIN_LATE_REVERB_DELAY, AL_EAXREVERB_MAX_LATE_REVERB_DELAY);
    // Percent to a fraction: 75 becomes 0.75.
    r.diffusion = Clamp(v[10] * 0.01f, AL_EAXREVERB_MIN_DIFFUSION, AL_EAXREVERB_MAX_DIFFUSION);
    r.density = Clamp(v[11] * 0.01f, AL_EAXREVERB_MIN_DENSITY, AL_EAXREVERB_MAX_DENSITY);
    r.hfReference = Clamp(v[12], AL_EAXREVERB_MIN_HFREFERENCE, AL_EAXREVERB_MAX_HFREFERENCE);
    r.gainLF = Clamp(MillibelsToGain(v[13]), AL_EAXREVERB_MIN_GAINLF, AL_EAXREVERB_MAX_GAINLF);
    r.lfReference = Clamp(v[14], AL_EAXREVERB_MIN_LFREFERENCE, AL_EAXREVERB_MAX_LFREFERENCE);
    return r;
}

// The state of one stream, kept from Start to Stop. A buffer is either listed in free or queued on
// the source; buffers keeps all the names, so the free list can be rebuilt and the names deleted
// whatever is queued.
struct Device::Voice {
    ALuint source = 0;
    ALuint buffers[kQueueLength] = {};
    std::vector<ALuint> free;  // buffers not in the queue
    std::unique_ptr<Decoder> decoder;
    uint64_t position = 0;  // the decoder's next frame
    bool looping = false;
    // Frames of the decoder; used when 0 <= loopStart < loopEnd, otherwise a looping voice repeats
    // the whole file.
    int64_t loopStart = -1, loopEnd = -1;
    bool exhausted = false;  // the decoder has nothing more to give
    bool paused = false;
    Group group = Group::Dry;
};

Device::Device() = default;

std::unique_ptr<Device> Device::Open(int32_t voices) {
    ALCdevice* device = alcOpenDevice(nullptr);
    if (!device) return nullptr;
    // Two sends per source, because Route uses send 0 for the reverb and send 1 for the
    // compressor. The closing 0 ends the list.
    const ALCint attributes[] = {ALC_MONO_SOURCES, voices, ALC_MAX_AUXILIARY_SENDS, 2, 0};
    std::unique_ptr<Device> out(new Device);
    if (!out->Init(device, attributes, voices)) return nullptr;
    return out;
}

std::unique_ptr<Device> Device::OpenLoopback(int32_t voices, int32_t rate) {
    ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!device) return nullptr;
    // A loopback device has no hardware format to follow, so the mix format is fixed here. Stereo
    // float is what sets the size of Render's output: two floats a frame.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, rate, ALC_MONO_SOURCES, voices, ALC_MAX_AUXILIARY_SENDS, 2,
                                 ALC_HRTF_SOFT, ALC_FALSE, 0};
    std::unique_ptr<Device> out(new Device);
    out->m_loopback = true;
    if (!out->Init(device, attributes, voices)) return nullptr;
    return out;
}

bool Device::Init(void* device, const int* attributes, int32_t voices) {
    // Stored before anything can fail, so that when Init returns false the destructor closes the
    // device and frees whatever was made so far.
    m_device = device;
    ALCcontext* context = alcCreateContext(AsDevice(device), attributes);
    if (!context) return false;
    m_context = context;
    MakeCurrent();
    // Drops any earlier error, so the checks in the loop report their own calls.
    alGetError();
    for (int32_t i = 0; i < voices; ++i) {
        auto voice = std::make_unique<Voice>();
        alGenSources(1, &voice->source);
        if (alGetError() != AL_NO_ERROR) return false;  // too few sources: the caller falls back
        alGenBuffers(kQueueLength, voice->buffers);
        if (alGetError() != AL_NO_ERROR) {
            // This voice is not in m_voices yet, so the destructor would not see its source.
            alDeleteSources(1, &voice->source);
            return false;
        }
        voice->free.assign(voice->buffers, voice->buffers + kQueueLength);
        alSourcef(voice->source, AL_MAX_DISTANCE, 10000.0f);
        m_voices.push_back(std::move(voice));
    }
    // Without the extension the slots stay 0, HasEffects answers false, and Route, SetReverb and
    // SetCompressor do nothing.
    if (alcIsExtensionPresent(AsDevice(device), "ALC_EXT_EFX")) {
        alGenEffects(1, &m_reverbEffect);
        alEffecti(m_reverbEffect, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
        alGenAuxiliaryEffectSlots(1, &m_reverbSlot);
        alGenEffects(1, &m_compressorEffect);
        alEffecti(m_compressorEffect, AL_EFFECT_TYPE, AL_EFFECT_COMPRESSOR);
        alGenAuxiliaryEffectSlots(1, &m_compressorSlot);
        // OpenAL holds the first error until it is read, so one check covers the whole group of
        // effect calls.
        if (alGetError() != AL_NO_ERROR) {
            m_reverbSlot = m_compressorSlot = 0;  // play dry rather than not at all
        } else {
            alAuxiliaryEffectSloti(m_reverbSlot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(m_reverbEffect));
            alAuxiliaryEffectSloti(m_compressorSlot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(m_compressorEffect));
        }
    }
    return true;
}

Device::~Device() {
    if (m_context) {
        MakeCurrent();
        for (auto& voice : m_voices) {
            alSourceStop(voice->source);
            // Detaches the queue first, since a buffer still attached to a source cannot be
            // deleted.
            alSourcei(voice->source, AL_BUFFER, 0);
            alDeleteSources(1, &voice->source);
            alDeleteBuffers(kQueueLength, voice->buffers);
        }
        // The slots go after the sources, because a slot that a source still sends to cannot be
        // deleted.
        if (m_reverbSlot) alDeleteAuxiliaryEffectSlots(1, &m_reverbSlot);
        if (m_compressorSlot) alDeleteAuxiliaryEffectSlots(1, &m_compressorSlot);
        if (m_reverbEffect) alDeleteEffects(1, &m_reverbEffect);
        if (m_compressorEffect) alDeleteEffects(1, &m_compressorEffect);
        (void)alcSetThreadContext(nullptr);  // clearing a current context cannot fail
        // The thread's own context was cleared above; this clears the process-wide one if it is
        // ours, as a current context must not be destroyed.
        if (alcGetCurrentContext() == m_context) (void)alcMakeContextCurrent(nullptr);
        alcDestroyContext(static_cast<ALCcontext*>(m_context));
    }
    // Runs even when no context was created, and after the context is gone when there was one.
    if (m_device) alcCloseDevice(AsDevice(m_device));
}

// The context is made current for the calling thread alone: the game's sounds and a video's sound
// tracks play on two devices driven from two threads, and a process-wide current context would let
// one thread's calls land on the other's sources.
void Device::MakeCurrent() {
    if (alcGetThreadContext() != m_context) (void)alcSetThreadContext(static_cast<ALCcontext*>(m_context));
}

namespace {

// Stops the source and takes every buffer back.
void ClearQueue(ALuint source, std::vector<ALuint>& free, const ALuint* buffers) {
    // The source must be stopped first: OpenAL refuses to change AL_BUFFER on a playing or paused
    // source. Setting it to 0 releases the whole queue at once, played or not, so every buffer can
    // go back on the free list.
    alSourceStop(source);
    alSourcei(source, AL_BUFFER, 0);
    free.assign(buffers, buffers + kQueueLength);
}

}  // namespace

// Replaces whatever the voice was playing and takes over the decoder. The source's gain,
// distances, place and sends are set before Update queues and plays the first buffers, so the
// opening samples are already heard with them.
bool Device::Start(int32_t index, VoiceStart&& start) {
    if (index < 0 || index >= VoiceCount() || !start.decoder) return false;
    MakeCurrent();
    Voice& voice = *m_voices[static_cast<size_t>(index)];
    ClearQueue(voice.source, voice.free, voice.buffers);
    voice.decoder = std::move(start.decoder);
    voice.position = std::min<uint64_t>(start.startFrame, voice.decoder->Frames());
    if (!voice.decoder->Seek(voice.position)) return false;
    voice.looping = start.looping;
    voice.loopStart = start.loopStart;
    voice.loopEnd = start.loopEnd;
    voice.exhausted = false;
    voice.paused = false;
    voice.group = start.group;
    const ALuint s = voice.source;
    alSourcef(s, AL_MAX_GAIN, std::max(1.0f, start.gain));
    alSourcef(s, AL_GAIN, start.gain);
    // OpenAL scales its falloff by this distance and rejects a negative one, so zero or less
    // becomes one centimetre.
    alSourcef(s, AL_REFERENCE_DISTANCE, start.refDistance > 0.0f ? start.refDistance : 0.01f);
    alSourcef(s, AL_MAX_DISTANCE, start.maxDistance);
    alSourcef(s, AL_ROLLOFF_FACTOR, m_rolloff);
    // A sound that is not positional is placed relative to the listener at (0, 0, 0), so it stays
    // with the listener wherever that moves.
    alSourcei(s, AL_SOURCE_RELATIVE, start.positional ? AL_FALSE : AL_TRUE);
    float at[3] = {0, 0, 0};
    // A positional sound without a position starts at the world's origin until SetPosition moves
    // it.
    if (start.positional && start.hasPosition) ToAL(start.position, at);
    alSource3f(s, AL_POSITION, at[0], at[1], at[2]);
    Route(voice);
    Update();
    return true;
}

// Writes both sends each time, a null slot included, so a reused voice does not keep the routing
// of its last sound. Dry and Music use neither send.
void Device::Route(Voice& voice) {
    if (!HasEffects()) return;
    const bool reverb = voice.group == Group::Reverb || voice.group == Group::ReverbCompressor;
    const bool compressor = voice.group == Group::Compressor || voice.group == Group::ReverbCompressor;
    // The three values are slot, send number and filter. For Group::Compressor send 0 gets the
    // null slot here and send 1 gets the compressor's below.
    alSource3i(voice.source, AL_AUXILIARY_SEND_FILTER, reverb ? static_cast<ALint>(m_reverbSlot) : AL_EFFECTSLOT_NULL,
               0, AL_FILTER_NULL);
    alSource3i(voice.source, AL_AUXILIARY_SEND_FILTER,
               compressor ? static_cast<ALint>(m_compressorSlot) : AL_EFFECTSLOT_NULL, 1, AL_FILTER_NULL);
}

void Device::Stop(int32_t index) {
    if (index < 0 || index >= VoiceCount()) return;
    MakeCurrent();
    Voice& voice = *m_voices[static_cast<size_t>(index)];
    ClearQueue(voice.source, voice.free, voice.buffers);
    // Without a decoder the voice counts as free: Update skips it and IsActive answers false.
    voice.decoder.reset();
    voice.paused = false;
}

// Not a plain query: when the sound has played out, it also stops the voice and releases the
// decoder.
bool Device::IsActive(int32_t index) {
    if (index < 0 || index >= VoiceCount()) return false;
    Voice& voice = *m_voices[static_cast<size_t>(index)];
    if (!voice.decoder) return false;
    // exhausted means that the decoder is read out, while up to four queued buffers may still be
    // sounding. The source itself is therefore asked below.
    if (!voice.exhausted || voice.paused) return true;
    MakeCurrent();
    ALint state = AL_STOPPED;
    alGetSourcei(voice.source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING) return true;
    Stop(index);  // ran out: the voice is free again
    return false;
}

void Device::SetPaused(int32_t index, bool paused) {
    if (index < 0 || index >= VoiceCount()) return;
    Voice& voice = *m_voices[static_cast<size_t>(index)];
    // Repeating the same state must do nothing, because alSourcePlay on a playing source starts
    // its queue over.
    if (!voice.decoder || voice.paused == paused) return;
    MakeCurrent();
    // Update reads this flag: it goes on filling a paused voice's queue but does not start the
    // source.
    voice.paused = paused;
    if (paused) {
        alSourcePause(voice.source);
    } else {
        alSourcePlay(voice.source);
    }
}

// Also takes effect on an idle voice, but the next Start sets its own gain.
void Device::SetGain(int32_t index, float gain) {
    if (index < 0 || index >= VoiceCount()) return;
    MakeCurrent();
    const ALuint s = m_voices[static_cast<size_t>(index)]->source;
    // OpenAL caps a source at full level unless its ceiling is raised: a gain above 1 is meant.
    alSourcef(s, AL_MAX_GAIN, std::max(1.0f, gain));
    alSourcef(s, AL_GAIN, gain);
}

bool Device::Seek(int32_t index, uint64_t frame) {
    if (index < 0 || index >= VoiceCount()) return false;
    Voice& voice = *m_voices[static_cast<size_t>(index)];
    if (!voice.decoder) return false;
    MakeCurrent();
    // Dropping the queue makes the jump heard at once instead of after up to four old buffers.
    ClearQueue(voice.source, voice.free, voice.buffers);
    voice.position = std::min<uint64_t>(frame, voice.decoder->Frames());
    // A successful seek also revives a voice whose decoder had been read out. A failed one leaves
    // the queue empty and the voice exhausted, so IsActive will release it unless it is paused.
    voice.exhausted = !voice.decoder->Seek(voice.position);
    Update();
    return !voice.exhausted;
}

// On a voice started as not positional, the place is an offset from the listener.
void Device::SetPosition(int32_t index, const float* position) {
    if (index < 0 || index >= VoiceCount() || !position) return;
    MakeCurrent();
    float at[3];
    ToAL(position, at);
    alSource3f(m_voices[static_cast<size_t>(index)]->source, AL_POSITION, at[0], at[1], at[2]);
}

// Takes effect when Update next decodes; buffers already queued play as they are. Switching
// looping on does not revive an exhausted voice, since only Start and Seek clear that flag.
void Device::SetLooping(int32_t index, bool looping, int64_t loopStart, int64_t loopEnd) {
    if (index < 0 || index >= VoiceCount()) return;
    Voice& voice = *m_voices[static_cast<size_t>(index)];
    voice.looping = looping;
    voice.loopStart = loopStart;
    voice.loopEnd = loopEnd;
}

Group Device::GetGroup(int32_t index) const {
    if (index < 0 || index >= VoiceCount()) return Group::Dry;
    return m_voices[static_cast<size_t>(index)]->group;
}

void Device::SetListener(const float position[3], const float forward[3]) {
    MakeCurrent();
    float at[3], ahead[3];
    ToAL(position, at);
    ToAL(forward, ahead);
    // The forward vector followed by the up vector. Up is fixed to the engine's z axis, so the
    // listener does not roll.
    const float orientation[6] = {ahead[0], ahead[1], ahead[2], 0.0f, 1.0f, 0.0f};
    alListener3f(AL_POSITION, at[0], at[1], at[2]);
    alListenerfv(AL_ORIENTATION, orientation);
}

// Expects values within OpenAL's ranges, as ReverbFromValues gives them, because alEffectf refuses
// one outside its range and keeps the old value.
void Device::SetReverb(const EaxReverb& r) {
    if (!HasEffects()) return;
    MakeCurrent();
    const ALuint e = m_reverbEffect;
    alEffectf(e, AL_EAXREVERB_DENSITY, r.density);
    alEffectf(e, AL_EAXREVERB_DIFFUSION, r.diffusion);
    alEffectf(e, AL_EAXREVERB_GAIN, r.gain);
    alEffectf(e, AL_EAXREVERB_GAINHF, r.gainHF);
    alEffectf(e, AL_EAXREVERB_GAINLF, r.gainLF);
    alEffectf(e, AL_EAXREVERB_DECAY_TIME, r.decayTime);
    alEffectf(e, AL_EAXREVERB_DECAY_HFRATIO, r.decayHFRatio);
    alEffectf(e, AL_EAXREVERB_REFLECTIONS_GAIN, r.reflectionsGain);
    alEffectf(e, AL_EAXREVERB_REFLECTIONS_DELAY, r.reflectionsDelay);
    alEffectf(e, AL_EAXREVERB_LATE_REVERB_GAIN, r.lateReverbGain);
    alEffectf(e, AL_EAXREVERB_LATE_REVERB_DELAY, r.lateReverbDelay);
    alEffectf(e, AL_EAXREVERB_HFREFERENCE, r.hfReference);
    alEffectf(e, AL_EAXREVERB_LFREFERENCE, r.lfReference);
    alEffectf(e, AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, r.roomRolloff);
    // A slot copies its effect when the effect is attached: attach again to take the new values.
    alAuxiliaryEffectSloti(m_reverbSlot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(e));
}

void Device::SetCompressor(bool on) {
    if (!HasEffects()) return;
    MakeCurrent();
    alEffecti(m_compressorEffect, AL_COMPRESSOR_ONOFF, on ? AL_TRUE : AL_FALSE);
    // Attached again for the same reason as in SetReverb: the slot would otherwise keep the old
    // switch.
    alAuxiliaryEffectSloti(m_compressorSlot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(m_compressorEffect));
}

void Device::SetRolloff(float factor) {
    MakeCurrent();
    m_rolloff = factor;
    // Applied to idle sources too, and Start sets m_rolloff again for each new sound.
    for (auto& voice : m_voices) alSourcef(voice->source, AL_ROLLOFF_FACTOR, factor);
}

void Device::SetMasterGain(float gain) {
    MakeCurrent();
    m_masterGain = gain;
    // The listener's gain scales every source of this context and leaves other devices alone.
    alListenerf(AL_GAIN, gain);
}

// For each voice with a decoder: takes back played buffers, fills the free ones, then starts the
// source if it should be playing. Start and Seek call it as well, so each of those calls serves
// all the voices.
void Device::Update() {
    MakeCurrent();
    for (auto& owned : m_voices) {
        Voice& voice = *owned;
        if (!voice.decoder) continue;
        ALint processed = 0;
        alGetSourcei(voice.source, AL_BUFFERS_PROCESSED, &processed);
        // Looping is done by the decoder and not by AL_LOOPING, so buffers do become processed and
        // can be taken back.
        while (processed-- > 0) {
            ALuint buffer = 0;
            alSourceUnqueueBuffers(voice.source, 1, &buffer);
            voice.free.push_back(buffer);
        }
        const int32_t channels = voice.decoder->Channels();
        // One scratch area serves all the voices, sized for the current one: 8192 samples for
        // mono, 16384 for stereo.
        m_scratch.resize(static_cast<size_t>(kBufferFrames) * static_cast<size_t>(channels));
        while (!voice.exhausted && !voice.free.empty()) {
            uint32_t got = 0;
            bool wrapped = false;  // a loop pass that gives nothing ends the sound (an empty loop)
            // Keeps reading until the buffer is full, across short reads and loop wraps. With loop
            // points 1000 and 5000 and the position at 4000, it takes 1000 frames, wraps, takes
            // 4000, wraps again and takes the last 3192.
            while (got < kBufferFrames) {
                uint64_t limit = kBufferFrames - got;
                const bool points = voice.looping && voice.loopEnd > voice.loopStart && voice.loopStart >= 0;
                if (points) {
                    // A loop end past the end of the file is cut to the file's length.
                    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(voice.loopEnd), voice.decoder->Frames());
                    // At or past the loop end nothing is read, which leads to the wrap below. The
                    // test also keeps the unsigned subtraction from going below zero.
                    if (voice.position >= end) limit = 0;
                    else limit = std::min<uint64_t>(limit, end - voice.position);
                }
                const uint32_t n = limit ? voice.decoder->Read(m_scratch.data() + static_cast<size_t>(got) * channels,
                                                                 static_cast<uint32_t>(limit))
                                         : 0;
                voice.position += n;
                got += n;
                if (n > 0) {
                    wrapped = false;
                    continue;
                }
                // The second empty pass in a row ends the sound, or the loop would spin for ever.
                // This happens with loopStart at the last frame's end, where the seek succeeds but
                // no frame follows.
                if (!voice.looping || wrapped) {
                    voice.exhausted = true;
                    break;
                }
                wrapped = true;
                voice.position = points ? static_cast<uint64_t>(voice.loopStart) : 0;
                // A loop start beyond the end of the file fails here and ends the sound.
                if (!voice.decoder->Seek(voice.position)) {
                    voice.exhausted = true;
                    break;
                }
            }
            // No frames means the decoder is exhausted, so no empty buffer is queued. A partly
            // filled last buffer still goes out below.
            if (got == 0) break;
            const ALuint buffer = voice.free.back();
            voice.free.pop_back();
            // OpenAL copies the samples, so m_scratch can be reused at once. The size is in bytes:
            // 8192 stereo frames take 32768.
            alBufferData(buffer, channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, m_scratch.data(),
                         static_cast<ALsizei>(got * static_cast<uint32_t>(channels) * 2), voice.decoder->Rate());
            alSourceQueueBuffers(voice.source, 1, &buffer);
        }
        ALint state = AL_STOPPED, queued = 0;
        alGetSourcei(voice.source, AL_SOURCE_STATE, &state);
        alGetSourcei(voice.source, AL_BUFFERS_QUEUED, &queued);
        // Covers a new source as well as one that ran dry before its refill. A paused source is
        // not playing either, hence the flag. Once a finished sound's buffers have been taken
        // back, queued is 0 and it stays stopped.
        if (!voice.paused && state != AL_PLAYING && queued > 0) alSourcePlay(voice.source);
    }
}

// Mixes what is already queued and does not refill, so the caller has to run Update between
// renders of a long sound. On a device made by Open it leaves out untouched.
void Device::Render(float* out, uint32_t frames) {
    if (!m_loopback) return;
    MakeCurrent();
    alcRenderSamplesSOFT(AsDevice(m_device), out, static_cast<ALCsizei>(frames));
}

}  // namespace Snd
