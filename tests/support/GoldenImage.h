// Frames compared with golden images compiled into the test program (tests/ZQ/Device/golden/
// <name>.png), each channel within a tolerance. A mismatch writes the frame as PNG into the test
// temporary folder and names its path. With ENGINE_WRITE_GOLDENS=1 (a developer's step, never a
// test run's) the frame replaces the golden in the source folder instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// argb: width * height pixels, row by row from the top, as 0xAARRGGBB.
testing::AssertionResult MatchesGolden(const std::string& name, uint32_t width, uint32_t height,
                                       const std::vector<uint32_t>& argb, uint32_t tolerance = 2);

}  // namespace TestSupport
