// The zq script table: zq.Reload asks the renderer to apply every option again, which the next
// options pass does once; a call with arguments is reported and asks nothing.
#include "VYK/ScriptAPI/luaZQ.h"

#include "ScriptSessionSupport.h"
#include "ZQ/Device/zqVars.h"
#include "ZQ/Frame/zqEngineOptions.h"

namespace {

class ZQTable : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        VYK::RegisterZQFunctions(L);
        Pass();  // whatever was requested before this test is carried out
    }
    void TearDown() override {
        // A pass of every option leaves the variables it applied pending without a terrain.
        QAR::LuaVar* const pending[] = {&ZQ::Vars::zq_UseBakedTerrain, &ZQ::Vars::zq_UseTerrainLOD,
                                        &ZQ::Vars::zq_SinglePassGrass, &ZQ::Vars::zq_GrassDensity,
                                        &ZQ::Vars::zq_Postprocess};
        for (QAR::LuaVar* var : pending) var->ClearChanged();
        HostState::TearDown();
    }
    // One options pass of the main loop, without a terrain or a device.
    static void Pass() { ZQ::ApplyChangedOptions(false, nullptr); }
};

TEST_F(ZQTable, ReloadAppliesEveryOptionAtTheNextPassOnce) {
    ZQ::Vars::zq_Postprocess.ClearChanged();
    const uint32_t generation = ZQ::GetRenderPathGeneration();
    EXPECT_EQ(Call("zq.Reload()"), "");
    EXPECT_EQ(ZQ::GetRenderPathGeneration(), generation) << "nothing before the pass";
    Pass();
    EXPECT_EQ(ZQ::GetRenderPathGeneration(), generation + 1) << "the render path applied again";
    EXPECT_TRUE(ZQ::Vars::zq_Postprocess.IsChanged()) << "and with it the post-processing chain";
    ZQ::Vars::zq_Postprocess.ClearChanged();
    Pass();
    EXPECT_EQ(ZQ::GetRenderPathGeneration(), generation + 1) << "once";
    EXPECT_FALSE(ZQ::Vars::zq_Postprocess.IsChanged());
}

TEST_F(ZQTable, ReloadTakesNoArguments) {
    const uint32_t generation = ZQ::GetRenderPathGeneration();
    EXPECT_EQ(Call("zq.Reload(1)"), "");
    EXPECT_NE(Reported().find("Invalid number of arguments - 0 expected, got 1"), std::string::npos);
    Pass();
    EXPECT_EQ(ZQ::GetRenderPathGeneration(), generation);
}

}  // namespace
