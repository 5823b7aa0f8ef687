// The RTS camera: the player's view of the running game. A look-at point on the ground that keys,
// screen edges and pads move over the map, and an eye behind and above it that Alt or the middle
// button turns, the wheel raises or zooms, and that follows the ground. Locked by a script, it
// runs only the timed moves, zooms and rotations the script asked for.
#pragma once

#include <atomic>
#include <cstdint>

#include "QAR/crPoint.h"
#include "QAR/crTerminal.h"
#include "VYK/UI/uiFrameController.h"

namespace VYK {

// Every field of the camera, in metres and seconds, with the values of a new camera.
struct RtsFields {
    Vec3 eye{}, lookAt{};
    float lookatDist = 40, height = 0, maxHeight = 75, minHeight = 20, heightInertia = 4;
    float pendingHeight = 0;
    float moveSpeedNormal = 40, moveSpeedFast = 160;
    float spare = 25;  // kept and saved; nothing reads it
    float rotateSpeed = 3, lowRotationRadius = 10, highRotationRadius = 20;
    float zoom = 1;
    bool yawRestore = true, invertX = false, invertY = false, rotateMode = false;
    float minZoom = 0.7f, maxZoom = 1.5f;
    int32_t keys[4] = {38, 40, 37, 39};  // forward, back, left, right
    int32_t centerX = -1, centerY = -1, restoreX = -1, restoreY = -1;
    int32_t upDownSpeed = 5;
    Vec3 targetEye{}, targetLookAt{};
    float targetZoom = 1000;
    float moveLeft = 0, zoomLeft = 0;
    float rotElapsed = 0, rotDuration = 0, rotApplied = 0, rotTotal = 0;
};

class RtsCam final : public FrameController, public QAR::Terminal::Target {
public:
    static constexpr uint32_t kClassId = 0x63727473;  // 'crts'
    struct Bare {};

    // A new camera: default fields, keys from MiscKeys, joined to the input targets.
    RtsCam();
    // The persistence factory's camera: default fields, no keys read, not an input target yet.
    explicit RtsCam(Bare);
    // Off the input targets before its fields go (the dispatch reads them).
    ~RtsCam() override { QAR::Terminal::RemoveTarget(this); }

    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
    uint32_t GetClassID() override { return kClassId; }
    void Activate() override;
    void Deactivate() override {}
    void Update(float seconds) override;
    bool FollowsTerrainCursor() const override { return true; }
    bool GetRtsView(float eye[3], float lookAt[3]) const override;

    int32_t OnKey(const QAR::Terminal::KeyEvent& event) override;
    int32_t OnMouse(const QAR::Terminal::MouseEvent& event) override;

    // Script operations. Points in world units (precise: 1/1000 unit); times in seconds.
    void SetPosLookAt(const QAR::Point& eye, const QAR::Point& lookAt, float seconds, bool precise);
    void Rotate(float radians, float seconds);
    void SetZoom(float zoom, float seconds);
    void PrepareUnlocking(float seconds);
    void SetLookatDist(float metres);
    void SetYawRestore(bool on);
    bool IsMoving() const;
    // The eye turned by an angle about the look-at, the camera unchanged.
    void GetRotated(float radians, Vec3& eye, Vec3& lookAt) const;
    void ReloadKeys();

    // A copy of the fields, and a change of them, under the camera's lock.
    RtsFields Snapshot() const;
    template <class F>
    void Edit(F&& change) {
        QAR::ScopedLock lock(m_fieldLock);
        change(m_f);
    }

    // The wheel accumulator shared by every RTS camera, and the steering-pad state (tests reset it).
    static std::atomic<int32_t>& Wheel();
    static void ResetSteeringPads();

private:
    void Init();
    void JoinTargets();
    void ComputeFromCamera(Vec3& eye, Vec3& lookAt) const;
    void SetTarget(const Vec3& eye, const Vec3& lookAt, float seconds);
    void RotateAboutLookAt(float a);
    void SetRotateMode(bool on);
    void ApplyMove(float dt, float cx, float cy, int32_t stickX, int32_t stickY, bool left, bool right,
                   bool forward, bool back, bool fast);
    void ApplyMouseRotate(float dt, float cx, float cy, bool left, bool right, bool forward, bool back);
    void ApplyPadRotate(float dt, int32_t x);
    void ApplyPadHeight(float dt, int32_t y, int32_t trigger);
    bool ApplyWheel();
    void ApplyHeightChange(float dt, bool immediate);
    void ClampToMap();
    void FollowGround(float dt);
    Vec3 ComputeFinalEye() const;
    void UpdateAnimations(float dt);

    mutable QAR::CriticalSection m_fieldLock;
    RtsFields m_f;
    bool m_joined = false;
    // The ground point under the cursor before a relative zoom.
    QAR::Point m_zoomPick{};
};

}  // namespace VYK
