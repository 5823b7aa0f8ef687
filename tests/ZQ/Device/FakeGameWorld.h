// The game world as the renderer's shadow code reads it, installed for a test's scope: the
// entities' shadow-bias indices, and the ground under a point (every point asked is kept).
#pragma once

#include <atomic>
#include <map>
#include <utility>
#include <vector>

#include "ZQ/Scene/reGameObjects.h"

namespace ZQTest {

class FakeGameWorld final : public ZQ::IRenderObjLinks,
                            public ZQ::IShadowWorld,
                            public ZQ::IGroundHeights {
public:
    FakeGameWorld() { ZQ::FillWorldSlots(this); }
    ~FakeGameWorld() { ZQ::EmptyWorldSlots(this); }
    FakeGameWorld(const FakeGameWorld&) = delete;
    FakeGameWorld& operator=(const FakeGameWorld&) = delete;

    std::atomic<ZQ::GameRenderObj*>& RenderObjLink(VYK::GameObject*) override { return link; }
    bool IsParticleObject(VYK::GameObject*) override { return false; }
    void Describe(VYK::GameObject*, ZQ::RenderObjFacts&) override {}
    int32_t GetEntityShadowBias(const VYK::Entity* entity) override { return entityBias[entity]; }
    void SetEntityShadowBias(const VYK::Entity* entity, int32_t index) override { entityBias[entity] = index; }
    bool SampleSurfaceHeight(int32_t x, int32_t y, int32_t& height) override {
        asked.emplace_back(x, y);
        height = groundHeight;
        return true;
    }

    std::map<const VYK::Entity*, int32_t> entityBias;
    int32_t groundHeight = 0;  // game units
    std::vector<std::pair<int32_t, int32_t>> asked;
    std::atomic<ZQ::GameRenderObj*> link{nullptr};
};

}  // namespace ZQTest
