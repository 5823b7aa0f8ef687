// The third-person camera's channels and its placement of the camera.
#include "VYK/UI/uiThirdPersonCam.h"

#include <cmath>

#include "VYK/World/geSession.h"

namespace VYK {

namespace {

constexpr float kPi = 3.14159265358979f;

// Per axis in 32-bit integers, the product first and the division toward zero.
int32_t Lerp(int32_t from, int32_t to, int32_t done, int32_t span) { return from + (to - from) * done / span; }
float Lerp(float from, float to, int32_t done, int32_t span) { return from + (to - from) * float(done) / float(span); }
QAR::Point Lerp(const QAR::Point& from, const QAR::Point& to, int32_t done, int32_t span) {
    return QAR::Point{Lerp(from.x, to.x, done, span), Lerp(from.y, to.y, done, span), Lerp(from.z, to.z, done, span)};
}

struct Vec {
    float x, y, z;
};
Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(Vec a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
Vec Scale(Vec a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// 1/10 world unit to metres; a camera has no ground to stand on, so no height counts as 0.
Vec ToMetres(const QAR::Point& tenths) {
    return {tenths.x * 0.001f, tenths.y * 0.001f, tenths.z == QAR::NoZ ? 0.0f : tenths.z * 0.001f};
}

}  // namespace

template <class T>
T TimedChannel<T>::At(int32_t now) const {
    if (now >= end) return to;
    if (now <= start) return from;
    return Lerp(from, to, now - start, end - start);
}

template <class T>
void TimedChannel<T>::Set(const T& value, int32_t now, int32_t durationMs) {
    from = At(now);
    to = value;
    start = now;
    end = now + durationMs;
}

template struct TimedChannel<float>;
template struct TimedChannel<QAR::Point>;

QAR::Point ThirdPersonCam::ToTenths(const QAR::Point& p) {
    return QAR::Point{p.x * 10, p.y * 10, p.z == QAR::NoZ ? p.z : p.z * 10};
}

// No height set comes back as no height, not as a tenth of its marker.
QAR::Point ThirdPersonCam::FromTenths(const QAR::Point& p) {
    return QAR::Point{p.x / 10, p.y / 10, p.z == QAR::NoZ ? p.z : p.z / 10};
}

int32_t ThirdPersonCam::Now() {
    const GameSession* session = GetGameSession();
    return session ? session->Time().gameTime.load(std::memory_order_relaxed) : 0;
}

void ThirdPersonCam::SetEye(const QAR::Point& p, int32_t durationMs) { m_eye.Set(ToTenths(p), Now(), durationMs); }
void ThirdPersonCam::SetLookAt(const QAR::Point& p, int32_t durationMs) {
    m_lookAt.Set(ToTenths(p), Now(), durationMs);
}
void ThirdPersonCam::SetRoll(int32_t degrees, int32_t durationMs) { m_roll.Set(float(degrees), Now(), durationMs); }
QAR::Point ThirdPersonCam::GetEye() const { return FromTenths(m_eye.At(Now())); }
QAR::Point ThirdPersonCam::GetLookAt() const { return FromTenths(m_lookAt.At(Now())); }
int32_t ThirdPersonCam::GetRoll() const { return int32_t(m_roll.At(Now())); }

// Rows right, up, forward and the eye: the camera at the eye looking at the look-at, turned by the
// roll about its forward axis.
void ThirdPersonCam::Update(float) {
    if (!camera) return;
    const int32_t now = Now();
    const float r = m_roll.At(now) * kPi / 180.0f;
    const Vec eye = ToMetres(m_eye.At(now));
    const Vec toward = Sub(ToMetres(m_lookAt.At(now)), eye);
    const float distance = Length(toward);
    // Eye and look-at in one place give no direction: the camera stays as it is.
    if (!(distance > 0.0f)) return;
    const Vec forward = Scale(toward, 1.0f / distance);
    Vec right = Cross(Vec{0.0f, std::sin(r), std::cos(r)}, forward);
    const float rightLength = Length(right);
    // Looking straight along the roll's up axis leaves no right row either.
    if (!(rightLength > 0.0f)) return;
    right = Scale(right, 1.0f / rightLength);
    const Vec up = Cross(forward, right);
    const Vec rows[3] = {right, up, forward};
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

}  // namespace VYK
