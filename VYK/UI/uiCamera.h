// The camera record: what the active frame controller writes and every built frame, the sound
// listener and the saved game read of the camera.
#pragma once

namespace VYK {

// The 13 values of a camera: a 3x3 orientation, the eye position (x NaN: not placed yet) and a
// last value 1.0. The active frame controller writes it; every built frame copies it into the view.
struct CameraRecord {
    float rotation[9];
    float eye[3];
    float scale;
};
// Identity orientation, eye (NaN, 0, 0), scale 1.
CameraRecord MakeCameraRecord();

}  // namespace VYK
