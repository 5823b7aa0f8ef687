// The third-person camera: a controller with no input that scripts drive through timed channels
// for the eye, the look-at, their offsets and the roll, each moving from its value when set to the
// new value over a duration. Eye, look-at and roll run on the game clock (they stop while the game
// is paused); the offsets and the roll offset run on real time. Update places the camera at eye +
// eye offset looking at look-at + look-at offset, turned by the roll.
#pragma once

#include <cstdint>

#include "QAR/crPoint.h"
#include "VYK/UI/uiFrameController.h"

namespace VYK {

// A value moving from `from` at start to `to` at end (milliseconds of one session clock, which
// wraps: times are compared by their differences). Points interpolate per axis in 64 bits; a z of
// no height stays no height while either end has it.
template <class T>
struct TimedChannel {
    T from{}, to{};
    int32_t start = 0, end = 0;

    T At(int32_t now) const;
    // From the value now to `value` over the duration.
    void Set(const T& value, int32_t now, int32_t durationMs);
    QAR::ErrorCat Persist(QAR::IPersistStream* stream);
};
extern template struct TimedChannel<float>;
extern template struct TimedChannel<QAR::Point>;

class ThirdPersonCam final : public FrameController {
public:
    static constexpr uint32_t kClassId = 0x63337264;  // 'c3rd'
    struct Restored {};

    // The scripts' camera: every channel at 0.
    ThirdPersonCam() = default;
    // The persistence factory's camera: every point channel at (0, 0, no height).
    explicit ThirdPersonCam(Restored);

    // Points are kept in 1/10 world unit; a z of no height is kept as it is.
    static QAR::Point ToTenths(const QAR::Point& worldUnits);
    static QAR::Point FromTenths(const QAR::Point& tenths);

    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
    uint32_t GetClassID() override { return kClassId; }
    void Activate() override {}
    void Deactivate() override {}
    void Update(float seconds) override;

    // World units (the precise forms 1/10 unit); durations in milliseconds of the channel's clock.
    void SetEye(const QAR::Point& p, int32_t durationMs);
    void SetLookAt(const QAR::Point& p, int32_t durationMs);
    void SetEyePrecise(const QAR::Point& p, int32_t durationMs);
    void SetLookAtPrecise(const QAR::Point& p, int32_t durationMs);
    void SetEyeOffset(const QAR::Point& p, int32_t durationMs);
    void SetLookAtOffset(const QAR::Point& p, int32_t durationMs);
    // Whole degrees.
    void SetRoll(int32_t degrees, int32_t durationMs);
    void SetRollOffset(int32_t degrees, int32_t durationMs);
    QAR::Point GetEye() const;
    QAR::Point GetLookAt() const;
    QAR::Point GetEyeOffset() const;
    QAR::Point GetLookAtOffset() const;
    int32_t GetRoll() const;
    int32_t GetRollOffset() const;
    // From the eye to the look-at (offsets left out), whole degrees rounded.
    int32_t GetYaw() const;
    int32_t GetPitch() const;

private:
    void SetPoint(TimedChannel<QAR::Point>& channel, const QAR::Point& tenths, int32_t now, int32_t durationMs);
    QAR::Point GetPoint(const TimedChannel<QAR::Point>& channel, int32_t now) const;

    mutable QAR::CriticalSection m_fieldLock;
    TimedChannel<float> m_roll, m_rollOffset;
    TimedChannel<QAR::Point> m_lookAt{{0, 0, 0}, {0, 0, 0}}, m_eye{{0, 0, 0}, {0, 0, 0}};
    TimedChannel<QAR::Point> m_lookAtOffset{{0, 0, 0}, {0, 0, 0}}, m_eyeOffset{{0, 0, 0}, {0, 0, 0}};
};

}  // namespace VYK
