// Static meshes on the recording device: the factory over chunked lists of the test's own, a
// temporary folder as the root file system, and mesh files made by the writers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Device/DeviceFixture.h"
#include "ZQ/Mesh/reStaticMesh.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "support/NativeRoot.h"

namespace ZQTest {

// A mesh of the format: vertex i at (0.1 i, 0.2 i, 1 + 0.05 i), normal (0, 0, 1), uv (0.01 i,
// 0.5), second uv (0.25, 0.75), tangent (1, 0, 0, -1), tangent-frame vector (0, 1, 0); index k is
// k mod vertices.
inline ZQ::StaticMeshData MakeMeshData(uint32_t format, uint32_t vertices, uint32_t indices) {
    ZQ::StaticMeshData d;
    d.format = format;
    d.vertexCount = vertices;
    d.indexCount = indices;
    d.bounds.radius = 5.0f;
    const uint32_t floats = ZQ::StaticMeshFormat::FloatsOf(format);
    const ZQ::StaticMeshFormat::Layout l = ZQ::StaticMeshFormat::LayoutOf(format);
    d.vertices.assign(size_t(vertices) * floats, 0.0f);
    for (uint32_t i = 0; i < vertices; ++i) {
        float* v = &d.vertices[size_t(i) * floats];
        v[0] = 0.1f * float(i);
        v[1] = 0.2f * float(i);
        v[2] = 1.0f + 0.05f * float(i);
        if (l.normal >= 0) v[l.normal + 2] = 1.0f;
        if (l.tangent >= 0) {
            v[l.tangent] = 1.0f;
            v[l.tangent + 3] = -1.0f;
        }
        if (l.frame >= 0) v[l.frame + 1] = 1.0f;
        v[l.uv] = 0.01f * float(i);
        v[l.uv + 1] = 0.5f;
        if (l.uv2 >= 0) {
            v[l.uv2] = 0.25f;
            v[l.uv2 + 1] = 0.75f;
        }
    }
    for (uint32_t k = 0; k < indices; ++k) d.indices.push_back(uint16_t(k % (vertices ? vertices : 1)));
    return d;
}

// The bytes of a vertex range (device thread).
inline std::vector<uint8_t> VertexRangeBytes(ZQ::VertexBuffer& vb) {
    const auto* p = static_cast<const uint8_t*>(vb.Lock(0, vb.GetCount(), ZQ::LockMode::NoOverwrite));
    EXPECT_NE(p, nullptr);
    if (!p) return {};
    std::vector<uint8_t> out(p, p + vb.GetByteSize());
    vb.Unlock();
    return out;
}

inline std::string FileOf(const ZQ::StaticMeshData& data) {
    std::vector<uint8_t> bytes;
    ZQ::WriteStaticMeshFile(data, bytes);
    return std::string(bytes.begin(), bytes.end());
}

inline std::string ExtraFileOf(const ZQ::MeshExtraData& record) {
    std::vector<uint8_t> bytes;
    ZQ::WriteMeshExtraData(record, bytes);
    return std::string(bytes.begin(), bytes.end());
}

class StaticMeshTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ZQ::StaticMeshFactory::Init(device, vertices, indices);
    }
    void TearDown() override {
        ZQ::StaticMeshFactory::Shutdown();
        vertices.ReleaseAll();
        indices.ReleaseAll();
        ZQ::SetStaticMeshInstanceSetting(1);
        DeviceTest::TearDown();
    }
    // Writes the file into the root folder and loads it through the kind's entry point.
    QAR::RCPtr<ZQ::IMesh> Load(const std::string& name, const std::string& bytes, int32_t copies = 1) {
        root.dir.Write(name, bytes);
        return ZQ::GetStaticMesh(name.c_str(), copies);
    }
    static ZQ::StaticMesh* AsStatic(const QAR::RCPtr<ZQ::IMesh>& mesh) { return static_cast<ZQ::StaticMesh*>(mesh.Get()); }
    // The bytes of the mesh's vertex range (device thread).
    std::vector<uint8_t> VertexBytes(ZQ::StaticMesh* mesh) { return VertexRangeBytes(mesh->GetVertexBuffer()); }
    std::vector<uint16_t> IndexValues(ZQ::StaticMesh* mesh) {
        ZQ::IndexBuffer& ib = mesh->GetIndexBuffer();
        const auto* p = static_cast<const uint8_t*>(ib.Lock(0, ib.GetCount(), ZQ::LockMode::NoOverwrite));
        EXPECT_NE(p, nullptr);
        if (!p) return {};
        std::vector<uint16_t> out;
        for (uint32_t i = 0; i < ib.GetCount(); ++i) out.push_back(QAR::LoadLE16(p + 2 * i));
        ib.Unlock();
        return out;
    }

    TestSupport::ScopedNativeRoot root;
    ZQ::VertexBufferChunkedList vertices{1 << 20};
    ZQ::IndexBufferChunkedList indices{1 << 20};
};

}  // namespace ZQTest
