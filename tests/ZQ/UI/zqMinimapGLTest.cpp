// The minimap on the OpenGL back end with the demo's own effect: two markers drawn into the object
// texture, then the whole 64 x 64 frame of the terrain picture, the markers and the camera's
// frustum against its golden frame.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ZQ/Debug/reImmediate.h"
#include "ZQ/Device/GLRendererFixture.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/UI/zqMinimap.h"
#include "ZQ/UI/zqUIL.h"
#include "support/GoldenImage.h"

namespace {

using QAR::NoZ;

// A 10000 x 10000 terrain with the markers of the test.
class MarkerWorld final : public ZQ::IMinimapWorld {
public:
    bool GetTerrainBox(QAR::Box& out) override {
        out = QAR::Box{{0, 0, NoZ}, {10000, 10000, NoZ}};
        return true;
    }
    void CollectMinimapMarkers(const QAR::Box& /*box*/, std::vector<ZQ::MinimapMarker>& out) override {
        out.insert(out.end(), markers.begin(), markers.end());
    }
    std::vector<ZQ::MinimapMarker> markers;
};

// What the minimap reads of the engine: a main view and the terrain's picture, which the test sets.
ZQ::SceneView* g_view = nullptr;
D3D9::ITexture* g_picture = nullptr;

class GLMinimap : public ZQTest::GLBundledEffectTest {
protected:
    void SetUp() override {
        GLBundledEffectTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        root.dir.Write("shaders/ZQ/ErrorShader.fx", ZQTest::BundledEffect("ErrorShader.fx"));
        root.dir.Write("shaders/ZQ/gr.fx", ZQTest::BundledEffect("gr.fx"));
        InstallEffect(ZQ::kMinimapShaderFile, "minimap.fx");
        ZQ::SetCurrentShaderParams(&params);
        ZQ::ImInit(*rd);
        ZQ::SetMinimapWorld(&world);
        minimap.Reset();
        minimap.Init(64);
        rd->SetClearColour(0xFF102030);
    }
    void TearDown() override {
        if (cache) {
            minimap.Release();
            ZQ::SetMinimapEngine(ZQ::MinimapEngine{});
            ZQ::SetMinimapWorld(nullptr);
            ZQ::ImShutdown();
            ZQ::SetCurrentShaderParams(nullptr);
        }
        if (g_picture) (void)g_picture->Release();  // the test's own texture
        g_picture = nullptr;
        g_view = nullptr;
        GLBundledEffectTest::TearDown();
    }

    MarkerWorld world;
    ZQ::Minimap minimap;
    ZQ::ShaderParams params;
};

// The terrain picture is an even brown lit from straight above; a red marker and a larger yellow one
// sit in opposite quarters of the map; the camera stands 60 m above the map's middle looking steeply
// down, its frustum's footprint a light trapezoid over the picture. (The frame's top row keeps the
// clear colour: the GL back end leaves it out of the screen quad.)
TEST_F(GLMinimap, TheTerrainTheTwoMarkersAndTheFrustumDrawAsTheGolden) {
    g_picture = MakeTexture(4, 4, std::vector<uint32_t>(16, 0xFF806040));
    ASSERT_TRUE(g_picture);
    ZQ::SceneView view;
    view.params = std::make_unique<ZQ::ShaderParams>();
    view.params->SetVector(ZQ::ShaderVector::SunDirWorld, {0, 0, -1, 0});
    view.view.fovX = view.view.fovY = 1.2f;
    view.view.zFar = 100.0f;
    view.view.placement.LookAt({50, 30, 0}, {50, 50, 60}, {0, 0, 1});
    view.view.UpdateMatrices();
    view.cameraPos[0] = 50, view.cameraPos[1] = 50, view.cameraPos[2] = 60;
    g_view = &view;
    ZQ::MinimapEngine engine;
    engine.hasTerrain = [] { return true; };
    engine.mainView = []() -> const ZQ::SceneView* { return g_view; };
    engine.terrainMinimap = []() -> D3D9::IBaseTexture* { return g_picture; };
    ZQ::SetMinimapEngine(engine);

    world.markers = {{1, 7500, 2500, 0, 600, 0xFFE02020}, {2, 2500, 7500, 0, 900, 0xFFF0E040}};
    QAR::Box box;
    ASSERT_TRUE(minimap.GetDirtyBox(box));  // the first: the whole terrain
    minimap.CollectMarkers(box);
    ASSERT_EQ(minimap.Markers().size(), 2u);
    minimap.RenderObjects();

    ZQ::UILDrawCommand command;
    command.clip = QAR::Box{{0, 0, NoZ}, {64, 64, NoZ}};
    command.rect = command.clip;
    rd->BeginScene();
    rd->Clear(1);
    minimap.Draw(command);
    rd->EndScene();
    const std::vector<uint32_t> frame = Frame();
    ASSERT_EQ(frame.size(), 64u * 64u);
    const auto at = [&frame](int x, int y) { return frame[size_t(y) * 64 + size_t(x)] & 0xFFFFFFu; };
    // The map runs against the world on both axes (a point lands at 1 - x / width across and
    // 1 - y / width down): the red marker at 75 %, 25 % of the map shows at 25 %, 75 % of the frame.
    EXPECT_EQ(at(4, 60), 0x7F6040u) << "the terrain picture in a corner";
    EXPECT_EQ(at(16, 48), 0xE02020u) << "the red marker";
    EXPECT_EQ(at(48, 14), 0xF0E040u) << "the yellow marker";
    EXPECT_EQ(at(32, 24) >> 16, 0xB0u) << "the frustum lightens the terrain it covers";
    EXPECT_EQ(at(32, 44), 0x7F6040u) << "beyond the frustum's far edge, drawn short";
    EXPECT_TRUE(TestSupport::MatchesGolden("gl_minimap", 64, 64, frame));
}

}  // namespace
