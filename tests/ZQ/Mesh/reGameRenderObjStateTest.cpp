// The game render object following its object: its child by visual kind, state, level of detail,
// material, channels and colours, its placement once a frame and its per-draw values.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <thread>

#include "Mesh/EntityWorldFake.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Scene/reDynLights.h"
#include "ZQ/Scene/reRenderObjGC.h"
#include "ZQ/Scene/reWind.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Shader/reShaderKey.h"
#include "support/NativeRoot.h"

using namespace ZQ;
using namespace ZQTest;

namespace {

TEST_F(GameRenderObjStateTest, KindsWithoutEntityStatesHaveNoChild) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    for (int32_t kind : {VisualKind::None, VisualKind::Road}) {
        world.objects[Object()].visualKind = kind;
        GameRenderObj* r = Make();
        EXPECT_EQ(r->GetChildRenderObj(), nullptr);
        r->Update(0);
        EXPECT_EQ(r->GetChildRenderObj(), nullptr);
        delete r;
    }
}

// A road draws the render object its realm's road system makes, with its state's material.
TEST_F(GameRenderObjStateTest, ARoadDrawsWhatItsRoadSystemMakes) {
    materials.Add("red");
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh", {{QAR::StrID("red"), "red"}}, 0)});
    world.objects[Object()].visualKind = VisualKind::Road;
    VYK::GameObject* asked = nullptr;
    world.roadChild = [&asked](VYK::GameObject* object) {
        asked = object;
        return new EntityFakeChild();
    };
    GameRenderObj* r = Make();
    EXPECT_EQ(asked, Object());
    ASSERT_NE(Child(r), nullptr);
    EXPECT_EQ(Child(r)->material, materials.FindMaterial("red"));
    EXPECT_EQ(Child(r)->mesh, nullptr) << "the road's render object keeps its own geometry";
    r->Update(0);
    EXPECT_GE(Child(r)->updates, 1) << "its update rebuilds a dirty road";
    delete r;
}

TEST_F(GameRenderObjStateTest, DrawsTheFirstLevelAndTheMaterialOfItsId) {
    materials.Add("red");
    materials.Add("blue");
    world.Own(StateEntity(0), 1, "idle",
              {Lod("a.static.smsh", {{QAR::StrID("red"), "red"}, {QAR::StrID("blue"), "blue"}}, 0),
               Lod("b.static.smsh", {}, 1)});
    world.objects[Object()].materialId = QAR::StrID("blue");
    GameRenderObj* r = Make();
    ASSERT_NE(Child(r), nullptr);
    EXPECT_EQ(r->GetLodEntry(), 0);  // the switch is off: entry 0 whatever the distance
    EXPECT_EQ(Child(r)->mesh, Get(0, 1)->entries[0].mesh.Get());
    EXPECT_EQ(Child(r)->material, materials.FindMaterial("blue"));
    world.objects[Object()].materialId = QAR::StrID("green");  // absent: the first pair
    r->Update(0);
    EXPECT_EQ(Child(r)->material, materials.FindMaterial("red"));
    delete r;
}

TEST_F(GameRenderObjStateTest, FollowsTheStateOfItsObject) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    world.Own(StateEntity(0), 2, "open", {Lod("b.static.smsh")});
    world.Own(StateEntity(0), 3, "ajar", {Lod("b.static.smsh")});
    GameRenderObj* r = Make();
    ASSERT_NE(Child(r), nullptr);
    world.objects[Object()].state = 2;
    r->Update(0);
    EXPECT_EQ(r->GetState(), 2);
    ASSERT_NE(Child(r), nullptr);
    EXPECT_EQ(Child(r)->mesh, Get(0, 2)->entries[0].mesh.Get());
    delete r;
}

TEST_F(GameRenderObjStateTest, StateWithoutRenderDataLeavesNoChild) {
    world.objects[Object()].state = 5;  // the entity lacks it
    TestSupport::LogCapture log;
    GameRenderObj* r = Make();
    EXPECT_EQ(r->GetChildRenderObj(), nullptr);
    delete r;
    EXPECT_NE(log.Text().find("Failed GetStateRenderData for entity"), std::string::npos);
}

// ---- Placement once a frame ----

constexpr uint32_t kPending = PlacementFlag::PositionChanged | PlacementFlag::OrientationChanged |
                              PlacementFlag::ScaleChanged;

void ExpectVec(const D3D9::Vec3& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-4f);
    EXPECT_NEAR(v.y, y, 1e-4f);
    EXPECT_NEAR(v.z, z, 1e-4f);
}

TEST_F(GameRenderObjStateTest, PlacesItsChildWhereTheObjectIsSeen) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    ObjectPlacementFacts& p = world.placements[Object()];
    p.visualPos[0] = 10.0f;
    p.visualPos[1] = 20.0f;
    p.visualPos[2] = 3.0f;
    p.rotationAxis = QAR::Point{0, 0, 4096};
    p.visualAngle = 90 * 60;
    p.worldScale = 200;
    GameRenderObj* r = Make();
    ASSERT_NE(Child(r), nullptr);
    const Transform& t = Child(r)->GetTransform();
    ExpectVec(t.position, 10.0f, 20.0f, 3.0f);
    ExpectVec(t.rows[0], 0.0f, 1.0f, 0.0f);  // a quarter turn about z
    ExpectVec(t.rows[1], -1.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(t.scale, 2.0f);
    EXPECT_EQ(world.placements[Object()].flags & PlacementFlag::kPending, 0u);  // applied and cleared
    delete r;
}

TEST_F(GameRenderObjStateTest, AnIdleStaticObjectChangesOnlyItsDistance) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    world.boundsRadius = 100;  // a sphere of 1 m about the origin of the model
    world.placements[Object()].visualPos[0] = 10.0f;
    GameRenderObj* r = Make();
    EntityFakeChild* child = Child(r);
    ASSERT_NE(child, nullptr);
    const int updates = child->updates;
    const Transform before = child->GetTransform();
    world.placements[Object()].visualPos[0] = 50.0f;  // not flagged: nothing to follow
    NextFrame(0.0f, 0.0f, 0.0f);
    r->Update(0);
    EXPECT_EQ(child->updates, updates);
    EXPECT_FLOAT_EQ(child->GetTransform().position.x, before.position.x);
    EXPECT_FLOAT_EQ(child->Op(0).GetDistance(), 9.0f);  // 10 m away, less the radius
    NextFrame(30.0f, 0.0f, 0.0f);
    r->Update(0);
    EXPECT_FLOAT_EQ(child->Op(0).GetDistance(), 19.0f);
    EXPECT_FLOAT_EQ(child->Op(0).GetSize(), 1.0f);  // the cull size is the radius squared
    delete r;
}

TEST_F(GameRenderObjStateTest, TheShadowViewLeavesAnObjectPlacedInTheSameFrame) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    GameRenderObj* r = Make();
    NextFrame();
    r->Update(0);
    const int updates = Child(r)->updates;
    world.placements[Object()].flags |= PlacementFlag::PositionChanged;
    NextFrame(0, 0, 0, true);
    r->Update(0);
    EXPECT_EQ(Child(r)->updates, updates);
    NextFrame();
    r->Update(0);
    EXPECT_EQ(Child(r)->updates, updates + 1);
    delete r;
}

// A view of a built frame, with its camera on the x axis.
void BuildView(int32_t buildStamp, float cameraX, bool shadow = false) {
    GameRenderObjView view;
    view.cameraPos[0] = cameraX;
    view.shadowView = shadow;
    view.buildStamp = buildStamp;
    SetGameRenderObjView(view);
}

// The views of one built frame draw an object in the placement the first of them took up: a
// change made meanwhile waits for the next build, and the later views measure only their own
// distance. Without a build stamp every update takes the placement up afresh.
TEST_F(GameRenderObjStateTest, TheViewsOfOneBuildShareThePlacementTheFirstTookUp) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    world.boundsRadius = 100;
    GameRenderObj* r = Make();
    EntityFakeChild* child = Child(r);
    ASSERT_NE(child, nullptr);
    ObjectPlacementFacts& p = world.placements[Object()];
    const auto move = [&](float x, uint32_t color) {
        p.visualPos[0] = x;
        p.flags |= PlacementFlag::PositionChanged;
        p.color = color;
    };
    move(10.0f, 0x00FF0000);
    BuildView(7, 0.0f);
    EXPECT_FALSE(r->UpdateForView());  // the sphere came with the placement
    const int updates = child->updates;
    EXPECT_FLOAT_EQ(r->GetWorldSphere()[0], 10.0f);
    EXPECT_FLOAT_EQ(child->Op(0).GetDistance(), 9.0f);
    move(30.0f, 0x0000FF00);
    BuildView(7, 40.0f);  // the reflection of the same frame
    EXPECT_FALSE(r->UpdateForView());
    EXPECT_EQ(child->updates, updates);
    EXPECT_FLOAT_EQ(r->GetWorldSphere()[0], 10.0f);
    EXPECT_FLOAT_EQ(r->GetColorParam().x, 1.0f);
    EXPECT_FLOAT_EQ(child->Op(0).GetDistance(), 29.0f);  // from this view's camera
    BuildView(7, 0.0f, true);  // the shadow view leaves the distance alone
    r->Update(0);
    EXPECT_FLOAT_EQ(child->Op(0).GetDistance(), 29.0f);
    EXPECT_EQ(p.flags & PlacementFlag::PositionChanged, PlacementFlag::PositionChanged);  // kept for the next build
    BuildView(8, 0.0f);
    EXPECT_FALSE(r->UpdateForView());
    EXPECT_EQ(child->updates, updates + 1);
    EXPECT_FLOAT_EQ(r->GetWorldSphere()[0], 30.0f);
    EXPECT_FLOAT_EQ(r->GetColorParam().y, 1.0f);
    EXPECT_FLOAT_EQ(child->Op(0).GetDistance(), 29.0f);
    move(50.0f, 0);
    BuildView(0, 0.0f);  // outside a build
    r->Update(0);
    EXPECT_FLOAT_EQ(r->GetWorldSphere()[0], 50.0f);
    move(60.0f, 0);
    r->Update(0);
    EXPECT_FLOAT_EQ(r->GetWorldSphere()[0], 60.0f);
    delete r;
}

// The world sphere is kept while nothing it depends on changes; a new state with the same mesh
// brings its own bounds, and an update that cannot place the object asks its caller to refresh.
TEST_F(GameRenderObjStateTest, TheWorldSphereFollowsTheStateWithoutAPlacementChange) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    world.states[{StateEntity(0), 2}] = world.states.at({StateEntity(0), 1});  // the same render data
    world.boundsRadius = 100;
    world.placements[Object()].visualPos[0] = 10.0f;
    GameRenderObj* r = Make();
    const EntityFakeChild* child = Child(r);
    ASSERT_NE(child, nullptr);
    BuildView(1, 0.0f);
    EXPECT_FALSE(r->UpdateForView());
    EXPECT_FLOAT_EQ(r->GetWorldSphere()[3], 1.0f);
    world.boundsRadius = 300;
    BuildView(2, 0.0f);
    EXPECT_FALSE(r->UpdateForView());
    EXPECT_FLOAT_EQ(r->GetWorldSphere()[3], 1.0f) << "the same state keeps its sphere";
    world.objects[Object()].state = 2;
    BuildView(3, 0.0f);
    EXPECT_FALSE(r->UpdateForView());
    EXPECT_EQ(r->GetState(), 2);
    ASSERT_EQ(Child(r), child) << "the same mesh keeps its child";
    EXPECT_FLOAT_EQ(r->GetWorldSphere()[3], 3.0f);
    EXPECT_FLOAT_EQ(Child(r)->Op(0).GetDistance(), 7.0f);
    world.placements.erase(Object());  // nothing to place by
    BuildView(4, 0.0f);
    EXPECT_TRUE(r->UpdateForView());
    delete r;
}

TEST_F(GameRenderObjStateTest, MirroringFlipsTheSecondRowOnlyWithAChange) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    world.placements[Object()].flags = PlacementFlag::Mirrored;
    GameRenderObj* r = Make();
    ExpectVec(Child(r)->GetTransform().rows[1], 0.0f, -1.0f, 0.0f);
    NextFrame();
    r->Update(0);  // mirrored, nothing changed: not flipped back
    ExpectVec(Child(r)->GetTransform().rows[1], 0.0f, -1.0f, 0.0f);
    world.placements[Object()].flags |= PlacementFlag::ScaleChanged;  // a change alone rebuilds the turn first
    NextFrame();
    r->Update(0);
    ExpectVec(r->GetTransform().rows[1], 0.0f, -1.0f, 0.0f);
    delete r;
}

TEST_F(GameRenderObjStateTest, TerrainOrientationStandsTheObjectOnTheNormal) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    world.hasTerrain = true;
    world.normal = ParticleNormal{0.0f, -1.0f, 1.0f};
    ObjectPlacementFacts& p = world.placements[Object()];
    p.flags = PlacementFlag::TerrainOrient;
    p.visualPos[0] = -5.0f;  // off the map's low edge: sampled at its first column
    p.visualPos[1] = 2.0f;
    GameRenderObj* r = Make();
    const float h = 1.0f / std::sqrt(2.0f);
    ExpectVec(Child(r)->GetTransform().rows[2], 0.0f, -h, h);
    ExpectVec(Child(r)->GetTransform().rows[0], 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(world.normalAt.x, 0);
    EXPECT_EQ(world.normalAt.y, 200);
    p.visualPos[1] = 1e8f;  // far past any map: the conversion saturates instead of overflowing
    p.flags |= PlacementFlag::PositionChanged;
    NextFrame();
    r->Update(0);
    EXPECT_EQ(world.normalAt.y, INT32_MAX);
    delete r;
}

// An object attached to a parent that draws: by the parent's bone, by its spot, and held while
// the parent's bone is not there yet.
class GameRenderObjAttachTest : public GameRenderObjStateTest {
protected:
    void SetUp() override {
        GameRenderObjStateTest::SetUp();
        world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
        world.Own(StateEntity(1), 1, "idle", {Lod("b.static.smsh")});
        ObjectEntityFacts& parentFacts = world.objects[Parent()];
        parentFacts.entity = StateEntity(1);
        parentFacts.state = 1;
        parentFacts.visualKind = VisualKind::EntityStates;
        world.placements[Parent()].visualPos[0] = 100.0f;
        parent = Make(Parent());
        world.links[Parent()].store(parent);
        SpotFacts spot;
        spot.matrix = D3D9::MatrixTranslation(0.0f, 2.0f, 0.0f);
        spot.name = QAR::StrID("hand");
        spot.bone = QAR::StrID("wrist");
        world.spots[{StateEntity(1), 3}] = spot;
        ObjectPlacementFacts& p = world.placements[Object()];
        p.parent = Parent();
        p.attachSpot = 3;
        p.renderPos = QAR::Point{0, 0, 700};
    }
    void TearDown() override {
        delete parent;
        GameRenderObjStateTest::TearDown();
    }
    static VYK::GameObject* Parent() { return Object(1); }

    GameRenderObj* parent = nullptr;
};

TEST_F(GameRenderObjAttachTest, HangsOnTheParentsBone) {
    Child(parent)->bones.push_back({QAR::StrID("wrist"), D3D9::MatrixTranslation(0.0f, 0.0f, 5.0f)});
    world.placements[Object()].flags = PlacementFlag::BoneAttached;
    GameRenderObj* r = Make();
    EXPECT_EQ(r->GetBoneIndex(), 0);
    ExpectVec(Child(r)->GetTransform().position, 100.0f, 2.0f, 5.0f);  // spot, then bone, then parent
    delete r;
}

// A spot on a bone answers the bone's turn now (spot x bone x object, the spot's scale left
// out): a unit axis in 1/100 and whole degrees; a spot without a bone leaves it to the entity.
TEST_F(GameRenderObjAttachTest, ABoneSpotAnswersItsTurnAsTheBoneHoldsIt) {
    struct Case {
        D3D9::Matrix bone;
        QAR::Point axis;
        int32_t degrees;
    };
    D3D9::Matrix doubled = D3D9::MatrixIdentity();
    doubled.m[0][0] = doubled.m[1][1] = doubled.m[2][2] = 2.0f;
    const Case cases[] = {
        {D3D9::MatrixRotationZ(1.5707964f), {0, 0, 100}, 90},
        {D3D9::MatrixMultiply(RotationFromAxisAngle({4096, 0, 0}, 30 * 60), doubled), {100, 0, 0}, 30},
        {RotationFromAxisAngle({0, 4096, 0}, 240 * 60), {0, -99, 0}, 120},  // the shorter way round
        {RotationFromAxisAngle({4096, 0, 0}, 200 * 60), {-99, 0, 0}, 160},  // likewise, past a half turn on x
        {D3D9::MatrixIdentity(), {0, 0, 100}, 0},
    };
    for (const Case& c : cases) {
        Child(parent)->bones.assign(1, {QAR::StrID("wrist"), c.bone});
        QAR::Point axis;
        int32_t degrees = -1;
        ASSERT_TRUE(parent->GetSpotOrientation(3, axis, degrees));
        EXPECT_EQ(axis.x, c.axis.x);
        EXPECT_EQ(axis.y, c.axis.y);
        EXPECT_EQ(axis.z, c.axis.z);
        EXPECT_NEAR(degrees, c.degrees, 1);
    }
    QAR::Point axis;
    int32_t degrees = 0;
    Child(parent)->bones.clear();
    EXPECT_FALSE(parent->GetSpotOrientation(3, axis, degrees));  // the mesh lacks the bone
    EXPECT_FALSE(parent->GetSpotOrientation(4, axis, degrees));  // no such spot
}

TEST_F(GameRenderObjAttachTest, HangsOnTheSpotAtItsOwnHeight) {
    world.placements[Object()].needsVisualUpdate = true;
    GameRenderObj* r = Make();
    ExpectVec(Child(r)->GetTransform().position, 100.0f, 2.0f, 7.0f);
    delete r;
}

TEST_F(GameRenderObjAttachTest, WaitsForAMissingBoneWhileTheParentIsCollectedThenFallsBack) {
    world.placements[Object()].flags = PlacementFlag::BoneAttached;
    world.placements[Object()].needsVisualUpdate = true;
    QueueRenderObjRebuild(Parent());  // the parent is still being made for this frame
    GameRenderObj* r = Make();
    EXPECT_EQ(r->GetBoneIndex(), -1);
    EXPECT_FALSE(Child(r)->GetTransform().IsPlaced());  // skipped for the frame
    EXPECT_NE(world.placements[Object()].flags & PlacementFlag::BoneAttached, 0u);
    ProcessDeviceQueues();  // served: the parent is no longer being made
    world.links[Parent()].store(parent);
    NextFrame();
    r->Update(0);  // the parent drew without the bone: back to the spot
    EXPECT_EQ(world.placements[Object()].flags & PlacementFlag::BoneAttached, 0u);
    NextFrame();
    r->Update(0);
    ExpectVec(Child(r)->GetTransform().position, 100.0f, 2.0f, 7.0f);
    delete r;
}

TEST_F(GameRenderObjAttachTest, ANewParentMeshLackingTheBoneClearsTheBoneFlag) {
    world.Own(StateEntity(1), 2, "open", {Lod("c.static.smsh")});
    Child(parent)->bones.push_back({QAR::StrID("wrist"), D3D9::MatrixIdentity()});
    world.placements[Object()].flags = PlacementFlag::BoneAttached;
    GameRenderObj* r = Make();
    world.links[Object()].store(r);
    ASSERT_EQ(r->GetBoneIndex(), 0);
    world.objects[Parent()].state = 2;  // a new mesh: a new child without bones
    NextFrame();
    parent->Update(0);
    EXPECT_EQ(world.placements[Object()].flags & PlacementFlag::BoneAttached, 0u);
    EXPECT_EQ(r->GetBoneIndex(), -1);
    delete r;
}

// ---- Level of detail ----

TEST_F(GameRenderObjStateTest, LevelsOfDetailSwitchByRebuildingOnlyWithTheSwitchOn) {
    world.Own(StateEntity(0), 1, "idle",
              {Lod("a.static.smsh", {{QAR::StrID(), "m"}}, 0), Lod("b.static.smsh", {{QAR::StrID(), "m"}}, 100),
               Lod("c.static.smsh", {{QAR::StrID(), "m"}}, 200)});
    NextFrame(150.0f, 0.0f, 0.0f);
    GameRenderObj* off = Make();
    EXPECT_EQ(off->GetLodEntry(), 0);  // switch off: the first level whatever the distance
    world.links[Object()].store(off);
    NextFrame(1000.0f, 0.0f, 0.0f);
    off->SelectLod();
    EXPECT_EQ(world.links[Object()].load(), off);  // and it stays
    world.links[Object()].store(nullptr);
    delete off;

    ZQTest::IntVarScope lod(Vars::zq_UseObjectLOD, 1);
    ZQTest::IntVarScope tolerance(Vars::zq_LODToleranceObjects, 20);
    NextFrame(150.0f, 0.0f, 0.0f);
    GameRenderObj* r = Make();
    EXPECT_EQ(r->GetLodEntry(), 1);
    world.links[Object()].store(r);
    struct Case {
        float camera;
        bool dropped;
    } cases[] = {{210.0f, false}, {219.0f, false}, {221.0f, true},  // out past the next level and the tolerance
                 {120.0f, true},                                   // back inside level 2: no tolerance inward
                 {150.0f, false}, {99.0f, true}};
    for (const Case& c : cases) {
        NextFrame(c.camera, 0.0f, 0.0f);
        r->SelectLod();
        EXPECT_EQ(world.links[Object()].load() == nullptr, c.dropped) << c.camera;
        if (c.dropped) {
            EXPECT_EQ(r->GetObject(), nullptr);  // the collector ages it out
            delete r;
            r = Make();
            world.links[Object()].store(r);
        }
    }
    EXPECT_EQ(r->GetLodEntry(), 0);
    world.links[Object()].store(nullptr);
    delete r;
}

TEST_F(GameRenderObjStateTest, AStateChangeClampsTheLevel) {
    ZQTest::IntVarScope lod(Vars::zq_UseObjectLOD, 1);
    world.Own(StateEntity(0), 1, "idle",
              {Lod("a.static.smsh", {{QAR::StrID(), "m"}}, 0), Lod("b.static.smsh", {{QAR::StrID(), "m"}}, 10)});
    world.Own(StateEntity(0), 2, "open", {Lod("d.static.smsh")});
    NextFrame(50.0f, 0.0f, 0.0f);
    GameRenderObj* r = Make();
    ASSERT_EQ(r->GetLodEntry(), 1);
    world.objects[Object()].state = 2;
    NextFrame(50.0f, 0.0f, 0.0f);
    r->Update(0);
    EXPECT_EQ(r->GetLodEntry(), 0);
    EXPECT_EQ(Child(r)->mesh, Get(0, 2)->entries[0].mesh.Get());
    delete r;
}

// ---- Channels ----

TEST_F(GameRenderObjStateTest, ChannelsGoToTheChildWithTheirAnimations) {
    world.Own(StateEntity(0), 1, "walk", {Lod("a.skin.skmsh")}, "walk.skanm").facts.animSpeed = 50;
    world.Own(StateEntity(0), 2, "wave", {Lod("a.skin.skmsh")}, "wave.skanm");
    world.Own(StateEntity(0), 3, "_still", {Lod("a.skin.skmsh")});  // a mesh state without animation
    ObjectChannelFacts& ch = world.channels[Object()];
    ch.hasExtraChannels = true;
    ch.states[0] = 1;
    ch.states[2] = 2;
    ch.speedModifier = 200;
    for (int c = 0; c < 8; ++c) {
        ch.records[c].start = 1000 + c;
        ch.hasRecord[c] = c != 1;
    }
    GameRenderObj* r = Make();
    ASSERT_TRUE(r->HasAnim());
    EntityFakeChild* child = Child(r);
    EXPECT_EQ(child->speed, 100);  // 50 % of the state at the object's 200 %
    ASSERT_EQ(child->channelCalls.size(), 2u);  // forced: every channel that plays
    EXPECT_EQ(child->channelCalls[0].channel, 0);
    EXPECT_EQ(child->channelCalls[0].anim, Get(0, 1)->anim.Get());
    EXPECT_EQ(child->channelCalls[0].crossfade, 200u);
    EXPECT_EQ(child->channelCalls[1].channel, 2);
    EXPECT_EQ(child->channelCalls[0].record.start, 1000);
    EXPECT_TRUE(child->channelCalls[0].hadRecord);
    EXPECT_EQ(child->channelCalls[1].record.start, 1002);
    EXPECT_EQ(child->channelCalls[1].maskBit, 1u);

    child->channelCalls.clear();
    ch = world.channels[Object()];
    world.channels[Object()].states[0] = 3;  // the base plays a state without animation
    world.channels[Object()].states[2] = -1;  // the extra channel stopped
    world.channels[Object()].majorMask = 0x1;
    world.channels[Object()].minorMask = 0x4;
    r->SetAnimTime(500);
    ASSERT_EQ(child->channelCalls.size(), 1u);  // the base channel is not sent
    EXPECT_EQ(child->channelCalls[0].channel, 2);
    EXPECT_EQ(child->channelCalls[0].anim, nullptr);  // the extra channel is, without animation
    EXPECT_EQ(child->channelCalls[0].time, 500u);
    EXPECT_EQ(child->channelCalls[0].maskBit, 0u);
    EXPECT_EQ(world.channels[Object()].majorMask | world.channels[Object()].minorMask, 0);  // masks cleared
    child->channelCalls.clear();
    r->SetAnimTime(600);
    EXPECT_TRUE(child->channelCalls.empty());  // nothing changed since
    delete r;
}

// ---- Colours ----

TEST_F(GameRenderObjStateTest, ColoursReachTheChildsOpsAsInstanceValues) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    ObjectPlacementFacts& p = world.placements[Object()];
    p.color = 0x00FF8000;
    p.colorModifier = 0x00C86432;
    p.modulation = 50;
    GameRenderObj* r = Make();
    const IRenderOp& op = Child(r)->Op(0);
    ASSERT_EQ(op.GetInstanceDataCount(), 3u);
    EXPECT_EQ(op.GetInstanceData()[0].key, QAR::StrID("ColorModifier"));
    EXPECT_EQ(op.GetInstanceData()[1].key, QAR::StrID("Color"));
    EXPECT_EQ(op.GetInstanceData()[2].key, QAR::StrID("MiscInstancedParams"));
    // The values lie in the frame half this thread built; the device draws them once it takes the
    // frame.
    const InstanceDataEntry& entry = op.GetInstanceData()[1];
    ASSERT_NE(entry.halfStride, 0u);
    const auto* color =
        reinterpret_cast<const D3D9::Vec4*>(static_cast<const char*>(entry.value) + CurrentFrameHalf() * entry.halfStride);
    EXPECT_FLOAT_EQ(color->x, 1.0f);
    EXPECT_FLOAT_EQ(color->y, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(color->z, 0.0f);
    EXPECT_FLOAT_EQ(color->w, 1.0f);  // a fixed fourth value
    EXPECT_FLOAT_EQ(r->GetColorModifierParam().x, 2.0f);
    EXPECT_FLOAT_EQ(r->GetColorModifierParam().z, 0.5f);
    EXPECT_FLOAT_EQ(r->GetMiscParam().z, 0.5f);
    // The device takes the frame and draws these values; the next frame's colour goes into the
    // other half meanwhile, and reaches the draw with the frame it was built for.
    const int32_t index = GetRenderFrameIndex();
    SetRenderFrameIndex(1 - index);
    EXPECT_EQ(entry.DrawnValue(), color);
    p.color = 0x000000FF;
    NextFrame();
    r->Update(0);
    EXPECT_FLOAT_EQ(color->z, 0.0f);
    EXPECT_FLOAT_EQ(color->y, 128.0f / 255.0f);
    SetRenderFrameIndex(index);
    EXPECT_FLOAT_EQ(static_cast<const D3D9::Vec4*>(entry.DrawnValue())->z, 1.0f);
    IRenderObj* child = r->GetChildRenderObj();
    r->DropChildRenderObj();
    EXPECT_EQ(op.GetInstanceDataCount(), 0u);  // a dropped child carries none of its values
    delete child;
    delete r;
}

TEST_F(GameRenderObjStateTest, TerrainShadingKeepsItsValueWithTheSunBelowTheHorizon) {
    materials.Add("grass")->flags |= 0x40;
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh", {{QAR::StrID(), "grass"}})});
    world.hasTerrain = true;
    struct Case {
        ParticleNormal normal;
        float sun[3];
        float shading;
    } cases[] = {{{1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}, 0.70710678f},  // n.l / l.z
                 {{0.0f, 0.0f, 1.0f}, {0.0f, -1.0f, -1.0f}, 1.0f},
                 {{1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}, 1.0f},    // the sun below the horizon keeps 1
                 {{1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, 1.0f}};   // and on it
    for (const Case& c : cases) {
        world.normal = c.normal;
        GameRenderObjView view;
        std::copy(c.sun, c.sun + 3, view.sunDirection);
        SetGameRenderObjView(view);
        GameRenderObj* r = Make();
        EXPECT_TRUE(std::isfinite(r->GetMiscParam().w));
        EXPECT_NEAR(r->GetMiscParam().w, c.shading, 1e-5f) << c.sun[2];
        delete r;
    }
}

// ---- What else the record answers ----

TEST_F(GameRenderObjStateTest, ItsLightIsReturnedWhenItGoes) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    ResetDynamicLights();
    GameRenderObj* r = Make();
    r->SetLightId(AllocDynamicLight(r));
    const uint32_t version = GetLightVersion();
    GameRenderObj* other = Make();
    delete r;
    EXPECT_EQ(GetLightVersion(), version + 100);  // released
    const int32_t reused = AllocDynamicLight(other);
    EXPECT_EQ(reused, 0);  // the released slot is the first taken again
    ReleaseDynamicLight(reused);
    delete other;
    ResetDynamicLights();
}

TEST_F(GameRenderObjStateTest, ShadowsOpacityAndTheStatesBounds) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")}).facts.ownFlags = 1;  // casts no shadow
    world.Own(StateEntity(0), 2, "open", {Lod("a.static.smsh")});
    world.boundsRadius = 250;
    GameRenderObj* r = Make();
    EXPECT_TRUE(r->IsShadowExcluded());
    world.objects[Object()].state = 2;
    NextFrame();
    r->Update(0);
    EXPECT_FALSE(r->IsShadowExcluded());
    // The child's material queries, forwarded (the fake child casts and does not receive).
    EXPECT_TRUE(r->CastsShadow());
    EXPECT_FALSE(r->ReceivesShadow());
    world.placements[Object()].flags |= PlacementFlag::NoShadowCast;
    NextFrame();
    r->Update(0);
    EXPECT_TRUE(r->IsShadowExcluded());
    float sphere[4], box[6];
    r->GetLocalSphere(sphere);
    EXPECT_FLOAT_EQ(sphere[3], 2.5f);  // metres
    r->GetLocalBox(box);
    EXPECT_FLOAT_EQ(box[0], -2.5f);
    EXPECT_FLOAT_EQ(box[5], 2.5f);
    Child(r)->SetOpacity(0.25f);
    NextFrame();
    r->Update(0);
    EXPECT_FLOAT_EQ(r->GetColorModifierParam().w, 0.25f);  // the child's opacity goes to the ops
    delete r;
}

TEST_F(GameRenderObjStateTest, WorldMatrixOfAnObjectWithoutRenderObject) {
    ObjectPlacementFacts& p = world.placements[Object()];
    p.renderPos = QAR::Point{1000, -200, 50};
    p.rotationAxis = QAR::Point{0, 0, 4096};
    p.visualAngle = 90 * 60 + 59;  // whole degrees only
    D3D9::Matrix m;
    ASSERT_TRUE(GetObjectWorldMatrix(Object(), m));
    EXPECT_NEAR(m.m[0][1], 1.0f, 1e-5f);
    EXPECT_NEAR(m.m[0][0], 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(m.m[3][0], 10.0f);
    EXPECT_FLOAT_EQ(m.m[3][1], -2.0f);
    EXPECT_FLOAT_EQ(m.m[3][2], 0.5f);
    QAR::Point at;
    ASSERT_TRUE(GetObjectRenderPos(Object(), at));
    EXPECT_EQ(at, p.renderPos);
    EXPECT_FALSE(GetObjectWorldMatrix(Object(3), m));  // an object the world does not know
}

TEST_F(GameRenderObjStateTest, AChildMadeOutsideIsSetUpAndPlacedAtOnce) {
    world.objects[Object()].visualKind = VisualKind::Particles;
    ObjectPlacementFacts& p = world.placements[Object()];
    p.flags = PlacementFlag::PositionChanged;
    p.visualPos[0] = 4.0f;
    GameRenderObj* r = Make();
    ASSERT_EQ(r->GetChildRenderObj(), nullptr);
    auto* child = new EntityFakeChild(1);
    r->SetChildRenderObj(child);
    EXPECT_FLOAT_EQ(child->GetTransform().position.x, 4.0f);
    EXPECT_EQ(child->Op(0).GetInstanceDataCount(), 3u);  // colour modifier, colour, misc
    // A particle system's quads keep their own pass's states: the object's draw states (a mesh
    // material's culling) would cull the camera-facing quads that face away.
    EXPECT_EQ(child->Op(0).GetCallback(), nullptr);
    p.visualPos[0] = 6.0f;  // a kind other than entity states follows every frame
    NextFrame();
    r->Update(0);
    EXPECT_FLOAT_EQ(child->GetTransform().position.x, 4.0f);  // not flagged: the position stays
    EXPECT_GT(child->updates, 1);
    delete r;
}

TEST_F(GameRenderObjStateTest, ADynamicTextureObjectScrollsItsDiffuseMapByItsOwnValues) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    world.textures[StateEntity(0)] = {true, 1000};
    GameRenderObj* r = Make();
    const IRenderOp& op = Child(r)->Op(0);
    ASSERT_EQ(op.GetInstanceDataCount(), 4u);
    EXPECT_EQ(op.GetInstanceData()[0].key, QAR::StrID("tcDiff"));
    EXPECT_FLOAT_EQ(r->GetTexCoordParam().w, 1.0f);
    EXPECT_EQ(r->GetPrivateMaterial(), nullptr);
    r->SetTextureOverride(7, 250, -500, 2000);
    NextFrame();
    r->Update(0);
    EXPECT_FLOAT_EQ(r->GetTexCoordParam().x, 0.25f);
    EXPECT_FLOAT_EQ(r->GetTexCoordParam().y, -0.5f);
    EXPECT_FLOAT_EQ(r->GetTexCoordParam().w, 2.0f);
    // The override draws through a copy of the pair's material with the texture first; the ops
    // take the copy from the device thread's queue, and drop it for the pair's once it goes.
    const Material* pair = Child(r)->material;
    ASSERT_NE(pair, nullptr);
    const Material* copy = r->GetPrivateMaterial();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->textures[ShaderTexture::Diffuse], 7);
    EXPECT_EQ(copy->name, pair->name);
    EXPECT_EQ(copy->flags, pair->flags);
    ProcessDeviceQueues();
    EXPECT_EQ(Child(r)->Op(0).GetMaterial(), copy);
    r->SetTextureOverride(-1, 0, 0, 1000);
    NextFrame();
    r->Update(0);
    EXPECT_EQ(r->GetPrivateMaterial(), nullptr);
    EXPECT_FLOAT_EQ(r->GetTexCoordParam().w, 1.0f);
    ProcessDeviceQueues();
    EXPECT_EQ(Child(r)->Op(0).GetMaterial(), pair);
    delete r;
}

// The building thread drops an object whose ops still wait for the device thread to resolve them
// to its material copy: the copy lives until that resolution was served, as the child does in the
// collector.
TEST_F(GameRenderObjStateTest, AMaterialCopyOutlivesTheResolutionQueuedForItsOps) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    world.textures[StateEntity(0)] = {true, 1000};
    RenderObjGC gc;
    SetRenderObjGC(&gc);
    ZQTest::AdapterScope scope(ZQTest::Profile("sm3"));
    RenderDevice device;  // this thread is the device thread
    ASSERT_TRUE(device.Init(ZQTest::SetupOf()));
    std::thread builder([&] {
        GameRenderObj* r = Make();
        r->SetTextureOverride(7, 0, 0, 1000);
        NextFrame();
        r->Update(0);  // the copy's resolution is queued
        delete r;
    });
    builder.join();
    ProcessDeviceQueues();
    ProcessDeviceSteps(true);
    EXPECT_EQ(GetQueuedDeviceStepCount(), 0u);
    gc.CollectAll();
    SetRenderObjGC(nullptr);
}

// ---- Before each draw ----

// The game render objects of an object hung on a parent, over the recording device, and two
// shaders of an effect with "WindPhase", "ShadowBias" and "WaterBump": a colour pass's and a
// shadow pass's.
class GameRenderObjDrawTest : public GameRenderObjStateTest {
protected:
    void SetUp() override {
        GameRenderObjStateTest::SetUp();
        adapter = std::make_unique<ZQTest::AdapterScope>(ZQTest::Profile("sm3"));
        rd = std::make_unique<RenderDevice>();
        ASSERT_TRUE(rd->Init(ZQTest::SetupOf()));
        InitShaderGlobals(rd->GetDevice());
        root.dir.Write("shaders/wind.fx",
                       "float4 WindPhase;\nfloat ShadowBias;\ntexture WaterBump;\ntechnique T { pass P { } }\n");
        ASSERT_TRUE(colour->CompileFromSource("shaders/wind.fx", 0, ShaderDesc()));
        ShaderDesc shadowDesc;
        shadowDesc.variant = ShaderVariant::SHADOW;
        shadow->ShareEffect(*colour, shadowDesc);
        world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
        ObjectEntityFacts& parentFacts = world.objects[Object(1)];
        parentFacts.entity = StateEntity(0);
        parentFacts.state = 1;
        parentFacts.visualKind = VisualKind::EntityStates;
        world.placements[Object(1)];
        world.placements[Object()].parent = Object(1);
        world.placements[Object()].needsVisualUpdate = true;
    }
    void TearDown() override {
        colour = nullptr;
        shadow = nullptr;
        InitShaderGlobals(nullptr);
        rd.reset();
        adapter.reset();
        GameRenderObjStateTest::TearDown();
    }
    uint32_t State(D3D9::RenderState state) {
        uint32_t v = 0;
        EXPECT_EQ(rd->GetDevice()->GetRenderState(state, v), D3D9::Result::Ok);
        return v;
    }
    void SetMirrored(int object, bool on) {
        uint32_t& flags = world.placements[Object(object)].flags;
        flags = on ? (flags | PlacementFlag::Mirrored) : (flags & ~PlacementFlag::Mirrored);
    }

    TestSupport::ScopedNativeRoot root;
    std::unique_ptr<ZQTest::AdapterScope> adapter;
    std::unique_ptr<RenderDevice> rd;
    QAR::RCPtr<Shader> colour{new Shader};
    QAR::RCPtr<Shader> shadow{new Shader};
};

TEST_F(GameRenderObjDrawTest, CullingFollowsDoubleSidedOpsAndMirroring) {
    GameRenderObj* r = Make();
    ZQTest::FakeOp& op = Child(r)->Op(0);
    Material single, twoSided;
    single.flags = 0x8;  // writes depth
    twoSided.flags = 0x1;
    constexpr auto kNone = uint32_t(D3D9::CullMode::None), kCw = uint32_t(D3D9::CullMode::Clockwise),
                   kCcw = uint32_t(D3D9::CullMode::CounterClockwise);
    struct Case {
        bool own, parent, doubleSided;
        uint32_t colourPass, shadowPass;
    } cases[] = {
        {false, false, false, kCcw, kCcw}, {true, false, false, kCw, kCw},
        {true, true, false, kCcw, kCw},     // the parent's mirroring undoes the own in the colour passes
        {false, true, false, kCw, kCcw},    {true, true, true, kNone, kNone}, {false, false, true, kNone, kNone},
    };
    for (const Case& c : cases) {
        SetMirrored(0, c.own);
        SetMirrored(1, c.parent);
        op.SetMaterialOnly(c.doubleSided ? &twoSided : &single);
        NextFrame();
        r->Update(0);
        r->OnDraw(colour.Get(), &op);
        EXPECT_EQ(State(D3D9::RenderState::CullMode), c.colourPass) << c.own << c.parent << c.doubleSided;
        EXPECT_EQ(State(D3D9::RenderState::ZWriteEnable), c.doubleSided ? 0u : 1u);
        r->OnDraw(shadow.Get(), &op);
        EXPECT_EQ(State(D3D9::RenderState::CullMode), c.shadowPass) << c.own << c.parent << c.doubleSided;
    }
    delete r;
}

TEST_F(GameRenderObjDrawTest, WindOfTheOpsKindWhileItsSwitchIsOn) {
    ZQTest::IntVarScope period(Vars::zq_TreeWindPeriod, 0);
    UpdateWindVectors(1000);
    GameRenderObj* r = Make();
    ZQTest::FakeOp& op = Child(r)->Op(0);
    const D3D9::EffectHandle handle = colour->GetParamHandle(QAR::StrID("WindPhase"), ParamKind::Vector);
    ASSERT_TRUE(handle);
    D3D9::Vec4 v;
    op.SetWindKind(WindKind::Trees);
    {
        ZQTest::IntVarScope off(Vars::zq_TreeWind, 0);
        r->OnDraw(colour.Get(), &op);
        ASSERT_EQ(colour->GetEffect()->GetValue(handle, &v, sizeof v), D3D9::Result::Ok);
        EXPECT_FLOAT_EQ(v.y, 0.0f);
    }
    r->OnDraw(colour.Get(), &op);
    ASSERT_EQ(colour->GetEffect()->GetValue(handle, &v, sizeof v), D3D9::Result::Ok);
    EXPECT_FLOAT_EQ(v.y, GetWindVector(WindKind::Trees).v[1]);
    EXPECT_GT(v.y, 0.0f);
    delete r;
}

// Draw services that answer one bias entry for the entity they know, the default for any other,
// and count the water bump textures asked for.
class FakeDrawServices final : public IGameRenderObjDrawServices {
public:
    ObjectDrawBias GetDrawBias(const VYK::Entity* entity) override {
        asked.push_back(entity);
        return entity == known ? bias : ObjectDrawBias();
    }
    D3D9::IBaseTexture* GetWaterBumpTexture() override {
        ++bumps;
        return nullptr;
    }
    const VYK::Entity* known = nullptr;
    ObjectDrawBias bias;
    std::vector<const VYK::Entity*> asked;
    int bumps = 0;
};

// The shadow pass takes the entity's bias entry as the update of the drawn frame found it: its
// depth and slope-scale biases and its cull mode for single-sided ops, the two-sided values and
// no culling for double-sided ones. The other passes put the entry's shader value of the op's
// side into the effect's "ShadowBias", and ops that sample the water's bump get its texture.
TEST_F(GameRenderObjDrawTest, TheEntitysShadowBiasAndTheWaterBumpGoToTheDraw) {
    FakeDrawServices services;
    services.known = StateEntity(0);
    services.bias.slopeScale[0] = 0.75f;
    services.bias.slopeScale[1] = 1.5f;
    services.bias.depth[0] = 0.002f;
    services.bias.depth[1] = 0.004f;
    services.bias.shader[0] = 0.01f;
    services.bias.shader[1] = 0.03f;
    services.bias.shadowCull = int32_t(D3D9::CullMode::Clockwise);
    SetGameRenderObjDrawServices(&services);
    struct Uninstall {
        ~Uninstall() { SetGameRenderObjDrawServices(nullptr); }
    } uninstall;
    GameRenderObj* r = Make();
    ZQTest::FakeOp& op = Child(r)->Op(0);
    NextFrame();
    r->Update(0);
    ASSERT_FALSE(services.asked.empty());
    EXPECT_EQ(services.asked.back(), StateEntity(0));
    const D3D9::EffectHandle handle = colour->GetParamHandle(QAR::StrID("ShadowBias"), ParamKind::Float);
    ASSERT_TRUE(handle);
    Material single, twoSided, water;
    single.flags = 0x8;
    twoSided.flags = 0x1;
    water.flags = 0x8 | 0x20;
    const struct {
        const Material* material;
        int side;
        uint32_t shadowCull;
        int bumps;
    } cases[] = {{&single, 0, uint32_t(D3D9::CullMode::Clockwise), 0},
                 {&twoSided, 1, uint32_t(D3D9::CullMode::None), 0},
                 {&water, 0, uint32_t(D3D9::CullMode::Clockwise), 1}};
    for (const auto& c : cases) {
        op.SetMaterialOnly(const_cast<Material*>(c.material));
        services.bumps = 0;
        r->OnDraw(shadow.Get(), &op);
        EXPECT_EQ(State(D3D9::RenderState::CullMode), c.shadowCull) << c.side;
        EXPECT_EQ(State(D3D9::RenderState::DepthBias), std::bit_cast<uint32_t>(services.bias.depth[c.side]));
        EXPECT_EQ(State(D3D9::RenderState::SlopeScaleDepthBias),
                  std::bit_cast<uint32_t>(services.bias.slopeScale[c.side]));
        EXPECT_EQ(services.bumps, 0) << "the shadow pass samples no bump";
        r->OnDraw(colour.Get(), &op);
        float value = -1;
        ASSERT_EQ(colour->GetEffect()->GetValue(handle, &value, sizeof value), D3D9::Result::Ok);
        EXPECT_EQ(value, services.bias.shader[c.side]);
        EXPECT_EQ(services.bumps, c.bumps);
    }
    // Without services the draws keep the defaults: no bias, the shadow pass culled counter-clockwise.
    SetGameRenderObjDrawServices(nullptr);
    op.SetMaterialOnly(&single);
    NextFrame();
    r->Update(0);
    r->OnDraw(shadow.Get(), &op);
    EXPECT_EQ(State(D3D9::RenderState::CullMode), uint32_t(D3D9::CullMode::CounterClockwise));
    EXPECT_EQ(State(D3D9::RenderState::DepthBias), 0u);
    op.SetMaterialOnly(nullptr);
    delete r;
}

}  // namespace
