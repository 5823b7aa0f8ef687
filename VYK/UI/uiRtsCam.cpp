// The RTS camera's input, motion model and persisted form.
#include "VYK/UI/uiRtsCam.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "VYK/Script/luaState.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace VYK {

namespace {

// Turns wheel, key, mouse and pad input into the motion of an overhead camera, held as an eye
// point and a look-at point in metres, and saves and loads that state. Input handlers add to a
// shared wheel counter or switch rotate mode, and Update consumes the result. While unlocked,
// Update steers first, then settles zoom and height, clamps to the map, follows the ground and
// places the camera. While locked it just advances the timed moves, zooms and rotations. The
// motion state is one record guarded by m_fieldLock; zoom is applied last, so the stored eye is
// the unzoomed one.
constexpr int32_t kKeyPageUp = 33, kKeyPageDown = 34;
constexpr uint16_t kPadLeftStickButton = 0x40;

// Wheel steps not yet turned into motion. ApplyWheel subtracts just the amount it used instead of
// storing zero, so steps added in the meantime are kept.
std::atomic<int32_t> g_wheel{0};

// Which pads steer the camera, rebuilt every refresh period.
struct SteeringPads {
    // Bit i stands for pad i, which is why the loops stop at 32 pads.
    uint32_t set = 0;
    float timer = 0;
    float period = -1;  // read at the first use
};
SteeringPads g_pads;
QAR::CriticalSection g_padLock;

struct PadSums {
    int32_t leftX = 0, leftY = 0, rightX = 0, rightY = 0, trigger = 0;
};

bool HasPads() {
    const CameraInput& in = GetCameraHost().input;
    return in.hasPads && in.hasPads();
}

// Refreshes the set of steering pads when the timer runs out, then adds up their raw values, so
// two sticks pushed the same way count double. The timer starts at 0, so the first call refreshes
// at once. Update calls this with m_fieldLock held, so g_padLock is the inner of the two locks.
PadSums SumSteeringPads(float dt) {
    PadSums sums;
    const CameraInput& in = GetCameraHost().input;
    const int count = HasPads() && in.padCount ? in.padCount() : 0;
    QAR::ScopedLock lock(g_padLock);
    if (g_pads.period < 0) g_pads.period = Vars::const_CameraControllerStateUpdateTime.Get();
    g_pads.timer -= dt;
    if (g_pads.timer <= 0) {
        g_pads.timer = g_pads.period;
        g_pads.set = 0;
        const uint32_t wanted = uint32_t(Vars::XInput_ViewController.Get());
        for (int i = 0; i < count && i < 32; ++i)
            if ((wanted >> i & 1) && in.padConnected && in.padConnected(i)) g_pads.set |= 1u << i;
    }
    for (int i = 0; i < count && i < 32; ++i) {
        Pad::PadState state;
        if (!(g_pads.set >> i & 1) || !in.padState || !in.padState(i, state)) continue;
        sums.leftX += state.leftX;
        sums.leftY += state.leftY;
        sums.rightX += state.rightX;
        sums.rightY += state.rightY;
        sums.trigger += state.rightTrigger;
    }
    return sums;
}

bool PadButtonDown(int pad, uint16_t mask) {
    const CameraInput& in = GetCameraHost().input;
    Pad::PadState state;
    return HasPads() && in.padState && in.padState(pad, state) && (state.buttons & mask) != 0;
}

// The stick's share squared, with its sign.
float SignedSquare(int32_t v) {
    // Squaring makes small deflections finer: 16384 gives 0.25, -16384 gives -0.25.
    const float c = float(v) / 32768.0f;
    return v < 0 ? -c * c : c * c;
}

// A row's horizontal part, normalised the fast way; the full row scaled alike into `whole`.
Vec3 HorizontalUnit(const float* row, Vec3* whole = nullptr) {
    // The factor comes from the horizontal part alone, so a tilted row returned in `whole` is
    // longer than 1.
    const float inv = FastInverseSqrt(row[0] * row[0] + row[1] * row[1]);
    if (whole) *whole = {row[0] * inv, row[1] * inv, row[2] * inv};
    return {row[0] * inv, row[1] * inv, 0.0f};
}

float MetresAt(const Vec3& p, int32_t fallbackUnits) {
    return UnitsToMetres(CameraGroundHeight(MetresToUnits(p.x), MetresToUnits(p.y), fallbackUnits));
}

// A point of metres clamped into the map shrunk by the border; false without a terrain.
bool ClampIntoMap(float& x, float& y) {
    int32_t w = 0, h = 0;
    if (!CameraMapSize(w, h)) return false;
    const float border = CameraMapBorder();
    // The lower border is applied last, so it wins on a map narrower than two borders.
    x = std::max(border, std::min(UnitsToMetres(w) - border, x));
    y = std::max(border, std::min(UnitsToMetres(h) - border, y));
    return true;
}

void ClampPointToCameraBorder(QAR::Point& p) {
    float x = UnitsToMetres(p.x), y = UnitsToMetres(p.y);
    if (!ClampIntoMap(x, y)) return;
    p.x = MetresToUnits(x);
    p.y = MetresToUnits(y);
}

QAR::ErrorCat PersistVec(QAR::IPersistStream* stream, Vec3& v) {
    QAR_CHECK(PersistFloatBits(stream, v.x));
    QAR_CHECK(PersistFloatBits(stream, v.y));
    return PersistFloatBits(stream, v.z);
}

QAR::ErrorCat PersistFloats(QAR::IPersistStream* stream, std::initializer_list<float*> values) {
    for (float* value : values) QAR_CHECK(PersistFloatBits(stream, *value));
    return nullptr;
}

// Each value passes through an unsigned copy that is written back, so one path serves both saving
// and loading. The order of the list is the order in the stream.
QAR::ErrorCat PersistInts(QAR::IPersistStream* stream, std::initializer_list<int32_t*> values) {
    for (int32_t* value : values) {
        uint32_t bits = uint32_t(*value);
        QAR_CHECK(stream->Persist(bits));
        *value = int32_t(bits);
    }
    return nullptr;
}

}  // namespace

std::atomic<int32_t>& RtsCam::Wheel() { return g_wheel; }

// Going back to the defaults makes the period negative and the timer 0, so the next frame reads
// the period variable again and rebuilds the set.
void RtsCam::ResetSteeringPads() {
    QAR::ScopedLock lock(g_padLock);
    g_pads = SteeringPads{};
}

RtsCam::RtsCam() {
    ReloadKeys();
    JoinTargets();
}

// Leaves out the key lookup and the joining of terminal targets. The persist factory uses it, and
// Persist does both once the fields are loaded.
RtsCam::RtsCam(Bare) {}

// The flag keeps a second call, such as loading into an object built the normal way, from adding
// the same target twice.
void RtsCam::JoinTargets() {
    if (m_joined) return;
    m_joined = true;
    QAR::Terminal::AddTarget(this);
}

// The script lookups run before the lock is taken, so it is held just for the copy. A default is
// used when the expression yields an empty name.
void RtsCam::ReloadKeys() {
    static const char* const kExpressions[4] = {
        "return MiscKeys.CameraForward.key", "return MiscKeys.CameraBack.key",
        "return MiscKeys.CameraLeft.key", "return MiscKeys.CameraRight.key"};
    static const int32_t kDefaults[4] = {38, 40, 37, 39};
    int32_t keys[4];
    for (int i = 0; i < 4; ++i) {
        std::string name;
        LuaEvalString(name, "", "%s", kExpressions[i]);
        keys[i] = name.empty() ? kDefaults[i] : QAR::GetVirtualKeyByName(name.c_str());
    }
    QAR::ScopedLock lock(m_fieldLock);
    std::copy(std::begin(keys), std::end(keys), m_f.keys);
}

RtsFields RtsCam::Snapshot() const {
    QAR::ScopedLock lock(m_fieldLock);
    return m_f;
}

// The order of the calls is the stream layout, so saving and loading depend on it staying as it
// is. The steering keys are not stored; after a load they are looked up again from the script.
QAR::ErrorCat RtsCam::Persist(QAR::IPersistStream* stream) {
    QAR_CHECK(FrameController::Persist(stream));
    {
        QAR::ScopedLock lock(m_fieldLock);
        RtsFields& f = m_f;
        QAR_CHECK(PersistVec(stream, f.eye));
        QAR_CHECK(PersistVec(stream, f.lookAt));
        QAR_CHECK(PersistFloats(stream, {&f.lookatDist, &f.height, &f.maxHeight, &f.minHeight, &f.heightInertia,
                                         &f.pendingHeight, &f.moveSpeedNormal, &f.moveSpeedFast, &f.spare,
                                         &f.rotateSpeed, &f.lowRotationRadius, &f.highRotationRadius}));
        for (bool* flag : {&f.yawRestore, &f.invertX, &f.invertY, &f.rotateMode}) QAR_CHECK(stream->Persist(*flag));
        QAR_CHECK(PersistInts(stream, {&f.centerX, &f.centerY, &f.restoreX, &f.restoreY, &f.upDownSpeed}));
        QAR_CHECK(PersistVec(stream, f.targetEye));
        QAR_CHECK(PersistVec(stream, f.targetLookAt));
        QAR_CHECK(PersistFloats(stream, {&f.moveLeft, &f.zoomLeft, &f.rotElapsed, &f.rotDuration, &f.rotApplied,
                                         &f.rotTotal, &f.zoom, &f.targetZoom, &f.minZoom, &f.maxZoom}));
    }
    if (!stream->IsWriting()) {
        ReloadKeys();
        JoinTargets();
    }
    return nullptr;
}

// Gives the stored eye, before zoom and ground clearance, so it can differ from where the camera
// is drawn.
bool RtsCam::GetRtsView(float eye[3], float lookAt[3]) const {
    QAR::ScopedLock lock(m_fieldLock);
    eye[0] = m_f.eye.x, eye[1] = m_f.eye.y, eye[2] = m_f.eye.z;
    lookAt[0] = m_f.lookAt.x, lookAt[1] = m_f.lookAt.y, lookAt[2] = m_f.lookAt.z;
    return true;
}

// ---- activation and script operations -----------------------------------------------------------

void RtsCam::ComputeFromCamera(Vec3& eye, Vec3& lookAt) const {
    eye = CameraPosition(*camera);
    const Vec3 f = HorizontalUnit(camera->rotation + 6);
    lookAt.x = eye.x + f.x * m_f.lookatDist;
    lookAt.y = eye.y + f.y * m_f.lookatDist;
    lookAt.z = MetresAt(eye, 0);
}

void RtsCam::Activate() {
    if (!camera) return;
    PlaceUnplacedCamera(*camera);
    QAR::ScopedLock lock(m_fieldLock);
    ComputeFromCamera(m_f.eye, m_f.lookAt);
    m_f.height = m_f.eye.z - m_f.lookAt.z;
}

// The caller holds m_fieldLock. With 0 seconds the pair takes effect now and the height follows
// from it; otherwise UpdateAnimations carries the eye and look-at point to the targets.
void RtsCam::SetTarget(const Vec3& eye, const Vec3& lookAt, float seconds) {
    m_f.targetEye = eye;
    m_f.targetLookAt = lookAt;
    m_f.moveLeft = seconds;
    if (seconds != 0) return;
    m_f.eye = eye;
    m_f.lookAt = lookAt;
    m_f.height = eye.z - lookAt.z;
}

void RtsCam::SetPosLookAt(const QAR::Point& eyePt, const QAR::Point& atPt, float seconds, bool precise) {
    // The points are integers in hundredths of a metre, or in hundred-thousandths when precise:
    // 12345 is 123.45 m, or 0.12345 m. The product is formed in double before it is narrowed to
    // float.
    const double unit = precise ? 0.00001 : 0.01;
    Vec3 eye{float(eyePt.x * unit), float(eyePt.y * unit), float(eyePt.z * unit)};
    Vec3 at{float(atPt.x * unit), float(atPt.y * unit), float(atPt.z * unit)};
    if (!IsLocked()) {
        float x = at.x, y = at.y;
        if (ClampIntoMap(x, y)) {
            // The eye shifts by as much as the look-at point was clamped, so the viewing direction
            // survives. A locked camera skips this and may look outside the border.
            eye.x += x - at.x;
            eye.y += y - at.y;
            at.x = x;
            at.y = y;
        }
    }
    QAR::ScopedLock lock(m_fieldLock);
    SetTarget(eye, at, seconds);
}

// Turns the horizontal offset and leaves distance and height alone: a quarter turn of +pi/2 takes
// an offset of (0, -10) to (-10, 0). The caller holds m_fieldLock.
void RtsCam::RotateAboutLookAt(float a) {
    const float dx = m_f.eye.x - m_f.lookAt.x, dy = m_f.eye.y - m_f.lookAt.y;
    const float c = std::cos(a), s = std::sin(a);
    m_f.eye.x = m_f.lookAt.x + dx * c + dy * s;
    m_f.eye.y = m_f.lookAt.y + dy * c - dx * s;
}

void RtsCam::Rotate(float radians, float seconds) {
    QAR::ScopedLock lock(m_fieldLock);
    // A timed turn replaces one still running, whose remaining angle is dropped. UpdateAnimations
    // then applies it piece by piece.
    if (seconds != 0) {
        m_f.rotDuration = seconds;
        m_f.rotElapsed = 0;
        m_f.rotTotal = radians;
        m_f.rotApplied = 0;
        return;
    }
    RotateAboutLookAt(radians);
}

// The same turn as RotateAboutLookAt, worked out into the caller's points without moving the
// camera.
void RtsCam::GetRotated(float radians, Vec3& eye, Vec3& lookAt) const {
    QAR::ScopedLock lock(m_fieldLock);
    const float dx = m_f.eye.x - m_f.lookAt.x, dy = m_f.eye.y - m_f.lookAt.y;
    const float c = std::cos(radians), s = std::sin(radians);
    lookAt = m_f.lookAt;
    eye = {m_f.lookAt.x + dx * c + dy * s, m_f.lookAt.y + dy * c - dx * s, m_f.eye.z};
}

void RtsCam::SetZoom(float zoom, float seconds) {
    QAR::ScopedLock lock(m_fieldLock);
    m_f.targetZoom = zoom;
    m_f.zoomLeft = seconds;
    if (seconds == 0) m_f.zoom = zoom;
}

// Sets the pose derived from the camera's present placement as the target of a timed move.
// UpdateAnimations performs that move, and Update runs it just while the camera is locked, so the
// glide has to finish before unlocking.
void RtsCam::PrepareUnlocking(float seconds) {
    if (!camera) return;
    QAR::ScopedLock lock(m_fieldLock);
    ComputeFromCamera(m_f.targetEye, m_f.targetLookAt);
    m_f.moveLeft = seconds;
}

void RtsCam::SetLookatDist(float metres) {
    QAR::ScopedLock lock(m_fieldLock);
    m_f.lookatDist = metres;
    const Vec3 offset = VecSub(m_f.eye, m_f.lookAt);
    // The whole offset is scaled, height included, so the pitch stays: an offset of (0, -10, 20)
    // with 5 metres becomes about (0, -5, 10).
    m_f.eye = VecAdd(m_f.lookAt, VecScale(offset, metres * FastInverseSqrt(offset.x * offset.x + offset.y * offset.y)));
}

void RtsCam::SetYawRestore(bool on) {
    QAR::ScopedLock lock(m_fieldLock);
    // Puts the eye at the same x and a smaller y than the look-at point, which is the zero yaw
    // that ApplyMove steers back to.
    if (on) {
        m_f.eye.x = m_f.lookAt.x;
        m_f.eye.y = m_f.lookAt.y - m_f.lookatDist;
    }
    m_f.yawRestore = on;
}

bool RtsCam::IsMoving() const {
    QAR::ScopedLock lock(m_fieldLock);
    return m_f.moveLeft > 0 || m_f.zoomLeft > 0 || m_f.rotDuration > m_f.rotElapsed;
}

// ---- input --------------------------------------------------------------------------------------

int32_t RtsCam::OnKey(const QAR::Terminal::KeyEvent& event) {
    if (Vars::ui_LuaKeyboardFocus.Get()) return 1;
    const int32_t key = event.virtualKey;
    if (key == kKeyAlt) {
        if (event.type != QAR::Terminal::kKeyDown && event.type != QAR::Terminal::kKeyUp) return 1;
        SetRotateMode(event.type == QAR::Terminal::kKeyDown);
        return 0;
    }
    if (key != kKeyPageUp && key != kKeyPageDown) return 1;
    int32_t step;
    {
        QAR::ScopedLock lock(m_fieldLock);
        step = m_f.upDownSpeed / 2;
    }
    g_wheel.fetch_add(key == kKeyPageUp ? step : -step);
    return 0;
}

int32_t RtsCam::OnMouse(const QAR::Terminal::MouseEvent& event) {
    if (event.type != QAR::Terminal::kMouseWheel) return 1;
    int32_t speed;
    {
        QAR::ScopedLock lock(m_fieldLock);
        speed = m_f.upDownSpeed;
    }
    // Multiplying before dividing keeps partial notches: a wheel value of 30 at speed 100 and
    // factor 1 gives 25 steps. The 64-bit product is clamped so that it fits the counter.
    const int64_t steps = int64_t(speed) * event.wheel * Vars::zq_InvertMouseWheel.Get() / 120;
    g_wheel.fetch_add(int32_t(std::clamp<int64_t>(steps, INT32_MIN, INT32_MAX)));
    return 0;
}

void RtsCam::SetRotateMode(bool on) {
    const CameraInput& in = GetCameraHost().input;
    QAR::ScopedLock lock(m_fieldLock);
    // Starting twice must do nothing, or the centred cursor would be saved as the position to
    // restore.
    if (m_f.rotateMode == on) return;
    if (!on) {
        if (in.setCursorClient) in.setCursorClient(m_f.restoreX, m_f.restoreY);
        CameraShowCursor(true);
        m_f.rotateMode = false;
        return;
    }
    if (in.cursorClient) in.cursorClient(m_f.restoreX, m_f.restoreY);
    float cx, cy;
    CameraCursorNormalized(cx, cy);
    // Pulls the saved position in from the window edge. ApplyMove scrolls beyond 0.975, so a
    // cursor restored there would set the camera moving as soon as rotation ends. At a width of
    // 1920 the right limit is about pixel 1884.
    const float kx = std::clamp(cx, -0.9625f, 0.9625f), ky = std::clamp(cy, -0.9625f, 0.9625f);
    if (kx != cx || ky != cy) {
        int32_t w = 0, h = 0;
        if (in.screenSize) in.screenSize(w, h);
        m_f.restoreX = int32_t((kx + 1.0f) * float(w) * 0.5f);
        m_f.restoreY = int32_t((ky + 1.0f) * float(h) * 0.5f);
    }
    CameraShowCursor(false);
    if (in.centerCursor) in.centerCursor();
    // Reads back where centring really put the cursor; ApplyMouseRotate returns it to this spot on
    // each rotating frame.
    if (in.cursorClient) in.cursorClient(m_f.centerX, m_f.centerY);
    m_f.rotateMode = true;
}

// ---- the frame ----------------------------------------------------------------------------------

void RtsCam::Update(float dt) {
    if (!camera) return;
    PlaceUnplacedCamera(*camera);
    if (IsLocked()) {
        UpdateAnimations(dt);
        return;
    }
    if (!CameraWindowActive()) return;
    bool alt = CameraKeyDown(kKeyAlt), fast = CameraKeyDown(kKeyCtrl);
    const bool focus = Vars::ui_LuaKeyboardFocus.Get();
    int32_t keys[4];
    {
        QAR::ScopedLock lock(m_fieldLock);
        std::copy(std::begin(m_f.keys), std::end(m_f.keys), keys);
    }
    const bool forward = !focus && CameraKeyDown(keys[0]), back = !focus && CameraKeyDown(keys[1]);
    const bool left = !focus && CameraKeyDown(keys[2]), right = !focus && CameraKeyDown(keys[3]);
    if ((CameraMouseButtons() & QAR::Terminal::kButtonMiddle) || PadButtonDown(0, kPadLeftStickButton)) {
        SetRotateMode(true);
        // Acting as if Alt were held stops the check below from ending the mode at once, and makes
        // height changes immediate.
        alt = fast = true;
    }
    // Held to the end of the frame. SetRotateMode takes the same lock again inside it, so the lock
    // must allow re-entry by its own thread.
    QAR::ScopedLock lock(m_fieldLock);
    // Ends the mode after the middle button or pad button is let go, which no key event reports.
    if (m_f.rotateMode && !alt) SetRotateMode(false);
    float cx, cy;
    // The cursor has to be read before ApplyMouseRotate moves it back to the centre, since the
    // difference is the mouse movement.
    CameraCursorNormalized(cx, cy);
    const PadSums pads = SumSteeringPads(dt);
    ApplyPadRotate(dt, pads.rightX);
    if (m_f.rotateMode) ApplyMouseRotate(dt, cx, cy, left, right, forward, back);
    else ApplyMove(dt, cx, cy, pads.leftX, pads.leftY, left, right, forward, back, fast);
    // Runs before the camera is placed, so the remembered ground point belongs to the old view.
    const bool picked = ApplyWheel();
    ApplyPadHeight(dt, pads.rightY, pads.trigger);
    if (Vars::zq_CameraRTSZoomingMode.Get() != 0) {
        // Limits the zoom after both wheel and pad had their say.
        if (m_f.zoom < m_f.minZoom) m_f.zoom = m_f.minZoom;
        else if (m_f.zoom > m_f.maxZoom) m_f.zoom = m_f.maxZoom;
    }
    ApplyHeightChange(dt, fast || alt);
    // Must precede FollowGround, which samples the ground under the eye's final horizontal
    // position.
    ClampToMap();
    FollowGround(dt);
    // With eye and look-at point on one vertical the view would have no heading, so a tiny offset
    // gives it one.
    if (m_f.lookAt.x == m_f.eye.x && m_f.lookAt.y == m_f.eye.y) m_f.lookAt.y += 0.003f;
    CameraLookAt(*camera, ComputeFinalEye(), m_f.lookAt);
    QAR::Point after{};
    const CameraWorld& world = GetCameraHost().world;
    if (!picked || !world.pickCursorTerrain || !world.pickCursorTerrain(after)) return;
    // Relative zooming: the ground point under the cursor stays under it.
    QAR::Point before = m_zoomPick;
    // Both points are clamped, so a cursor aimed past the map edge cannot cause a huge shift. If
    // the point was at x = 100 m before and is at 98 m now, eye and look-at point move by +2 m.
    ClampPointToCameraBorder(before);
    ClampPointToCameraBorder(after);
    const Vec3 shift{UnitsToMetres(before.x - after.x), UnitsToMetres(before.y - after.y), 0.0f};
    m_f.eye = VecAdd(m_f.eye, shift);
    m_f.lookAt = VecAdd(m_f.lookAt, shift);
    CameraLookAt(*camera, ComputeFinalEye(), m_f.lookAt);
}

// True when a relative zoom remembered the ground point under the cursor.
bool RtsCam::ApplyWheel() {
    const int32_t w = g_wheel.load();
    if (Vars::zq_CameraRTSZoomingMode.Get() == 0) {
        m_f.pendingHeight += float(w) * 0.03f;
        g_wheel.fetch_sub(w);
        return false;
    }
    // Uses half of the waiting steps per frame, so a zoom eases out over several frames; a last
    // single step halves to 0 and stays in the counter. The clamp keeps m below 0.5, so the
    // divisor 1 - m stays well above zero.
    const int32_t h = std::clamp(w, -999, 999) / 2;
    g_wheel.fetch_sub(h);
    const float m = float(h) * 0.001f;
    // The upward factor equals 1 / (1 - m), the inverse of the downward one: h = -100 multiplies
    // by 0.9 and h = 100 divides by 0.9, so equal steps in and out cancel.
    m_f.zoom *= h < 0 ? 1.0f + m : 1.0f + m / (1.0f - m);
    const CameraWorld& world = GetCameraHost().world;
    return h < 0 && Vars::zq_CameraRTSRelativeZoomingMode.Get() != 0 && world.pickCursorTerrain &&
           world.pickCursorTerrain(m_zoomPick);
}

void RtsCam::ApplyHeightChange(float dt, bool immediate) {
    // Cuts the pending change to the room left between the limits and drops the excess. With
    // height 50, maximum 60 and 30 pending, p is 10; at an inertia share of 0.5, 5 m are applied
    // now and 5 m wait.
    const float p = std::max(m_f.minHeight - m_f.height, std::min(m_f.maxHeight - m_f.height, m_f.pendingHeight));
    const float v = immediate ? p : p * std::min(m_f.heightInertia * dt, 1.0f);
    m_f.pendingHeight = p - v;
    m_f.eye.z += v;
    m_f.lookAt.z += v;
    m_f.height += v;
}

void RtsCam::ClampToMap() {
    float x = m_f.lookAt.x, y = m_f.lookAt.y;
    if (!ClampIntoMap(x, y)) return;
    m_f.eye.x += x - m_f.lookAt.x;
    m_f.eye.y += y - m_f.lookAt.y;
    m_f.lookAt.x = x;
    m_f.lookAt.y = y;
}

void RtsCam::FollowGround(float dt) {
    const float g = MetresAt(m_f.eye, MetresToUnits(m_f.eye.z));
    // Limits the eye's present clearance to between 10 m below and 20 m above the wanted height,
    // and to at least 0.5 m, then eases the rest. For height 50 and a rise that leaves 30 m, a is
    // 40, and a share of 0.5 puts the eye 45 m above ground.
    const float a = std::max(std::max(m_f.height - 10.0f, 0.5f), std::min(m_f.height + 20.0f, m_f.eye.z - g));
    m_f.eye.z = g + a + (m_f.height - a) * std::min(m_f.heightInertia * dt, 1.0f);
    m_f.lookAt.z = m_f.eye.z - m_f.height;
}

// Scales the eye's offset from the look-at point by the zoom, so 0.5 halves the distance, without
// changing the stored eye. The optional clip holds the height difference within the limits. The
// result then stays 3 m above the highest of four points 4 m around it, which are clamped to the
// map.
Vec3 RtsCam::ComputeFinalEye() const {
    Vec3 e = VecAdd(m_f.lookAt, VecScale(VecSub(m_f.eye, m_f.lookAt), m_f.zoom));
    if (Vars::zq_CameraRTSZoomClip.Get() != 0) {
        if (e.z - m_f.lookAt.z > m_f.maxHeight) e.z = m_f.lookAt.z + m_f.maxHeight;
        if (e.z - m_f.lookAt.z < m_f.minHeight) e.z = m_f.lookAt.z + m_f.minHeight;
    }
    int32_t w = 0, h = 0;
    if (!CameraMapSize(w, h)) return e;
    static const float kAround[4][2] = {{-4, 0}, {4, 0}, {0, 4}, {0, -4}};
    int32_t highest = INT32_MIN;
    for (const auto& d : kAround) {
        const int32_t x = std::clamp(MetresToUnits(e.x + d[0]), 0, std::max(w - 1, 0));
        const int32_t y = std::clamp(MetresToUnits(e.y + d[1]), 0, std::max(h - 1, 0));
        highest = std::max(highest, CameraVisibleHeight(x, y));
    }
    e.z = std::max(e.z, UnitsToMetres(highest) + 3.0f);
    return e;
}

void RtsCam::ApplyMove(float dt, float cx, float cy, int32_t stickX, int32_t stickY, bool left, bool right,
                       bool forward, bool back, bool fast) {
    // Turns the eye back to zero yaw at four times rotateSpeed, keeping its horizontal distance.
    // The min and max stop at exactly 0, where the sine is 0 and eye.x equals lookAt.x, so this
    // block then rests.
    if (m_f.yawRestore && m_f.eye.x != m_f.lookAt.x) {
        const float dx = m_f.eye.x - m_f.lookAt.x, dy = m_f.lookAt.y - m_f.eye.y;
        const float r = std::sqrt(dx * dx + dy * dy);
        float yaw = std::atan2(dx, dy);
        const float step = m_f.rotateSpeed * dt * 4.0f;
        yaw = yaw < 0 ? std::min(yaw + step, 0.0f) : std::max(yaw - step, 0.0f);
        m_f.eye.x = m_f.lookAt.x + r * std::sin(yaw);
        m_f.eye.y = m_f.lookAt.y - r * std::cos(yaw);
    }
    // A MinHeight of 0 or less would divide by zero and put NaN into the camera.
    const float minHeight = m_f.minHeight > 0 ? m_f.minHeight : 0.01f;
    // Speed grows with height and zoom. At minimum height and zoom 1 both factors come to 1 and u
    // is dt times the speed; at three times the minimum height it doubles.
    const float u = dt * (m_f.height + minHeight) / (2.0f * minHeight) * (m_f.zoom + 1.0f) *
                    (fast ? m_f.moveSpeedFast : m_f.moveSpeedNormal) * 0.5f;
    Vec3 r3, f3;
    // Movement ahead uses the second row: when the camera looks down, its horizontal part points
    // forward, even in a steep view where the third row has hardly any.
    const Vec3 r2 = HorizontalUnit(camera->rotation, &r3), f2 = HorizontalUnit(camera->rotation + 3, &f3);
    Vec3 move{};
    if (cx < -0.975f || left) move = VecScale(r2, -u);
    else if (cx > 0.975f || right) move = VecScale(r2, u);
    if (cy < -0.975f || forward) move = VecAdd(move, VecScale(f2, u));
    else if (cy > 0.975f || back) move = VecSub(move, VecScale(f2, u));
    // Two full deflections of 32768 square and add up to 2^31, one more than 32 bits hold, hence
    // the 64-bit values. Deflections up to 2048 are ignored.
    const int64_t sx = stickX, sy = stickY;
    if (Vars::zq_XBoxLeftThumbLocked.Get() == 0 && int64_t(std::sqrt(double(sx * sx + sy * sy))) > 2048) {
        const float k = u / 32768.0f * Vars::zq_CameraRTSPrecisionMove.Get() / 100.0f;
        const Vec3 stick = VecScale(VecAdd(VecScale(r3, float(stickX)), VecScale(f3, float(stickY))), k);
        if (stick.x * stick.x + stick.y * stick.y + stick.z * stick.z > 0.001f) move = VecAdd(move, {stick.x, stick.y, 0});
    }
    m_f.eye.x += move.x, m_f.eye.y += move.y;
    m_f.lookAt.x += move.x, m_f.lookAt.y += move.y;
}

void RtsCam::ApplyMouseRotate(float dt, float cx, float cy, bool left, bool right, bool forward, bool back) {
    const CameraInput& in = GetCameraHost().input;
    int32_t w = 0, h = 0, x = 0, y = 0;
    if (in.clientSize) in.clientSize(w, h);
    // Recentres the cursor and reads it back; the new position minus the old one is the mouse
    // movement with its sign reversed. It is already a distance, so dt applies just to the keys
    // below.
    if (in.setCursorClient) in.setCursorClient(m_f.centerX, m_f.centerY);
    if (in.cursorClient) in.cursorClient(x, y);
    CameraShowCursor(false);
    // At least 1, so a window without size does not divide by zero.
    const float halfW = float(std::max(w / 2, 1)), halfH = float(std::max(h / 2, 1));
    float o = ((float(y) - halfH) / halfH - cy) * m_f.moveSpeedNormal;
    if (forward) o += m_f.moveSpeedNormal * dt * 3.0f;
    if (back) o -= m_f.moveSpeedNormal * dt * 3.0f;
    // Vertical movement changes the height, not the pitch, and goes through the limits of
    // ApplyHeightChange.
    m_f.pendingHeight += m_f.invertY ? -o : o;
    if (Vars::zq_ClassicViewCamera.Get() != 0) return;
    float t = ((float(x) - halfW) / halfW - cx) * m_f.rotateSpeed;
    if (left) t += m_f.rotateSpeed * dt * 3.0f;
    if (right) t -= m_f.rotateSpeed * dt * 3.0f;
    RotateAboutLookAt(m_f.invertX ? -t : t);
}

void RtsCam::ApplyPadRotate(float dt, int32_t x) {
    if (!HasPads() || Vars::zq_XBoxRightThumbLocked.Get() != 0) return;
    const float angle = dt * m_f.rotateSpeed * Vars::zq_CameraRTSPrecisionRotate.Get() * SignedSquare(x) * -0.01f;
    if (std::fabs(angle) > 0.001f && Vars::zq_ClassicViewCamera.Get() == 0) RotateAboutLookAt(angle);
}

void RtsCam::ApplyPadHeight(float dt, int32_t y, int32_t trigger) {
    if (!HasPads() || Vars::zq_XBoxRightThumbLocked.Get() != 0) return;
    const float e = float(m_f.upDownSpeed) * Vars::zq_CameraRTSPrecisionHeight.Get() * SignedSquare(y) * dt * 0.01f;
    if (std::fabs(e) <= 0.001f) return;
    const CameraInput& in = GetCameraHost().input;
    const int32_t threshold = in.padTriggerThreshold ? in.padTriggerThreshold() : 0;
    // In zooming mode the stick changes the zoom unless the trigger is pulled to its threshold;
    // otherwise it adds to the pending height.
    if (Vars::zq_CameraRTSZoomingMode.Get() != 0 && trigger < threshold) m_f.zoom *= 1.0f + e * 0.01f;
    else m_f.pendingHeight += e * 0.3f;
}

void RtsCam::UpdateAnimations(float dt) {
    QAR::ScopedLock lock(m_fieldLock);
    if (m_f.moveLeft != 0) {
        const float k = std::min(dt, m_f.moveLeft);
        // The last step lands on the target itself, not a rounding short of it.
        if (k >= m_f.moveLeft) {
            m_f.eye = m_f.targetEye;
            m_f.lookAt = m_f.targetLookAt;
        } else {
            // Covering k / moveLeft of what remains gives constant speed: with 2 s left and dt 0.5
            // it goes a quarter of the way, then a third of the rest.
            m_f.eye = VecAdd(m_f.eye, VecScale(VecSub(m_f.targetEye, m_f.eye), k / m_f.moveLeft));
            m_f.lookAt = VecAdd(m_f.lookAt, VecScale(VecSub(m_f.targetLookAt, m_f.lookAt), k / m_f.moveLeft));
        }
        m_f.moveLeft -= k;
    }
    // Kept in step with the moved points, so the unlocked frames that follow start from the right
    // height.
    m_f.height = m_f.eye.z - m_f.lookAt.z;
    if (m_f.zoomLeft != 0) {
        const float k = std::min(dt, m_f.zoomLeft);
        m_f.zoom = k >= m_f.zoomLeft ? m_f.targetZoom : m_f.zoom + (m_f.targetZoom - m_f.zoom) / m_f.zoomLeft * k;
        m_f.zoomLeft -= k;
    }
    if (m_f.rotDuration > m_f.rotElapsed) {
        m_f.rotElapsed += std::min(dt, m_f.rotDuration - m_f.rotElapsed);
        const float applied = m_f.rotTotal / m_f.rotDuration * m_f.rotElapsed;
        // Applies just the difference to what was already turned, so the pieces add up to the
        // total at varying frame times. For 1 radian over 2 s, 0.5 s makes 0.25.
        RotateAboutLookAt(applied - m_f.rotApplied);
        m_f.rotApplied = applied;
    }
    // A locked camera gets the plain zoomed eye, without the height clip or ground clearance of
    // ComputeFinalEye.
    const Vec3 e = VecAdd(m_f.lookAt, VecScale(VecSub(m_f.eye, m_f.lookAt), m_f.zoom));
    CameraLookAt(*camera, e, m_f.lookAt);
}

namespace {
// Registers the class during static initialisation. The comma expression supplies the value for
// the constant, which exists to make the call run.
const bool g_registerRtsCam = (QAR::GetPersistFactory()->RegisterPlain(
                                   RtsCam::kClassId, []() -> QAR::IPersistent* { return new RtsCam(RtsCam::Bare{}); }),
                               true);
}  // namespace

}  // namespace VYK
