// Skinned and vertex meshes on the recording device: both kinds' factories over chunked lists of
// the test's own and a temporary folder as the root file system; files come from the writers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Device/DeviceFixture.h"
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
    // The bytes of a vertex range (device thread).
    static std::vector<uint8_t> RangeBytes(ZQ::VertexBuffer& vb) {
        const auto* p = static_cast<const uint8_t*>(vb.Lock(0, vb.GetCount(), ZQ::LockMode::NoOverwrite));
        EXPECT_NE(p, nullptr);
        if (!p) return {};
        std::vector<uint8_t> out(p, p + vb.GetByteSize());
        vb.Unlock();
        return out;
    }

    TestSupport::ScopedNativeRoot root;
    ZQ::VertexBufferChunkedList vertices{1 << 20};
    ZQ::IndexBufferChunkedList indices{1 << 20};
};

}  // namespace ZQTest
