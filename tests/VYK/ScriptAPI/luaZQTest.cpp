// The zq script table: zq.Reload asks the renderer to apply every option again, which the next
// options pass does once; a call with arguments is reported and asks nothing. The display queries
// over a display-mode source of the test, the hardware summary, the reload requests, a video-mode
// change carried out by an engine over the recording device, and the engine's call of the
// scripts' ApplyOptions.
#include "VYK/ScriptAPI/luaZQ.h"

#include <vector>

#include "QAR/crSystem.h"
#include "ScriptSessionSupport.h"
#include "VYK/Script/luaVars.h"
#include "ZQ/Device/DeviceFixture.h"
#include "ZQ/Device/EngineFixture.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqEngineOptions.h"
#include "ZQ/Shader/reShader.h"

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

// Two depths, three sizes; the desktop is 1024 x 768 x 32 at 60 Hz, the third mode of the list.
const Window::DisplayMode kModes[] = {
    {640, 480, 32, 75}, {800, 600, 16, 60}, {1024, 768, 32, 60}, {1024, 768, 32, 85}, {640, 480, 32, 60},
};
bool TestModes(int32_t index, Window::DisplayMode& mode) {
    if (index < 0) {
        mode = {1024, 768, 32, 60};
        return true;
    }
    if (index >= int32_t(std::size(kModes))) return false;
    mode = kModes[index];
    return true;
}

class ZQDisplay : public ZQTable {
protected:
    void SetUp() override {
        ZQTable::SetUp();
        ZQ::SetDisplayModeSource(TestModes);
    }
    void TearDown() override {
        ZQ::SetDisplayModeSource(nullptr);
        ZQTable::TearDown();
    }
};

TEST_F(ZQDisplay, VideoModesBySizeAndDepthWithTheirRefreshRates) {
    const std::string modes = "local t = {} for _, m in ipairs(zq.GetVideoModes(%s)) do "
                              "t[#t + 1] = m.Width .. 'x' .. m.Height .. 'x' .. m.ColorBits .. '@' .. "
                              "table.concat(m.refresh_rates, '/') end return table.concat(t, ' ')";
    const struct {
        const char* arguments;
        const char* modes;
    } cases[] = {
        {"0, 0, {32}", "640x480x32@60/75 1024x768x32@60/85"},
        {"700, 0, {16, 32}", "800x600x16@60 1024x768x32@60/85"},
        {"0, 0, {}", ""},
        {"2000, 0, {32}", ""},
    };
    for (const auto& c : cases) {
        std::string code = modes;
        code.replace(code.find("%s"), 2, c.arguments);
        EXPECT_EQ(Eval(code), c.modes) << c.arguments;
    }
    EXPECT_EQ(Call("zq.GetVideoModes(0, 0)"), "");
    EXPECT_NE(Reported().find("Invalid number of arguments - 3 expected, got 2"), std::string::npos);
}

TEST_F(ZQDisplay, TheDesktopModeAndSizes) {
    EXPECT_EQ(Call("zq.GetMode()"), "1024 768 32 60");
    EXPECT_EQ(Call("zq.GetDesktopSize()"), "1024 768");
    EXPECT_EQ(Call("zq.GetInitialDesktopSize()"), std::to_string(QAR::GetStartupScreenWidth()) + " " +
                                                      std::to_string(QAR::GetStartupScreenHeight()));
    // A desktop mode that no display mode matches gives no results.
    ZQ::SetDisplayModeSource([](int32_t index, Window::DisplayMode& mode) {
        if (index > 0) return false;
        mode = index < 0 ? Window::DisplayMode{1280, 1024, 32, 60} : Window::DisplayMode{640, 480, 32, 60};
        return true;
    });
    EXPECT_EQ(Call("select('#', zq.GetMode())"), "0");
    EXPECT_EQ(Call("zq.GetDesktopSize()"), "1280 1024");
    EXPECT_EQ(Reported(), "");
}

TEST_F(ZQDisplay, TheHardwareSummaryWithoutProbingOrDeviceInformation) {
    ZQ::ForgetDeviceInfo();
    const std::string info = "local h = zq.GetHardwareInfo(false) return h.gpu, h.ID, h.videomem, h.vertexshader, "
                             "h.pixelshader, h.desktop_x, h.desktop_y, h.desktop_hz, type(h.cpuName), type(h.cpuMhz)";
    EXPECT_EQ(Call("(function() " + info + " end)()"), " -1 0 0 0 1024 768 60 string number");
    EXPECT_EQ(Call("zq.GetHardwareDeviceID()"), "-1");
    EXPECT_EQ(Call("zq.IsSafeMode()"), "false");
    EXPECT_EQ(Reported(), "");
}

TEST_F(ZQTable, ReloadRequestsReachTheRenderer) {
    const uint32_t shaders = ZQ::GetShaderReloadCounter();
    ZQ::Vars::zq_TextureSet.ClearChanged();
    EXPECT_EQ(Call("zq.ReloadShaders()"), "");
    EXPECT_EQ(ZQ::GetShaderReloadCounter(), shaders + 1);
    EXPECT_EQ(Call("zq.ReloadTextures()"), "");
    EXPECT_TRUE(ZQ::Vars::zq_TextureSet.IsChanged()) << "the frame set-up reloads the textures when it sees this";
    ZQ::Vars::zq_TextureSet.ClearChanged();
    EXPECT_EQ(Call("zq.ReloadShaders(1)"), "");
    EXPECT_EQ(ZQ::GetShaderReloadCounter(), shaders + 1);
    EXPECT_NE(Reported().find("Invalid number of arguments - 0 expected, got 1"), std::string::npos);
}

// The shader level is read from the adapter again: a new adapter's level after the change.
TEST_F(ZQTable, RecalcShaderVersionDetectsTheClassAgain) {
    {
        ZQTest::AdapterScope sm2(ZQTest::Profile("sm2"));
        EXPECT_EQ(Call("zq.RecalcShaderVersion()"), "");
        EXPECT_LT(ZQ::GetPixelShaderLevel(), 0x300);
    }
    ZQTest::AdapterScope sm3(ZQTest::Profile("sm3"));
    (void)ZQ::GetPixelShaderLevel();
    ZQ::SetAdapterSource([] { return D3D9::CreateRecordingAdapter(ZQTest::Profile("sm2")); });
    EXPECT_GE(ZQ::GetPixelShaderLevel(), 0x300) << "kept until asked again";
    EXPECT_EQ(Call("zq.RecalcShaderVersion()"), "");
    EXPECT_LT(ZQ::GetPixelShaderLevel(), 0x300);
}

// ApplyOptions' failure reaches the console as its bare message; below shader model 3 instancing
// is off afterwards whatever the scripts set.
TEST_F(ZQTable, ApplyOptionsAndTheInstancingRule) {
    VYK::RegisterVarFunctions(L);
    ZQTest::IntVarScope method(ZQ::Vars::zq_InstancingMethod, 0);
    const struct {
        const char* profile;
        int32_t want;
    } cases[] = {{"sm2", 0}, {"sm3", 2}};
    for (const auto& c : cases) {
        ZQTest::AdapterScope adapter(ZQTest::Profile(c.profile));
        Run("ApplyOptions = function() SetVar('zq.InstancingMethod', 2) end");
        VYK::CallLuaApplyOptions(L);
        EXPECT_EQ(ZQ::Vars::zq_InstancingMethod.Get(), c.want) << c.profile;
        ZQ::Vars::zq_InstancingMethod.ClearChanged();
    }
    ClearLines();
    Run("ApplyOptions = function() error('no options', 0) end");
    VYK::CallLuaApplyOptions(L);
    EXPECT_EQ(Reported(), "no options");
    EXPECT_EQ(lua_gettop(L), 0);
}

// An engine over the recording device carries the change out at the render loop's step.
class ZQVideoMode : public ZQTest::EngineTest, public ScriptTest::ScriptSession {
protected:
    using ScriptSession::Run;
    void SetUp() override {
        EngineTest::SetUp();
        Open();
        VYK::RegisterZQFunctions(L);
    }
    void TearDown() override {
        Close();
        EngineTest::TearDown();
    }
};

TEST_F(ZQVideoMode, TheStatusIsPendingUntilTheRenderLoopServesTheChange) {
    EXPECT_EQ(Call("zq.VideoModeChangeStatus()"), "0");
    EXPECT_EQ(Call("zq.ChangeVideoMode(80, 40, 60, 32, false, true)"), "");
    EXPECT_EQ(Call("zq.VideoModeChangeStatus()"), "1");
    engine->ChangeVideoMode();
    const std::string status = Call("zq.VideoModeChangeStatus()");
    EXPECT_TRUE(status == "0" || status == "2") << status;
    if (status == "0") {
        EXPECT_EQ(engine->GetDevice()->GetPresentParams().backBufferWidth, 80u);
    }
    EXPECT_EQ(Call("zq.ChangeVideoMode(80, 40, 60, 32, false)"), "");
    EXPECT_EQ(Call("zq.VideoModeChangeStatus()"), status) << "a refused call asks for nothing";
}

}  // namespace
