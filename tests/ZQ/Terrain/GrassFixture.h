// The grass renderer over a fake terrain on the recording device: two grass classes of two
// materials, each a 1 m quad of four vertices (normals up, slightly off up and sideways), slots
// of the sizes a test asks for, and the frame counter under the test's control.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../Device/DeviceFixture.h"
#include "FakeTerrainSource.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Terrain/trGrassRenderObj.h"
#include "ZQ/Terrain/trQuadTree.h"
#include "ZQ/Terrain/trTerrainGrass.h"

namespace GrassTest {

// A packed entry at (x, y) steps of 12.5 units, of a class, size class 15 (100 percent), angle 0.
inline uint32_t Entry(uint32_t x, uint32_t y, uint32_t cls) {
    const uint32_t e = (x & 0xFF) << 24 | (y & 0xFF) << 16 | (cls & 0x1F) << 11 | 15u << 6;
    EXPECT_LT(ZQ::GrassRenderer::DensityHash(e), 4095u) << "pick another position";
    return e;
}

inline ZQ::GrassInstance Instance(uint8_t cls, int32_t x, int32_t y, int32_t z = 1000, int32_t size = 100) {
    ZQ::GrassInstance i;
    i.position = QAR::Point{x, y, z};
    i.classIndex = cls;
    i.size = size;
    return i;
}

// Records of 15 floats: position, normal, (tangent rest), frame vector, texture coordinate.
inline ZQ::MeshGeometry QuadGeometry() {
    ZQ::MeshGeometry g;
    g.vertexCount = 4;
    g.indexCount = 6;
    const float v[4][12] = {{-0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1},
                            {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1},
                            {0.5f, 0, 1, 0.01f, 0, 0.99995f, 0, 0, 0, 0, 1, 0},
                            {-0.5f, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}};
    for (const auto& r : v) {
        g.vertices.insert(g.vertices.end(), r, r + 12);
        g.vertices.insert(g.vertices.end(), {0.0f, 0.0f, 0.0f});
    }
    g.indices = {0, 1, 2, 0, 2, 3};
    g.radius = 1.2f;
    return g;
}

class GrassRendererTest : public ZQTest::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        frame = 100;
        savedFrame = ZQ::GetRenderFrameNumber();
        ZQ::SetRenderFrameNumber(frame);
        source = std::make_unique<TerrainTest::FakeTerrainSource>(65, 65);
        quadTree = std::make_unique<ZQ::TerrainQuadTree>(*source);
        materials[1].flags |= 0x200;  // another group
        ZQ::GetGrassHooks().loadClasses = [this](std::vector<ZQ::GrassClassSetup>& out) {
            for (ZQ::Material& m : materials) {
                ZQ::GrassClassSetup setup;
                setup.material = &m;
                if (withGeometry) setup.geometry = std::make_unique<ZQ::MeshGeometry>(QuadGeometry());
                out.push_back(std::move(setup));
            }
        };
    }
    void TearDown() override {
        grass.reset();
        quadTree.reset();
        // Last set, first put back.
        while (!sizes.empty()) sizes.pop_back();
        ZQ::GetGrassHooks() = ZQ::GrassHooks{};
        ZQ::SetRenderFrameNumber(savedFrame);
        DeviceTest::TearDown();
    }

    // The sizes stay set until the test ends: a resize follows only a change the test makes.
    void Make(int32_t slots, int32_t vertexKb, int32_t indexKb) {
        sizes.push_back(std::make_unique<ZQTest::IntVarScope>(ZQ::Vars::zq_GrassVertexBufferSize, vertexKb));
        sizes.push_back(std::make_unique<ZQTest::IntVarScope>(ZQ::Vars::zq_GrassIndexBufferSize, indexKb));
        sizes.push_back(std::make_unique<ZQTest::IntVarScope>(ZQ::Vars::zq_MaxGrassSlots, slots));
        grass = std::make_unique<ZQ::GrassRenderer>(*source, *rd, *quadTree);
    }
    int32_t UsedSlots() const {
        int32_t n = 0;
        for (const auto& slot : grass->GetSlots()) n += slot->free ? 0 : 1;
        return n;
    }

    int32_t frame = 0, savedFrame = 0;
    bool withGeometry = true;
    ZQ::Material materials[2];
    std::unique_ptr<TerrainTest::FakeTerrainSource> source;
    std::unique_ptr<ZQ::TerrainQuadTree> quadTree;
    std::vector<std::unique_ptr<ZQTest::IntVarScope>> sizes;
    std::unique_ptr<ZQ::GrassRenderer> grass;
};

}  // namespace GrassTest
