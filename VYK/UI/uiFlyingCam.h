// The flying camera: free flight for looking around a realm. The mouse turns it (the cursor is
// hidden and held at the window centre while it is active), WASD, Space and Q move it, Ctrl
// speeds it up, and the wheel narrows or widens the field of view.
#pragma once

#include <atomic>
#include <cstdint>

#include "QAR/crTerminal.h"
#include "VYK/UI/uiFrameController.h"

namespace VYK {

class FlyingCam final : public FrameController, public QAR::Terminal::Target {
public:
    static constexpr uint32_t kClassId = 0x63666C79;  // 'cfly'
    struct Bare {};

    // A new camera, joined to the input targets.
    FlyingCam();
    // The persistence factory's camera; it joins the input targets once it has been read.
    explicit FlyingCam(Bare) {}
    // Off the input targets before its fields go (the dispatch reads them).
    ~FlyingCam() override { QAR::Terminal::RemoveTarget(this); }

    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
    uint32_t GetClassID() override { return kClassId; }
    void Activate() override;
    void Deactivate() override;
    void Update(float seconds) override;

    int32_t OnMouse(const QAR::Terminal::MouseEvent& event) override;

    // Looks from the eye at the look-at (world units); yaw and pitch follow.
    void SetPosLookAt(const QAR::Point& eye, const QAR::Point& lookAt);
    void SetSpeeds(float fast, float normal);
    float GetYaw() const;
    float GetPitch() const;
    int32_t GetWheel() const { return m_wheel.load(); }

private:
    void DeriveAngles();

    mutable QAR::CriticalSection m_fieldLock;
    float m_pitch = 0, m_yaw = 0;
    float m_fast = 150, m_normal = 80;
    float m_savedFov = 90;
    std::atomic<int32_t> m_wheel{0};
    bool m_joined = false;
};

}  // namespace VYK
