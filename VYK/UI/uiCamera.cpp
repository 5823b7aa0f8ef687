// The camera record.
#include "VYK/UI/uiCamera.h"

#include <limits>

namespace VYK {

// Starts from a zeroed record, then gives it identity rotation, unit scale and a NaN eye x.
CameraRecord MakeCameraRecord() {
    CameraRecord camera{};
    camera.rotation[0] = camera.rotation[4] = camera.rotation[8] = 1.0f;
    camera.eye[0] = std::numeric_limits<float>::quiet_NaN();
    camera.scale = 1.0f;
    return camera;
}

}  // namespace VYK
