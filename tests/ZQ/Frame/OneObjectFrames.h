// One game object of the entity world fake met by the terrain walk of every frame the engine
// builds, as the main view's fill meets it, with the pool its game render object is made in.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "Frame/ObjectWalkFake.h"
#include "Mesh/EntityWorldFake.h"
#include "ZQ/Device/EngineFixture.h"
#include "ZQ/Frame/zqVisibleObjects.h"
#include "ZQ/Scene/reRenderObjGC.h"
#include "ZQ/Terrain/trTerrainRenderer.h"

namespace ZQTest {

class OneObjectFrames : public EngineTest {
protected:
    void SetUp() override {
        InstallFakeStateLoaders(materials);
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        poolMemory.resize(size_t(QAR::FixedSizeAllocator::ElementStride(GameRenderObjRecordSize())) * 8 + 128);
        CreateGameRenderObjPool(8, poolMemory.data());
        ObjectEntityFacts& facts = world.objects[Object()];
        facts.entity = StateEntity(0);
        facts.state = 1;
        facts.visualKind = VisualKind::EntityStates;
        world.placements[Object()].animTime = 1000;
        world.boundsRadius = 100;
        VisibleObjectFacts& seen = world.visible[Object()];
        seen.hasEntity = true;
        seen.takesRenderState = true;
        seen.visualOpacity = 100;
        walk.engine = engine.get();
        PlaceCamera(0.0f);
    }
    void TearDown() override {
        walk.object = nullptr;
        ClearDeviceQueues();
        engine.reset();  // its collector deletes the render objects
        DestroyGameRenderObjPool();
        EngineTest::TearDown();
        SetStateMaterialManager(nullptr);
        ResetStateFileLoaders();
    }
    static VYK::GameObject* Object() {
        static char object;
        return reinterpret_cast<VYK::GameObject*>(&object);
    }
    // One frame at the object's clock: built on another thread, drawn here.
    void FrameAt(int32_t clock) {
        world.placements[Object()].animTime = clock;
        PlaceCamera(0.0f);
        BuildOnOtherThread();
        engine->Render();
    }

    FakeMaterials materials;
    EntityWorld world;
    OneObjectWalk walk;
    std::vector<uint8_t> poolMemory;
};

}  // namespace ZQTest
