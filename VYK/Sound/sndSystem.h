// The sound system: the one owner of everything audible. It reads "Data/sound.lua" (settings and
// sound types, each owning a fixed range of back-end channels) and the sound descriptions (one XML
// file per sound: weighted samples, silence, aliases), plays sounds on the first free channel of
// their type, keeps type and channel volumes, runs volume fades and reloads on request. Every
// operation takes the sound lock and answers neutrally while no sound system exists.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QAR/crError.h"
#include "QAR/crRefCounted.h"
#include "QAR/crStrID.h"
#include "QAR/crSync.h"
#include "VYK/Sound/sndSoundLib.h"

namespace VYK {

// The generator of sample choices: the run-time library's rand unless a test installs another.
using SoundRandomFn = int (*)();
void SetSoundRandom(SoundRandomFn fn);

// A sound description, shared by the sounds map, aliases and callers.
class CSound : public QAR::CRefCounted {
public:
    // A sample file by weight, or null when the draw fell on silence (or nothing can play). With
    // three samples or more the last choice is left out, so no sample plays twice in a row.
    const char* ChooseSample();

    QAR::StrID type;
    int32_t offset = 0;
    int32_t delay = 0;  // read and kept; nothing uses it
    bool looping = false;
    int32_t minDistance = 1000;
    int32_t length = -1;  // ms, measured on first use
    int32_t lastChoice = -1;
    int64_t totalWeight = 0;  // samples and silence; 64 bits so many large weights cannot wrap
    std::vector<std::string> samples;
    std::vector<int32_t> weights;
};

struct SoundType {
    QAR::StrID id;
    int32_t first = 0;
    int32_t count = 0;
    int32_t defaultVolume = 100;
    int32_t volume = 100;
    bool enable = false;
    bool replace = false;
    bool positional = false;
    bool stereo = true;
    bool reverb = false;
    bool compressor = false;
    bool pausable = true;
};

struct ChannelFade {
    int32_t from = 0;
    int32_t to = 0;
    int32_t start = 0;
    int32_t duration = 1;
    bool stopAtEnd = false;
};

// The recursive sound lock; exists for the whole process.
QAR::CriticalSection& GetSoundLock();

// Builds the one sound system over the back end (taking ownership) and reads the configuration.
// A back end that cannot start is replaced by a NullSoundLib (one log line).
void CreateSoundSystem(ISoundLib* backEnd, void* windowHandle);
void DestroySoundSystem();
bool SoundSystemExists();

// All members are static: each takes the sound lock and works on the one instance, or answers with
// its neutral value when none exists.
class CSoundSystem {
public:
    static void Reload();
    static bool Update(int32_t now);
    static void StopAllFades();

    static int32_t PlaySound(QAR::StrID name, int32_t offset, int32_t* channelOut, int32_t loopStart,
                             int32_t loopEnd, int32_t span, const float* position);
    static int32_t PlayOnType(CSound* sound, const char* file, QAR::StrID type, int32_t offset, bool looping,
                              int32_t* channelOut, int32_t loopStart, int32_t loopEnd, int32_t span,
                              int32_t minDistance, const float* position);

    static void StopChannel(int32_t channel);
    static bool IsChannelPlaying(int32_t channel);
    static void SetChannelVolume(int32_t channel, int32_t volume);
    static int32_t GetChannelVolume(int32_t channel);
    static void SetChannelPaused(int32_t channel, bool paused);
    static void SetChannelLoop(int32_t channel, int32_t loopStart, int32_t loopEnd);
    static void SetChannelPosition(int32_t channel, const float* position);
    static void FadeChannelVolume(int32_t channel, int32_t target, int32_t duration, bool stopAtEnd);
    static void SetListener(const float* position, const float* lookAt);
    static void SetReverb(const float* values);
    static int32_t GetSampleLength(const char* file);

    static std::vector<QAR::StrID> GetSoundTypes();
    static void StopType(QAR::StrID type);
    static void SetTypeVolume(QAR::StrID type, int32_t volume);
    static int32_t GetTypeVolume(QAR::StrID type);
    static int32_t GetTypeDefaultVolume(QAR::StrID type);
    static bool IsTypePausable(QAR::StrID type);
    static bool IsSoundValid(QAR::StrID name);
    static QAR::StrID GetSoundType(QAR::StrID name);
    static bool IsSoundLooping(QAR::StrID name);
    static int32_t GetSoundOffset(QAR::StrID name);
    static int32_t GetSoundMinDistance(QAR::StrID name);
    static int32_t GetSoundLength(QAR::StrID name);
    static QAR::RCPtr<CSound> FindSound(QAR::StrID name);
    static int32_t GetMaxChannels();
    // The most channels "Data/sound.lua" may ask for, in all and per type: each is a voice of the
    // back end, and the file is content anyone can edit.
    static constexpr int32_t kMaxChannels = 256;

    // Reads the descriptions under a folder into the sounds map (the loader of ReadConfig).
    [[nodiscard]] static QAR::ErrorCat LoadSoundEntities(const char* path);

private:
    friend void CreateSoundSystem(ISoundLib*, void*);
    friend void DestroySoundSystem();
    friend bool SoundSystemExists();

    struct Data;
    static Data* s_data;  // null while no sound system exists
    static Data* Instance() { return s_data; }
    // Reads the script configuration into d and returns the folder of the sound descriptions
    // (none after a repeated type id). Takes no lock: it runs the scripts.
    static std::optional<std::string> ReadConfig(Data& d);
    // Reads the descriptions of the folder ReadConfig named, logging a failure.
    static void LoadConfiguredSounds(const std::optional<std::string>& path);
    static int32_t SoundLength(Data& d, CSound& sound);
};

}  // namespace VYK
