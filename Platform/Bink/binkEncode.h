// Writes small lossless clips (FFV1 in Matroska, with or without an alpha plane) from planes the
// caller fills, with sound tracks of integer triangle tones (PCM) as asked: the test clips and the
// demo's clips are made with it, so no video file is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Bink/binkVideo.h"

namespace Bink {

// A sound track: a triangle wave; a second channel carries it negated.
struct ToneTrack {
    uint32_t frequency = 440;  // Hz, at most half the rate
    int16_t amplitude = 8000;
    uint32_t channels = 1;       // 1 or 2
    bool floatSamples = false;  // stored as 32-bit floats instead of 16-bit integers
};

// Sample s of the tone's first channel at rate.
int16_t ToneSample(const ToneTrack& tone, uint32_t rate, uint64_t s);

struct ClipShape {
    uint32_t width = 16, height = 16, frames = 4;
    uint32_t frameRate = 25;
    bool alpha = false;
    uint32_t gop = 1;  // frames from one key frame to the next
    std::vector<ToneTrack> tones = {};  // sound tracks, as long as the picture
    uint32_t toneRate = 8000;
};

// fill(frame (1-based), planes) writes one frame's Y, Cr, Cb (half size) and alpha planes.
using FillFrame = std::function<void(uint32_t frame, const PlaneTargets& planes)>;

// False with the reason in error when the clip cannot be written.
bool WriteClip(const std::string& path, const ClipShape& shape, const FillFrame& fill, std::string& error);

}  // namespace Bink
