// Run-time files for the animated-mesh tests: the run-time's three-bone chain written by its own
// writer, read back through a memory reader, with a model instance and poses when asked.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "Platform/Granny/GrannyTestFiles.h"
#include "Platform/Granny/grInstance.h"
#include "Platform/Granny/grPose.h"
#include "ZQ/Mesh/reGrannyAnim.h"

namespace ZQTest {

// Loads a GrannyAnim from the bytes of a whole file.
inline bool LoadAnimBytes(ZQ::GrannyAnim& anim, const std::vector<uint8_t>& bytes, const char* name,
                          bool* closed = nullptr) {
    ::GrannyTest::MemoryReader reader(bytes);
    const bool ok = anim.LoadFile(&reader.record, name);
    if (closed) *closed = reader.closed;
    return ok;
}

}  // namespace ZQTest
