// Writes small lossless clips (FFV1 in Matroska, with or without an alpha plane) from planes the
// caller fills: the test clips and the demo's clips are made with it, so no video file is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Platform/Bink/binkVideo.h"

namespace Bink {

struct ClipShape {
    uint32_t width = 16, height = 16, frames = 4;
    uint32_t frameRate = 25;
    bool alpha = false;
    uint32_t gop = 1;  // frames from one key frame to the next
};

// fill(frame (1-based), planes) writes one frame's Y, Cr, Cb (half size) and alpha planes.
using FillFrame = std::function<void(uint32_t frame, const PlaneTargets& planes)>;

// False with the reason in error when the clip cannot be written.
bool WriteClip(const std::string& path, const ClipShape& shape, const FillFrame& fill, std::string& error);

}  // namespace Bink
