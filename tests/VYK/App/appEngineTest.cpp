// The boot script's request for the renderer: the engine it makes over the recording device, the
// size rule on the configured size, the cursor it is given, instancing limited after the scripts'
// options, and a bad call that makes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ScriptSessionSupport.h"
#include "VYK/App/appEngine.h"
#include "VYK/ScriptAPI/luaApplication.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/ScriptAPI/luaReloadFunctions.h"
#include "VYK/World/geObject.h"
#include "ZQ/Device/DeviceFixture.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Frame/zqShadows.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Shadow/reShadowBias.h"
#include "ZQ/Terrain/trTerrainService.h"
#include "ZQ/UI/zqUIL.h"
#include "ZQ/UI/zqUserInterface.h"
#include "support/LogCapture.h"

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
    // Every consumer in the renderer reads the game world, and none once the engine is gone.
    const auto installed = [] {
        return std::vector<bool>{ZQ::GetRenderObjLinks() != nullptr, ZQ::GetVisibleObjectSource() != nullptr,
                                 ZQ::GetEntityRenderStates() != nullptr, ZQ::GetShadowWorld() != nullptr,
                                 ZQ::GetFrameWorld() != nullptr, ZQ::GetLightSources() != nullptr};
    };
    EXPECT_EQ(installed(), std::vector<bool>(6, true));
    VYK::DestroyRenderEngine();
    EXPECT_EQ(installed(), std::vector<bool>(6, false));
    Run("InitRenderEngine(640, 480, 320, 200)");  // 800 x 600 is large enough
    EXPECT_EQ(BackBufferWidth(), 800u);
}

// The engine's first lines name the sizes of the game's object records and the renderer's.
TEST_F(RenderEngineStart, TheEngineInfoNamesTheObjectRecordSizes) {
    TestSupport::LogCapture log;
    Run("InitRenderEngine()");
    VYK::DestroyRenderEngine();
    const std::string want = "*** Engine info\n\tSizes:\n\t\tGameObject: " + std::to_string(sizeof(VYK::GameObject)) +
                             "\n\t\tGameObjectEx: " + std::to_string(sizeof(VYK::GameObjectEx)) +
                             "\n\t\tIRenderObj: " + std::to_string(sizeof(ZQ::IRenderObj)) +
                             "\n\t\tIRenderOp: " + std::to_string(sizeof(ZQ::IRenderOp)) +
                             "\n\t\tGameRenderObj: " + std::to_string(sizeof(ZQ::GameRenderObj)) + "\n";
    const std::string text = log.Text();
    EXPECT_NE(text.find(want), std::string::npos) << text.substr(0, 400);
}

// Counts the cursors the engine is given.
class CursorCount final : public ZQ::IInterfaceCursor {
public:
    CursorCount() { ZQ::SetInterfaceCursor(this); }
    ~CursorCount() override { ZQ::SetInterfaceCursor(nullptr); }
    void ShowCursorFile(const char*) override {}
    void ClipCursorToWindow() override {}
    void InitCursor() override { ++cursors; }
    int cursors = 0;
};

TEST_F(RenderEngineStart, TheEngineGetsItsCursorAndInstancingOnlyFromShaderModelThree) {
    const struct {
        const char* profile;
        int32_t want;
    } cases[] = {{"sm2", 0}, {"sm3", 2}};
    for (const auto& c : cases) {
        VYK::DestroyRenderEngine();
        adapter.reset();  // before the next: its end forgets the adapter source
        adapter = std::make_unique<ZQTest::AdapterScope>(ZQTest::Profile(c.profile));
        ZQTest::IntVarScope method(ZQ::Vars::zq_InstancingMethod, 2);
        CursorCount ui;
        Run("InitRenderEngine()");
        ASSERT_NE(dynamic_cast<ZQ::Engine*>(VYK::GetRenderEngine()), nullptr) << c.profile;
        EXPECT_EQ(ui.cursors, 1) << c.profile;
        EXPECT_EQ(ZQ::Vars::zq_InstancingMethod.Get(), c.want) << c.profile;
        VYK::DestroyRenderEngine();
        ZQ::Vars::zq_InstancingMethod.ClearChanged();
    }
}

// Stands in for the terrain's requests, as a test of the scripts' terrain calls installs it.
class RequestsOnly final : public ZQ::ITerrainRequests {};

// The engine's start fills every slot of the terrain service, the interface layer and the world's
// access, and its end empties them; an interface a test put in place before the start stays, and
// the service or the layer it belongs beside is not installed at all.
TEST_F(RenderEngineStart, TheStartFillsTheRenderersSlotsUnlessATestPutItsOwn) {
    const auto terrainSlots = [] {
        return std::vector<bool>{dynamic_cast<ZQ::TerrainService*>(&ZQ::GetTerrainLifeCycle()) != nullptr,
                                 dynamic_cast<ZQ::TerrainService*>(&ZQ::GetTerrainFrameSteps()) != nullptr,
                                 dynamic_cast<ZQ::TerrainService*>(&ZQ::GetTerrainRequests()) != nullptr,
                                 dynamic_cast<ZQ::TerrainService*>(&ZQ::GetTerrainQueries()) != nullptr};
    };
    const auto layerSlots = [] {
        const ZQ::UILInterfaces& layer = ZQ::GetUILInterface();
        return std::vector<bool>{&ZQ::GetInterfaceLayer() == &layer.layer, &ZQ::GetInterfaceCursor() == &layer.cursor,
                                 &ZQ::GetInterfaceTexts() == &layer.texts,
                                 &ZQ::GetInterfacePicking() == &layer.picking,
                                 &ZQ::GetInterfaceMinimap() == &layer.minimap};
    };
    const auto worldSlots = [] {
        return std::vector<bool>{ZQ::GetParticleWorld() != nullptr,     ZQ::GetObjectPlacement() != nullptr,
                                 ZQ::GetMinimapWorld() != nullptr,      ZQ::GetTerrainDecalWorld() != nullptr,
                                 ZQ::GetCodeRenderableWorld() != nullptr, ZQ::GetObjectDebugWorld() != nullptr,
                                 ZQ::GetGroundHeights() != nullptr};
    };
    Run("InitRenderEngine(1024, 768, 320, 200)");
    ASSERT_NE(dynamic_cast<ZQ::Engine*>(VYK::GetRenderEngine()), nullptr);
    EXPECT_EQ(terrainSlots(), std::vector<bool>(4, true));
    EXPECT_EQ(layerSlots(), std::vector<bool>(5, true));
    EXPECT_EQ(worldSlots(), std::vector<bool>(7, true));
    VYK::DestroyRenderEngine();
    EXPECT_EQ(terrainSlots(), std::vector<bool>(4, false));
    EXPECT_EQ(layerSlots(), std::vector<bool>(5, false));
    EXPECT_EQ(worldSlots(), std::vector<bool>(7, false));

    RequestsOnly requests;
    CursorCount cursor;
    ZQ::SetTerrainRequests(&requests);
    Run("InitRenderEngine(1024, 768, 320, 200)");
    ASSERT_NE(dynamic_cast<ZQ::Engine*>(VYK::GetRenderEngine()), nullptr);
    EXPECT_EQ(&ZQ::GetTerrainRequests(), &requests);
    EXPECT_EQ(terrainSlots(), std::vector<bool>(4, false));
    EXPECT_EQ(&ZQ::GetInterfaceCursor(), &cursor);
    EXPECT_EQ(layerSlots(), std::vector<bool>(5, false));
    VYK::DestroyRenderEngine();
    EXPECT_EQ(&ZQ::GetTerrainRequests(), &requests);
    EXPECT_EQ(&ZQ::GetInterfaceCursor(), &cursor);
    ZQ::SetTerrainRequests(nullptr);
}

TEST_F(RenderEngineStart, ABadArgumentIsReportedAndMakesNothing) {
    Run("InitRenderEngine(1, 1, 'wide', 200)");
    EXPECT_EQ(VYK::GetRenderEngine(), nullptr);
    EXPECT_NE(Reported().find("expected"), std::string::npos);
}

// The scripts' ReloadShadowBias has the renderer's bias table read its values again, by key (an
// entry named with a quote reads literally); before the renderer exists it does nothing.
TEST_F(RenderEngineStart, ReloadShadowBiasReadsTheScriptTableAgain) {
    VYK::RegisterStaticClassFunctions(L);
    Run("ShadowBias = { default = { sssb = 1 }, terrain = { tssb = 2 }, ['a\"b'] = { faces = 'front' } } "
        "ReloadShadowBias()");
    EXPECT_EQ(Reported(), "");
    Run("InitRenderEngine(1024, 768, 320, 200)");
    ClearLines();  // the start's own complaints (no ApplyOptions here)
    ZQ::IShadowBias* bias = ZQ::GetShadowBias();
    ASSERT_NE(bias, nullptr);
    bias->Init();  // the entries, as the engine's PostInit takes them
    Run("ShadowBias.default.sssb = 3 ShadowBias['a\"b'].ssdb = 4 ShadowBias.terrain.faces = 'back' "
        "ReloadShadowBias()");
    EXPECT_EQ(Reported(), "");
    EXPECT_FLOAT_EQ(bias->GetEntry(0).sssb, 3.0f);
    EXPECT_FLOAT_EQ(bias->GetEntry(1).tssb, 2.0f);
    EXPECT_EQ(bias->GetEntry(1).cull, ZQ::ShadowCull::Clockwise);
    ASSERT_EQ(bias->GetEntry(2).name, "a\"b");
    EXPECT_FLOAT_EQ(bias->GetEntry(2).ssdb, 4.0f);
    EXPECT_EQ(bias->GetEntry(2).cull, ZQ::ShadowCull::CounterClockwise);
}

}  // namespace
