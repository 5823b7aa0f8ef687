// Skinned and vertex meshes on the recording device: both kinds' factories over chunked lists of
// the test's own and a temporary folder as the root file system; files come from the writers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MeshFixture.h"
#include "ZQ/Mesh/reSkinMesh.h"
#include "ZQ/Mesh/reVertexMesh.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "support/NativeRoot.h"

namespace ZQTest {

inline std::string BytesText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class AnimatedMeshTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ZQ::SkinMeshFactory::Init(device, vertices, indices);
        ZQ::VertexMeshFactory::Init(device, vertices, indices);
    }
    void TearDown() override {
        ZQ::VertexMeshFactory::Shutdown();
        ZQ::SkinMeshFactory::Shutdown();
        vertices.ReleaseAll();
        indices.ReleaseAll();
        DeviceTest::TearDown();
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) { root.dir.Write(name, BytesText(bytes)); }
    static std::vector<uint8_t> RangeBytes(ZQ::VertexBuffer& vb) { return VertexRangeBytes(vb); }

    TestSupport::ScopedNativeRoot root;
    ZQ::VertexBufferChunkedList vertices{1 << 20};
    ZQ::IndexBufferChunkedList indices{1 << 20};
};

}  // namespace ZQTest
