// A back end that records what the sound system asks of it, with playing flags the test sets; a
// fake world whose objects the sound manager hears; and a fixture that writes "Data/sound.lua" and
// descriptions into a temporary root file system.
#pragma once

#include <algorithm>
#include <climits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../luaHostLibTestSupport.h"
#include "VYK/Sound/sndGameSoundManager.h"
#include "VYK/Sound/sndSystem.h"

namespace SoundTest {

// One Play request as the back end received it. The position itself is not kept, only whether one
// was given.
struct PlayCall {
    int32_t channel;
    std::string file;
    int32_t offset;
    uint32_t flags;
    int32_t loopStart, loopEnd, span, minDistance;
    bool positioned;
};

class RecordingSoundLib : public VYK::ISoundLib {
public:
    // Each is shared with the test, which keeps a pointer after the sound system took the back end.
    std::vector<PlayCall> plays;
    // One flag per channel, sized by Init. Nothing here ends by itself: a started sound counts as
    // playing until Stop is called or a test clears its flag.
    std::vector<bool> playing;
    std::vector<int32_t> volumes;
    std::vector<int32_t> stops;
    std::vector<VYK::SoundTypeChannels> groups;
    bool initResult = true;
    // What Play returns. Any value but 0 leaves the channel's playing flag as it was, though the
    // request is still recorded.
    int32_t playResult = 0;
    int32_t length = 1000;
    int32_t clearedCaches = 0;
    float rolloff = -1.0f;
    std::vector<std::pair<int32_t, bool>> pauses;
    std::vector<std::tuple<int32_t, int32_t, int32_t>> loops;
    std::vector<float> reverb;

    // Records the request before looking at the channel or at playResult, so `plays` counts
    // attempts, including refused ones and ones on channels outside the table.
    int32_t Play(int32_t channel, const char* file, int32_t offset, uint32_t flags, int32_t loopStart, int32_t loopEnd,
                 int32_t span, int32_t minDistance, const float* position) override {
        plays.push_back({channel, file, offset, flags, loopStart, loopEnd, span, minDistance, position != nullptr});
        if (playResult == 0 && Inside(channel)) playing[static_cast<size_t>(channel)] = true;
        return playResult;
    }
    bool IsPlaying(int32_t channel) override { return Inside(channel) && playing[static_cast<size_t>(channel)]; }
    // The request is recorded even for a channel outside the table; only the flag change is
    // guarded.
    void Stop(int32_t channel) override {
        stops.push_back(channel);
        if (Inside(channel)) playing[static_cast<size_t>(channel)] = false;
    }
    void SetPaused(int32_t channel, bool paused) override { pauses.emplace_back(channel, paused); }
    void ClearCaches() override { ++clearedCaches; }
    int32_t GetChannelCount() override { return static_cast<int32_t>(playing.size()); }
    int32_t GetVolume(int32_t channel) override { return Inside(channel) ? volumes[static_cast<size_t>(channel)] : 0; }
    void SetVolume(int32_t channel, int32_t volume) override {
        if (Inside(channel)) volumes[static_cast<size_t>(channel)] = volume;
    }
    int32_t SetLoop(int32_t channel, int32_t start, int32_t end) override {
        loops.emplace_back(channel, start, end);
        return 0;
    }
    int32_t GetLength(const char*) override { return length; }
    void SetPosition(int32_t, const float*) override {}
    void SetListener(const float*, const float*) override {}
    // Copies the values, so a test can compare them after the caller's array is gone.
    void SetReverb(const float* values) override { reverb.assign(values, values + VYK::kReverbValueCount); }
    void SetCompressor(const float*) override {}
    // Sizes both per-channel tables even when initResult makes it report failure. Before this call
    // the tables are empty, so every channel counts as outside.
    bool Init(int32_t channels, void*) override {
        playing.assign(static_cast<size_t>(channels), false);
        volumes.assign(static_cast<size_t>(channels), 0);
        return initResult;
    }
    void SetupGroups(const std::vector<VYK::SoundTypeChannels>& types) override { groups = types; }
    bool Update() override { return true; }
    void SetMasterVolume(int32_t) override {}
    int32_t GetMasterVolume() override { return 0; }
    void SetRolloff(float factor) override { rolloff = factor; }

private:
    // The size of `playing` bounds the accesses to `volumes` as well, so a test that widens one
    // must widen the other.
    bool Inside(int32_t channel) const { return channel >= 0 && static_cast<size_t>(channel) < playing.size(); }
};

// Configuration with three types: "Sfx" (channels 0-1), "Voice" (2, replace), "Off" (3, disabled).
inline const char kConfig[] = R"(
sound = { config = { enable = 1, max_channels = 8, rolloff_factor = 2, path = "Data/Sounds" },
  types = {
    { id = "Sfx", channels = 2, enable = 1, volume = 150, positional = 1 },
    { id = "Voice", channels = 1, enable = 1, replace = 1, volume = -5, pausable = 0 },
    { id = "Off", channels = 1, enable = 0 },
  } }
)";

// Fixture that owns the sound system's lifetime: Create builds it over a recording back end, and
// TearDown destroys it before the script state and the temporary root go away.
class SoundSystemTest : public ScriptTest::HostLibState {
protected:
    void TearDown() override {
        VYK::DestroySoundSystem();
        // Takes out any random source a test installed, so that it does not reach the next test.
        VYK::SetSoundRandom(nullptr);
        HostLibState::TearDown();
    }
    void WriteSound(const std::string& name, const std::string& xml) { dir.Write("Data/Sounds/" + name + ".xml", xml); }
    // Builds the sound system over a new recording back end.
    RecordingSoundLib& Create(const std::string& config = kConfig) {
        // The configuration has to be on disk before the sound system is created below.
        dir.Write("Data/sound.lua", config);
        // The sound system takes this object over. The fixture keeps a plain pointer for reading
        // records and setting flags, and it must not be used once the sound system is destroyed.
        lib = new RecordingSoundLib;
        VYK::CreateSoundSystem(lib, nullptr);
        return *lib;
    }
    RecordingSoundLib* lib = nullptr;
};

// A world object of the fake world; the manager only hands its address back.
struct FakeObject {
    VYK::ObjectSounds sounds;
    int32_t clock = 0;
    bool stateLooping = false;
    int32_t duration = 0;
    int32_t pos[3] = {0, 0, 0};
    bool particles = false;
    uint32_t flags = 0;
    bool inRange = true;
    // INT_MIN stands for "never called", as 0 would be a possible time.
    int32_t soundStart = INT_MIN;  // the last SetSoundStartTime
    int stops = 0;
};

// The pointer is just the FakeObject's address under another type. It may be passed around and
// turned back by Of, but never dereferenced as a GameObject.
inline VYK::GameObject* AsObject(FakeObject& o) { return reinterpret_cast<VYK::GameObject*>(&o); }
inline FakeObject& Of(VYK::GameObject* o) { return *reinterpret_cast<FakeObject*>(o); }

// World whose answers are plain fields that a test changes between updates. The objects are
// borrowed, so they must outlive the last update that can reach them.
class FakeWorld : public VYK::ISoundWorld {
public:
    bool realm = true;
    int32_t tick = 1000;
    int32_t timeFactor = 1000;
    bool paused = false;
    // The eye is in metres but `surface` is in centimetres: an eye z of 70 over a surface of 1000
    // is 60 m above the ground.
    float eye[3] = {0, 0, 60};
    int32_t surface = 0;
    float reverb[15] = {};
    // Stays -1 until CollectAudible is called, which shows whether an update got that far. The
    // radius arrives in centimetres.
    int32_t collectedRadius = -1;
    std::vector<FakeObject*> objects;

    bool HasRealm() override { return realm; }
    int32_t LastTick() override { return tick; }
    // Shares `tick` with LastTick, so moving that one field advances both clocks together.
    int32_t GameTime() override { return tick; }
    int32_t TimeFactor() override { return timeFactor; }
    bool IsPaused() override { return paused; }
    bool GetCamera(float m[3][3], float e[3]) override {
        for (int i = 0; i < 3; ++i) {
            // An identity rotation, so only the eye position varies between tests.
            for (int j = 0; j < 3; ++j) m[i][j] = i == j ? 1.0f : 0.0f;
            e[i] = eye[i];
        }
        return true;
    }
    int32_t SurfaceHeight(int32_t, int32_t) override { return surface; }
    void GetSceneReverb(int32_t, float values[15]) override { std::copy(reverb, reverb + 15, values); }
    // Notes the radius without applying it. Each object's inRange flag decides whether it is
    // heard, so a test moves an object out of earshot without working out distances.
    void CollectAudible(int32_t, int32_t, int32_t radius, std::vector<VYK::GameObject*>& out) override {
        collectedRadius = radius;
        for (FakeObject* o : objects) {
            if (o->inRange) out.push_back(AsObject(*o));
        }
    }
    bool IsTemplate(VYK::GameObject*) override { return false; }
    uint32_t GetObjectFlags(VYK::GameObject* o) override { return Of(o).flags; }
    void GetPlayingSound(VYK::GameObject* o, VYK::ObjectSounds& out) override { out = Of(o).sounds; }
    int32_t GetAnimTime(VYK::GameObject* o) override { return Of(o).clock; }
    bool IsStateLooping(VYK::GameObject* o) override { return Of(o).stateLooping; }
    int32_t GetAnimDuration(VYK::GameObject* o) override { return Of(o).duration; }
    bool HasValidPos(VYK::GameObject*) override { return true; }
    void GetVisualPos(VYK::GameObject* o, int32_t, int32_t pos[3]) override { std::copy(Of(o).pos, Of(o).pos + 3, pos); }
    bool ShowsParticles(VYK::GameObject* o) override { return Of(o).particles; }
    void SetSoundStartTime(VYK::GameObject* o, int32_t time) override { Of(o).soundStart = time; }
    // Only counts the call. The object's sounds stay set, so it asks for the same sound again at
    // the next update.
    void StopSound(VYK::GameObject* o) override { ++Of(o).stops; }
    // Clears this one bit and keeps the object's other flags.
    void ClearSoundNow(VYK::GameObject* o) override { Of(o).flags &= ~VYK::kSoundObjectSoundNow; }
    void ShowListenerMarker(const int32_t[3], int32_t) override {}
};

}  // namespace SoundTest
