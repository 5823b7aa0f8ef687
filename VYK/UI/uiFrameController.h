// Camera controllers as the frame pipeline drives them: exactly one is active, the Game owns it and
// calls Update once per built frame; the controller's only output is the camera record it writes.
// The camera script tables reach the Game's active controller through the host hooks below, which
// the application fills when it makes its Game.
#pragma once

#include "VYK/UI/uiCamera.h"

namespace VYK {

class FrameController {
public:
    virtual ~FrameController() = default;
    virtual void Activate() = 0;
    virtual void Deactivate() = 0;
    // Seconds since the previously built frame (0 after a gap of more than a second).
    virtual void Update(float seconds) = 0;
    virtual bool IsLocked() const = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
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
};

// What the camera functions need of the application: its active controller and the activation
// protocol (Game::SetFrameController, which takes ownership of the controller). Null fields: no
// Game.
struct CameraHost {
    FrameController* (*active)() = nullptr;
    void (*activate)(FrameController* controller) = nullptr;
};
void SetCameraHost(const CameraHost& host);
const CameraHost& GetCameraHost();

}  // namespace VYK
