// The game sound manager turns the world into sound once per presented frame: it places the
// listener from the camera, sets the reverb from the realm's scene, keeps the world sounds attached
// by name (ambient loops whose level follows the listener's height above ground), and plays the
// state and animation-moment sounds of the audible objects around the listener. It keeps one record
// per sound-system channel saying which object and sound the channel serves, and pauses the
// pausable channels while the game is paused. It reads the world through ISoundWorld only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "QAR/crStrID.h"

namespace VYK {

class GameObject;

// What an object is sounding: its state sound and the current animation moment.
struct ObjectSounds {
    QAR::StrID sound;  // the state sound; empty for none
    QAR::StrID type;   // the type the object gives, empty to use the sound's own
    int32_t start = 0;
    int32_t loopStart = -1, loopEnd = -1;
    bool hasMoment = false;
    int32_t momentTime = 0;
    int32_t momentStart = 0;
    QAR::StrID momentSound;
};

// Game-object flags the manager reads.
constexpr uint32_t kSoundObjectKeepsState = 0x2000;  // its sound state outlives the sound
constexpr uint32_t kSoundObjectSoundNow = 0x100000;  // the sound was set explicitly

// The world as the manager sees it: the session's clocks, the camera, the terrain, the realm's
// reverb and its objects. Objects are handed back to the world only, never looked into.
// Large on purpose: everything the manager reads of the world, so that it holds no world type.
class ISoundWorld {
public:
    virtual ~ISoundWorld() = default;
    // A game session with a realm: without one the manager does nothing.
    virtual bool HasRealm() = 0;
    virtual int32_t LastTick() = 0;    // the session clock's last tick, ms
    virtual int32_t GameTime() = 0;
    virtual int32_t TimeFactor() = 0;  // game time per mille of real time
    virtual bool IsPaused() = 0;
    // The camera's orientation rows and eye; false when there is no camera.
    virtual bool GetCamera(float orientation[3][3], float eye[3]) = 0;
    // Engine units.
    virtual int32_t SurfaceHeight(int32_t x, int32_t y) = 0;
    // The realm's fifteen scene reverb values at a game time, before conversion.
    virtual void GetSceneReverb(int32_t gameTime, float values[15]) = 0;
    // Appends the objects within radius (engine units) of the point whose enumeration flags hold
    // both "audible" and "visible".
    virtual void CollectAudible(int32_t x, int32_t y, int32_t radius, std::vector<GameObject*>& out) = 0;

    virtual bool IsTemplate(GameObject* object) = 0;
    virtual uint32_t GetObjectFlags(GameObject* object) = 0;
    virtual void GetPlayingSound(GameObject* object, ObjectSounds& out) = 0;
    virtual int32_t GetAnimTime(GameObject* object) = 0;
    // Whether the object's entity state loops, and its animation's duration.
    virtual bool IsStateLooping(GameObject* object) = 0;
    virtual int32_t GetAnimDuration(GameObject* object) = 0;
    virtual bool HasValidPos(GameObject* object) = 0;
    virtual void GetVisualPos(GameObject* object, int32_t clock, int32_t pos[3]) = 0;
    virtual bool ShowsParticles(GameObject* object) = 0;
    virtual void SetSoundStartTime(GameObject* object, int32_t time) = 0;
    virtual void StopSound(GameObject* object) = 0;
    virtual void ClearSoundNow(GameObject* object) = 0;
    // The debug marker of ShowListener: a particle system shown at the point, scaled.
    virtual void ShowListenerMarker(const int32_t point[3], int32_t scale) = 0;
};

// The world of the executable until game sessions with realms exist: there is never a session.
ISoundWorld& NoSoundWorld();

struct SoundChannelRecord {
    GameObject* object = nullptr;
    QAR::StrID sound;
    QAR::StrID type;
    int32_t start = 0;
    int32_t loopStart = -1, loopEnd = -1;
    int32_t momentTime = -1;  // -1 for a state sound
    bool pausable = true;
    bool active = false;
    bool looping = false;
};

struct AttachedSound {
    QAR::StrID name;
    std::string oneShot;
    float height = 0.0f;
    float heightRange = 0.0f;
    int32_t interval = 0;
    int32_t fadeTime = 5000;
    int32_t channel = -1;
    int32_t nextTime = 0;
    bool stopping = false;
    int32_t volume = 100;
};

class GameSoundManager {
public:
    // The channel records are sized from the sound system's channel count now.
    explicit GameSoundManager(ISoundWorld& world);

    void ReadConfig();
    void SetMinUpdatePeriod(int32_t ms) { m_minUpdatePeriod = ms; }
    void Update();

    void AttachSound(QAR::StrID name, float height, float heightRange, int32_t interval);
    void StopAttachedSound(QAR::StrID name, int32_t fadeTime);
    void RestartAttachedSound(QAR::StrID name);
    void PlayAttachedSound(QAR::StrID name, const char* file);
    void SetAttachedSoundVolume(QAR::StrID name, int32_t volume);
    bool IsSoundAttached(QAR::StrID name) const;
    bool IsAttachedSoundPlaying(QAR::StrID name) const;

    void QueueObjectStop(GameObject* object);
    void ForgetObject(GameObject* object);
    bool PlaySample(const char* file, QAR::StrID type, int32_t* channelOut);
    void StopRealmSounds();
    void ShowListener();

    // For tests and the script functions.
    float GetListenerRadius() const { return m_listenerRadius; }
    const float* GetListenerPosition() const { return m_listenerPos; }
    const std::vector<SoundChannelRecord>& GetChannelRecords() const { return m_records; }
    const AttachedSound* FindAttached(QAR::StrID name) const;
    // The fifteen reverb values at a game time, converted and clamped.
    void EvalSceneReverb(int32_t gameTime, float values[15]);

private:
    struct OrderEntry {
        GameObject* object;
        int32_t key;
        int32_t momentTime;
        int32_t clock;
        ObjectSounds sounds;
        bool removed;
    };

    bool Inside(int32_t channel) const { return channel >= 0 && static_cast<size_t>(channel) < m_records.size(); }
    int32_t Now();
    int32_t Key(int64_t elapsed) const;
    AttachedSound* Attached(QAR::StrID name);
    void MakeIdle(int32_t channel);
    void UpdateAttached(int32_t now, float height);
    void StartAttached(AttachedSound& sound, float factor, int32_t volume);
    void PauseChannels(bool pause);
    void Classify(GameObject* object);
    OrderEntry* FindInStateOrder(GameObject* object);
    void MaintainChannels();
    void StartStateSounds();
    void StartMomentSounds();
    bool Refused(QAR::StrID type) const;
    void VisualPosMetres(GameObject* object, int32_t clock, float out[3]);

    ISoundWorld& m_world;
    int32_t m_lastUpdate = 0;
    bool m_paused = false;
    float m_listenerPos[3] = {};
    float m_listenerLookAt[3] = {};
    int32_t m_listenerPoint[3] = {};
    float m_listenerRadius = 50.0f;
    float m_cameraDistance = 0.0f;
    float m_radiusSlope = 1.0f;
    float m_radiusIntercept = 50.0f;
    int32_t m_minUpdatePeriod = 10;
    std::vector<SoundChannelRecord> m_records;
    std::vector<AttachedSound> m_attached;
    std::vector<int32_t> m_stopQueue;
    std::unordered_map<GameObject*, int32_t> m_lastMoments;
    // Working storage of one update, kept to spare allocations.
    std::vector<GameObject*> m_objects;
    std::vector<OrderEntry> m_stateOrder;   // sorted by object while maintaining channels
    std::vector<OrderEntry> m_momentOrder;
    std::vector<QAR::StrID> m_refused;
};

// The manager of the application's Game; null before post-load initialisation and after shutdown.
GameSoundManager* GetGameSoundManager();
// Takes ownership; a manager already there is deleted (a second boot in one process replaces it).
// Null deletes the current one.
void SetGameSoundManager(GameSoundManager* manager);
// Points the game objects' sound calls at the manager and the sound system; making either does it.
void InstallObjectSounds();

}  // namespace VYK
