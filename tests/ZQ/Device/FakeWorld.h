// The world as the renderer reads it, faked: the session's clocks, the current realm's scene
// parameters and the light facts of objects (an object is the address of its facts), a terrain
// service answering the visibility walk's height and the reflection water height, and engine
// variables set for one test.
#pragma once

#include <memory>
#include <utility>

#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Scene/reSceneParams.h"
#include "ZQ/Terrain/trTerrainRenderer.h"

namespace ZQTest {

// Sets an engine variable for the scope and puts the value before back.
template <class Var>
class ScopedVar {
public:
    template <class T>
    ScopedVar(Var& var, T value) : m_var(var), m_old(var.Get()) {
        var.Set(value);
    }
    ~ScopedVar() { m_var.Set(m_old); }
    ScopedVar(const ScopedVar&) = delete;
    ScopedVar& operator=(const ScopedVar&) = delete;

private:
    Var& m_var;
    decltype(std::declval<Var&>().Get()) m_old;
};

class FakeWorld final : public ZQ::IRenderObjLinks,
                        public ZQ::IFrameWorld,
                        public ZQ::ILightSources {
public:
    FakeWorld() : params(ZQ::SceneParams::NewMap()) { ZQ::FillWorldSlots(this); }
    ~FakeWorld() { ZQ::EmptyWorldSlots(this); }

    std::atomic<ZQ::GameRenderObj*>& RenderObjLink(VYK::GameObject*) override { return m_link; }
    bool IsParticleObject(VYK::GameObject*) override { return false; }
    void Describe(VYK::GameObject*, ZQ::RenderObjFacts&) override {}
    bool GetSessionClocks(ZQ::SessionClocks& out) override {
        out = clocks;
        return inSession;
    }
    ZQ::SceneParams* GetSceneParams() override { return inSession ? params.get() : nullptr; }
    bool DescribeLight(VYK::GameObject* object, const ZQ::SessionClocks&, ZQ::LightSourceFacts& out) override {
        if (!object) return false;
        out = *reinterpret_cast<ZQ::LightSourceFacts*>(object);
        return true;
    }
    static VYK::GameObject* Id(ZQ::LightSourceFacts& facts) { return reinterpret_cast<VYK::GameObject*>(&facts); }

    // Sets a parameter to a constant.
    void Value(int index, int32_t v) { params->values[index] = {v, v, 0, 0}; }
    void Colour(int index, uint32_t argb) { params->colors[index].Set(argb, 0, 0); }

    bool inSession = true;
    ZQ::SessionClocks clocks;
    std::unique_ptr<ZQ::SceneParams> params;

private:
    std::atomic<ZQ::GameRenderObj*> m_link{nullptr};
};

class FakeTerrain final : public ZQ::ITerrainFrameSteps {
public:
    FakeTerrain() { ZQ::SetTerrainFrameSteps(this); }
    ~FakeTerrain() override { ZQ::SetTerrainFrameSteps(nullptr); }
    int32_t GetVisibilityWalkHeight() const override { return walkHeight; }
    float FindReflectionWaterHeight(const ZQ::SceneView&) const override { return waterHeight; }

    int32_t walkHeight = 0;
    float waterHeight = 0;
};

}  // namespace ZQTest
