// The Max camera's pan, dolly, orbit and focus.
#include "VYK/UI/uiMaxCam.h"

#include <algorithm>
#include <cmath>

#include "QAR/crHooks.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace VYK {

namespace {


constexpr int32_t kKeyZ = 90;

// Shared by all Max cameras: OnMouse adds wheel turns here and Update takes them all at once.
std::atomic<int32_t> g_maxWheel{0};
// These flags follow the events and decide only whether the cursor is hidden; Update asks the host
// for the button and Alt itself.
std::atomic<bool> g_middleHeld{false}, g_altHeld{false};
std::atomic<CameraSelectionSource> g_selection{nullptr};

float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// v turned by angle a about the unit axis n (right-handed).
Vec3 RotateAbout(Vec3 v, Vec3 n, float a) {
    // Rodrigues' formula; n must have length 1 or the result is scaled. Turning (1, 0, 0) about
    // (0, 0, 1) by a quarter turn gives (0, 1, 0).
    const float c = std::cos(a), s = std::sin(a);
    const Vec3 cross{n.y * v.z - n.z * v.y, n.z * v.x - n.x * v.z, n.x * v.y - n.y * v.x};
    return VecAdd(VecAdd(VecScale(v, c), VecScale(cross, s)), VecScale(n, Dot(n, v) * (1 - c)));
}

}  // namespace

void SetCameraSelectionSource(CameraSelectionSource source) { g_selection.store(source); }

void MaxCam::ResetInput() {
    g_maxWheel.store(0);
    g_middleHeld.store(false);
    g_altHeld.store(false);
}

MaxCam::MaxCam() {
    m_joined = true;
    QAR::Terminal::AddTarget(this);
}

QAR::ErrorCat MaxCam::Persist(QAR::IPersistStream* stream) {
    QAR_CHECK(FrameController::Persist(stream));
    // A camera made with Bare joins the input targets only after its base state has been read, and
    // m_joined keeps a second read from adding it twice.
    if (!stream->IsWriting() && !m_joined) {
        m_joined = true;
        QAR::Terminal::AddTarget(this);
    }
    return nullptr;
}

void MaxCam::Activate() {
    float x, y;
    CameraCursorNormalized(x, y);
    QAR::ScopedLock lock(m_fieldLock);
    // The present cursor becomes the baseline, so the first Update doesn't take the distance
    // travelled while inactive for a drag.
    m_lastX = x;
    m_lastY = y;
}

bool MaxCam::GetSelectionCenter(CameraSelection& out) const {
    out = CameraSelection{};
    const CameraSelectionSource source = g_selection.load();
    if (source) {
        // The source runs under the game lock, so callers must not already hold m_fieldLock; OnKey
        // and Update both ask first and lock afterwards.
        QAR::GameLockScope gameLock;
        if (source(out) && out.any) return true;
    }
    // Cleared again, since a source that reported no selection may have written part of it.
    out = CameraSelection{};
    if (camera) out.center = VecAdd(CameraPosition(*camera), VecScale(CameraForward(*camera), Vars::CameraMAXCenterDist.Get()));
    return false;
}

int32_t MaxCam::OnMouse(const QAR::Terminal::MouseEvent& event) {
    switch (event.type) {
    case QAR::Terminal::kMouseWheel:
        // Turns add up until the next Update. A wheel value of 120 with the setting at -1 adds
        // 120, which Update makes 3.6 m forward at full speed.
        g_maxWheel.fetch_sub(event.wheel * Vars::zq_InvertMouseWheel.Get());
        return 0;
    case QAR::Terminal::kMButtonDown:
        g_middleHeld.store(true);
        if (g_altHeld.load()) CameraShowCursor(false);
        return 0;
    case QAR::Terminal::kMButtonUp:
        g_middleHeld.store(false);
        // Shown on release whatever Alt does, so an orbit can't leave the cursor hidden.
        CameraShowCursor(true);
        return 0;
    default:
        return 1;
    }
}

int32_t MaxCam::OnKey(const QAR::Terminal::KeyEvent& event) {
    if (event.virtualKey == kKeyAlt) {
        const bool down = event.type == QAR::Terminal::kKeyDown;
        g_altHeld.store(down);
        // Together with the button-down case above, this hides the cursor whichever of Alt and the
        // middle button goes down first.
        CameraShowCursor(!(down && g_middleHeld.load()));
        return 1;
    }
    if (event.virtualKey != kKeyZ || event.type != QAR::Terminal::kKeyUp || CameraKeyDown(kKeyCtrl)) return 1;
    CameraSelection selection;
    if (!camera || !GetSelectionCenter(selection)) return 1;
    QAR::ScopedLock lock(m_fieldLock);
    // The eye backs off from the centre along the current view, so the direction stays the same.
    // With a distance of 5, a centre at (10, 0, 0) and forward (1, 0, 0), the eye lands at (5, 0,
    // 0).
    const Vec3 p = VecSub(selection.center, VecScale(CameraForward(*camera), Vars::CameraMAXCenterDist.Get()));
    camera->eye[0] = p.x, camera->eye[1] = p.y, camera->eye[2] = p.z;
    return 0;
}

void MaxCam::SetPosLookAt(const Vec3& eye, const Vec3& lookAt) {
    if (!camera) return;
    QAR::ScopedLock lock(m_fieldLock);
    CameraLookAt(*camera, eye, lookAt);
}

void MaxCam::GetPosLookAt(QAR::Point& eye, QAR::Point& lookAt) const {
    eye = lookAt = QAR::Point{0, 0, QAR::NoZ};
    if (!camera) return;
    QAR::ScopedLock lock(m_fieldLock);
    // A load leaves the position unplaced; it counts as the origin.
    Vec3 p = CameraPosition(*camera);
    if (std::isnan(p.x)) p = {};
    const Vec3 ahead = VecAdd(p, VecScale(CameraForward(*camera), 5.0f));
    eye = {MetresToUnits(p.x), MetresToUnits(p.y), MetresToUnits(p.z)};
    lookAt = {MetresToUnits(ahead.x), MetresToUnits(ahead.y), MetresToUnits(ahead.z)};
}

void MaxCam::Update(float dt) {
    // dt serves only as a test for zero: wheel and mouse movements are amounts, not rates, so
    // nothing is multiplied by it.
    if (!camera || dt == 0 || IsLocked() || !CameraWindowActive()) return;
    PlaceUnplacedCamera(*camera);
    const bool fast = CameraKeyDown(kKeyCtrl);
    // The selection is asked before the camera's lock: the script call takes the game lock.
    CameraSelection selection;
    const bool any = GetSelectionCenter(selection);
    QAR::ScopedLock lock(m_fieldLock);
    Vec3 pos = CameraPosition(*camera);
    float e = 1;
    if (any) {
        const float dx = selection.center.x - pos.x, dy = selection.center.y - pos.y;
        // The floor of 15 m also prevents a division by zero when the radius is unknown. With
        // radius 10 and a horizontal distance of 10, the ratio is 10 / 20 = 0.5, and squaring
        // makes the speed factor 0.25. The clamp keeps the factor between 0.04 and 1.
        const float g = std::max(15.0f, 2.0f * selection.radius);
        e = std::clamp(std::sqrt(dx * dx + dy * dy) / g, 0.2f, 1.0f);
        e *= e;
    }
    const Vec3 forward = CameraForward(*camera);
    // Reading and clearing in one step keeps a turn that arrives meanwhile for the next frame.
    if (const int32_t w = g_maxWheel.exchange(0)) {
        const float g = float(w) * 0.03f * (fast ? 5.0f : 1.0f);
        pos = VecAdd(pos, VecScale(forward, g * e));
    }
    float cx, cy;
    CameraCursorNormalized(cx, cy);
    const float dx = cx - m_lastX, dy = cy - m_lastY;
    // Updated even with no button down, so pressing the middle button later doesn't make the view
    // jump.
    m_lastX = cx, m_lastY = cy;
    // Stored before the early return below, or a dolly without a drag would be lost.
    camera->eye[0] = pos.x, camera->eye[1] = pos.y, camera->eye[2] = pos.z;
    if ((dx == 0 && dy == 0) || !(CameraMouseButtons() & QAR::Terminal::kButtonMiddle)) return;
    const Vec3 right{camera->rotation[0], camera->rotation[1], camera->rotation[2]};
    const Vec3 up{camera->rotation[3], camera->rotation[4], camera->rotation[5]};
    if (!CameraKeyDown(kKeyAlt)) {
        const float o = e * 32.0f * (fast ? 5.0f : 1.0f);
        // The eye moves against the drag, so the scene follows the cursor; dy grows downward,
        // hence the plus for up. At e = 1, a dx of 0.1 moves the eye 3.2 m left, or 16 m with
        // Ctrl.
        pos = VecSub(VecAdd(pos, VecScale(up, o * dy)), VecScale(right, o * dx));
        camera->eye[0] = pos.x, camera->eye[1] = pos.y, camera->eye[2] = pos.z;
        return;
    }
    // Orbit: the cursor stays where it was while the mouse turns the camera.
    const CameraInput& in = GetCameraHost().input;
    m_lastX -= dx, m_lastY -= dy;
    if (in.setCursorNormalized) in.setCursorNormalized(m_lastX, m_lastY);
    // With nothing selected this is the point CameraMAXCenterDist ahead of where the eye stood
    // before the dolly.
    const Vec3 c = selection.center;
    Vec3 f = forward, axis = right;
    if (dx != 0) {
        // Yaw about the vertical: moving the cursor from centre to edge is 1, so 2 radians. View
        // and eye offset turn by the same angle, which keeps the centre at its place on screen.
        const float a = 2.0f * dx, ca = std::cos(a), sa = std::sin(a);
        f = {f.x * ca - f.y * sa, f.x * sa + f.y * ca, f.z};
        // The right row turns with the yaw, so the tilt below stays about the camera's own side.
        axis = {axis.x * ca - axis.y * sa, axis.x * sa + axis.y * ca, axis.z};
        const Vec3 o = VecSub(pos, c);
        pos = {c.x + o.x * ca - o.y * sa, c.y + o.x * sa + o.y * ca, pos.z};
    }
    if (dy != 0) {
        const float a = 1.5f * dy;
        // The tilt is tried on the view direction first and dropped whole if it fails. A sign
        // change in x or y means it passed the vertical, and the 0.1 limit keeps the pitch under
        // about 72 degrees.
        const Vec3 turned = RotateAbout(f, axis, a);
        // Never over the top, never straight up or down.
        if (turned.x * f.x > 0 && turned.y * f.y > 0 &&
            turned.x * turned.x + turned.y * turned.y > 0.1f * turned.z * turned.z) {
            f = turned;
            // The same turn applied to the eye's offset keeps its distance from the centre.
            pos = VecSub(c, RotateAbout(VecSub(c, pos), axis, a));
        }
    }
    // Rebuilding the rotation from the direction with z up keeps roll from building up; the 10 m
    // only sets a direction.
    CameraLookAt(*camera, pos, VecAdd(pos, VecScale(f, 10.0f)));
}

namespace {
// The comma expression registers the class during static initialisation. The factory uses Bare so
// that joining the input waits for Persist.
const bool g_registerMaxCam = (QAR::GetPersistFactory()->RegisterPlain(
                                   MaxCam::kClassId, []() -> QAR::IPersistent* { return new MaxCam(MaxCam::Bare{}); }),
                               true);
}  // namespace

}  // namespace VYK
