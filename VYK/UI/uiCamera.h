// The camera record: what the active frame controller writes and every built frame, the sound
// listener and the saved game read of the camera. The renderer declares it; the engine uses it
// under its own names.
#pragma once

#include "ZQ/Frame/zqRenderEngine.h"

namespace VYK {

using ZQ::CameraRecord;
using ZQ::MakeCameraRecord;

}  // namespace VYK
