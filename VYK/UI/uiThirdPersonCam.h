// The third-person camera: a controller with no input that scripts drive through timed channels
// for the eye, the look-at and the roll, each moving from its value when set to the new value over
// a duration on the game clock. Update places the camera at the eye looking at the look-at.
#pragma once

#include <cstdint>

#include "QAR/crPoint.h"
#include "VYK/UI/uiFrameController.h"

namespace VYK {

// A value moving from `from` at start to `to` at end (milliseconds of one session clock).
template <class T>
struct TimedChannel {
    T from{}, to{};
    int32_t start = 0, end = 0;

    T At(int32_t now) const;
    // From the value now to `value` over the duration.
    void Set(const T& value, int32_t now, int32_t durationMs);
};
extern template struct TimedChannel<float>;
extern template struct TimedChannel<QAR::Point>;

class ThirdPersonCam final : public FrameController {
public:
    static constexpr uint32_t kClassId = 0x63337264;  // 'c3rd'

    // Points are kept in 1/10 world unit; a z of no height is kept as it is.
    static QAR::Point ToTenths(const QAR::Point& worldUnits);
    static QAR::Point FromTenths(const QAR::Point& tenths);

    void Activate() override {}
    void Deactivate() override {}
    void Update(float seconds) override;
    // The flag is kept (it passes on to the next controller) but this camera ignores it.
    bool IsLocked() const override { return m_locked; }
    void Lock() override { m_locked = true; }
    void Unlock() override { m_locked = false; }

    // World units; the duration in milliseconds of game time (0: at once).
    void SetEye(const QAR::Point& p, int32_t durationMs);
    void SetLookAt(const QAR::Point& p, int32_t durationMs);
    // Whole degrees.
    void SetRoll(int32_t degrees, int32_t durationMs);
    QAR::Point GetEye() const;
    QAR::Point GetLookAt() const;
    int32_t GetRoll() const;

private:
    static int32_t Now();

    bool m_locked = false;
    // A camera made by the scripts starts with every channel at 0.
    TimedChannel<float> m_roll;
    TimedChannel<QAR::Point> m_lookAt{{0, 0, 0}, {0, 0, 0}}, m_eye{{0, 0, 0}, {0, 0, 0}};
};

}  // namespace VYK
