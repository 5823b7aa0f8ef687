// The third-person camera's channels, its placement of the camera and its persisted form.
#include "VYK/UI/uiThirdPersonCam.h"

#include <cmath>

namespace VYK {

namespace {

// The product in 64 bits: a realm's coordinates in tenths times a few seconds overflow 32.
int32_t Lerp(int32_t from, int32_t to, uint32_t done, uint32_t span) {
    // At calls this with 0 < done < span, so the division never meets a zero span. The quotient
    // truncates toward zero before from is added: from 100 to 0 with 1 of 3 done gives 100 - 33 =
    // 67.
    return int32_t(int64_t(from) + (int64_t(to) - int64_t(from)) * int64_t(done) / int64_t(span));
}
float Lerp(float from, float to, uint32_t done, uint32_t span) { return from + (to - from) * float(done) / float(span); }
QAR::Point Lerp(const QAR::Point& from, const QAR::Point& to, uint32_t done, uint32_t span) {
    // The marker is tested first because blending it as a number would give a false height
    // somewhere between it and the real z.
    const bool noZ = from.z == QAR::NoZ || to.z == QAR::NoZ;
    return QAR::Point{Lerp(from.x, to.x, done, span), Lerp(from.y, to.y, done, span),
                      noZ ? QAR::NoZ : Lerp(from.z, to.z, done, span)};
}

// The two overloads let TimedChannel<T>::Persist be written once for both value types.
QAR::ErrorCat PersistValue(QAR::IPersistStream* stream, float& value) { return PersistFloatBits(stream, value); }
QAR::ErrorCat PersistValue(QAR::IPersistStream* stream, QAR::Point& value) { return QAR::PersistPoint(stream, value); }

// A sum of two channels in tenths; no height when either has none.
QAR::Point Sum(const QAR::Point& a, const QAR::Point& b) {
    return QAR::Point{a.x + b.x, a.y + b.y, a.z == QAR::NoZ || b.z == QAR::NoZ ? QAR::NoZ : a.z + b.z};
}

Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(Vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// 1/10 world unit to metres; a camera has no ground to stand on, so no height counts as 0.
Vec3 ToMetres(const QAR::Point& tenths) {
    // 10000 tenths are 1000 world units and become 10 metres.
    return {tenths.x * 0.001f, tenths.y * 0.001f, tenths.z == QAR::NoZ ? 0.0f : tenths.z * 0.001f};
}

int32_t RoundDegrees(double radians) { return int32_t(std::floor(radians * 180.0 / 3.14159265358979323846 + 0.5)); }

}  // namespace

// A move from 0xFFFFFF00 to 0x00000100 spans 512 ms across the wrap; at now = 0 it is 256 ms past
// the start and 256 before the end, so half done. This holds while now lies within 2^31 ms of both
// ends.
template <class T>
T TimedChannel<T>::At(int32_t now) const {
    // Differences, not values, are compared: the clocks wrap.
    if (end == start || int32_t(uint32_t(now) - uint32_t(end)) >= 0) return to;
    // A time at or before the start must stop here, as its unsigned difference below would count
    // as a huge elapsed time.
    if (int32_t(uint32_t(now) - uint32_t(start)) <= 0) return from;
    return Lerp(from, to, uint32_t(now) - uint32_t(start), uint32_t(end) - uint32_t(start));
}

template <class T>
void TimedChannel<T>::Set(const T& value, int32_t now, int32_t durationMs) {
    // This must come first, since At still needs the old target and times. A channel going from 0
    // to 100 in 1000 ms and set again after 250 ms starts its new move at 25.
    from = At(now);
    to = value;
    start = now;
    // A duration of 0 makes end equal start, and At then returns the new value at once.
    end = int32_t(uint32_t(now) + uint32_t(durationMs));
}

template <class T>
QAR::ErrorCat TimedChannel<T>::Persist(QAR::IPersistStream* stream) {
    QAR_CHECK(PersistValue(stream, from));
    QAR_CHECK(PersistValue(stream, to));
    // The times pass through unsigned copies and are written back, so the same code serves saving
    // and loading. The order from, to, start, end is the stored layout.
    uint32_t times[2] = {uint32_t(start), uint32_t(end)};
    for (uint32_t& t : times) QAR_CHECK(stream->Persist(t));
    start = int32_t(times[0]);
    end = int32_t(times[1]);
    return nullptr;
}

// The members are defined in this file and the header declares these instances extern, so other
// users link against the two made here.
template struct TimedChannel<float>;
template struct TimedChannel<QAR::Point>;

ThirdPersonCam::ThirdPersonCam(Restored) {
    // Start and end are both 0, so At returns to; Sum then yields no height until both a point and
    // its offset have one.
    for (TimedChannel<QAR::Point>* c : {&m_lookAt, &m_eye, &m_lookAtOffset, &m_eyeOffset})
        c->from = c->to = QAR::Point{0, 0, QAR::NoZ};
}

QAR::Point ThirdPersonCam::ToTenths(const QAR::Point& p) {
    // The product is 32-bit, so coordinates must stay within about 214 million world units.
    return QAR::Point{p.x * 10, p.y * 10, p.z == QAR::NoZ ? p.z : p.z * 10};
}

// No height set comes back as no height, not as a tenth of its marker.
QAR::Point ThirdPersonCam::FromTenths(const QAR::Point& p) {
    // Division drops the tenths toward zero: a precise 15 reads back as 1, and -15 as -1.
    return QAR::Point{p.x / 10, p.y / 10, p.z == QAR::NoZ ? p.z : p.z / 10};
}

// The order of the base, roll, roll offset, look-at, eye, look-at offset and eye offset is the
// stored layout; changing it makes existing data load into the wrong channels.
QAR::ErrorCat ThirdPersonCam::Persist(QAR::IPersistStream* stream) {
    QAR_CHECK(FrameController::Persist(stream));
    QAR::ScopedLock lock(m_fieldLock);
    QAR_CHECK(m_roll.Persist(stream));
    QAR_CHECK(m_rollOffset.Persist(stream));
    for (TimedChannel<QAR::Point>* c : {&m_lookAt, &m_eye, &m_lookAtOffset, &m_eyeOffset}) QAR_CHECK(c->Persist(stream));
    return nullptr;
}

void ThirdPersonCam::SetPoint(TimedChannel<QAR::Point>& channel, const QAR::Point& tenths, int32_t now,
                              int32_t durationMs) {
    QAR::ScopedLock lock(m_fieldLock);
    channel.Set(tenths, now, durationMs);
}

QAR::Point ThirdPersonCam::GetPoint(const TimedChannel<QAR::Point>& channel, int32_t now) const {
    QAR::ScopedLock lock(m_fieldLock);
    return FromTenths(channel.At(now));
}

// A channel's setter, its getter and Update must use the same clock: game time for eye, look-at
// and roll, real time for the offsets. Mixing them would compare unrelated times.
void ThirdPersonCam::SetEye(const QAR::Point& p, int32_t ms) { SetPoint(m_eye, ToTenths(p), CameraGameTime(), ms); }
void ThirdPersonCam::SetLookAt(const QAR::Point& p, int32_t ms) { SetPoint(m_lookAt, ToTenths(p), CameraGameTime(), ms); }
// The point is already in tenths, so it is stored without ToTenths.
void ThirdPersonCam::SetEyePrecise(const QAR::Point& p, int32_t ms) { SetPoint(m_eye, p, CameraGameTime(), ms); }
void ThirdPersonCam::SetLookAtPrecise(const QAR::Point& p, int32_t ms) { SetPoint(m_lookAt, p, CameraGameTime(), ms); }
void ThirdPersonCam::SetEyeOffset(const QAR::Point& p, int32_t ms) {
    SetPoint(m_eyeOffset, ToTenths(p), CameraRealTime(), ms);
}
void ThirdPersonCam::SetLookAtOffset(const QAR::Point& p, int32_t ms) {
    SetPoint(m_lookAtOffset, ToTenths(p), CameraRealTime(), ms);
}

void ThirdPersonCam::SetRoll(int32_t degrees, int32_t ms) {
    const int32_t now = CameraGameTime();
    QAR::ScopedLock lock(m_fieldLock);
    m_roll.Set(float(degrees), now, ms);
}

void ThirdPersonCam::SetRollOffset(int32_t degrees, int32_t ms) {
    const int32_t now = CameraRealTime();
    QAR::ScopedLock lock(m_fieldLock);
    m_rollOffset.Set(float(degrees), now, ms);
}

QAR::Point ThirdPersonCam::GetEye() const { return GetPoint(m_eye, CameraGameTime()); }
QAR::Point ThirdPersonCam::GetLookAt() const { return GetPoint(m_lookAt, CameraGameTime()); }
QAR::Point ThirdPersonCam::GetEyeOffset() const { return GetPoint(m_eyeOffset, CameraRealTime()); }
QAR::Point ThirdPersonCam::GetLookAtOffset() const { return GetPoint(m_lookAtOffset, CameraRealTime()); }

int32_t ThirdPersonCam::GetRoll() const {
    const int32_t now = CameraGameTime();
    QAR::ScopedLock lock(m_fieldLock);
    return QAR::SaturateToInt32(m_roll.At(now));
}

int32_t ThirdPersonCam::GetRollOffset() const {
    const int32_t now = CameraRealTime();
    QAR::ScopedLock lock(m_fieldLock);
    return QAR::SaturateToInt32(m_rollOffset.At(now));
}

int32_t ThirdPersonCam::GetYaw() const {
    const QAR::Point eye = GetEye(), at = GetLookAt();
    // Converting to double before subtracting avoids a 32-bit overflow. Looking along +x gives 0
    // and along +y gives 90.
    return RoundDegrees(std::atan2(double(at.y) - eye.y, double(at.x) - eye.x));
}

int32_t ThirdPersonCam::GetPitch() const {
    const QAR::Point eye = GetEye(), at = GetLookAt();
    const int64_t dx = int64_t(at.x) - eye.x, dy = int64_t(at.y) - eye.y;
    // FromTenths has divided the coordinates by 10, so the squares and their sum fit in 64 bits.
    const uint64_t squared = uint64_t(dx * dx) + uint64_t(dy * dy);
    // The double root may be off by rounding, so the loops below settle it on the largest whole
    // number whose square does not exceed the sum: 99 gives 9.
    uint64_t root = uint64_t(std::sqrt(double(squared)));
    while (root * root > squared) --root;
    while ((root + 1) * (root + 1) <= squared) ++root;
    // An eye above the look-at gives a positive pitch: 100 higher and 100 away is 45.
    return RoundDegrees(std::atan2(double(eye.z) - at.z, double(root)));
}

// Rows right, up, forward and the eye: the camera at the eye looking at the look-at, turned by the
// roll about its forward axis.
void ThirdPersonCam::Update(float) {
    // Positions come from the clocks and not from the frame's seconds, so frames skipped here lose
    // no movement.
    if (!camera) return;
    const int32_t game = CameraGameTime(), real = CameraRealTime();
    float roll;
    QAR::Point eyeTenths, atTenths;
    {
        // One lock spans the six reads, so a setter cannot change a channel halfway through a
        // frame's values.
        QAR::ScopedLock lock(m_fieldLock);
        roll = m_roll.At(game);
        eyeTenths = Sum(m_eye.At(game), m_eyeOffset.At(real));
        atTenths = Sum(m_lookAt.At(game), m_lookAtOffset.At(real));
    }
    const float r = roll * kCameraPi / 180.0f;
    const Vec3 eye = ToMetres(eyeTenths);
    const Vec3 toward = VecSub(ToMetres(atTenths), eye);
    const float distance = Length(toward);
    // Eye and look-at in one place give no direction: the camera stays as it is.
    if (!(distance > 0.0f)) return;
    const Vec3 forward = VecScale(toward, 1.0f / distance);
    // At roll 0 the reference up is +z, and looking along +x makes right +y. The reference need
    // not be perpendicular to forward, hence the normalising below.
    Vec3 right = Cross(Vec3{0.0f, std::sin(r), std::cos(r)}, forward);
    const float rightLength = Length(right);
    // Looking straight along the roll's up axis leaves no right row either.
    if (!(rightLength > 0.0f)) return;
    right = VecScale(right, 1.0f / rightLength);
    // Forward and right are perpendicular unit vectors, so up needs no normalising.
    const Vec3 up = Cross(forward, right);
    const Vec3 rows[3] = {right, up, forward};
    // The camera is written after both early returns, so a frame without a direction leaves the
    // old placement whole.
    for (int i = 0; i < 3; ++i) {
        camera->rotation[i * 3] = rows[i].x;
        camera->rotation[i * 3 + 1] = rows[i].y;
        camera->rotation[i * 3 + 2] = rows[i].z;
    }
    camera->eye[0] = eye.x;
    camera->eye[1] = eye.y;
    camera->eye[2] = eye.z;
    camera->scale = 1.0f;
}

namespace {
// The initialiser runs at program start for its side effect; the comma expression supplies the
// bool.
const bool g_registerThirdPersonCam =
    (QAR::GetPersistFactory()->RegisterPlain(
         ThirdPersonCam::kClassId,
         []() -> QAR::IPersistent* { return new ThirdPersonCam(ThirdPersonCam::Restored{}); }),
     true);
}  // namespace

}  // namespace VYK
