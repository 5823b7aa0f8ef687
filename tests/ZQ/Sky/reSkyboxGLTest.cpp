// The demo's sky effect on the OpenGL back end: it links with its three passes, and a sky of a red
// side and a blue top drawn around a camera looking along the horizon shows red ahead, blue above.
#include <gtest/gtest.h>

#include <memory>

#include "Platform/D3D9/d3dFormat.h"
#include "Platform/D3D9/d3dImageDDS.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Sky/reSkybox.h"
#include "ZQ/Texture/txTexture.h"
#include "support/NativeRoot.h"
#include "tests/ZQ/Device/GLRendererFixture.h"

namespace {

using namespace ZQ;

// A DDS file of one colour, every level.
std::string PlainSkyDDS(uint32_t width, uint32_t height, uint32_t argb) {
    D3D9::ImageData image;
    image.format = D3D9::Format::A8R8G8B8;
    image.width = width;
    image.height = height;
    // The chain runs down to a single pixel: 64 by 8 gives seven levels.
    image.levels = D3D9::FullChainLength(width, height);
    for (uint32_t l = 0; l < image.levels; ++l) {
        std::vector<uint8_t> level(D3D9::ImageBytes(image.format, D3D9::LevelEdge(width, l), D3D9::LevelEdge(height, l)));
        // A pixel is four bytes with the lowest byte of the colour first, so 0xFFFF0000 is stored
        // as 00 00 FF FF: blue, green, red, alpha.
        for (size_t i = 0; i + 4 <= level.size(); i += 4)
            for (int32_t b = 0; b < 4; ++b) level[i + size_t(b)] = uint8_t(argb >> (8 * b));
        image.surfaces.push_back(std::move(level));
    }
    std::vector<uint8_t> bytes;
    D3D9::WriteDDS(image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

class GLSky : public ZQTest::GLRendererTest {
protected:
    void SetUp() override {
        GLRendererTest::SetUp();
        // A skip or a fatal failure in the base set-up returns only from that function, so it is
        // asked for here. Leaving early keeps the cache null, which TearDown takes as the sign
        // that there is nothing to undo.
        if (IsSkipped() || HasFatalFailure()) return;
        root.dir.Write(kSkyboxShaderFile, ZQTest::BundledEffect("Skybox.fx"));
        // A sky is named without an extension: its side is the name plus .dds and its cap the name
        // plus .top.dds.
        root.dir.Write("sky/plain.dds", PlainSkyDDS(64, 8, 0xFFFF0000));
        root.dir.Write("sky/plain.top.dds", PlainSkyDDS(16, 16, 0xFF0000FF));
        cache = std::make_unique<ShaderCache>();
        cache->UpdateHardwareFlags();
        cache->SetErrorShaderName(QAR::StrID());
        // The engine gets a plain pointer while the fixture owns the cache, so TearDown sets the
        // pointer to null before it destroys the cache.
        SetEngineShaderCache(cache.get());
        SetUseAsyncReader(false);
        textures = TextureManager::Create(false);
        textures->SetDevice(device);
    }
    void TearDown() override {
        if (cache) {
            // The sky's resources go first, while the texture manager, the cache and the device
            // still exist.
            ReleaseSkyResources();
            SetCurrentShaderParams(nullptr);
            TextureManager::Destroy();
            SetUseAsyncReader(true);
            SetEngineShaderCache(nullptr);
            cache.reset();
        }
        GLRendererTest::TearDown();
    }

    TestSupport::ScopedNativeRoot root;
    std::unique_ptr<ShaderCache> cache;
    TextureManager* textures = nullptr;
};

TEST_F(GLSky, TheEffectLinksItsThreePasses) {
    QAR::RCPtr<Shader> shader;
    ASSERT_TRUE(cache->GetShaderDefault(shader, QAR::StrID(kSkyboxShaderFile)));
    ASSERT_TRUE(shader && shader->GetEffect());
    EXPECT_EQ(shader->GetPassCount(), 3);
}

TEST_F(GLSky, RedAheadBlueAbove) {
    CreateSkyResources();
    ASSERT_TRUE(SkyResourcesExist());
    // The clock stands still, which is enough here because the sky is set with a fade time of 0.
    auto sky = std::make_unique<SkyCylinder>([] { return 1000; });
    sky->PrefetchStart("sky/plain");
    // PrefetchStart makes the request and LoadTextures carries it out. The number of rounds is
    // limited so that a load that does not finish fails the assertion below instead of hanging the
    // test.
    for (int32_t i = 0; i < 3 && !sky->PrefetchDone(); ++i) sky->LoadTextures();
    ASSERT_TRUE(sky->PrefetchDone());
    ASSERT_TRUE(sky->SetSky("sky/plain", 0, 255, true));
    // Draws one frame from the origin with z up, looking at the target, and gives the colour of
    // one pixel without its alpha.
    const auto pixelAt = [&](const D3D9::Vec3& target, uint32_t x, uint32_t y) {
        ShaderParams params;
        params.SetMatrix(ShaderMatrix::View, D3D9::MatrixLookAtLH({0, 0, 0}, target, {0, 0, 1}));
        params.SetMatrix(ShaderMatrix::Projection, D3D9::MatrixPerspectiveFovLH(1.0f, 1.0f, 1.0f, 1000.0f));
        ZQTest::IntVarScope behind(Vars::zq_SkyboxZRange, 0);
        // The target is cleared to green, so a pixel the sky leaves uncovered can pass for neither
        // the red side nor the blue top.
        rd->BeginScene();
        (void)device->Clear(0, nullptr, D3D9::ClearFlag::Target, 0xFF00FF00, 1.0f, 0);
        sky->Render(&params);
        rd->EndScene();
        return Frame()[size_t(y) * 64 + x] & 0x00FFFFFFu;
    };
    // Pixel (32, 32) is at the centre of the 64 pixel wide frame, so it shows what lies straight
    // along the view direction.
    EXPECT_EQ(pixelAt({1, 0, 0}, 32, 32), 0xFF0000u) << "the side ahead";
    EXPECT_EQ(pixelAt({0, -1, 0}, 32, 32), 0xFF0000u) << "the side wraps all around";
    // The target leans a little towards x: looking exactly along the up vector would leave the
    // view matrix without a sideways axis.
    EXPECT_EQ(pixelAt({0.01f, 0, 1}, 32, 32), 0x0000FFu) << "the top cap above";
    // The sky is destroyed here, before TearDown releases the resources it draws with.
    sky.reset();
}

}  // namespace
