// The game sound manager's world over the session, the camera and the current realm.
#include "VYK/Sound/sndSessionWorld.h"

#include <algorithm>
#include <mutex>

#include "VYK/Map/mapInterface.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "VYK/UI/uiCamera.h"
#include "VYK/UI/uiFrameController.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "QAR/crSpline.h"
#include "ZQ/Scene/reSceneParams.h"

namespace VYK {

namespace {

constexpr uint32_t kEfTemplate = 0x80000;

// Null both without a session and while the session has no realm, so callers test one pointer for
// both cases.
Realm* CurrentRealm() {
    GameSession* session = GetGameSession();
    return session ? session->GetRealm() : nullptr;
}

}  // namespace

bool SessionSoundWorld::HasRealm() { return CurrentRealm() != nullptr; }

int32_t SessionSoundWorld::LastTick() {
    GameSession* session = GetGameSession();
    return session ? int32_t(session->Time().lastTick) : 0;
}

// The game time is atomic, and the acquire load also makes visible what its writer stored before a
// matching release.
int32_t SessionSoundWorld::GameTime() {
    GameSession* session = GetGameSession();
    return session ? session->Time().gameTime.load(std::memory_order_acquire) : 0;
}

int32_t SessionSoundWorld::TimeFactor() {
    GameSession* session = GetGameSession();
    return session ? session->Time().timeFactor : 1000;
}

bool SessionSoundWorld::IsPaused() {
    GameSession* session = GetGameSession();
    return session && session->Time().paused;
}

// The outputs are written only after the camera callback has succeeded; on false the caller's
// arrays keep what they held.
bool SessionSoundWorld::GetCamera(float orientation[3][3], float eye[3]) {
    // A copy: the building thread writes the record under the frame lock, which it holds for a
    // whole frame, and the listener must not make the logic pass wait for that.
    CameraRecord camera;
    if (!m_camera || !m_camera(camera)) return false;
    // The record keeps the rotation as nine values row by row: row 1, column 2 comes from index 5.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) orientation[row][column] = camera.rotation[row * 3 + column];
    std::copy(camera.eye, camera.eye + 3, eye);
    return true;
}

// Height 0 stands in when there is no realm or no terrain, so a caller cannot tell that case from
// ground at height 0.
int32_t SessionSoundWorld::SurfaceHeight(int32_t x, int32_t y) {
    Realm* realm = CurrentRealm();
    const TerrainModel* terrain = realm ? realm->GetTerrainModel() : nullptr;
    return terrain ? SampleSurfaceHeight(*terrain, x, y) : 0;
}

void SessionSoundWorld::GetSceneReverb(int32_t gameTime, float values[15]) {
    // Cleared first, so that the early returns and a parameter set with fewer than 15 reverb
    // entries leave zeros, not stray values.
    std::fill(values, values + 15, 0.0f);
    Realm* realm = CurrentRealm();
    QAR::IPersistent* stored = realm ? realm->GetSceneParams() : nullptr;
    // The realm hands out a general persistent object; the class id must match before the
    // static_cast below is valid.
    if (!stored || stored->GetClassID() != ZQ::SceneParams::kClassID) return;
    // The scripts fade these under the same lock, from the logic thread.
    ZQ::SceneParams& params = *static_cast<ZQ::SceneParams*>(stored);
    std::lock_guard<std::recursive_mutex> hold(params.Lock());
    for (int32_t i = 0; i < ZQ::SceneParams::kReverbCount && i < 15; ++i)
        values[i] = float(QAR::RemapClamped(params.reverb[i], gameTime));
}

// Without a map the list is left as it came in. The map lock covers the query alone and is
// released on return, before the caller walks the list.
void SessionSoundWorld::CollectAudible(int32_t x, int32_t y, int32_t radius, std::vector<GameObject*>& out) {
    Realm* realm = CurrentRealm();
    IMap* map = realm ? realm->GetMap() : nullptr;
    if (!map) return;
    MapLockScope lock;
    map->CollectCircle(QAR::Point{x, y, QAR::NoZ}, radius, out, efAudible | efVisible, 0xFFFFFFFFu);
}

bool SessionSoundWorld::IsTemplate(GameObject* object) { return (object->GetEnumFlags() & kEfTemplate) != 0; }

uint32_t SessionSoundWorld::GetObjectFlags(GameObject* object) { return object->GetFlags(); }

// Resets the whole answer first, so the moment fields keep their defaults when no moment has been
// passed. The start time and loop points are filled in even when the object has no sound state;
// sound and type then stay empty.
void SessionSoundWorld::GetPlayingSound(GameObject* object, ObjectSounds& out) {
    GameObject::PlayingSound playing;
    object->GetPlayingSound(playing);
    out = ObjectSounds();
    // Without a sound state the object sounds nothing (its answer is "silence").
    if (object->Ex()->m_pSoundState) {
        out.sound = playing.sound;
        out.type = playing.type;
    }
    out.start = playing.start;
    object->GetSoundLoopPoints(out.loopStart, out.loopEnd);
    // Index -1 means that no moment was passed.
    out.hasMoment = playing.momentIndex != -1;
    if (out.hasMoment) {
        // The clock time at which the moment was passed both keys the sound and tells the moment
        // from the next pass of the same one.
        out.momentTime = playing.momentTime;
        out.momentStart = playing.momentTime;
        out.momentSound = playing.momentSound;
    }
}

int32_t SessionSoundWorld::GetAnimTime(GameObject* object) { return object->GetAnimTime(); }

bool SessionSoundWorld::IsStateLooping(GameObject* object) { return object->IsAnimLooping(0); }

// Measures the state the object is in now, so the answer changes when m_state does.
int32_t SessionSoundWorld::GetAnimDuration(GameObject* object) { return object->GetAnimDuration(object->m_state, true); }

// An object may exist without a place on the map; its position then equals kInvalidPos.
bool SessionSoundWorld::HasValidPos(GameObject* object) { return object->m_ptPos != kInvalidPos; }

void SessionSoundWorld::GetVisualPos(GameObject* object, int32_t clock, int32_t pos[3]) {
    QAR::Point p;
    object->GetVisualPos(p, clock, false);
    pos[0] = p.x;
    pos[1] = p.y;
    pos[2] = p.z;
}

bool SessionSoundWorld::ShowsParticles(GameObject* object) { return !object->GetParFile().IsEmpty(); }

void SessionSoundWorld::SetSoundStartTime(GameObject* object, int32_t time) { object->SetSoundStartTime(time); }

void SessionSoundWorld::StopSound(GameObject* object) { object->StopSound(); }

// Clears just the explicit-sound flag and does not go through the object's StopSound as the method
// above does.
void SessionSoundWorld::ClearSoundNow(GameObject* object) { object->ClearFlags(gofExplicitSound); }

// The marker is created, placed and passed to DestroyGameObject within one call, so no pointer to
// it is kept. When it cannot be created nothing is shown.
void SessionSoundWorld::ShowListenerMarker(const int32_t point[3], int32_t scale) {
    GameObject* marker = CreateParSystemObject(QAR::StrID(), QAR::StrID("particles/prestige"));
    if (!marker) return;
    marker->SetPos(QAR::Point{point[0], point[1], point[2]}, marker->GetAnimTime(), 0);
    // Clamped before the narrowing cast: 70000 becomes 65535, where the bare cast would wrap it to
    // 4464, and a negative scale becomes 0.
    marker->SetScale(uint16_t(std::clamp(scale, 0, 0xFFFF)));
    DestroyGameObject(marker, true);
}

}  // namespace VYK
