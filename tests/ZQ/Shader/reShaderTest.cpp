// Shaders: the creation paths, parameter resolution with its clamps and instance strides, the
// handle cache, includes and their limits, compiler messages naming files on disk, drawing calls
// and device loss.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QAR/crProfile.h"
#include "ZQ/Device/DeviceFixture.h"
#include "ZQ/Shader/reShader.h"
#include "support/LogCapture.h"
#include "support/NativeRoot.h"

using namespace ZQ;
using QAR::RCPtr;

namespace {

// Gives each test a device with the shader globals set up on it, and a file root of its own to
// write sources into. Compile writes a source and builds it in one step.
class ShaderTest : public ZQTest::DeviceTest {
protected:
    // The device exists only once the base SetUp has run, so the globals come second.
    void SetUp() override {
        DeviceTest::SetUp();
        InitShaderGlobals(device);
    }
    // The reverse order of SetUp: the globals drop the device before the base fixture takes it
    // down.
    void TearDown() override {
        InitShaderGlobals(nullptr);
        DeviceTest::TearDown();
    }
    void Write(const std::string& path, const std::string& text) { root.dir.Write(path, text); }
    std::string OnDisk(const std::string& path) { return root.dir / path; }
    // The shader is returned even when compiling fails, because a fatal assertion cannot be used
    // in a function that returns a value. The 3 is the queue index, which GetQueueIndex must give
    // back.
    RCPtr<Shader> Compile(const std::string& path, const std::string& text, const ShaderDesc& desc = {}) {
        Write(path, text);
        RCPtr<Shader> s(new Shader);
        EXPECT_TRUE(s->CompileFromSource(path.c_str(), 3, desc)) << text;
        return s;
    }

    // As a member, the root outlives TearDown, so the files stay in place for as long as the
    // device and shaders are in use.
    TestSupport::ScopedNativeRoot root;
};

constexpr char kTwoPasses[] = "technique T { pass A { } pass B { CullMode = None; } }\n";

TEST_F(ShaderTest, ResolvesTheKnownParametersAndHoldsCountsToTheirRange) {
    struct Case {
        int instances, priority;
        int32_t wantInstances, wantPriority;
    };
    // The instance count is held to 1 through 32 and the priority to 0 or 1: 0 and 7 become 1 and
    // 1, 100 and -3 become 32 and 0, and 8 and 0 pass unchanged.
    for (const Case& c : {Case{0, 7, 1, 1}, Case{100, -3, 32, 0}, Case{8, 0, 8, 0}}) {
        const std::string source = "int InstancesSupported = " + std::to_string(c.instances) +
                                   ";\nint ShaderPriority = " + std::to_string(c.priority) + ";\n" + kTwoPasses;
        RCPtr<Shader> s = Compile("shaders/p.fx", source);
        EXPECT_EQ(s->GetInstancesSupported(), c.wantInstances) << c.instances;
        EXPECT_EQ(s->GetPriority(), c.wantPriority) << c.priority;
        EXPECT_EQ(s->GetPassCount(), 2);
        EXPECT_EQ(s->GetQueueIndex(), 3);
    }

    // Capture starts before the compile, since the mismatch over NearZ is reported while the
    // parameters are being resolved.
    TestSupport::LogCapture log;
    RCPtr<Shader> s = Compile("shaders/h.fx",
                              "float4x4 World;\nfloat FogStart;\nfloat4 SunDirWorld;\ntexture DiffuseMap;\n"
                              "float4 Skeleton[96];\nfloat4 NearZ;\n" + std::string(kTwoPasses));
    EXPECT_TRUE(s->MatrixHandle(ShaderMatrix::World));
    EXPECT_FALSE(s->MatrixHandle(ShaderMatrix::View));
    EXPECT_TRUE(s->FloatHandle(ShaderFloat::FogStart));
    EXPECT_TRUE(s->VectorHandle(ShaderVector::SunDirWorld));
    EXPECT_TRUE(s->TextureHandle(ShaderTexture::Diffuse));
    // Each bone takes three float4 rows, so the 96 entries of Skeleton hold 96 / 3 = 32 bones.
    EXPECT_EQ(s->GetBoneCapacity(), 32);
    EXPECT_FALSE(s->FloatHandle(ShaderFloat::NearZ));  // declared as a vector
    EXPECT_EQ(s->GetPassIndex("B"), 1);
    EXPECT_EQ(s->GetPassIndex("C"), -1);
    s = nullptr;
    // The first pair compares the parameter class, a vector (1) where a scalar (0) is wanted. The
    // second compares the type, which is float (3) on both sides.
    EXPECT_NE(log.Text().find("\tParameter: NearZ -- 1 != 0 || 3 != 3"), std::string::npos);
}

TEST_F(ShaderTest, InstanceStrideFollowsTheDescription) {
    struct Case {
        const char* key;
        int32_t stride;
    };
    // Without MAX_INST the stride is 0. With it the stride is 4, or 5 when AO 1 or TERRAINSHADED
    // is present; AO 2 adds nothing. The depth and shadow map targets take 3, and there AO no
    // longer counts. The number of instances does not matter: both 8 and 2 can give 4.
    const Case cases[] = {{"x|DIFFUSEMAP", 0},           {"x|MAX_INST 8", 4},  {"x|MAX_INST 8|RT_ZBUFFER", 3},
                          {"x|MAX_INST 8|RT_SHADOWMAP|AO", 3}, {"x|MAX_INST 2|AO", 5}, {"x|MAX_INST 2|TERRAINSHADED", 5},
                          {"x|MAX_INST 2|AO 2", 4}};
    for (const Case& c : cases) {
        ShaderDesc desc;
        ASSERT_TRUE(ParseShaderKey(c.key, desc));
        // The same source is compiled for each case, so a difference in stride can come only from
        // the description.
        EXPECT_EQ(Compile("shaders/s.fx", kTwoPasses, desc)->GetInstanceStride(), c.stride) << c.key;
    }
}

TEST_F(ShaderTest, HandleCacheAndReleaseAdvanceTheChangeCounter) {
    RCPtr<Shader> s = Compile("shaders/c.fx", "float Fade;\nint Count;\n" + std::string(kTwoPasses));
    EXPECT_TRUE(s->GetParamHandle("Fade", ParamKind::Float));
    // The name was found as a float just before, so a cache that looked at the name alone would
    // wrongly answer here. The kind has to be part of the match.
    EXPECT_FALSE(s->GetParamHandle("Fade", ParamKind::Vector));
    EXPECT_TRUE(s->GetParamHandle("Count", ParamKind::Int));
    EXPECT_FALSE(s->GetParamHandle("Missing", ParamKind::Matrix));
    // A kind passed as the bare number 9 gets an empty handle, even though the parameter exists.
    EXPECT_FALSE(s->GetParamHandle("Fade", 9));

    // The counter is shared by all shaders, so only its growth is compared, never its value.
    const uint32_t before = GetShaderChangeCounter();
    s->ReleaseEffect();
    EXPECT_EQ(GetShaderChangeCounter(), before + 1);
    EXPECT_TRUE(s->NeedsRebind());
    EXPECT_FALSE(s->GetParamHandle("Fade", ParamKind::Float));  // no effect, nothing remembered
    s->ReleaseEffect();                                          // nothing loaded: no change
    EXPECT_EQ(GetShaderChangeCounter(), before + 1);
}

TEST_F(ShaderTest, CompiledBytesLoadAndEffectsAreShared) {
    ShaderDesc desc;
    ASSERT_TRUE(ParseShaderKey("x|DIFFUSEMAP|MAX_INST 4", desc));
    Write("shaders/b.fx", "float4x4 World;\n" + std::string(kTwoPasses));
    Shader* compiler = new Shader;
    RCPtr<Shader> hold(compiler);
    // The hook may not exist until the timed code has run once, so a missing one counts as zero
    // calls and it is looked up again after the compile.
    const QAR::TimingHook* hook = QAR::FindTimingHook("Shader :: CompileEffect");
    const uint32_t calls = hook ? hook->calls.load() : 0;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(compiler->CompileToBlob(desc, "shaders/b.fx", bytes));
    hook = QAR::FindTimingHook("Shader :: CompileEffect");
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(hook->calls.load(), calls + 1);
    // CompileToBlob only hands out bytes; the shader that made them holds no effect afterwards.
    EXPECT_EQ(compiler->GetEffect(), nullptr);

    RCPtr<Shader> loaded(new Shader);
    // The description is passed again next to the bytes, and the stride checked below follows from
    // its MAX_INST flag.
    ASSERT_TRUE(loaded->LoadCompiled("shaders/b.fx", bytes.data(), uint32_t(bytes.size()), 7, desc));
    EXPECT_EQ(loaded->GetPassCount(), 2);
    EXPECT_EQ(loaded->GetInstanceStride(), 4);
    EXPECT_TRUE(loaded->MatrixHandle(ShaderMatrix::World));

    RCPtr<Shader> shared(new Shader);
    // Sharing takes over the effect, its handles and the queue index of 7, but the description is
    // the one given here, not that of the source shader.
    shared->ShareEffect(*loaded, ShaderDesc{});
    EXPECT_EQ(shared->GetEffect(), loaded->GetEffect());
    EXPECT_EQ(shared->GetQueueIndex(), 7);
    EXPECT_EQ(shared->GetDesc(), ShaderDesc{});
    EXPECT_EQ(shared->MatrixHandle(ShaderMatrix::World), loaded->MatrixHandle(ShaderMatrix::World));
    loaded = nullptr;  // the shared effect lives on
    EXPECT_TRUE(shared->BeginShader());
    shared->EndShader();

    TestSupport::LogCapture log;
    // Flipping all bits of the middle byte guarantees a changed value, and cutting three bytes off
    // the end damages the length as well.
    bytes[bytes.size() / 2] ^= 0xFF;
    bytes.resize(bytes.size() - 3);
    RCPtr<Shader> broken(new Shader);
    EXPECT_FALSE(broken->LoadCompiled("shaders/b.fx", bytes.data(), uint32_t(bytes.size()), 0, desc));
    // After a failed load the shader must be left without an effect, not with a half-built one.
    EXPECT_EQ(broken->GetEffect(), nullptr);
    // The message joins the file name and the text form of the description, so the exact variant
    // can be told from the log.
    EXPECT_NE(log.Text().find("Cannot load effect: shaders/b.fx|DIFFUSEMAP|MAX_INST 4"), std::string::npos);
}

TEST_F(ShaderTest, IncludesResolveAgainstTheIncludingFile) {
    // The nested include gives only a bare name, which could mean either of the two b.fh files
    // below. Picking the wrong one hits its #error, and finding neither leaves B_VALUE undefined,
    // so a good compile proves the right choice.
    Write("shaders/fx/sub/a.fh", "#include \"b.fh\"\nfloat FromA = B_VALUE;\n");
    Write("shaders/fx/sub/b.fh", "#define B_VALUE 3\n");
    Write("shaders/fx/b.fh", "#error the effect's folder is not where sub/a.fh looks\n");
    RCPtr<Shader> s = Compile("shaders/fx/e.fx", "#include \"sub/a.fh\"\n" + std::string(kTwoPasses));
    EXPECT_EQ(s->GetPassCount(), 2);
}

TEST_F(ShaderTest, IncludesOutsideTheRootOrTooLongFail) {
    Write("top.fh", "float Top;\n");
    Write("shaders/in.fh", "float In;\n");
    ShaderInclude include("shaders/");
    const void* data = nullptr;
    uint32_t bytes = 0;
    // One step up from shaders/ is the root itself, which is still allowed.
    EXPECT_EQ(include.Open(D3D9::IncludeType::Local, "../top.fh", nullptr, data, bytes), D3D9::Result::Ok);
    EXPECT_EQ(include.Close(data), D3D9::Result::Ok);
    // The first two names both end one folder above the root, the second after entering a folder
    // first. The third folds to shaders/in.fh, which exists and opens below by its short name, but
    // its unfolded path is 8 + 490 + 9 = 507 characters. The last is simply absent.
    for (const std::string& name : {std::string("../../top.fh"), std::string("a/../../../top.fh"),
                                    std::string(490, 'x') + "/../in.fh", std::string("missing.fh")}) {
        EXPECT_EQ(include.Open(D3D9::IncludeType::Local, name.c_str(), nullptr, data, bytes), D3D9::Result::Fail) << name;
        // A refused open hands back a null pointer, so there is nothing to close.
        EXPECT_EQ(data, nullptr);
    }
    EXPECT_EQ(include.Open(D3D9::IncludeType::Local, "in.fh", nullptr, data, bytes), D3D9::Result::Ok);
    // The string is built from the reported byte count and does not rely on a terminator after the
    // text.
    EXPECT_EQ(std::string(static_cast<const char*>(data), bytes), "float In;\n");
    EXPECT_EQ(include.Close(data), D3D9::Result::Ok);
}

TEST_F(ShaderTest, IncludesHaveTheMainFilesSizeLimit) {
    // 64 KiB is the most a source may hold; an include a byte past it is refused before it is read.
    Write("shaders/full.fh", "//" + std::string(65534, 'x'));
    // The two slashes count too: 2 + 65534 is exactly 65536 bytes above, and 2 + 65535 is 65537
    // here.
    Write("shaders/over.fh", "//" + std::string(65535, 'x'));
    ShaderInclude include("shaders/");
    const void* data = nullptr;
    uint32_t bytes = 0;
    EXPECT_EQ(include.Open(D3D9::IncludeType::Local, "full.fh", nullptr, data, bytes), D3D9::Result::Ok);
    EXPECT_EQ(bytes, 65536u);
    EXPECT_EQ(include.Close(data), D3D9::Result::Ok);
    TestSupport::LogCapture log;
    EXPECT_EQ(include.Open(D3D9::IncludeType::Local, "over.fh", nullptr, data, bytes), D3D9::Result::Fail);
    EXPECT_EQ(data, nullptr);
    EXPECT_NE(log.Text().find("Shader include 'shaders/over.fh' has too big source!"), std::string::npos) << log.Text();
}

TEST_F(ShaderTest, CompilerErrorsNameTheFilesOnDisk) {
    Write("shaders/fx/sub/bad.fh", "\nfloot X;\n");
    Write("shaders/fx/inc.fx", "#include \"sub/bad.fh\"\n" + std::string(kTwoPasses));
    Write("shaders/fx/own.fx", "float A = ;\n" + std::string(kTwoPasses));
    ShaderDesc desc;
    ASSERT_TRUE(ParseShaderKey("x|AO", desc));
    TestSupport::LogCapture log;
    RCPtr<Shader> s(new Shader);
    EXPECT_FALSE(s->CompileFromSource("shaders/fx/inc.fx", 0, desc));
    EXPECT_FALSE(s->CompileFromSource("shaders/fx/own.fx", 0, desc));
    // One byte over the limit of 65536, so it is refused for its size.
    Write("shaders/big.fx", std::string(65537, ' '));
    EXPECT_FALSE(s->CompileFromSource("shaders/big.fx", 0, desc));
    const std::string text = log.Text();
    // The heading keeps the path as it was passed, with the flags added, while the compiler's own
    // line carries the disk path of the include and not of the effect. The match stops before the
    // column, which is left to the compiler.
    EXPECT_NE(text.find("Cannot compile effect: shaders/fx/inc.fx|AO:\n" + OnDisk("shaders/fx/sub/bad.fh") + "(2,"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(OnDisk("shaders/fx/own.fx") + "(1,"), std::string::npos) << text;
    EXPECT_NE(text.find("Shader 'shaders/big.fx' has too big source!"), std::string::npos);
}

TEST_F(ShaderTest, LogShaderErrorsKeepsEveryLine) {
    Write("shaders/x.fh", "");
    TestSupport::LogCapture log;
    // The name memory stands for the main source and turns into the effect's path. That file is
    // not written here and appears as passed, whereas x.fh exists and gets its disk path. The line
    // without a position stays as it is, and the last one counts although no newline ends it.
    LogShaderErrors("memory(3,1): error X1: a\nno position here\nx.fh(1,2): error X2: last", "Shader warning",
                    "shaders/e.fx", "shaders/", ShaderDesc{});
    const std::string text = log.Text();
    EXPECT_NE(text.find("Shader warning: shaders/e.fx:\nshaders/e.fx(3,1): error X1: a\nno position here\n" +
                        OnDisk("shaders/x.fh") + "(1,2): error X2: last"),
              std::string::npos)
        << text;
}

TEST_F(ShaderTest, DrawingCallsAndRebindAcrossAReset) {
    RCPtr<Shader> s = Compile("shaders/d.fx", "texture DiffuseMap;\n" + std::string(kTwoPasses));
    EXPECT_TRUE(s->NeedsRebind());
    TestSupport::LogCapture log;
    // Both settings of the state-saving variable must go through the same calls without an error.
    for (int32_t save : {0, 1}) {
        ZQTest::IntVarScope saving(Vars::zq_SaveShaderState, save);
        rd->BeginScene();
        ASSERT_TRUE(s->BeginShader());
        // BeginShader clears the need to rebind; the device reset further down raises it again.
        EXPECT_FALSE(s->NeedsRebind());
        s->BeginPass(2);   // past the last pass: ignored
        s->BeginPass(-1);  // so is a negative one
        s->BeginPass(1);
        // Parameter changes made while a pass is open reach the device only through a commit, so
        // the call belongs between BeginPass and EndPass.
        s->CommitChanges();
        s->EndPass();
        s->EndShader();
        rd->EndScene();
    }
    ASSERT_TRUE(rd->Reset());
    EXPECT_TRUE(s->NeedsRebind());
    ASSERT_TRUE(s->BeginShader());
    EXPECT_FALSE(s->NeedsRebind());
    s->EndShader();
    const std::string text = log.Text();
    // The capture spans both rounds and the reset, so the two ignored pass numbers must not have
    // logged a failure either.
    EXPECT_EQ(text.find("failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("DX9"), std::string::npos) << text;
}

// A texture set into an effect is held by it. A default-pool one (a render target's) would keep
// the device from resetting, so the effect lets it go with the device; a managed one lives on and
// stays set.
TEST_F(ShaderTest, AnEffectLetsGoOfItsDefaultPoolTexturesForAReset) {
    RCPtr<Shader> s = Compile("shaders/t.fx", "texture DepthMap;\ntexture DiffuseMap;\n" + std::string(kTwoPasses));
    D3D9::IEffect* effect = s->GetEffect();
    ASSERT_NE(effect, nullptr);
    D3D9::ITexture* target = nullptr;
    D3D9::ITexture* managed = nullptr;
    ASSERT_TRUE(D3D9::Succeeded(device->CreateTexture(64, 64, 1, D3D9::Usage::RenderTarget, D3D9::Format::R32F,
                                                      D3D9::Pool::Default, target)));
    ASSERT_TRUE(D3D9::Succeeded(
        device->CreateTexture(64, 64, 1, 0, D3D9::Format::A8R8G8B8, D3D9::Pool::Managed, managed)));
    const D3D9::EffectHandle depthMap = effect->GetParameterByName({}, "DepthMap");
    const D3D9::EffectHandle diffuseMap = effect->GetParameterByName({}, "DiffuseMap");
    // The effect takes a reference of its own to each texture, next to the one the test got from
    // CreateTexture.
    ASSERT_TRUE(D3D9::Succeeded(effect->SetTexture(depthMap, target)));
    ASSERT_TRUE(D3D9::Succeeded(effect->SetTexture(diffuseMap, managed)));
    // The target's owner lets go of its own at the loss, as a render target does.
    struct TargetOwner final : DeviceLostRestorer {
        explicit TargetOwner(D3D9::ITexture*& t) : DeviceLostRestorer(1), texture(t) {}
        // This drops the test's own reference to the target. Clearing the pointer also clears the
        // local variable, as the member is a reference to it, so nothing releases the texture
        // twice.
        void OnLostDevice() override {
            if (texture) (void)texture->Release();
            texture = nullptr;
        }
        bool OnResetDevice(int) override { return true; }
        D3D9::ITexture*& texture;
    } owner(target);
    // Direct3D 9 refuses a reset while a default-pool resource is alive, so success needs both the
    // owner's and the effect's references gone.
    ASSERT_TRUE(rd->Reset()) << (sunk.empty() ? "" : sunk.back());
    D3D9::IBaseTexture* held = nullptr;
    ASSERT_TRUE(D3D9::Succeeded(effect->GetTexture(depthMap, held)));
    EXPECT_EQ(held, nullptr);
    ASSERT_TRUE(D3D9::Succeeded(effect->GetTexture(diffuseMap, held)));
    EXPECT_EQ(held, managed);
    // GetTexture adds a reference for the caller, which has to be given back or the final count
    // would be one too high.
    if (held) (void)held->Release();
    ASSERT_TRUE(D3D9::Succeeded(effect->SetTexture(diffuseMap, nullptr)));
    // With the effect's reference dropped on the line before, the test's own must be the last, so
    // a result of 0 shows that none was leaked across the reset.
    EXPECT_EQ(managed->Release(), 0u);
}

}  // namespace
