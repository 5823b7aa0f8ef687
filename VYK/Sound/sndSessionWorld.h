// The game sound manager's world in the running game: the session's clocks, the camera record, the
// current realm's terrain and object map, and the game objects' sound state.
#pragma once

#include "VYK/Sound/sndGameSoundManager.h"
#include "ZQ/Frame/zqRenderEngine.h"

namespace VYK {

using ZQ::CameraRecord;

class SessionSoundWorld final : public ISoundWorld {
public:
    // camera copies the camera record as the frames last took it up; false while there is none.
    explicit SessionSoundWorld(bool (*camera)(CameraRecord& out)) : m_camera(camera) {}

    bool HasRealm() override;
    int32_t LastTick() override;
    int32_t GameTime() override;
    int32_t TimeFactor() override;
    bool IsPaused() override;
    bool GetCamera(float orientation[3][3], float eye[3]) override;
    int32_t SurfaceHeight(int32_t x, int32_t y) override;
    void GetSceneReverb(int32_t gameTime, float values[15]) override;
    void CollectAudible(int32_t x, int32_t y, int32_t radius, std::vector<GameObject*>& out) override;

    bool IsTemplate(GameObject* object) override;
    uint32_t GetObjectFlags(GameObject* object) override;
    void GetPlayingSound(GameObject* object, ObjectSounds& out) override;
    int32_t GetAnimTime(GameObject* object) override;
    bool IsStateLooping(GameObject* object) override;
    int32_t GetAnimDuration(GameObject* object) override;
    bool HasValidPos(GameObject* object) override;
    void GetVisualPos(GameObject* object, int32_t clock, int32_t pos[3]) override;
    bool ShowsParticles(GameObject* object) override;
    void SetSoundStartTime(GameObject* object, int32_t time) override;
    void StopSound(GameObject* object) override;
    void ClearSoundNow(GameObject* object) override;
    void ShowListenerMarker(const int32_t point[3], int32_t scale) override;

private:
    bool (*m_camera)(CameraRecord& out);
};

}  // namespace VYK
