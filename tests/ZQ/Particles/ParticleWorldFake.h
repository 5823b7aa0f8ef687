// A fake of what the particles read of the world: a terrain rising 1 cm per 10 cm along x (water
// at a fixed height, walkable surfaces where the case puts one), installed for a case's length,
// and a system holding behaviours made by hand for stepping them directly.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ParticleFixture.h"
#include "ZQ/Scene/reGameObjects.h"

namespace ParticleTest {

class SlopeWorld final : public ZQ::IGroundHeights, public ZQ::IParticleWorld {
public:
    bool SampleParticleHeight(ZQ::ParticleHeight kind, int32_t x, int32_t /*y*/, int32_t& height) override {
        ++queries;
        lastX = x;
        const int32_t terrain = 1000 + x / 10;
        if (kind == ZQ::ParticleHeight::Terrain) height = terrain;
        else if (kind == ZQ::ParticleHeight::Water) height = water;
        else height = std::max(terrain, walkable);
        return true;
    }
    // The slope's normal: (-0.1, 0, 1) normalised.
    bool SampleParticleNormal(bool surface, int32_t /*x*/, int32_t /*y*/, ZQ::ParticleNormal& out) override {
        lastSurface = surface;
        const float k = 1.0f / std::sqrt(1.01f);
        out = {-0.1f * k, 0, k};
        return true;
    }
    uint32_t GetParticleObjectFlags(const VYK::GameObject* /*object*/) override { return flags; }
    void GetParticlePolyline(const VYK::GameObject* /*object*/, std::vector<QAR::Point>& out) override {
        ++polylineReads;
        out = polyline;
    }

    int32_t water = 500, walkable = 0;
    uint32_t flags = 0;
    std::vector<QAR::Point> polyline;
    int queries = 0, polylineReads = 0, lastX = 0;
    bool lastSurface = false;
};

// Installs the fake world for the fixture's length; draws seeded.
class WorldFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ZQ::FillWorldSlots(&world);
        Draws().Seed(5);
        Rain() = RainState{};
    }
    void TearDown() override {
        ZQ::EmptyWorldSlots(&world);
        Rain() = RainState{};
    }
    // A system at `rate` steps a second holding the behaviour (loaded with FinishLoad and time
    // scaling as a file would), placed by `world`.
    template <class T>
    T* Hold(T* behavior, int rate = 20, const Matrix& w = D3D9::MatrixIdentity()) {
        system = std::make_unique<System>();
        system->SetRate(rate);
        behavior->FinishLoad();
        behavior->ScaleTime(rate);
        (void)system->AddBehavior(behavior);
        system->AttachAll();
        system->SetWorldTransform(&w, &w);
        return behavior;
    }
    static Particle Fresh(bool global = false, int32_t lifetime = 0) {
        Particle p{};
        p.lifetime = lifetime;
        p.global = global;
        p.bins = kAllBins;
        p.facing = {0, 0, 1};
        return p;
    }

    SlopeWorld world;
    std::unique_ptr<System> system;
    ParticleArray none;
};

inline ::testing::AssertionResult Near(const Vec3& a, const Vec3& b, float eps = 1e-4f) {
    if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") is not (" << b.x << ", "
                                         << b.y << ", " << b.z << ")";
}

}  // namespace ParticleTest
