/*
 * Gathers wanted sounds into lists, matches them with what the channels already play, and starts
 * only the rest. In Update, Classify fills a state list and a moment list, MaintainChannels
 * strikes out state sounds that still hold a channel, and the two Start methods then hand out
 * channels, the youngest sounds first. Those steps must run in that order, since each relies on
 * how the one before left the lists. The channel records and the stop queue carry over between
 * updates, while the lists and the refused types last for one. Attached sounds take a separate
 * path, which also runs while the game is paused.
 */
#include "VYK/Sound/sndGameSoundManager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "VYK/Script/luaState.h"
#include "VYK/Sound/sndSystem.h"
#include "VYK/World/geObjectSounds.h"

namespace VYK {

namespace {

// Owned here: SetGameSoundManager deletes the old manager when another replaces it.
GameSoundManager* g_manager = nullptr;

// Built on the first call, so the name does not depend on the order of static initialisation.
// StopRealmSounds compares channel types with it.
const QAR::StrID& MusicType() {
    static const QAR::StrID music("Music");
    return music;
}

// Times on the session clock wrap: compare them by difference.
int32_t Since(int32_t now, int32_t then) {
    // Subtracting as unsigned keeps the wrap defined: from 2147483647 to -2147483648 gives 1. The
    // sign is right for gaps below 2^31 ms, about 24 days.
    return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(then));
}

// With HasRealm false, Update returns before it asks for anything else. The other answers are
// neutral ones for calls made outside Update: a factor of 1000 leaves times unscaled in Key, and
// output values are zeroed or reset, except that GetCamera writes nothing and returns false.
class NoWorld : public ISoundWorld {
public:
    bool HasRealm() override { return false; }
    int32_t LastTick() override { return 0; }
    int32_t GameTime() override { return 0; }
    int32_t TimeFactor() override { return 1000; }
    bool IsPaused() override { return false; }
    bool GetCamera(float[3][3], float[3]) override { return false; }
    int32_t SurfaceHeight(int32_t, int32_t) override { return 0; }
    void GetSceneReverb(int32_t, float values[15]) override { std::fill(values, values + 15, 0.0f); }
    void CollectAudible(int32_t, int32_t, int32_t, std::vector<GameObject*>&) override {}
    bool IsTemplate(GameObject*) override { return true; }
    uint32_t GetObjectFlags(GameObject*) override { return 0; }
    void GetPlayingSound(GameObject*, ObjectSounds& out) override { out = ObjectSounds(); }
    int32_t GetAnimTime(GameObject*) override { return 0; }
    bool IsStateLooping(GameObject*) override { return false; }
    int32_t GetAnimDuration(GameObject*) override { return 0; }
    bool HasValidPos(GameObject*) override { return false; }
    void GetVisualPos(GameObject*, int32_t, int32_t pos[3]) override { pos[0] = pos[1] = pos[2] = 0; }
    bool ShowsParticles(GameObject*) override { return false; }
    void SetSoundStartTime(GameObject*, int32_t) override {}
    void StopSound(GameObject*) override {}
    void ClearSoundNow(GameObject*) override {}
    void ShowListenerMarker(const int32_t[3], int32_t) override {}
};

// A scene value is multiplied by scale and then clamped to low and high, so the limits are in
// converted units. A DecayTime of 1500 becomes 1.5, within 0.1 to 20. The rows must keep the order
// in which GetSceneReverb fills its values.
struct ReverbRange {
    float scale, low, high;
};
// DryLevel, Room, RoomHF, RoomRolloffFactor, DecayTime, DecayHFRatio, ReflectionsLevel,
// ReflectionsDelay, ReverbLevel, ReverbDelay, Diffusion, Density, HFReference, RoomLF, LFReference.
const ReverbRange kReverbRanges[15] = {
    {1, -10000, 0},   {1, -10000, 0},     {1, -10000, 0},   {0.01f, 0, 10},   {0.001f, 0.1f, 20},
    {0.1f, 0.1f, 2},  {1, -10000, 1000},  {0.001f, 0, 0.3f}, {1, -10000, 2000}, {0.001f, 0, 0.1f},
    {1, 0, 100},      {1, 0, 100},        {1, 20, 20000},   {1, -10000, 0},   {1, 20, 20000},
};

}  // namespace

// One shared object that lives until the process ends, so a manager may keep its reference without
// owning it.
ISoundWorld& NoSoundWorld() {
    static NoWorld world;
    return world;
}

// Game objects reach the manager and the sound system through the world's slot; this asks for
// both at each call, so it answers as "no sound" while either is missing.
class ManagerObjectSounds final : public IObjectSounds {
public:
    void QueueObjectStop(GameObject* object) override {
        if (GameSoundManager* manager = GetGameSoundManager()) manager->QueueObjectStop(object);
    }
    void ForgetObject(GameObject* object) override {
        if (GameSoundManager* manager = GetGameSoundManager()) manager->ForgetObject(object);
    }
    // The validity check comes first, so GetSoundType is asked only about names the sound system
    // knows. An unknown name gives NullStrID.
    QAR::StrID SoundTypeOf(QAR::StrID sound) override {
        if (!SoundSystemExists()) return QAR::StrID();
        return CSoundSystem::IsSoundValid(sound) ? CSoundSystem::GetSoundType(sound) : QAR::NullStrID;
    }
};

// The bridge stores no manager pointer, so it stays valid when the manager is replaced or deleted,
// and installing it again does no harm.
void InstallObjectSounds() {
    static ManagerObjectSounds sounds;
    SetObjectSounds(&sounds);
}

GameSoundManager* GetGameSoundManager() { return g_manager; }
void SetGameSoundManager(GameSoundManager* manager) {
    InstallObjectSounds();
    // Setting the current manager again must end here, or the delete below would destroy the
    // object that is being kept.
    if (manager == g_manager) return;
    delete g_manager;
    g_manager = manager;
}

GameSoundManager::GameSoundManager(ISoundWorld& world) : m_world(world) {
    const int32_t channels = CSoundSystem::GetMaxChannels();
    // The size is fixed from here on. With a channel count of zero or less there are no records,
    // and Inside then rejects every channel, so sounds may start but are not tracked.
    m_records.resize(channels > 0 ? static_cast<size_t>(channels) : 0);
}

void GameSoundManager::ReadConfig() {
    m_cameraDistance = LuaEvalFloat(0.0f, "return sound.config.camera_distance");
    const float height1 = LuaEvalFloat(0.0f, "return sound.config.height1");
    const float radius1 = LuaEvalFloat(0.0f, "return sound.config.radius1");
    const float height2 = LuaEvalFloat(0.0f, "return sound.config.height2");
    const float radius2 = LuaEvalFloat(0.0f, "return sound.config.radius2");
    // Puts a straight line through the two points (height, radius), which Update evaluates at the
    // listener's height. Heights 10 and 30 with radii 40 and 80 give slope 2 and intercept 20, so
    // height 20 hears 60 metres. Equal heights would divide by zero and get a constant 50 instead.
    if (height1 != height2) {
        m_radiusSlope = (radius2 - radius1) / (height2 - height1);
        m_radiusIntercept = (radius1 * height2 - height1 * radius2) / (height2 - height1);
        m_listenerRadius = radius1;
    } else {
        m_radiusSlope = 0.0f;
        m_radiusIntercept = 50.0f;
        m_listenerRadius = 50.0f;
    }
}

int32_t GameSoundManager::Now() { return m_world.HasRealm() ? m_world.LastTick() : 0; }

// Real milliseconds since a sound began: game-clock time scaled by the time factor, in 64 bits and
// clamped to 32, so a long-running loop still finds its place; a stopped clock counts as real time.
int32_t GameSoundManager::Key(int64_t elapsed) const {
    int32_t factor = m_world.TimeFactor();
    if (factor <= 0) factor = 1000;
    // At a factor of 2000, 3000 ms of game time are 1500 ms of real time. A negative result means
    // that the sound's moment has not come yet, and Classify drops such entries.
    const int64_t key = elapsed * 1000 / factor;
    return static_cast<int32_t>(std::clamp<int64_t>(key, INT32_MIN, INT32_MAX));
}

void GameSoundManager::EvalSceneReverb(int32_t gameTime, float values[15]) {
    m_world.GetSceneReverb(gameTime, values);
    for (int i = 0; i < 15; ++i) {
        const ReverbRange& r = kReverbRanges[i];
        // Scaling has to come before clamping, because the limits are those of the converted
        // value.
        values[i] = std::clamp(values[i] * r.scale, r.low, r.high);
    }
}

void GameSoundManager::VisualPosMetres(GameObject* object, int32_t clock, float out[3]) {
    int32_t pos[3];
    m_world.GetVisualPos(object, clock, pos);
    // An engine unit is a centimetre here, while the sound system is given metres.
    for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(pos[i]) * 0.01f;
}

void GameSoundManager::Update() {
    if (!m_world.HasRealm()) return;
    const int32_t now = m_world.LastTick();
    // An m_lastUpdate of 0 means no update has been completed yet, so the first one is never held
    // back. Returning here or for lack of a camera leaves the time as it was, and the next call
    // tries again.
    if (m_lastUpdate != 0 && Since(now, m_lastUpdate) < m_minUpdatePeriod) return;
    float m[3][3], eye[3];
    if (!m_world.GetCamera(m, eye) || std::isnan(eye[0])) return;

    // The first orientation row turned a quarter circle in the horizontal plane: (1, 0, 0) gives
    // (0, -1, 0). The listener is moved from the eye along it by m_cameraDistance. A row without a
    // horizontal part leaves side at zero, and the listener stays at the eye.
    float side[3] = {m[0][1], -m[0][0], 0.0f};
    const float length = std::sqrt(side[0] * side[0] + side[1] * side[1]);
    if (length > 0.0f) {
        side[0] /= length;
        side[1] /= length;
    }
    for (int i = 0; i < 3; ++i) {
        m_listenerPos[i] = eye[i] + m_cameraDistance * side[i];
        m_listenerLookAt[i] = m_listenerPos[i] + m[2][i];
    }
    CSoundSystem::SetListener(m_listenerPos, m_listenerLookAt);
    float reverb[15];
    EvalSceneReverb(m_world.GameTime(), reverb);
    CSoundSystem::SetReverb(reverb);

    // Metres to engine units. The added 0.1 keeps a product that rounding left just under a whole
    // number, such as 122.99999, from being cut to 122.
    for (int i = 0; i < 3; ++i) m_listenerPoint[i] = static_cast<int32_t>(m_listenerPos[i] * 100.0f + 0.1f);
    const float height =
        m_listenerPos[2] - static_cast<float>(m_world.SurfaceHeight(m_listenerPoint[0], m_listenerPoint[1])) * 0.01f;
    m_listenerRadius = m_radiusSlope * height + m_radiusIntercept;
    // Called before the pause check, so attached sounds go on fading and following the height in a
    // paused game. PauseChannels leaves their channels alone for the same reason.
    UpdateAttached(now, height);

    if (m_world.IsPaused()) {
        // Channels are paused once, on the change into pause. Later paused updates only refresh
        // the listener, the reverb and the attached sounds.
        if (!m_paused) {
            PauseChannels(true);
            m_paused = true;
        }
        m_lastUpdate = now;
        return;
    }
    if (m_paused) {
        PauseChannels(false);
        m_paused = false;
    }

    m_objects.clear();
    m_world.CollectAudible(m_listenerPoint[0], m_listenerPoint[1], static_cast<int32_t>(m_listenerRadius * 100.0f),
                           m_objects);
    m_stateOrder.clear();
    m_momentOrder.clear();
    m_refused.clear();
    for (GameObject* object : m_objects) {
        // An object left out here gets no state entry, so MaintainChannels lets a loop it still
        // has playing run out.
        if (m_world.IsTemplate(object) || (m_world.GetObjectFlags(object) & kSoundObjectKeepsState)) continue;
        Classify(object);
    }
    MaintainChannels();
    StartStateSounds();
    StartMomentSounds();
    m_lastUpdate = now;
}

// ---- attached sounds ----------------------------------------------------------------------------

AttachedSound* GameSoundManager::Attached(QAR::StrID name) {
    for (AttachedSound& sound : m_attached) {
        if (sound.name == name) return &sound;
    }
    return nullptr;
}

// The result points into m_attached and is good only until AttachSound adds another sound, which
// can move the vector's elements.
const AttachedSound* GameSoundManager::FindAttached(QAR::StrID name) const {
    for (const AttachedSound& sound : m_attached) {
        if (sound.name == name) return &sound;
    }
    return nullptr;
}

// An attached sound is waiting (no channel, nextTime ahead), playing, or stopping. nextTime has
// two meanings: the time from which it may start, or, while stopping is set, the end of the fade.
void GameSoundManager::UpdateAttached(int32_t now, float height) {
    for (AttachedSound& sound : m_attached) {
        const QAR::StrID type = CSoundSystem::GetSoundType(sound.name);
        if (sound.stopping) {
            if (sound.channel == -1) continue;
            if (CSoundSystem::IsChannelPlaying(sound.channel) && CSoundSystem::GetChannelVolume(sound.channel) > 0 &&
                sound.fadeTime > 0) {
                // With a fadeTime of 5000 and 2000 ms left the level is 0.4; at volume 100 and
                // type volume 80 the channel gets 32. Once the volume has reached 0, the next
                // update takes the other branch and frees the channel.
                const int32_t left = std::clamp(Since(sound.nextTime, now), 0, sound.fadeTime);
                const float level = static_cast<float>(left) / static_cast<float>(sound.fadeTime);
                CSoundSystem::SetChannelVolume(
                    sound.channel, static_cast<int32_t>(level * static_cast<float>(sound.volume) *
                                                        static_cast<float>(CSoundSystem::GetTypeVolume(type)) * 0.01f));
            } else {
                CSoundSystem::StopChannel(sound.channel);
                MakeIdle(sound.channel);
                sound.channel = -1;
            }
            continue;
        }
        if (Since(now, sound.nextTime) < 0) continue;
        const int32_t typeVolume = CSoundSystem::GetTypeVolume(type);
        float factor = 1.0f;
        if (sound.heightRange > 0.0f) {
            // Full level at the sound's own height, falling evenly to silence at heightRange from
            // it. For height 20 and range 10, a listener at 25 gets 0.5. A range of 0 skips this,
            // and the sound is equally loud at every height.
            factor = 1.0f - std::clamp(std::fabs(height - sound.height), 0.0f, sound.heightRange) / sound.heightRange;
        }
        const int32_t volume =
            static_cast<int32_t>(static_cast<float>(sound.volume) * static_cast<float>(typeVolume) * factor * 0.01f);
        if (sound.channel == -1) {
            StartAttached(sound, factor, volume);
        } else if (CSoundSystem::IsChannelPlaying(sound.channel)) {
            CSoundSystem::SetChannelVolume(sound.channel, volume);
        } else {
            // The sound has ended. The interval counts from the update that notices it: noticed at
            // 10000 with an interval of 3000, it may start again from 13000. With an interval of 0
            // it restarts at once, so no update passes in silence.
            sound.channel = -1;
            sound.nextTime = now + sound.interval;
            if (sound.interval == 0) {
                StartAttached(sound, factor, typeVolume);
                if (sound.channel != -1) CSoundSystem::SetChannelPaused(sound.channel, false);
            }
        }
    }
}

void GameSoundManager::StartAttached(AttachedSound& sound, float factor, int32_t volume) {
    const QAR::StrID type = CSoundSystem::GetSoundType(sound.name);
    int32_t result;
    if (!sound.oneShot.empty()) {
        result = CSoundSystem::PlayOnType(nullptr, sound.oneShot.c_str(), type, 0, false, &sound.channel, -1, -1, -1,
                                          1000, nullptr);
        // Cleared whether or not the file could be played, so the next start uses the sound's own
        // name again.
        sound.oneShot.clear();
    } else {
        result = CSoundSystem::PlaySound(sound.name, 0, &sound.channel, -1, -1, -1, nullptr);
    }
    // Without a channel nextTime stays in the past, so the next update tries again.
    if (result != 0 || sound.channel == -1) return;
    CSoundSystem::SetChannelVolume(sound.channel, static_cast<int32_t>(static_cast<float>(volume) * factor));
    if (Inside(sound.channel)) {
        // The type is noted so that StopRealmSounds can tell music from the rest.
        SoundChannelRecord& record = m_records[static_cast<size_t>(sound.channel)];
        record.type = type;
        record.pausable = CSoundSystem::IsTypePausable(type);
    }
}

void GameSoundManager::AttachSound(QAR::StrID name, float height, float heightRange, int32_t interval) {
    // Names are unique in m_attached. Attaching a known name updates its settings and wakes it if
    // it was stopping; a running one plays on with the new values.
    if (AttachedSound* sound = Attached(name)) {
        sound->height = height;
        sound->heightRange = heightRange;
        sound->interval = interval;
        RestartAttachedSound(name);
        return;
    }
    AttachedSound sound;
    sound.name = name;
    sound.height = height;
    sound.heightRange = heightRange;
    sound.interval = interval;
    // Nothing plays yet: the sound is due now, and the next Update starts it.
    sound.nextTime = Now();
    m_attached.push_back(sound);
}

void GameSoundManager::StopAttachedSound(QAR::StrID name, int32_t fadeTime) {
    AttachedSound* sound = Attached(name);
    // A second stop does not change a fade that is under way. A stopped sound stays in the list,
    // so IsSoundAttached still finds it and it can be restarted.
    if (!sound || sound->stopping) return;
    if (fadeTime < 0) fadeTime = 0;
    sound->stopping = true;
    sound->fadeTime = fadeTime;
    // From here on this is the end of the fade, from which UpdateAttached works out the level.
    sound->nextTime = Now() + fadeTime;
    if (fadeTime == 0) {
        if (sound->channel != -1) {
            CSoundSystem::StopChannel(sound->channel);
            MakeIdle(sound->channel);
        }
        sound->channel = -1;
    }
}

void GameSoundManager::RestartAttachedSound(QAR::StrID name) {
    AttachedSound* sound = Attached(name);
    if (!sound || !sound->stopping) return;
    sound->stopping = false;
    // Replaces the end of the fade with a start time that is due at once.
    sound->nextTime = Now();
    sound->channel = -1;
}

void GameSoundManager::PlayAttachedSound(QAR::StrID name, const char* file) {
    AttachedSound* sound = Attached(name);
    // Works only on a sound that was stopped; one that is running is left alone and the file is
    // ignored.
    if (!sound || !sound->stopping) return;
    RestartAttachedSound(name);
    // StartAttached plays this file once in place of the named sound. A null file amounts to a
    // plain restart.
    sound->oneShot = file ? file : "";
}

void GameSoundManager::SetAttachedSoundVolume(QAR::StrID name, int32_t volume) {
    // Takes effect at the next UpdateAttached, which multiplies it with the type's volume and the
    // height factor.
    if (AttachedSound* sound = Attached(name)) sound->volume = volume;
}

bool GameSoundManager::IsSoundAttached(QAR::StrID name) const { return FindAttached(name) != nullptr; }

bool GameSoundManager::IsAttachedSoundPlaying(QAR::StrID name) const {
    const AttachedSound* sound = FindAttached(name);
    // Tells whether the sound is switched on, not whether it can be heard: true while it waits for
    // its interval, false while it is still fading out.
    return sound && !sound->stopping;
}

// ---- channels -----------------------------------------------------------------------------------

void GameSoundManager::MakeIdle(int32_t channel) {
    if (!Inside(channel)) return;
    // Object, sound and type keep their old values, so active must be checked before they are
    // relied on. Pausable goes back to its default.
    SoundChannelRecord& record = m_records[static_cast<size_t>(channel)];
    record.active = false;
    record.pausable = true;
}

void GameSoundManager::PauseChannels(bool pause) {
    auto attached = [this](int32_t channel) {
        for (const AttachedSound& sound : m_attached) {
            if (sound.channel == channel) return true;
        }
        return false;
    };
    for (int32_t i = 0; i < static_cast<int32_t>(m_records.size()); ++i) {
        // UpdateAttached drives these channels, in a pause too.
        if (attached(i)) continue;
        auto queued = std::find(m_stopQueue.begin(), m_stopQueue.end(), i);
        // MaintainChannels is not reached while paused, so stops queued before the pause are
        // carried out here, and those queued during it by the resuming call.
        if (queued != m_stopQueue.end()) {
            CSoundSystem::StopChannel(i);
            MakeIdle(i);
            m_stopQueue.erase(queued);
        } else if (m_records[static_cast<size_t>(i)].pausable) {
            CSoundSystem::SetChannelPaused(i, pause);
        }
    }
}

void GameSoundManager::QueueObjectStop(GameObject* object) {
    if (!object) return;
    for (size_t i = 0; i < m_records.size(); ++i) {
        // The stop is only queued. MaintainChannels decides at the next update, when it knows
        // whether the object still has a state sound to play. Just the first active channel found
        // is queued.
        if (m_records[i].object == object && m_records[i].active) {
            m_stopQueue.push_back(static_cast<int32_t>(i));
            return;
        }
    }
}

void GameSoundManager::ForgetObject(GameObject* object) {
    for (SoundChannelRecord& record : m_records) {
        // The channel plays on without an owner, since MaintainChannels skips records with no
        // object. A stop queued earlier still works, but it has to be queued before this call,
        // because afterwards the object matches no record.
        if (record.object == object) record.object = nullptr;
    }
    // A pool slot is reused by the next object: a stale entry would skip its first moment.
    m_lastMoments.erase(object);
}

bool GameSoundManager::PlaySample(const char* file, QAR::StrID type, int32_t* channelOut) {
    int32_t channel = -1;
    const int32_t result = CSoundSystem::PlayOnType(nullptr, file, type, 0, false, &channel, -1, -1, -1, 1000, nullptr);
    if (result == 0 && Inside(channel)) {
        m_records[static_cast<size_t>(channel)].type = type;
        m_records[static_cast<size_t>(channel)].pausable = CSoundSystem::IsTypePausable(type);
    }
    // Stays -1 when no channel was given. The sound system can report success without one, so true
    // does not promise a channel.
    if (channelOut) *channelOut = channel;
    return result == 0;
}

void GameSoundManager::StopRealmSounds() {
    for (int32_t i = 0; i < static_cast<int32_t>(m_records.size()); ++i) {
        // Music plays on across realms unless a stop was already queued for its channel.
        const bool queued = std::find(m_stopQueue.begin(), m_stopQueue.end(), i) != m_stopQueue.end();
        if (m_records[static_cast<size_t>(i)].type == MusicType() && !queued) continue;
        CSoundSystem::StopChannel(i);
        MakeIdle(i);
    }
    m_stopQueue.clear();
}

void GameSoundManager::ShowListener() {
    m_world.ShowListenerMarker(m_listenerPoint, static_cast<int32_t>(m_listenerRadius));
}

// ---- object sounds ------------------------------------------------------------------------------

void GameSoundManager::Classify(GameObject* object) {
    ObjectSounds sounds;
    // This is a copy, so the start time moved below affects the lists and not the object.
    m_world.GetPlayingSound(object, sounds);
    const int32_t clock = m_world.GetAnimTime(object);
    if (!(m_world.GetObjectFlags(object) & kSoundObjectSoundNow) && m_world.IsStateLooping(object)) {
        const int64_t d = m_world.GetAnimDuration(object);
        if (d > 0) {
            const int64_t elapsed = static_cast<int64_t>(clock) - sounds.start;
            // Moves the start to the beginning of the current pass of the animation, so the sound
            // is heard in each pass. With start 1000, duration 400 and clock 2300, three passes
            // are over and the start becomes 2200. A sound that was set explicitly keeps its
            // start.
            sounds.start = static_cast<int32_t>(sounds.start + d * (elapsed / d));
        }
    }
    if (sounds.hasMoment) {
        const int32_t e = Key(static_cast<int64_t>(clock) - CSoundSystem::GetSoundOffset(sounds.momentSound) -
                              sounds.momentStart);
        // Below 0 the sound's offset has not passed yet, and a later update takes the moment up.
        if (e >= 0) m_momentOrder.push_back({object, e, sounds.momentTime, clock, sounds, false});
    }
    // A start ahead of the clock is also how StartStateSounds keeps an object silent for a while.
    if (sounds.sound.IsEmpty() || Since(clock, sounds.start) < 0) return;
    if (!CSoundSystem::IsSoundLooping(sounds.sound) &&
        Since(clock, sounds.start) >= CSoundSystem::GetSoundLength(sounds.sound)) {
        return;  // over
    }
    // Stays 0 when neither the object nor the sound has a type: the sound then plays from its
    // beginning, without regard to its offset.
    int32_t key = 0;
    if (!sounds.type.IsEmpty() || !CSoundSystem::GetSoundType(sounds.sound).IsEmpty()) {
        key = Key(static_cast<int64_t>(clock) - CSoundSystem::GetSoundOffset(sounds.sound) - sounds.start);
        if (key < 0) return;
    }
    m_stateOrder.push_back({object, key, -1, clock, sounds, false});
}

GameSoundManager::OrderEntry* GameSoundManager::FindInStateOrder(GameObject* object) {
    // Needs m_stateOrder sorted by object, which holds only inside MaintainChannels, as
    // StartStateSounds sorts it by key. std::less is used because plain < on unrelated pointers
    // has no guaranteed order.
    auto it = std::lower_bound(m_stateOrder.begin(), m_stateOrder.end(), object,
                               [](const OrderEntry& e, GameObject* o) { return std::less<GameObject*>()(e.object, o); });
    return (it != m_stateOrder.end() && it->object == object && !it->removed) ? &*it : nullptr;
}

void GameSoundManager::MaintainChannels() {
    std::sort(m_stateOrder.begin(), m_stateOrder.end(),
              [](const OrderEntry& a, const OrderEntry& b) { return std::less<GameObject*>()(a.object, b.object); });
    for (int32_t index : m_stopQueue) {
        if (!Inside(index)) continue;
        SoundChannelRecord& record = m_records[static_cast<size_t>(index)];
        // The object wants a state sound again, so the queued stop is dropped. The loop below then
        // either keeps the channel or lets an outdated loop run out.
        if (record.object && FindInStateOrder(record.object)) continue;
        CSoundSystem::StopChannel(index);
        MakeIdle(index);
    }
    m_stopQueue.clear();
    for (int32_t i = 0; i < static_cast<int32_t>(m_records.size()); ++i) {
        SoundChannelRecord& record = m_records[static_cast<size_t>(i)];
        if (!record.active || !record.object) continue;
        // The entry is left in the list, so a sound that is still wanted gets a new channel in
        // StartStateSounds.
        if (!CSoundSystem::IsChannelPlaying(i)) {
            record.active = false;
            continue;
        }
        // Moment sounds play to their end where they began, without following the object.
        if (record.momentTime != -1) continue;
        ObjectSounds now;
        m_world.GetPlayingSound(record.object, now);
        const bool changed = now.sound != record.sound;
        if (m_world.HasValidPos(record.object)) {
            float pos[3];
            VisualPosMetres(record.object, m_world.GetAnimTime(record.object), pos);
            CSoundSystem::SetChannelPosition(i, pos);
        }
        // Null as well when an earlier channel has claimed the entry, because removed ones are
        // passed over. A second loop of the same object therefore runs out instead of doubling the
        // sound.
        OrderEntry* entry = FindInStateOrder(record.object);
        if (record.looping && (changed || !entry)) {
            // Let the sound run out rather than cut it.
            CSoundSystem::SetChannelLoop(i, -1, -1);
            record.looping = false;
        }
        if (!changed && entry) entry->removed = true;  // the sound keeps its channel
    }
}

bool GameSoundManager::Refused(QAR::StrID type) const {
    return std::find(m_refused.begin(), m_refused.end(), type) != m_refused.end();
}

void GameSoundManager::StartStateSounds() {
    // The sounds begun last come first and get channels before older ones. This gives up the order
    // by object, so MaintainChannels must be finished.
    std::stable_sort(m_stateOrder.begin(), m_stateOrder.end(),
                     [](const OrderEntry& a, const OrderEntry& b) { return a.key < b.key; });
    for (const OrderEntry& entry : m_stateOrder) {
        if (entry.removed) continue;
        GameObject* object = entry.object;
        const ObjectSounds& s = entry.sounds;
        // If the object gives a type, or the name is unknown to the sound system, the name is
        // played as a file on the object's type. Otherwise the registered sound's own settings
        // apply.
        const bool ownSound = !s.type.IsEmpty() || !CSoundSystem::IsSoundValid(s.sound);
        const QAR::StrID type = ownSound ? s.type : CSoundSystem::GetSoundType(s.sound);
        // Once a type has been refused, the older sounds of that type are not tried again in this
        // update.
        if (Refused(type)) continue;
        int32_t pos[3];
        m_world.GetVisualPos(object, entry.clock, pos);
        const float metres[3] = {pos[0] * 0.01f, pos[1] * 0.01f, pos[2] * 0.01f};
        int32_t channel = -1;
        int32_t result;
        bool looping;
        if (ownSound) {
            looping = s.loopStart != -1 && s.loopEnd != -1;
            result = CSoundSystem::PlayOnType(nullptr, s.sound.c_str(), type, entry.key, looping, &channel, s.loopStart,
                                              s.loopEnd, -1, 1000, metres);
        } else {
            looping = CSoundSystem::IsSoundLooping(s.sound);
            // Audible up to 20 times the minimum distance, measured flat without height: a minimum
            // of 500 reaches 10000 units, or 100 metres. Squares of distances above 46340 would
            // overflow 32 bits, hence int64_t.
            const int64_t reach = int64_t{CSoundSystem::GetSoundMinDistance(s.sound)} * 20;
            const int64_t dx = int64_t{pos[0]} - m_listenerPoint[0], dy = int64_t{pos[1]} - m_listenerPoint[1];
            if (reach * reach < dx * dx + dy * dy) {
                result = 0;  // too far to hear: as if silence was chosen
            } else {
                result = CSoundSystem::PlaySound(s.sound, entry.key, &channel, s.loopStart, s.loopEnd, -1, metres);
            }
        }
        if (result == 0 && channel != -1) {
            if (Inside(channel)) {
                // The whole record is replaced. A momentTime of -1 marks a state sound, which
                // MaintainChannels will follow and match with the list.
                m_records[static_cast<size_t>(channel)] = SoundChannelRecord{
                    object, s.sound, type, s.start, s.loopStart, s.loopEnd, -1,
                    CSoundSystem::IsTypePausable(type), true, looping};
            }
        } else if (result == 0) {
            // Success without a channel means silence. The start is set ahead, by a second or by
            // one pass of the animation, because Classify drops starts in the future and the
            // choice is not repeated at each update.
            if (m_world.ShowsParticles(object)) {
                m_world.SetSoundStartTime(object, entry.clock + 1000);
            } else if (m_world.IsStateLooping(object)) {
                const int32_t d = m_world.GetAnimDuration(object);
                if (d != 0) m_world.SetSoundStartTime(object, entry.clock + d);
            }
        } else if (result == 2) {
            const uint32_t flags = m_world.GetObjectFlags(object);
            if (flags & kSoundObjectKeepsState) continue;
            // The sound is taken off the object so that it is not tried at every update. Objects
            // that show particles or loop keep theirs and try again, unless the sound was set
            // explicitly.
            if (flags & kSoundObjectSoundNow) {
                m_world.ClearSoundNow(object);
                m_world.StopSound(object);
            } else if (!m_world.ShowsParticles(object) && !m_world.IsStateLooping(object)) {
                m_world.StopSound(object);
            }
        } else if (result == 1 || result == 3) {
            // These results count against the whole type, for moment sounds too, until the next
            // update clears the list.
            m_refused.push_back(type);
        }
    }
}

void GameSoundManager::StartMomentSounds() {
    std::stable_sort(m_momentOrder.begin(), m_momentOrder.end(),
                     [](const OrderEntry& a, const OrderEntry& b) { return a.key < b.key; });
    for (const OrderEntry& entry : m_momentOrder) {
        GameObject* object = entry.object;
        ObjectSounds s;
        // Read anew, because StartStateSounds may have stopped the object's sound since Classify
        // looked.
        m_world.GetPlayingSound(object, s);
        const QAR::StrID type = CSoundSystem::GetSoundType(s.momentSound);
        if (Refused(type)) continue;
        auto last = m_lastMoments.find(object);
        // A moment can stay current over several updates; remembering its time makes it sound
        // once.
        if (last != m_lastMoments.end() && last->second == entry.momentTime) continue;
        if (s.momentSound.IsEmpty()) {
            // A silent moment is remembered too. With moments at 100, 200 (silent) and 100 again
            // in a repeating animation, the second 100 would otherwise count as already played.
            m_lastMoments[object] = entry.momentTime;
            continue;
        }
        float metres[3];
        VisualPosMetres(object, entry.clock, metres);
        int32_t channel = -1;
        const int32_t result = CSoundSystem::PlaySound(s.momentSound, entry.key, &channel, -1, -1, 500, metres);
        if (result == 0 && channel != -1) {
            if (Inside(channel)) {
                m_records[static_cast<size_t>(channel)] = SoundChannelRecord{
                    object, s.momentSound, type, s.momentStart, -1, -1, entry.momentTime,
                    CSoundSystem::IsTypePausable(type), true, false};
            }
            // Noted only when a channel was given. A moment that got none is tried again while it
            // is still current.
            m_lastMoments[object] = entry.momentTime;
        } else if (result == 1 || result == 3) {
            m_refused.push_back(type);
        }
    }
}

}  // namespace VYK
