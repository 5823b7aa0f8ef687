// The Max camera: the editor's camera. The middle button pans it, Alt with the middle button
// orbits it about the objects the scripts report as selected ("GetSelection"), the wheel dollies
// it toward them, and 'Z' puts the selection in front of it.
#pragma once

#include <atomic>
#include <cstdint>

#include "QAR/crTerminal.h"
#include "VYK/UI/uiFrameController.h"

namespace VYK {

// The selection's centre in metres and the radius that slows the camera near it.
struct CameraSelection {
    Vec3 center{};
    float radius = 0;  // metres, 0 when unknown
    bool any = false;
};
// Where the Max camera learns the selection; the script bindings install it. Without one the
// selection is empty.
using CameraSelectionSource = bool (*)(CameraSelection& out);
void SetCameraSelectionSource(CameraSelectionSource source);

class MaxCam final : public FrameController, public QAR::Terminal::Target {
public:
    static constexpr uint32_t kClassId = 0x636D6178;  // 'cmax'
    struct Bare {};

    MaxCam();
    explicit MaxCam(Bare) {}
    // Off the input targets before its fields go (the dispatch reads them).
    ~MaxCam() override { QAR::Terminal::RemoveTarget(this); }

    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
    uint32_t GetClassID() override { return kClassId; }
    void Activate() override;
    void Deactivate() override {}
    void Update(float seconds) override;
    bool FollowsTerrainCursor() const override { return true; }

    int32_t OnKey(const QAR::Terminal::KeyEvent& event) override;
    int32_t OnMouse(const QAR::Terminal::MouseEvent& event) override;

    // Looks from the eye at the look-at, both in metres.
    void SetPosLookAt(const Vec3& eye, const Vec3& lookAt);
    // The position and the point 5 m ahead, world units.
    void GetPosLookAt(QAR::Point& eye, QAR::Point& lookAt) const;

    // The process-wide wheel counter and button flags (tests reset them).
    static void ResetInput();

private:
    // The selection's centre, or the point CameraMAXCenterDist ahead; false for no selection.
    bool GetSelectionCenter(CameraSelection& out) const;

    mutable QAR::CriticalSection m_fieldLock;
    float m_lastX = 0, m_lastY = 0;
    bool m_joined = false;
};

}  // namespace VYK
