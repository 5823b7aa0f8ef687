// A terrain whose visible cells hold one object: the walk of every frame built hands it to the view
// fill of the main view, as the terrain's own walk does, in the collection mode the test sets.
#pragma once

#include <cstdint>

#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Frame/zqVisibleObjects.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Terrain/trTerrainRenderer.h"

namespace ZQTest {

class OneObjectWalk final : public ZQ::ITerrainFrameSteps {
public:
    OneObjectWalk() { ZQ::SetTerrainFrameSteps(this); }
    ~OneObjectWalk() override { ZQ::SetTerrainFrameSteps(nullptr); }
    void CullAndSubmit(ZQ::SceneView& view) override {
        if (!engine || !object || !view.IsNormalPass()) return;
        ++walks;
        (void)ZQ::CollectVisibleObjects(*engine, object, ZQ::CollectFlag::InsideFrustum, engine->GetCullStamp(), -1.0f,
                                        -1.0f, mode);
    }
    ZQ::Engine* engine = nullptr;
    VYK::GameObject* object = nullptr;
    uint32_t mode = 0;  // CollectFlag::DebugShapes while a debug switch is on
    int walks = 0;
};

}  // namespace ZQTest
