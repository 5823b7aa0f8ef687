// The process's shadows as the engine and the frame drive them: made and dropped with the engine,
// on only with zq.Shadowmap and a map, the biases read from the scripts and applied per frame,
// and a frame's collection fitted around the main view.
#include <gtest/gtest.h>

#include <thread>

#include "ZQ/Device/DeviceFixture.h"
#include "ZQ/Device/FakeGameWorld.h"
#include "ZQ/Device/RenderObjFixture.h"
#include "ZQ/Device/FakeScriptReader.h"
#include "ZQ/Frame/zqEngineOptions.h"
#include "ZQ/Frame/zqEngineServices.h"
#include "ZQ/Frame/zqObjectDraw.h"
#include "ZQ/Frame/zqShadows.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Shadow/reShadowBias.h"
#include "ZQ/Shadow/reShadowmap.h"

using namespace ZQ;
using namespace ZQTest;

namespace {

class ShadowsTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        GetShadowPart().CreateShadows(*rd);
        ApplyChangedOptions(false, nullptr);
    }
    void TearDown() override {
        GetShadowPart().DestroyShadows();
        ApplyChangedOptions(false, nullptr);  // the frame's copies follow the restored variables
        EXPECT_EQ(GetShadowmap(), nullptr);
        EXPECT_EQ(GetShadowBias(), nullptr);
        DeviceTest::TearDown();
    }
    IntVarScope size{Vars::zq_ShadowmapSize, 128};
    IntVarScope depth{Vars::zq_ShadowmapDepth, 1};  // sm3: the float colour target
};

// The frame reads the copy the options pass made: a change of zq.Shadowmap between passes waits.
TEST_F(ShadowsTest, ShadowsAreOnOnlyWithTheVariableAndAMap) {
    ASSERT_NE(GetShadowmap(), nullptr);
    EXPECT_GE(GetShadowmap()->GetTarget(), 1);
    {
        IntVarScope off(Vars::zq_Shadowmap, 0);
        ApplyChangedOptions(false, nullptr);
        EXPECT_FALSE(GetShadowPart().ShadowsOn());
    }
    IntVarScope on(Vars::zq_Shadowmap, 1);
    EXPECT_FALSE(GetShadowPart().ShadowsOn()) << "not before the next options pass";
    ApplyChangedOptions(false, nullptr);
    EXPECT_TRUE(GetShadowPart().ShadowsOn());
    Vars::zq_Shadowmap.Set(0);
    EXPECT_TRUE(GetShadowPart().ShadowsOn()) << "the frame keeps its copy";
    Vars::zq_Shadowmap.Set(1);
    DestroyShadows();
    EXPECT_FALSE(GetShadowPart().ShadowsOn());
    GetShadowPart().AddShadowCaster(nullptr);  // nothing to add to
}

TEST_F(ShadowsTest, TheBiasesComeFromTheScriptsAndTheirCullsFollowTheProjection) {
    FakeScriptReader reader;
    reader.tables = {{"default", {{"faces", "back"}}}, {"terrain", {}}, {"wall", {{"faces", "front"}}}};
    GetShadowPart().InitShadowBias();
    ASSERT_NE(GetShadowBias(), nullptr);
    EXPECT_EQ(GetShadowBias()->GetEntry(2).name, "wall");
    ShaderParams params;
    params.SetShadowProjectionKind(ShadowProjection::Degenerate);
    ApplyShadowBias(params, false);
    EXPECT_EQ(GetShadowBias()->GetEntry(0).cull, ShadowCull::CounterClockwise);
    EXPECT_EQ(GetShadowBias()->GetEntry(2).cull, ShadowCull::Clockwise);
    reader.tables[2].values = {{"faces", "all"}, {"sssb", "2"}};
    ApplyShadowBias(params, true);  // read again first
    EXPECT_EQ(GetShadowBias()->GetEntry(2).cull, ShadowCull::None);
    EXPECT_FLOAT_EQ(GetShadowBias()->GetEntry(2).sssb, 2.0f);
}

// A game object's draw takes its entity's entry, the default one without entity or with an index
// outside the table, and every change of the table reaches the next ask, on any thread.
TEST_F(ShadowsTest, DrawsTakeTheirEntitysBiasesAndEveryChangeOfTheTable) {
    FakeScriptReader reader;
    reader.tables = {{"default", {{"sssb", "1"}}}, {"terrain", {}}, {"wall", {{"faces", "front"}, {"tsdb", "3"}}}};
    FakeGameWorld world;
    const auto* wall = reinterpret_cast<const VYK::Entity*>(uintptr_t(0x1000));
    const auto* stray = reinterpret_cast<const VYK::Entity*>(uintptr_t(0x2000));
    world.entityBias[wall] = 2;
    world.entityBias[stray] = 9;
    InstallObjectDrawServices();
    struct Uninstall {
        ~Uninstall() { RemoveObjectDrawServices(); }
    } uninstall;
    IGameRenderObjDrawServices* services = GetGameRenderObjDrawServices();
    ASSERT_NE(services, nullptr);
    GetShadowPart().InitShadowBias();
    ShaderParams params;
    params.SetShadowProjectionKind(ShadowProjection::Perspective);
    ApplyShadowBias(params, false);
    EXPECT_FLOAT_EQ(services->GetDrawBias(wall).depth[1], 3.0f);
    EXPECT_EQ(services->GetDrawBias(wall).shadowCull, ShadowCull::CounterClockwise);
    for (const VYK::Entity* e : {static_cast<const VYK::Entity*>(nullptr), stray})
        EXPECT_FLOAT_EQ(services->GetDrawBias(e).slopeScale[0], 1.0f);
    params.SetShadowProjectionKind(ShadowProjection::Degenerate);
    ApplyShadowBias(params, false);
    EXPECT_EQ(services->GetDrawBias(wall).shadowCull, ShadowCull::Clockwise);
    reader.tables[2].values = {{"tsdb", "5"}};
    ApplyShadowBias(params, true);
    EXPECT_FLOAT_EQ(services->GetDrawBias(wall).depth[1], 5.0f);
    EXPECT_EQ(services->GetDrawBias(wall).shadowCull, ShadowCull::None);
    ObjectDrawBias fromOther;
    std::thread other([&] { fromOther = services->GetDrawBias(wall); });
    other.join();
    EXPECT_FLOAT_EQ(fromOther.depth[1], 5.0f);
}

TEST_F(ShadowsTest, AFrameCollectsAroundTheMainViewAndHandsOverTheCastersPlanes) {
    SceneView view;
    view.view.placement.SetPosition(0, 0, 10);
    view.view.placement.LookAt({0, 50, 0}, {0, 0, 10}, {0, 0, 1});
    view.view.UpdateMatrices();
    view.view.BuildFrustum(view.planesA);
    view.params->SetFloat(ShaderFloat::ShadowmapRange, 120);
    BeginShadowView(view);
    const D3D9::Vec3 points[6] = {{0, 10, 0}, {8, 30, 0}, {-8, 30, 0}, {0, 40, 3}, {4, 20, 1}, {-4, 25, 2}};
    ASSERT_TRUE(GetShadowmap()->AddPoints(points, 6));
    FitShadowView();
    EXPECT_TRUE(GetShadowmap()->HasShadow());
    PlaneSet planes;
    GetShadowCasterPlanes(planes);
    EXPECT_EQ(planes.count, 18u);
    ShaderParams other;
    LoadShadowMatrices(other);
    EXPECT_EQ(other.GetShadowProjectionKind(), GetShadowmap()->GetProjectionKind());
    FitShadowView();  // a second fit without a collection does nothing
    EXPECT_TRUE(GetShadowmap()->HasShadow());
    LoadShadowLightView(other);
    const D3D9::Matrix& viewMatrix = other.GetMatrix(ShaderMatrix::View);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(viewMatrix.m[r][c], GetShadowmap()->GetShadowMatrix().m[r][c]);
}

// The main view's casters reach the map in the order met, before the fit; one met outside a
// collection adds nothing.
TEST_F(ShadowsTest, TheCastersOfTheMainViewReachTheMapBeforeTheFit) {
    SceneView view;
    view.view.placement.LookAt({0, 50, 0}, {0, 0, 10}, {0, 0, 1});
    view.view.UpdateMatrices();
    view.view.BuildFrustum(view.planesA);
    view.params->SetFloat(ShaderFloat::ShadowmapRange, 120);
    std::vector<std::unique_ptr<FakeRenderObj>> casters;
    for (const float x : {0.0f, 12.0f, -6.0f}) {
        casters.push_back(std::make_unique<FakeRenderObj>());
        FakeRenderObj& r = *casters.back();
        r.sphere[3] = 3.0f;
        r.GetTransform().SetPosition(x, 30.0f, 1.0f);
        r.UpdateWorldSphere();
    }
    BeginShadowView(view);
    const uint32_t terrain = GetShadowmap()->GetPointCount();
    for (const auto& r : casters) GetShadowmap()->AddObject(r.get());
    const std::vector<D3D9::Vec3> direct(GetShadowmap()->GetPoints() + terrain,
                                         GetShadowmap()->GetPoints() + GetShadowmap()->GetPointCount());
    ASSERT_EQ(direct.size(), 24u);  // eight corners each
    BeginShadowView(view);
    for (const auto& r : casters) GetShadowPart().AddShadowCaster(r.get());
    FitShadowView();
    ASSERT_EQ(GetShadowmap()->GetPointCount(), terrain + direct.size());
    for (size_t i = 0; i < direct.size(); ++i) EXPECT_EQ(GetShadowmap()->GetPoints()[terrain + i].x, direct[i].x) << i;
    GetShadowPart().AddShadowCaster(casters[0].get());
    EXPECT_EQ(GetShadowmap()->GetPointCount(), terrain + direct.size());
    BeginShadowView(view);  // a collection begun again before its fit starts afresh
    GetShadowPart().AddShadowCaster(casters[0].get());
    BeginShadowView(view);
    FitShadowView();
    EXPECT_EQ(GetShadowmap()->GetPointCount(), terrain) << "nothing left over from before";
}

TEST_F(ShadowsTest, TheMapIsBoundIntoTheCurrentParameters) {
    ShaderParams params;
    SetCurrentShaderParams(&params);
    InitShadowmap(false);
    BindShadowmapForSampling();
    SetCurrentShaderParams(nullptr);
    EXPECT_EQ(params.GetShadowmapResolution(), 128);
    EXPECT_NE(params.GetShadowmap(), nullptr);
}

}  // namespace
