#include "ZQ/Terrain/trTerrainService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <tuple>
#include <vector>

#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "tests/ZQ/Device/FakeWorld.h"
#include "tests/ZQ/Terrain/FakeTerrainSource.h"

namespace {

using TerrainTest::CellObject;
using TerrainTest::FakeTerrainSource;
using ZQTest::ScopedVar;
namespace Vars = ZQ::Vars;

// Game objects are the addresses of their culling facts.
class CullingWorld final : public ZQ::IRenderObjLinks,
                           public ZQ::IVisibleObjectSource {
public:
    CullingWorld() { ZQ::FillWorldSlots(this); }
    ~CullingWorld() { ZQ::EmptyWorldSlots(this); }
    std::atomic<ZQ::GameRenderObj*>& RenderObjLink(VYK::GameObject*) override { return m_link; }
    bool IsParticleObject(VYK::GameObject*) override { return false; }
    void Describe(VYK::GameObject*, ZQ::RenderObjFacts&) override {}
    bool DescribeForCulling(VYK::GameObject* object, ZQ::CullObjectFacts& out) override {
        out = *reinterpret_cast<ZQ::CullObjectFacts*>(object);
        return true;
    }
    void CopyAlwaysRenderable(std::vector<VYK::GameObject*>& out) override { out = always; }
    void CopyCameraAttached(std::vector<VYK::GameObject*>& out) override { out = camera; }
    static VYK::GameObject* Id(ZQ::CullObjectFacts& facts) { return reinterpret_cast<VYK::GameObject*>(&facts); }

    std::vector<VYK::GameObject*> always, camera;

private:
    std::atomic<ZQ::GameRenderObj*> m_link{nullptr};
};

using Submitted = std::tuple<VYK::GameObject*, uint32_t, int32_t, int32_t, uint32_t>;

class TerrainServiceTest : public ::testing::Test {
protected:
    TerrainServiceTest()
        : service(ZQ::TerrainServiceHooks{
              [this](VYK::GameObject* o, uint32_t layer, int32_t lodNear, int32_t lodFar, uint32_t flags) {
                  submitted.emplace_back(o, layer, lodNear, lodFar, flags);
                  planesAtSubmit.push_back(view.planesB);
              },
              [] { return 90; }, [] { return int64_t(0); }, {},
              [this](ZQ::IRenderObj* r, uint32_t layer, uint32_t flags) {
                  const float* sphere = r->GetWorldSphere();
                  queued.push_back({r, layer, flags, sphere[0], sphere[1]});
              },
              {}}) {
        ZQ::Terrain::ResetRefreshThrottles();
        view.kind = ZQ::SceneView::Main;
        view.cameraPos[0] = 100, view.cameraPos[1] = 100, view.cameraPos[2] = 30;
        view.view.lodScale = 1;
    }
    ~TerrainServiceTest() override { ZQ::Terrain::ResetRefreshThrottles(); }

    // An object of the map at (x, y) in metres, standing on the ground.
    ZQ::CullObjectFacts& Place(float x, float y, int32_t fadeFar = -1, uint32_t flags = 0, uint32_t enumFlags = 8) {
        facts.emplace_back();
        ZQ::CullObjectFacts& f = facts.back();
        f.pos = QAR::Point{int32_t(x * 100), int32_t(y * 100), QAR::NoZ};
        f.fadeFar = fadeFar;
        f.fadeNear = fadeFar;
        f.flags = flags;
        f.enumFlags = enumFlags;
        f.onGround = true;
        f.groundHeight = 3000;
        source.objects.push_back({CullingWorld::Id(f), f.pos.x, f.pos.y, enumFlags});
        return f;
    }
    bool WasSubmitted(ZQ::CullObjectFacts& f) const { return SubmissionOf(f) >= 0; }
    int SubmissionOf(ZQ::CullObjectFacts& f) const {
        for (size_t i = 0; i < submitted.size(); ++i)
            if (std::get<0>(submitted[i]) == CullingWorld::Id(f)) return int(i);
        return -1;
    }
    // The view's planes: the two halves x <= limitX and y <= 1000 m (the whole map).
    void LimitX(float limitX) {
        view.planesA.Clear();
        view.planesA.planes[0] = D3D9::Plane{-1, 0, 0, limitX};
        view.planesA.planes[1] = D3D9::Plane{0, -1, 0, 1000};
        view.planesA.count = 2;
        view.planesA.valid = true;
    }

    struct Queued {
        ZQ::IRenderObj* object;
        uint32_t layer, flags;
        float x, y;  // the world sphere's centre when queued
    };

    ScopedVar<QAR::LuaInt> oc{Vars::zq_EnableOC, 0};
    FakeTerrainSource source{65, 65};
    CullingWorld world;
    std::vector<Submitted> submitted;
    std::vector<ZQ::PlaneSet> planesAtSubmit;
    std::vector<Queued> queued;
    std::deque<ZQ::CullObjectFacts> facts;
    ZQ::TerrainService service;
    ZQ::SceneView view;
};

TEST_F(TerrainServiceTest, ObjectsOfVisibleBlocksAreFadedAndSubmitted) {
    service.SetTerrain(&source);
    ZQ::CullObjectFacts& near = Place(120, 100, 50);
    ZQ::CullObjectFacts& faded = Place(151, 100, 50);  // 51 m away with a 50 m fade radius
    // Without a fade range an object is visible beyond the fade-cull radius; one without that flag
    // is not enumerated there.
    ZQ::CullObjectFacts& noFade = Place(1, 1, -1, 0, 8 | 2);
    ZQ::CullObjectFacts& notAfter = Place(2, 2, -1, 0, 8);
    ZQ::CullObjectFacts& always = Place(110, 100, -1, 0x8);  // always drawn: not from the map
    world.always.push_back(CullingWorld::Id(always));
    ZQ::CullObjectFacts camera;
    camera.enumFlags = 8;
    world.camera.push_back(CullingWorld::Id(camera));
    service.CollectVisiblePatches(view);
    EXPECT_EQ(view.visiblePatches.size(), 16u);
    service.CullAndSubmit(view);
    EXPECT_TRUE(WasSubmitted(near));
    EXPECT_FALSE(WasSubmitted(faded));
    EXPECT_TRUE(WasSubmitted(noFade));
    EXPECT_FALSE(WasSubmitted(notAfter));
    ASSERT_GE(submitted.size(), 2u);
    EXPECT_EQ(submitted[0], Submitted(CullingWorld::Id(always), 0, -1, -1, 0));
    EXPECT_EQ(submitted[1], Submitted(CullingWorld::Id(camera), 0x40, -1, -1, 0));
    int alwaysCount = 0;
    for (const Submitted& s : submitted) alwaysCount += std::get<0>(s) == CullingWorld::Id(always);
    EXPECT_EQ(alwaysCount, 1);
    // Each block is enumerated once; the patches describe themselves.
    EXPECT_EQ(source.enumerations, 16);
    ZQ::TerrainPatchInfo info;
    EXPECT_TRUE(service.DescribePatch(view.visiblePatches[0], info));
    EXPECT_EQ(info.size, 1);
    int other = 0;
    EXPECT_FALSE(service.DescribePatch(&other, info));
}

TEST_F(TerrainServiceTest, MapObjectsOffSubmitsNothingAndNoTerrainNothingEither) {
    ZQ::CullObjectFacts& near = Place(120, 100);
    world.always.push_back(CullingWorld::Id(near));
    service.CullAndSubmit(view);  // no terrain yet
    EXPECT_TRUE(submitted.empty());
    service.SetTerrain(&source);
    {
        ScopedVar<QAR::LuaInt> off(Vars::zq_MapObjects, 0);
        service.CullAndSubmit(view);
    }
    EXPECT_TRUE(submitted.empty());
    service.CullAndSubmit(view);
    EXPECT_FALSE(submitted.empty());
}

TEST_F(TerrainServiceTest, TheCollectorRemovesObjectsThroughTheService) {
    service.SetTerrain(&source);
    EXPECT_EQ(ZQ::GetTerrainObjects(), &service);
    CellObject object;
    object.GetTransform().position = D3D9::Vec3{40, 40, 0};
    service.PlaceObject(&object);
    EXPECT_TRUE(service.IsObjectPlaced(&object));
    EXPECT_EQ(service.GetTerrain()->GetQuadTree().CellSize(1, 1), 1u);
    ZQ::GetTerrainObjects()->RemoveObject(&object);
    EXPECT_FALSE(service.IsObjectPlaced(&object));
    EXPECT_EQ(service.GetTerrain()->GetQuadTree().CellSize(1, 1), 0u);
    // Replacing the terrain empties the cells first.
    service.PlaceObject(&object);
    service.SetTerrain(nullptr);
    EXPECT_EQ(object.GetCellCode(), -1);
    EXPECT_EQ(ZQ::GetTerrainObjects(), nullptr);
}

TEST_F(TerrainServiceTest, OcclusionKeepsVisibleObjectsAndTheSweepRuns) {
    ScopedVar<QAR::LuaInt> on(Vars::zq_EnableOC, 1);
    service.SetTerrain(&source);
    ZQ::CullObjectFacts& near = Place(120, 100, 50);
    ZQ::CullObjectFacts& faded = Place(151, 100, 50);
    service.CullAndSubmit(view);
    EXPECT_TRUE(WasSubmitted(near));  // without a top face an object counts as visible
    EXPECT_FALSE(WasSubmitted(faded));
}

// In the main view's sweep an occluder's points raise the horizon: an object behind it whose
// outline (the hexagon about a sphere, or a top face) stays below that horizon is dropped, one
// rising above it and one without an outline are drawn. The hexagon is tested before a top face.
TEST_F(TerrainServiceTest, TheSweepDropsOutlinesBelowAnOccludersHorizon) {
    ScopedVar<QAR::LuaInt> on(Vars::zq_EnableOC, 1);
    const D3D9::Vec3 eye{64, 10, 30};  // looking along +y, level
    view.cameraPos[0] = eye.x, view.cameraPos[1] = eye.y, view.cameraPos[2] = eye.z;
    view.view.viewMatrix = D3D9::MatrixLookAtLH(eye, D3D9::Vec3{64, 11, 30}, D3D9::Vec3{0, 0, 1});
    view.view.projectionMatrix = D3D9::MatrixPerspectiveFovLH(1.0f, 1.0f, 1.0f, 1000.0f);
    service.SetTerrain(&source);
    // A wall 60 m high and 80 m wide, 20 m ahead.
    ZQ::CullObjectFacts& wall = Place(64, 30, -1, 0x10);
    wall.sphereRadius = 100;
    wall.occluderPointCount = 2;
    wall.occluderPoints[0] = QAR::Point{2400, 3000, 6000};
    wall.occluderPoints[1] = QAR::Point{10400, 3000, 6000};
    const auto hexagon = [](ZQ::CullObjectFacts& f, int32_t z) {
        f.hexagon = true;
        f.hexagonCentre = QAR::Point{f.pos.x, f.pos.y, z};
        f.hexagonRadius = 200;
    };
    const auto face = [](ZQ::CullObjectFacts& f, int32_t z) {
        f.hasTopFace = true;
        const int32_t x = f.pos.x, y = f.pos.y;
        const QAR::Point corners[4] = {{x - 100, y - 100, z}, {x - 100, y + 100, z}, {x + 100, y + 100, z}, {x + 100, y - 100, z}};
        std::copy(corners, corners + 4, f.topFace);
    };
    ZQ::CullObjectFacts& low = Place(64, 100);
    hexagon(low, 1500);
    ZQ::CullObjectFacts& high = Place(70, 100);
    hexagon(high, 20000);
    ZQ::CullObjectFacts& plain = Place(58, 100);
    ZQ::CullObjectFacts& lowFace = Place(60, 100);
    face(lowFace, 1500);
    ZQ::CullObjectFacts& both = Place(66, 100);  // a low hexagon before a high face
    hexagon(both, 1500);
    face(both, 20000);
    service.CullAndSubmit(view);
    EXPECT_TRUE(WasSubmitted(wall));
    EXPECT_FALSE(WasSubmitted(low));
    EXPECT_TRUE(WasSubmitted(high));
    EXPECT_TRUE(WasSubmitted(plain));
    EXPECT_FALSE(WasSubmitted(lowFace));
    EXPECT_FALSE(WasSubmitted(both));
}

// While any object debug switch is on, the main view hands its objects on marked for their debug
// shapes (submission flag 4); the shadow view never does.
TEST_F(TerrainServiceTest, DebugSwitchesMarkTheMainViewsSubmissions) {
    service.SetTerrain(&source);
    Place(120, 100);
    const auto flags = [&]() {
        submitted.clear();
        service.CullAndSubmit(view);
        EXPECT_EQ(submitted.size(), 1u);
        return submitted.empty() ? ~0u : std::get<4>(submitted[0]);
    };
    EXPECT_EQ(flags(), 0u);
    for (auto* var : {&Vars::zq_ShowSurfaces, &Vars::zq_ShowCollisions, &Vars::zq_ShowBuildSurfaces,
                      &Vars::zq_ShowBlockPass, &Vars::zq_ShowSelectionCollisions, &Vars::zq_RenderBSpheres,
                      &Vars::zq_RenderOBBs}) {
        ScopedVar<QAR::LuaInt> on(*var, 1);
        EXPECT_EQ(flags(), 4u);
    }
    ScopedVar<QAR::LuaInt> on(Vars::zq_ShowCollisions, 1);
    view.kind = ZQ::SceneView::Shadow;
    EXPECT_EQ(flags(), uint32_t(ZQ::SceneView::Shadow));
}

// Objects of a block are culled only against the planes that cross the block; objects of no block
// (outside the map) and the view after the call see the whole set again.
TEST_F(TerrainServiceTest, EachBlockRestrictsTheObjectPlanesToThoseItCrosses) {
    LimitX(110);
    service.SetTerrain(&source);
    ZQ::CullObjectFacts& crossing = Place(105, 100);  // patch column 3 (96..128 m) crosses x = 110
    ZQ::CullObjectFacts& inside = Place(40, 100);     // column 1 lies wholly inside both planes
    facts.emplace_back();
    ZQ::CullObjectFacts& outsider = facts.back();
    outsider.enumFlags = 8;
    outsider.pos = QAR::Point{-5000, 100, QAR::NoZ};
    source.outside.push_back({CullingWorld::Id(outsider), outsider.pos.x, outsider.pos.y, 8});
    service.CullAndSubmit(view);
    const int c = SubmissionOf(crossing), i = SubmissionOf(inside), o = SubmissionOf(outsider);
    ASSERT_GE(c, 0);
    ASSERT_GE(i, 0);
    ASSERT_GE(o, 0);
    ASSERT_EQ(planesAtSubmit[size_t(c)].count, 1u);
    EXPECT_EQ(planesAtSubmit[size_t(c)].planes[0].a, -1.0f);
    EXPECT_EQ(planesAtSubmit[size_t(i)].count, 0u);
    EXPECT_EQ(planesAtSubmit[size_t(o)].count, 2u);
    EXPECT_EQ(view.planesB.count, 2u);
}

// zq.MapRenderObjects: the render objects filed in the cell of each listed record are queued with
// their world spheres refreshed; cells no record lists are not visited.
TEST_F(TerrainServiceTest, CellRenderObjectsOfListedPatchesAreQueued) {
    LimitX(40);  // columns 0 and 1 are drawn, column 2 only listed as a neighbour, column 3 not at all
    service.SetTerrain(&source);
    CellObject near, neighbour, unlisted;
    near.GetTransform().position = D3D9::Vec3{20, 100, 0};
    neighbour.GetTransform().position = D3D9::Vec3{70, 100, 0};
    unlisted.GetTransform().position = D3D9::Vec3{120, 100, 0};
    for (CellObject* o : {&near, &neighbour, &unlisted}) service.PlaceObject(o);
    service.CullAndSubmit(view);
    EXPECT_TRUE(queued.empty());  // off by default
    {
        ScopedVar<QAR::LuaInt> on(Vars::zq_MapRenderObjects, 1);
        service.CullAndSubmit(view);
    }
    ASSERT_EQ(queued.size(), 2u);
    const auto find = [&](const ZQ::IRenderObj* o) {
        for (const Queued& q : queued)
            if (q.object == o) return &q;
        return static_cast<const Queued*>(nullptr);
    };
    const Queued* n = find(&near);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->layer, 0u);
    EXPECT_EQ(n->flags, 0u);
    EXPECT_EQ(n->x, 20.0f);
    EXPECT_EQ(n->y, 100.0f);
    EXPECT_NE(find(&neighbour), nullptr);
    EXPECT_EQ(find(&unlisted), nullptr);
    service.SetTerrain(nullptr);
}

// The reflection view walks the blocks its own planes see and submits what those hold that may
// show in water: an object beyond the main view's planes is drawn by the reflection alone, and the
// main view's objects stay out of the reflection when its planes or their flags leave them out.
// The device draws a frame while the builder walks the next one: the records a built view points
// at stay as that walk left them while the next frame's walk, of another view, fills its own.
TEST_F(TerrainServiceTest, AFramesVisiblePatchesStandWhileTheNextFrameIsWalked) {
    service.SetTerrain(&source);
    const int32_t index = ZQ::GetRenderFrameIndex();
    using Record = std::tuple<int32_t, int32_t, int, float>;
    const auto records = [](const ZQ::SceneView& v) {
        std::vector<Record> out;
        for (const void* p : v.visiblePatches) {
            const auto* r = static_cast<const ZQ::VisiblePatch*>(p);
            out.emplace_back(r->column, r->row, r->flags, r->distanceSq);
        }
        return out;
    };
    service.CollectVisiblePatches(view);
    ASSERT_EQ(view.visiblePatches.size(), 16u);
    const std::vector<Record> built = records(view);
    ZQ::SetRenderFrameIndex(1 - index);  // the device takes the built frame
    ZQ::SceneView next;
    next.kind = ZQ::SceneView::Main;
    next.cameraPos[0] = 10, next.cameraPos[1] = 120, next.cameraPos[2] = 30;
    next.view.lodScale = 1;
    next.planesA.planes[0] = D3D9::Plane{1, 0, 0, -40};  // x >= 40 m only
    next.planesA.count = 1;
    next.planesA.valid = true;
    service.CollectVisiblePatches(next);
    ASSERT_FALSE(next.visiblePatches.empty());
    EXPECT_NE(records(next), built);  // another walk: written in place, it would change the records
    EXPECT_EQ(records(view), built);
    ZQ::TerrainPatchInfo info;
    EXPECT_TRUE(service.DescribePatch(view.visiblePatches[0], info));
    EXPECT_TRUE(service.DescribePatch(next.visiblePatches[0], info));
    ZQ::SetRenderFrameIndex(index);
}

TEST_F(TerrainServiceTest, TheReflectionViewCollectsItsOwnVisibleSet) {
    service.SetTerrain(&source);
    LimitX(40);
    ZQ::CullObjectFacts& mirrored = Place(120, 100, -1, 0, 8 | 0x1000);
    ZQ::CullObjectFacts& dryLand = Place(20, 100, -1, 0, 8);
    ZQ::CullObjectFacts& behind = Place(20, 104, -1, 0, 8 | 0x1000);
    service.CollectVisiblePatches(view);
    service.CullAndSubmit(view);
    EXPECT_FALSE(WasSubmitted(mirrored));
    EXPECT_TRUE(WasSubmitted(dryLand));
    EXPECT_TRUE(WasSubmitted(behind));

    submitted.clear();
    ZQ::SceneView reflection;
    reflection.kind = ZQ::SceneView::Reflection;
    reflection.reflection = 1;
    std::copy(view.cameraPos, view.cameraPos + 3, reflection.cameraPos);
    reflection.cameraPos[2] = -30;
    reflection.view.lodScale = 1;
    reflection.planesA.Clear();
    reflection.planesA.planes[0] = D3D9::Plane{1, 0, 0, -100};  // x >= 100 m
    reflection.planesA.count = 1;
    reflection.planesA.valid = true;
    service.CullAndSubmit(reflection);
    EXPECT_TRUE(WasSubmitted(mirrored));
    EXPECT_FALSE(WasSubmitted(dryLand));
    EXPECT_FALSE(WasSubmitted(behind));
}

}  // namespace
