// Frames compared with golden images compiled into the test program (tests/ZQ/Device/golden/
// <name>.png), each channel within a tolerance. A mismatch writes the frame as PNG into the test
// temporary folder and names its path. With ENGINE_WRITE_GOLDENS=1 (a developer's step, never a
// test run's) the frame replaces the golden in the source folder instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// argb: width * height pixels, row by row from the top, as 0xAARRGGBB.
testing::AssertionResult MatchesGolden(const std::string& name, uint32_t width, uint32_t height,
                                       const std::vector<uint32_t>& argb, uint32_t tolerance = 2);

// A part of a whole frame that one subsystem fills (the terrain, the sea, the interface...).
struct GoldenRegion {
    const char* name;
    uint32_t x, y, width, height;
    // For a part whose pixels shift with the threads' timing (particles stepped on their own
    // thread): what shows there without it (0xAARRGGBB, alpha ignored). Such a region is not
    // compared with the golden; it fails when half its pixels or more show only this colour.
    std::optional<uint32_t> behind = std::nullopt;
};

// A whole frame of a running program, where rounding and moving things let a few pixels drift: it
// matches when at most `maxPixels` pixels have a channel off by more than `tolerance`, and every
// region matches on its own. A region fails by name when half its pixels or more are `clear` (the
// frame's clear colour, 0xAARRGGBB, alpha ignored: what a subsystem that drew nothing leaves) or
// more than a quarter of them differ from the golden (a region with `behind`: see there).
testing::AssertionResult MatchesGoldenFrame(const std::string& name, uint32_t width, uint32_t height,
                                            const std::vector<uint32_t>& argb, uint32_t tolerance,
                                            uint32_t maxPixels, const std::vector<GoldenRegion>& regions,
                                            uint32_t clear);

}  // namespace TestSupport
