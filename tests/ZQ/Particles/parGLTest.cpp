// One particle drawn through the demo's camera-facing effect on the OpenGL back end: a red
// particle of a white texture in the middle of a 64 x 64 frame, its quad opened in view space by
// the effect from the corner bytes, against a golden image.
#include <gtest/gtest.h>

#include "ZQ/Device/GLRendererFixture.h"
#include "ZQ/Device/TextureFixture.h"
#include "ZQ/Particles/parManager.h"
#include "ZQ/Particles/parRenderer.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/Texture/txTexture_ll.h"
#include "support/GoldenImage.h"
#include "support/NativeRoot.h"

namespace ParGLTests {

using namespace ZQ;
using ZQTest::IntVarScope;

namespace {

// Takes a particle template built in code through the renderer and the render queue to pixels read
// back from the context. The fixture prepares identity matrices, the instance buffer and a
// particle manager, and releases them in reverse order. The drawing test registers its template,
// creates an object from it by name, submits that object, then prepares, uploads and renders the
// queue. The second test compiles shader variants without drawing.
constexpr uint32_t kSide = 64;
// Green 0x20 and blue 0x30 are not zero, so the centre pixel shows that adding red leaves them
// alone, while red 0x10 + 0xFF saturates at 0xFF.
constexpr uint32_t kClear = 0xFF102030;

class GLParticle : public ZQTest::GLRendererTest {
protected:
    void SetUp() override {
        GLRendererTest::SetUp();
        // A skip or fatal failure in the base SetUp does not leave this function, and nothing
        // below may run without a device.
        if (IsSkipped() || HasFatalFailure()) return;
        params.SetMatrix(ShaderMatrix::View, D3D9::MatrixIdentity());
        params.SetMatrix(ShaderMatrix::Projection, D3D9::MatrixIdentity());
        // Fog begins far beyond the particle's depth of 0.5, so it cannot tint the frame.
        params.SetFloat(ShaderFloat::FogStart, 1000.0f);
        params.SetFloat(ShaderFloat::FogEnd, 2000.0f);
        SetCurrentShaderParams(&params);
        rd->SetClearColour(kClear);
        AllocInstanceBuffer();
        // Clears a manager that an earlier test in the same process may have left.
        Particles::Shutdown();
        Particles::CreateManager();
    }
    // Runs even when SetUp returned early. The object goes before the renderer and the manager,
    // and the device goes last, with the base class.
    void TearDown() override {
        object.reset();
        renderer.reset();
        Particles::Shutdown();
        FreeInstanceBuffer();
        SetCurrentShaderParams(nullptr);
        if (textures) TextureManager::Destroy();
        GLRendererTest::TearDown();
    }

    TestSupport::ScopedNativeRoot root;
    ShaderParams params;
    TextureManager* textures = nullptr;
    std::unique_ptr<Particles::ParRenderer> renderer;
    std::unique_ptr<Particles::ParRenderObj> object;
};

TEST_F(GLParticle, OneCameraFacingQuad) {
    ZQ::SetUseAsyncReader(false);
    textures = TextureManager::Create(false);
    textures->SetDevice(device);
    std::string white;
    // Sixteen opaque white texels, so the quad's colour comes from the particle alone.
    for (int i = 0; i < 4 * 4; ++i) white += {char(0xFF), char(0xFF), char(0xFF), char(0xFF)};
    root.dir.Write("Particles/white.tga", ZQTest::TGAFile(4, 4, 32, white, true));
    root.dir.Write("shaders/ZQ/ParticleFC.fx", ZQTest::BundledEffect("ParticleFC.fx"));
    QAR::RCPtr<Shader> shader(new Shader);
    ASSERT_TRUE(shader->CompileFromSource("shaders/ZQ/ParticleFC.fx", 0, Particles::ShaderVariantKey(16).desc));

    IntVarScope budget(Vars::zq_MaxParticles, 16);
    IntVarScope draw(Vars::zq_RenderParticles, 1);
    renderer = std::make_unique<Particles::ParRenderer>();
    renderer->SetShader(16, shader.Get());
    auto* t = new Particles::System();
    auto* e = new Particles::PlainEmitter();
    e->renderParams.blendMode = 1;  // "add": nothing to sort, no fog
    e->renderParams.texture = "Particles/white.tga";
    e->renderParams.alphaTestValue = 0;
    ASSERT_GE(t->AddBehavior(e), 0);
    t->AssignRenderGroups();
    // Registered directly under its name, with no file to parse. This must precede the object
    // below, which looks the template up by that name.
    Particles::GetManager()->templates[QAR::StrID("gl/one")] = t;
    object = std::make_unique<Particles::ParRenderObj>("gl/one", 0, nullptr);
    object->GetTransform().SetPosition(0, 0, 0);
    Particles::Particle p{};
    p.position = {0, 0, 0.5f};
    // With identity matrices 64 pixels span 2 units. The quad reaches 0.25 to either side of the
    // centre, and 0.5 of 2 units is 16 pixels.
    p.sizeX = p.sizeY = 0.25f;  // the middle 16 x 16 pixels
    p.colour = 0xFFFF0000u;
    object->GetSystem()->GetParticles().push_back(p);
    const D3D9::Matrix identity = D3D9::MatrixIdentity();
    object->GetSystem()->SetWorldTransform(&identity, &identity);
    ASSERT_TRUE(object->GetSystem()->Step(1, 50));
    // The step may have moved or aged the particle, so its first state is put back to keep the
    // image exact.
    object->GetSystem()->GetParticles()[0] = p;

    InstStreamData stream;
    std::unique_ptr<RenderQueue> queue = CreateRenderQueue(rd.get(), &stream);
    queue->SetPass(RenderPass::Main);
    queue->Clear();
    SceneView view;
    ASSERT_TRUE(object->AddToQueue(queue.get()));
    renderer->SubmitVisible(&view);
    ASSERT_EQ(queue->GetOpCount(), 1);
    renderer->FlipFrame();  // the device draws what the builder wrote
    queue->Prepare();
    // The queue was given this stream when it was created, and its data must reach the device
    // before rendering.
    stream.Upload();
    rd->BeginScene();
    rd->Clear(1);
    queue->Render();
    queue->RenderTranslucent();
    rd->EndScene();
    const std::vector<uint32_t> frame = Frame();
    ASSERT_EQ(frame.size(), size_t(kSide * kSide));
    // A corner still in the clear colour shows that the quad does not fill the frame.
    EXPECT_EQ(frame[0], kClear);
    // Additive red over the clear colour in the middle.
    EXPECT_EQ(frame[32 * kSide + 32], 0xFFFF2030u) << std::hex << frame[32 * kSide + 32];
    EXPECT_TRUE(TestSupport::MatchesGolden("gl_particle_quad", kSide, kSide, frame));
}

// Every variant the renderer asks for links its program on the context.
TEST_F(GLParticle, EveryVariantLinks) {
    root.dir.Write("shaders/ZQ/ParticleFC.fx", ZQTest::BundledEffect("ParticleFC.fx"));
    root.dir.Write("shaders/ZQ/ParticleFN.fx", ZQTest::BundledEffect("ParticleFN.fx"));
    root.dir.Write("shaders/ZQ/trail.fx", ZQTest::BundledEffect("trail.fx"));
    // Numbers 0 to 31 are particle variants; 32 stands for the trail effect, which has a key of
    // its own.
    for (int32_t variant = 0; variant < 33; ++variant) {
        const TShaderKey key =
            variant < 32 ? Particles::ShaderVariantKey(variant) : TShaderKey{QAR::StrID("shaders/ZQ/trail.fx"), {}};
        QAR::RCPtr<Shader> shader(new Shader);
        EXPECT_TRUE(shader->CompileFromSource(key.file.c_str(), 0, key.desc)) << variant;
        EXPECT_NE(shader->GetEffect(), nullptr) << variant;
        EXPECT_EQ(shader->GetPassCount(), 1) << variant;
    }
}

}  // namespace

}  // namespace ParGLTests
