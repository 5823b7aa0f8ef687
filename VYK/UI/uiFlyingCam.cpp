// The flying camera's mouse look, keys and field of view.
#include "VYK/UI/uiFlyingCam.h"

#include <algorithm>
#include <cmath>

#include "VYK/Script/luaVarCatalogue.h"

namespace VYK {

namespace {

// The engine variable's setter as scripts see it: a changed value is stored, flagged and told.
void SetFov(float value) {
    if (Vars::zq_FovAngle.Get() == value) return;
    Vars::zq_FovAngle.Set(value);
    Vars::zq_FovAngle.NotifyChanged();
}

}  // namespace

FlyingCam::FlyingCam() {
    // Set here so that a later load through Persist does not add this object as a terminal target
    // a second time.
    m_joined = true;
    QAR::Terminal::AddTarget(this);
}

QAR::ErrorCat FlyingCam::Persist(QAR::IPersistStream* stream) {
    QAR_CHECK(FrameController::Persist(stream));
    {
        QAR::ScopedLock lock(m_fieldLock);
        // Reading and writing share this sequence, so the order of the two speeds is the stream
        // format.
        QAR_CHECK(PersistFloatBits(stream, m_fast));
        QAR_CHECK(PersistFloatBits(stream, m_normal));
    }
    // Yaw, pitch and the wheel start over; the field of view is the one current at activation.
    if (!stream->IsWriting() && !m_joined) {
        m_savedFov = Vars::zq_FovAngle.Get();
        m_joined = true;
        QAR::Terminal::AddTarget(this);
    }
    return nullptr;
}

// Inverts the rotation Update builds, so yaw 0 looks along -y and positive pitch looks down: a
// forward of (1, 0, 0) gives yaw pi/2 and pitch 0. The caller holds m_fieldLock and has checked
// camera.
void FlyingCam::DeriveAngles() {
    const Vec3 f = CameraForward(*camera);
    m_yaw = std::atan2(f.x, -f.y);
    m_pitch = -std::atan2(f.z, std::sqrt(f.x * f.x + f.y * f.y));
}

void FlyingCam::Activate() {
    if (!camera) return;
    {
        QAR::ScopedLock lock(m_fieldLock);
        DeriveAngles();
        m_savedFov = Vars::zq_FovAngle.Get();
    }
    const CameraInput& in = GetCameraHost().input;
    if (in.centerCursor) in.centerCursor();
    // Drops wheel turns gathered before activation, which the first Update would otherwise apply
    // to the field of view.
    m_wheel.store(0);
    CameraShowCursor(false);
}

void FlyingCam::Deactivate() {
    CameraShowCursor(true);
    float saved;
    {
        QAR::ScopedLock lock(m_fieldLock);
        saved = m_savedFov;
    }
    // Runs on a copy after the lock is released, so the change notification is not sent with
    // m_fieldLock held.
    SetFov(saved);
}

int32_t FlyingCam::OnMouse(const QAR::Terminal::MouseEvent& event) {
    if (event.type != QAR::Terminal::kMouseWheel) return 1;
    // Subtracting flips the sign: an event of 120 leaves -120, which Update takes as a step to a
    // narrower view.
    m_wheel.fetch_sub(event.wheel);
    return 0;
}

void FlyingCam::SetPosLookAt(const QAR::Point& eye, const QAR::Point& lookAt) {
    if (!camera) return;
    QAR::ScopedLock lock(m_fieldLock);
    CameraLookAt(*camera, {UnitsToMetres(eye.x), UnitsToMetres(eye.y), UnitsToMetres(eye.z)},
                 {UnitsToMetres(lookAt.x), UnitsToMetres(lookAt.y), UnitsToMetres(lookAt.z)});
    // Update rebuilds the rotation from yaw and pitch, so without this the next frame would undo
    // the new direction.
    DeriveAngles();
}

void FlyingCam::SetSpeeds(float fast, float normal) {
    QAR::ScopedLock lock(m_fieldLock);
    m_fast = fast;
    m_normal = normal;
}

float FlyingCam::GetYaw() const {
    QAR::ScopedLock lock(m_fieldLock);
    return m_yaw;
}

float FlyingCam::GetPitch() const {
    QAR::ScopedLock lock(m_fieldLock);
    return m_pitch;
}

void FlyingCam::Update(float dt) {
    if (!camera) return;
    PlaceUnplacedCamera(*camera);
    if (dt == 0 || IsLocked() || !CameraWindowActive()) return;
    // The exchange takes all pending turns at once and only their sign counts, so a total of 240
    // still widens the view by 5.
    if (const int32_t wheel = m_wheel.exchange(0)) {
        const float f = Vars::zq_FovAngle.Get();
        if (wheel > 0 && f < 120) SetFov(f + 5);
        else if (wheel < 0 && f > 5) SetFov(f - 5);
    }
    float cx, cy;
    CameraCursorNormalized(cx, cy);
    const CameraInput& in = GetCameraHost().input;
    if (in.centerCursor) in.centerCursor();
    QAR::ScopedLock lock(m_fieldLock);
    m_pitch = std::clamp(m_pitch + cy, -kCameraPi / 2, kCameraPi / 2);
    m_yaw += cx;
    // Keeps yaw within one turn: 3.2 becomes about -3.08, the same direction.
    if (m_yaw > kCameraPi) m_yaw -= 2 * kCameraPi;
    else if (m_yaw < -kCameraPi) m_yaw += 2 * kCameraPi;
    // Rows of Rx(pitch + pi/2) x Rz(yaw), row vectors.
    const float a = m_pitch + kCameraPi / 2, ca = std::cos(a), sa = std::sin(a);
    const float cz = std::cos(m_yaw), sz = std::sin(m_yaw);
    // The rows are right, up and forward; yaw 0 and pitch 0 give (1, 0, 0), (0, 0, 1) and (0, -1,
    // 0).
    const float rows[9] = {cz, sz, 0, ca * -sz, ca * cz, sa, -sa * -sz, -sa * cz, ca};
    std::copy(std::begin(rows), std::end(rows), camera->rotation);
    // The new rotation is already stored, so this holds back movement only, not the mouse look.
    if (Vars::ui_LuaKeyboardFocus.Get() || CameraKeyDown(kKeyShift)) return;
    const float step = (CameraKeyDown(kKeyCtrl) ? m_fast : m_normal) * dt;
    const Vec3 right{rows[0], rows[1], rows[2]}, up{rows[3], rows[4], rows[5]}, forward{rows[6], rows[7], rows[8]};
    struct Move {
        int32_t key, other;
        const Vec3* axis;
        float sign;
    };
    // Either key of a row moves the eye one step, and both together still count once. Rows add up
    // without normalising: with a step of 0.5, forward plus right travels about 0.71.
    const Move moves[] = {{65, 37, &right, -1}, {68, 39, &right, 1}, {87, 38, &forward, 1},
                          {83, 40, &forward, -1}, {32, 0, &up, 1},    {81, 0, &up, -1}};
    for (const Move& m : moves) {
        if (!CameraKeyDown(m.key) && !CameraKeyDown(m.other)) continue;
        camera->eye[0] += m.axis->x * step * m.sign;
        camera->eye[1] += m.axis->y * step * m.sign;
        camera->eye[2] += m.axis->z * step * m.sign;
    }
}

namespace {
// The comma expression discards the call's result and exists to register the class during static
// initialisation. Objects made through Bare join the terminal in Persist, once their speeds are
// read.
const bool g_registerFlyingCam = (QAR::GetPersistFactory()->RegisterPlain(
                                      FlyingCam::kClassId,
                                      []() -> QAR::IPersistent* { return new FlyingCam(FlyingCam::Bare{}); }),
                                  true);
}  // namespace

}  // namespace VYK
