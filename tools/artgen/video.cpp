// The demo's clip: two seconds (50 frames at 25 a second) of 160 x 90 pixels, a bright bar sweeping
// across a slowly shifting colour ramp, written by the video layer's clip writer (the one the tests
// make their clips with) into a temporary folder and copied to its virtual path.
#include <stdlib.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Bink/binkEncode.h"
#include "artgen.h"

namespace {

constexpr uint32_t kWidth = 160, kHeight = 90, kFrames = 50;

void Frame(uint32_t frame, const Bink::PlaneTargets& p) {
    const uint32_t bar = (frame - 1) * kWidth / kFrames;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const bool lit = x >= bar && x < bar + 12;
            p.y[y * p.yPitch + x] = uint8_t(lit ? 235 : 40 + (x + y) / 2);
        }
    for (uint32_t y = 0; y < kHeight / 2; ++y)
        for (uint32_t x = 0; x < kWidth / 2; ++x) {
            p.cr[y * p.crPitch + x] = uint8_t(96 + (x + frame) % 64);
            p.cb[y * p.cbPitch + x] = uint8_t(160 - (y + frame) % 64);
        }
}

bool MakeVideo(Artgen::ArtOutput& out) {
    char pattern[] = "/tmp/artgen_video_XXXXXX";
    if (!mkdtemp(pattern)) return false;
    const std::string dir = pattern, path = dir + "/demo.mkv";
    std::string error;
    const bool written = Bink::WriteClip(
        path, {.width = kWidth, .height = kHeight, .frames = kFrames, .frameRate = 25, .gop = 25}, Frame, error);
    std::vector<uint8_t> bytes;
    if (written) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;  // a folder left in /tmp is harmless
    std::filesystem::remove_all(dir, ignored);
    if (!written || bytes.empty()) {
        fprintf(stderr, "artgen: the demo clip cannot be written: %s\n", error.c_str());
        return false;
    }
    return out.Write("Common/ui/demo.mkv", bytes);
}

}  // namespace

ARTGEN_RECIPE("video", MakeVideo);
