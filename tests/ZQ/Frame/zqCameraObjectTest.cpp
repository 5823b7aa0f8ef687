// An object attached to the camera through the engine's own frames: the walk makes its record on
// the building thread, and every frame places it at the eye of the view being filled, wherever the
// game has the object itself. A free object beside it keeps its own position.
#include <gtest/gtest.h>

#include "OneObjectFrames.h"

namespace {

using namespace ZQ;
using namespace ZQTest;

class CameraObject : public OneObjectFrames {
protected:
    void SetUp() override {
        OneObjectFrames::SetUp();
        if (HasFatalFailure()) return;
        world.Own(StateEntity(0), 1, "idle", {Lod("lamp.static.smsh")});
        RenderObjFacts& facts = world.renderFacts[Object()];
        facts.visualKind = VisualKind::EntityStates;
        facts.hasEntity = true;
        facts.entityRadius = 100;
        facts.alwaysVisible = true;
        ObjectPlacementFacts& placed = world.placements[Object()];
        placed.visualPos[0] = 20.0f, placed.visualPos[1] = 30.0f, placed.visualPos[2] = 4.0f;
        walk.object = Object();
        FrameWithEyeAt(0.0f);  // nothing is made before the first frame is presented
    }
    // One frame with the eye at x: built on another thread, drawn here.
    void FrameWithEyeAt(float x) {
        PlaceCamera(x);
        BuildOnOtherThread();
        engine->Render();
    }
    const D3D9::Vec3* Placed() {
        GameRenderObj* record = world.links[Object()].load();
        return record && record->GetChildRenderObj() ? &record->GetChildRenderObj()->GetTransform().position : nullptr;
    }
};

TEST_F(CameraObject, FollowsTheEyeFrameByFrame) {
    for (const float eye : {3.0f, 7.5f, -2.0f}) {
        // The game moved the object meanwhile: the eye still decides.
        world.placements[Object()].flags = PlacementFlag::AttachedToCamera | PlacementFlag::PositionChanged;
        FrameWithEyeAt(eye);
        const D3D9::Vec3* at = Placed();
        ASSERT_NE(at, nullptr) << "the walk made no record";
        EXPECT_FLOAT_EQ(at->x, eye);
        EXPECT_FLOAT_EQ(at->y, 0.0f);
        EXPECT_FLOAT_EQ(at->z, 0.0f);
    }
}

TEST_F(CameraObject, AFreeObjectKeepsItsOwnPosition) {
    world.placements[Object()].flags = PlacementFlag::PositionChanged;
    FrameWithEyeAt(3.0f);
    const D3D9::Vec3* at = Placed();
    ASSERT_NE(at, nullptr) << "the walk made no record";
    EXPECT_FLOAT_EQ(at->x, 20.0f);
    EXPECT_FLOAT_EQ(at->y, 30.0f);
    EXPECT_FLOAT_EQ(at->z, 4.0f);
}

}  // namespace
