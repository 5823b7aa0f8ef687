// Shared by the walkable-surface tests: a terrain with a flat height, a source of objects made of
// flat platforms, and a fixture that binds the cache and releases it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "VYK/World/mapWalkableSurfaces.h"
#include "VYK/Map/trModel.h"

namespace WalkTest {

// Hands out the listed objects to every cell and counts the cells built.
class ListedObjects : public VYK::IWalkSurfaceSource {
public:
    void Collect(const QAR::Box&, const QAR::Box&, std::vector<VYK::WalkObject>& out) override {
        collects.fetch_add(1);
        out = objects;
    }
    std::vector<VYK::WalkObject> objects;
    std::atomic<int32_t> collects{0};
};

inline VYK::GameObject* Owner(intptr_t n) { return reinterpret_cast<VYK::GameObject*>(n * 16); }

// A flat square platform at height z over [x0, x1] x [y0, y1], as two triangles clockwise seen
// from above that share the diagonal.
inline VYK::WalkObject Platform(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t z, intptr_t owner,
                                const std::atomic<uint32_t>* flags = nullptr) {
    VYK::WalkObject o;
    o.owner = Owner(owner);
    o.ownerFlags = flags;
    o.triangles = {{x0, y0, z}, {x0, y1, z}, {x1, y1, z}, {x0, y0, z}, {x1, y1, z}, {x1, y0, z}};
    return o;
}

// A 33 x 33 terrain (6400 units square, 2 x 2 walkable cells) at one height, bound to the cache.
class WalkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(terrain.Allocate(33, 33));
        SetGround(500);
        VYK::WalkableSurfaces::Init({terrain.GetSizeX(), terrain.GetSizeY(), QAR::NoZ}, &terrain, &source);
    }
    void TearDown() override {
        VYK::WalkableSurfaces::Done();
        VYK::WalkableSurfaces::Update();  // frees the released tables: no reader is left
        EXPECT_EQ(VYK::WalkableSurfaces::PendingReleases(), 0u);
    }
    void SetGround(uint16_t h) {
        const VYK::TerrainSizes& s = terrain.GetSizes();
        std::fill_n(terrain.GetVisibleHeightMap(), size_t(s.w) * size_t(s.h), h);
        std::fill_n(terrain.GetHeightMap(), size_t(s.w) * size_t(s.h), h);
    }
    int32_t At(int32_t x, int32_t y, bool useSurface = false) {
        return VYK::WalkableSurfaces::GetHeight(x, y, useSurface);
    }
    VYK::GameObject* OwnerAt(int32_t x, int32_t y) {
        VYK::GameObject* owner = nullptr;
        VYK::WalkableSurfaces::GetHeight(x, y, false, &owner);
        return owner;
    }

    VYK::TerrainModel terrain;
    ListedObjects source;
};

}  // namespace WalkTest
