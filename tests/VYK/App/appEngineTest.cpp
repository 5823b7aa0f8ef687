// The boot script's request for the renderer: the engine it makes over the recording device, the
// size rule on the configured size, and a bad call that makes nothing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ScriptSessionSupport.h"
#include "VYK/App/appEngine.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/ScriptAPI/luaApplication.h"
#include "ZQ/Device/DeviceFixture.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/zqEngine.h"
#include "ZQ/Device/zqGameObjects.h"

namespace {

class RenderEngineStart : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        adapter = std::make_unique<ZQTest::AdapterScope>(ZQTest::Profile("sm3"));
        VYK::RegisterApplicationFunctions(L);
        m_previous = VYK::GetShellServices();
        VYK::SetShellServices(&kServices);
    }
    void TearDown() override {
        VYK::SetShellServices(m_previous);
        VYK::DestroyRenderEngine();
        adapter.reset();
        HostState::TearDown();
    }
    uint32_t BackBufferWidth() const {
        auto* engine = dynamic_cast<ZQ::Engine*>(VYK::GetRenderEngine());
        return engine && engine->GetDevice() ? engine->GetDevice()->GetPresentParams().backBufferWidth : 0;
    }
    std::unique_ptr<ZQTest::AdapterScope> adapter;
    static constexpr VYK::ShellServices kServices{.initRenderEngine = VYK::InitRenderEngine};
    const VYK::ShellServices* m_previous = nullptr;
};

TEST_F(RenderEngineStart, AConfiguredSizeBelowTheMinimumGivesTheDefaultSize) {
    ZQTest::IntVarScope width(ZQ::Vars::config_Width, 800);
    ZQTest::IntVarScope height(ZQ::Vars::config_Height, 600);
    Run("InitRenderEngine(1024, 1, 320, 200)");
    ASSERT_NE(dynamic_cast<ZQ::Engine*>(VYK::GetRenderEngine()), nullptr);
    EXPECT_EQ(BackBufferWidth(), 320u);
    EXPECT_NE(ZQ::GetGameObjects(), nullptr) << "the renderer reads game objects";
    VYK::DestroyRenderEngine();
    EXPECT_EQ(ZQ::GetGameObjects(), nullptr);
    Run("InitRenderEngine(640, 480, 320, 200)");  // 800 x 600 is large enough
    EXPECT_EQ(BackBufferWidth(), 800u);
}

TEST_F(RenderEngineStart, ABadArgumentIsReportedAndMakesNothing) {
    Run("InitRenderEngine(1, 1, 'wide', 200)");
    EXPECT_EQ(VYK::GetRenderEngine(), nullptr);
    EXPECT_NE(Reported().find("expected"), std::string::npos);
}

}  // namespace
