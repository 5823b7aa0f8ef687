// The host hooks of the camera controllers.
#include "VYK/UI/uiFrameController.h"

namespace VYK {

namespace {
CameraHost g_host;
}  // namespace

void SetCameraHost(const CameraHost& host) { g_host = host; }
const CameraHost& GetCameraHost() { return g_host; }

}  // namespace VYK
