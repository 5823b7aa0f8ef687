// Renderer options carried over between frames: every option once on the first pass, a changed
// option once, pending ones kept until there is a terrain or a realm, the grass rebuilt once for
// both of its switches, the fill mode, and the per-frame copies.
#include <gtest/gtest.h>

#include "ZQ/Device/DeviceFixture.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Frame/zqEngineOptions.h"
#include "ZQ/Terrain/trTerrainRenderer.h"

using namespace ZQ;
using namespace ZQTest;

namespace {

// Counts the two requests an option pass can make of a terrain, so a test can tell one call from
// two or from none.
class CountingTerrain final : public ITerrainRequests {
public:
    void BuildLOD() override { ++lodBuilds; }
    void RequestLayerRefresh() override { ++layerRefreshes; }
    int lodBuilds = 0, layerRefreshes = 0;
};

// The options whose changed flags Settle clears. The post-processing switch belongs here because
// applying the render path raises its flag, as the first test expects. An option left out would
// carry a raised flag from one test into the next.
QAR::LuaVar* const kOptions[] = {&Vars::zq_UseBakedTerrain, &Vars::zq_RenderPath,    &Vars::zq_UseTerrainLOD,
                                 &Vars::zq_SinglePassGrass, &Vars::zq_GrassDensity, &Vars::zq_Wireframe,
                                 &Vars::zq_Postprocess};

// Puts a counting terrain and a counting grass hook in place of the global ones. Both outlive a
// single test, so SetUp keeps the previous pair and TearDown puts it back.
class OptionsTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        m_previousTerrain = SetTerrainRequests(&terrain);
        m_previousGrass = GetRendererHooks().markAllGrassDirty;
        // The hook is a plain function pointer, so this lambda can capture nothing and the counter
        // and the realm switch are static members. Its answer decides what becomes of the grass
        // flags: true lets the pass clear them, false keeps them raised for a later pass.
        GetRendererHooks().markAllGrassDirty = [] {
            ++grassRebuilds;
            return realmLoaded;
        };
        grassRebuilds = 0;
        realmLoaded = true;
        // Settle whatever earlier passes left: one pass of everything, then nothing pending.
        RequestApplyAllOptions();
        ApplyChangedOptions(true, rd.get());
        Settle();
    }
    void TearDown() override {
        GetRendererHooks().markAllGrassDirty = m_previousGrass;
        SetTerrainRequests(m_previousTerrain);
        // The variables are shared by the whole test program, so no raised flag may be left for
        // the next test.
        Settle();
        DeviceTest::TearDown();
    }
    void Settle() {
        // Only the flags are cleared and the values stay as they are. The counters go back to 0
        // with them, so each check after a Settle counts from a known start.
        for (QAR::LuaVar* var : kOptions) var->ClearChanged();
        grassRebuilds = 0;
        terrain.lodBuilds = terrain.layerRefreshes = 0;
    }
    CountingTerrain terrain;
    static inline int grassRebuilds = 0;
    static inline bool realmLoaded = true;

private:
    ITerrainRequests* m_previousTerrain = nullptr;
    bool (*m_previousGrass)() = nullptr;
};

TEST_F(OptionsTest, TheFirstPassAppliesEveryOptionOnceAndLaterPassesOnlyChanges) {
    // The generation is a running count that earlier passes have already moved, so the test
    // compares against this reading and not against a fixed number.
    const uint32_t generation = GetRenderPathGeneration();
    RequestApplyAllOptions();
    ApplyChangedOptions(true, rd.get());
    EXPECT_EQ(terrain.layerRefreshes, 1);
    EXPECT_EQ(terrain.lodBuilds, 1);
    EXPECT_EQ(grassRebuilds, 1);
    EXPECT_EQ(GetRenderPathGeneration(), generation + 1);
    EXPECT_TRUE(Vars::zq_Postprocess.IsChanged()) << "the chain is loaded again for the path";
    Settle();
    ApplyChangedOptions(true, rd.get());
    EXPECT_EQ(terrain.layerRefreshes, 0);
    EXPECT_EQ(terrain.lodBuilds, 0);
    EXPECT_EQ(grassRebuilds, 0);
    EXPECT_EQ(GetRenderPathGeneration(), generation + 1);
    // Touch raises the changed flag without a new value. Two of the options are touched here, so
    // the path's generation goes up by one more and the detail levels are built once, while the
    // untouched baked-terrain option asks for no layer refresh.
    Vars::zq_RenderPath.Touch();
    Vars::zq_UseTerrainLOD.Touch();
    ApplyChangedOptions(true, rd.get());
    EXPECT_EQ(GetRenderPathGeneration(), generation + 2);
    EXPECT_EQ(terrain.lodBuilds, 1);
    EXPECT_EQ(terrain.layerRefreshes, 0);
    EXPECT_FALSE(Vars::zq_RenderPath.IsChanged());
    EXPECT_FALSE(Vars::zq_UseTerrainLOD.IsChanged());
}

TEST_F(OptionsTest, TerrainOptionsWaitForATerrain) {
    Vars::zq_UseBakedTerrain.Touch();  // set in the main menu
    Vars::zq_UseTerrainLOD.Touch();
    // Two passes without a terrain show that waiting does not wear off: neither of them may clear
    // a flag or send a request. The third pass, with a terrain, then makes each request once, not
    // once for each pass that waited.
    ApplyChangedOptions(false, rd.get());
    ApplyChangedOptions(false, rd.get());
    EXPECT_TRUE(Vars::zq_UseBakedTerrain.IsChanged());
    EXPECT_TRUE(Vars::zq_UseTerrainLOD.IsChanged());
    EXPECT_EQ(terrain.layerRefreshes, 0);
    EXPECT_EQ(terrain.lodBuilds, 0);
    ApplyChangedOptions(true, rd.get());  // the first frame with a realm
    EXPECT_EQ(terrain.layerRefreshes, 1);
    EXPECT_EQ(terrain.lodBuilds, 1);
    EXPECT_FALSE(Vars::zq_UseBakedTerrain.IsChanged());
    EXPECT_FALSE(Vars::zq_UseTerrainLOD.IsChanged());
}

TEST_F(OptionsTest, BothGrassSwitchesRebuildTheGrassOnceOrWaitForARealm) {
    Vars::zq_SinglePassGrass.Touch();
    Vars::zq_GrassDensity.Touch();
    ApplyChangedOptions(true, rd.get());
    EXPECT_EQ(grassRebuilds, 1);
    EXPECT_FALSE(Vars::zq_SinglePassGrass.IsChanged());
    EXPECT_FALSE(Vars::zq_GrassDensity.IsChanged());
    realmLoaded = false;
    Vars::zq_GrassDensity.Touch();
    ApplyChangedOptions(true, rd.get());
    // The single-pass switch was clean before this pass and only the density was touched. A
    // refused rebuild therefore raises both flags, whichever of them asked for it.
    EXPECT_TRUE(Vars::zq_SinglePassGrass.IsChanged());
    EXPECT_TRUE(Vars::zq_GrassDensity.IsChanged());
    realmLoaded = true;
    // The refused call was counted too, so the counter is cleared before the pass that succeeds.
    grassRebuilds = 0;
    ApplyChangedOptions(true, rd.get());
    EXPECT_EQ(grassRebuilds, 1);
    EXPECT_FALSE(Vars::zq_SinglePassGrass.IsChanged());
    EXPECT_FALSE(Vars::zq_GrassDensity.IsChanged());
}

TEST_F(OptionsTest, WireframeSetsTheFillMode) {
    IntVarScope wire(Vars::zq_Wireframe, 1);
    ApplyChangedOptions(true, rd.get());
    EXPECT_FALSE(rd->IsWireframe()) << "the value alone is no change";
    Vars::zq_Wireframe.Touch();
    ApplyChangedOptions(true, rd.get());
    EXPECT_TRUE(rd->IsWireframe());
    Vars::zq_Wireframe.Set(0);
    Vars::zq_Wireframe.Touch();
    // The flag is used up here although there is no device to switch, so the fill mode stays at
    // wireframe while the variable already says 0. It takes another Touch, as below, before a pass
    // with a device brings the two together.
    ApplyChangedOptions(true, nullptr);  // no device: the flag goes all the same
    EXPECT_TRUE(rd->IsWireframe());
    Vars::zq_Wireframe.Touch();
    ApplyChangedOptions(true, rd.get());
    EXPECT_FALSE(rd->IsWireframe());
}

TEST_F(OptionsTest, TheFrameCopiesFollowTheVariablesAndShadowsStayOffOnDX81) {
    InitGpuClass();
    IntVarScope shadows(Vars::zq_Shadowmap, 1);
    IntVarScope refraction(Vars::zq_WaterRefraction, 1);
    IntVarScope reflection(Vars::zq_WaterReflection, 0);
    // None of the three switches was touched. The copies are taken on every pass and do not depend
    // on the changed flags.
    ApplyChangedOptions(true, rd.get());
    FrameOptions copies = GetFrameOptions();
    EXPECT_TRUE(copies.shadows);
    EXPECT_TRUE(copies.refraction);
    EXPECT_FALSE(copies.reflection);
    EXPECT_EQ(copies.instanceLimit, GetInstanceLimit(Vars::zq_MaxInstanceCap.Get()));
    // zq_Shadowmap is still 1 at this point, so it is the path alone that holds the copied shadow
    // switch at false.
    OnRenderPathChanged("GPU_DX81");
    ApplyChangedOptions(true, rd.get());
    EXPECT_FALSE(GetFrameOptions().shadows);
    // The path chosen above is global, so the GPU class is set up again before the next test.
    InitGpuClass();
}

}  // namespace
