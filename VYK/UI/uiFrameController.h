// Camera controllers as the frame pipeline drives them: exactly one is active, the Game owns it and
// calls Update once per built frame; the controller's only output is the camera record it writes.
// Controllers persist themselves into "camera.bin". The camera script tables reach the Game's
// active controller, and the cameras reach the window, the keys, the pads and the clocks, through
// the host hooks below, which the application fills when it makes its Game (tests fill fakes).
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/D3D9/d3dMath.h"
#include "Platform/Pad/padSource.h"
#include "QAR/crPersist.h"
#include "QAR/crSync.h"
#include "VYK/UI/uiCamera.h"
#include "ZQ/Device/reTransform.h"

namespace VYK {

class FrameController : public QAR::IPersistent {
public:
    static constexpr uint32_t kClassId = 0x6663746C;  // 'fctl'

    // Writes or reads the locked flag; reading detaches the controller from the camera.
    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
    uint32_t GetClassID() override { return kClassId; }
    ~FrameController() override = default;
    virtual void Activate() = 0;
    virtual void Deactivate() = 0;
    // Seconds since the previously built frame (0 after a gap of more than a second).
    virtual void Update(float seconds) = 0;
    // Held by a script: the player's input is ignored.
    virtual bool IsLocked() const { return m_locked.load(); }
    virtual void Lock() { m_locked.store(true); }
    virtual void Unlock() { m_locked.store(false); }
    // The RTS and Max cameras: the terrain cursor follows them.
    virtual bool FollowsTerrainCursor() const { return false; }
    // The RTS camera's eye and look-at in metres, which turn a dragged selection with the view;
    // false for every other controller.
    virtual bool GetRtsView(float eye[3], float lookAt[3]) const {
        (void)eye;
        (void)lookAt;
        return false;
    }

    // The Game's camera while attached, else null.
    CameraRecord* camera = nullptr;

protected:
    std::atomic<bool> m_locked{false};
};

// The window, keys, mouse and pads as the cameras read them. Null entries answer as a window
// that is not active, keys and buttons up, a cursor at the centre and no pads.
struct CameraInput {
    bool (*windowActive)() = nullptr;
    // Low bit set while the key is down.
    int32_t (*keyState)(int32_t virtualKey) = nullptr;
    // QAR::Terminal::kButton* bits.
    uint32_t (*mouseButtons)() = nullptr;
    // -1 at the left and top edges, +1 at the right and bottom.
    void (*cursorNormalized)(float& x, float& y) = nullptr;
    void (*setCursorNormalized)(float x, float y) = nullptr;
    void (*cursorClient)(int32_t& x, int32_t& y) = nullptr;
    void (*setCursorClient)(int32_t x, int32_t y) = nullptr;
    void (*centerCursor)() = nullptr;
    void (*showCursor)(bool shown) = nullptr;
    // Client size in pixels, and the size the window fills (the desktop's in full screen).
    void (*clientSize)(int32_t& w, int32_t& h) = nullptr;
    void (*screenSize)(int32_t& w, int32_t& h) = nullptr;
    // Game pads: false without a pad reader.
    bool (*hasPads)() = nullptr;
    int (*padCount)() = nullptr;
    bool (*padConnected)(int pad) = nullptr;
    bool (*padState)(int pad, Pad::PadState& out) = nullptr;
    uint8_t (*padTriggerThreshold)() = nullptr;
};

// The world as the cameras see it. Null entries read the session's terrain and clocks.
struct CameraWorld {
    // The map size in world units; false without a loaded terrain.
    bool (*mapSize)(int32_t& w, int32_t& h) = nullptr;
    // The ground under a point (the higher of walkable surface and water), world units.
    int32_t (*groundHeight)(int32_t x, int32_t y) = nullptr;
    // The visible terrain height, world units.
    int32_t (*visibleHeight)(int32_t x, int32_t y) = nullptr;
    // The session's game and real clocks in milliseconds.
    int32_t (*gameTime)() = nullptr;
    int32_t (*realTime)() = nullptr;
    // The terrain point under the last mouse position for the current view; false when none.
    bool (*pickCursorTerrain)(QAR::Point& out) = nullptr;
};

// What the camera functions need of the application: its active controller and the activation
// protocol (Game::SetFrameController, which takes ownership of the controller). Null fields: no
// Game.
struct CameraHost {
    FrameController* (*active)() = nullptr;
    void (*activate)(FrameController* controller) = nullptr;
    // The lock the building thread updates the active controller and writes the camera record
    // under, once a frame (the frame lock, a game lock held let go around taking it); the camera
    // functions of the scripts hold it. Null: nothing to take (no Game).
    void (*enterFrame)() = nullptr;
    void (*leaveFrame)() = nullptr;
    CameraInput input;
    CameraWorld world;
};
void SetCameraHost(const CameraHost& host);
const CameraHost& GetCameraHost();
// Holds the host's frame lock for its scope: what the building thread writes each frame (the
// camera record, the controllers) is read and changed between frames.
class CameraFrameScope {
public:
    CameraFrameScope();
    ~CameraFrameScope();
    CameraFrameScope(const CameraFrameScope&) = delete;
    CameraFrameScope& operator=(const CameraFrameScope&) = delete;

private:
    void (*m_leave)();
};

// ---- shared helpers of the controllers -----------------------------------------------------------

using D3D9::Vec3;

inline constexpr float kCameraPi = 3.14159265358979f;
// Virtual-key codes the cameras read.
inline constexpr int32_t kKeyShift = 16, kKeyCtrl = 17, kKeyAlt = 18;

inline Vec3 VecAdd(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 VecSub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 VecScale(const Vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// Metres to world units: x 100 + 0.1, truncated toward zero, saturated (NaN gives 0).
int32_t MetresToUnits(float metres);
inline float UnitsToMetres(int32_t units) { return float(units) * 0.01f; }
// The camera record and a transform share their 13 values.
ZQ::Transform ToTransform(const CameraRecord& camera);
void FromTransform(const ZQ::Transform& t, CameraRecord& camera);
// Faces the camera from eye toward target with up (0, 0, 1).
void CameraLookAt(CameraRecord& camera, const Vec3& eye, const Vec3& target);
// A position x that is NaN (as a load leaves it) becomes (0, 0, 0).
void PlaceUnplacedCamera(CameraRecord& camera);
inline Vec3 CameraForward(const CameraRecord& c) { return {c.rotation[6], c.rotation[7], c.rotation[8]}; }
inline Vec3 CameraPosition(const CameraRecord& c) { return {c.eye[0], c.eye[1], c.eye[2]}; }
// For a squared length s: the estimate y = bits 0x5F375A86 - (bits of s >> 1), refined once.
float FastInverseSqrt(float s);

// Input helpers over the host: neutral answers where the host gives none.
bool CameraKeyDown(int32_t virtualKey);
bool CameraWindowActive();
uint32_t CameraMouseButtons();
void CameraCursorNormalized(float& x, float& y);
void CameraShowCursor(bool shown);

// World helpers over the host, else over the session's terrain and clocks.
bool CameraMapSize(int32_t& w, int32_t& h);
// The higher of walkable surface and water under the point; `fallback` without a terrain.
int32_t CameraGroundHeight(int32_t x, int32_t y, int32_t fallback);
int32_t CameraVisibleHeight(int32_t x, int32_t y);
int32_t CameraGameTime();
int32_t CameraRealTime();
// The look-at stays this many metres inside the map: min(const.GameCameraBorder, 0.0025 x the
// smaller map side in units); const.GameCameraBorder without a terrain.
float CameraMapBorder();

// Persists a float through the signed 32-bit operation, as its bit pattern.
QAR::ErrorCat PersistFloatBits(QAR::IPersistStream* stream, float& value);

}  // namespace VYK
