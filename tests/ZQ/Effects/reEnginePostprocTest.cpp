// The post-processing chain from pp_effect scripts: registers (built-in, sized, formatted,
// textures, "#none", unknown names), stages with their passes, phase marker and predicate ranges,
// failures, target reuse across loads, keys read literally; running by phase with predicates, the
// grid, the time and the sun-beam position, the device left with depth testing on, and a vertex
// declaration that cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "ZQ/Device/ImmediateFixture.h"
#include "ZQ/Device/LuaTestReader.h"
#include "ZQ/Device/TextureFixture.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reRenderTargets.h"
#include "ZQ/Effects/reEnginePostproc.h"
#include "ZQ/Scene/reSceneParams.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/Texture/txTexture_ll.h"
#include "support/LogCapture.h"

using namespace ZQ;
using namespace ZQTest;
using TestSupport::CategoryScope;

namespace {

constexpr const char kPostEffect[] =
    "float4 params;\nfloat4 data;\nfloat4 SunBeamsParams;\ntexture tex0;\ntexture tex1;\ntexture tex2;\ntexture tex3;\n"
    "float4 TexParams0;\nfloat4 TexParams1;\ntexture noise_norm;\n"
    "technique T { pass Down { } pass Up { } pass Third { } pass Fourth { } }\n";

// Registers of every kind (fractions written as texts, the script machine's numbers being
// integers), a key with a quote, a marker of an unknown phase, a predicate range
// over stages 2 to 4, a stage that draws nowhere and one that names a texture as its output.
constexpr const char kChain[] = R"(
pp_effect = {
  { renderpath = "GPU_DX7", stages = { { output = "#screen" } } },
  { renderpath = "GPU_DX9", fxfile = "pp.fx",
    registers = {
      half = { size = "0.5", format = "R16F" },
      third = { size_div = 3 },
      tiny = { size = "0.0001", format = "bogus" },
      noise = { texture = "textures/n.dds" },
      ['q"uote'] = { size = 1 },
    },
    stages = {
      { name = "down", output = "half", inputs = { "#scene" }, pass = "Down" },
      { name = "blur", output = "third", inputs = { "half", "", "#depth", "#linear_depth" }, beginPredicate = "A" },
      { phase_marker = "post" },
      { name = "glow", output = 'q"uote', inputs = { "third" } },
      { name = "mix", output = "#screen", inputs = { "#scene", 'q"uote' }, endPredicate = "x", resolve = "#none" },
      { name = "tail", output = "#none", inputs = { "nosuch" }, pass = "Nope" },
      { name = "bad", output = "noise" },
    },
  },
}
)";

class PostprocTest : public ImmediateTest {
protected:
    void SetUp() override {
        ImmediateTest::SetUp();
        InitGpuClass();
        root.dir.Write("shaders/pp.fx", kPostEffect);
        InitPostProcessing(*rd);
    }
    void TearDown() override {
        FreePostProcessing(rd.get());
        ImmediateTest::TearDown();
    }
    void Load(const std::string& script, int32_t screenTarget = 0) {
        reader.files["chain.lua"] = script;
        LoadPostProcessing("chain.lua", *rd, screenTarget);
    }
    int32_t Register(const std::string& name) const {
        const std::vector<std::string>& names = GetPostRegisterNames();
        auto found = std::find(names.begin(), names.end(), name);
        return found == names.end() ? -100 : int32_t(found - names.begin());
    }
    RenderTarget* TargetOf(const std::string& name) const {
        const int32_t r = Register(name);
        return r < 0 ? nullptr : rd->GetRenderTarget(GetPostRegisters()[size_t(r)].index);
    }
    const PostStage* Stage(const std::string& name) const {
        for (const PostStage& s : GetPostStages())
            if (s.name == name) return &s;
        return nullptr;
    }
    std::vector<uint32_t> Triangles() const {
        std::vector<uint32_t> out;
        for (const D3D9::DrawRecord& d : control->Draws()) out.push_back(d.primitiveCount);
        return out;
    }
    // A phase run as the frame runs it: the scene just drawn into the screen target.
    void Run(int32_t phase, int32_t gameTime = 0, int32_t screenTarget = 0) {
        rd->SelectRenderTarget(screenTarget, true);
        PostFrame frame = Frame(gameTime);
        frame.screenTarget = screenTarget;
        RunPostProcessing(phase, *rd, frame);
    }
    // The id the device's records give the colour surface of a target.
    uint32_t SurfaceOf(int32_t index) const {
        RenderTarget* target = rd->GetRenderTarget(index);
        D3D9::ISurface* surface = target ? target->TakeColourSurface() : nullptr;
        const uint32_t id = control->IdOf(surface);
        if (surface) (void)surface->Release();
        return id;
    }
    PostFrame Frame(int32_t gameTime = 0) {
        PostFrame frame;
        frame.gameTime = gameTime;
        frame.view = &params;
        frame.scene = scene;
        return frame;
    }

    // The log read once, when the test first asks.
    bool Logged(const std::string& text) {
        if (!m_logRead) m_logText = m_log.Text();
        m_logRead = true;
        return m_logText.find(text) != std::string::npos;
    }

    LuaTestReader reader;
    IntVarScope on{Vars::zq_EnablePostprocess, 1};
    SceneParams* scene = nullptr;  // the realm's, when the test gives one

private:
    TestSupport::LogCapture m_log;
    std::string m_logText;
    bool m_logRead = false;
};

TEST(PostprocRules, RegisterSizesAreSharesOrDivisionsClampedToTheDevice) {
    struct Case {
        float size;
        int32_t div;
        uint32_t w, h;
    };
    const Case cases[] = {{0.25f, 0, 320, 180}, {0, 3, 426, 240},       {0.0001f, 0, 1, 1}, {1e12f, 0, 4096, 4096},
                          {-2, 0, 1, 1},        {0.5f, 1000000, 1, 1}, {2, 0, 2560, 1440}};
    for (const Case& c : cases) {
        uint32_t w = 0, h = 0;
        PostRegisterSize(1280, 720, c.size, c.div, 4096, w, h);
        EXPECT_EQ(w, c.w) << c.size << " " << c.div;
        EXPECT_EQ(h, c.h) << c.size << " " << c.div;
    }
}

TEST(PostprocRules, FormatNamesWithoutRegardToCaseAndTheFallback) {
    using D3D9::Format;
    const std::pair<const char*, Format> cases[] = {
        {"a4r4g4b4", Format::A4R4G4B4},     {"R5G6B5", Format::R5G6B5},   {"a8r8g8b8", Format::A8R8G8B8},
        {"r32f", Format::R32F},             {"A32B32G32R32F", Format::A32B32G32R32F}, {"r16f", Format::R16F},
        {"a16b16g16r16f", Format::A16B16G16R16F}, {"L8", Format::A8R8G8B8}, {"", Format::X8R8G8B8},
        {"r8", Format::X8R8G8B8}};
    for (const auto& [name, format] : cases) EXPECT_EQ(PostFormatFromName(name, Format::X8R8G8B8), format) << name;
}

TEST(PostprocRules, TheGridIsCellsOfTwoTrianglesShiftedByHalfAPixel) {
    std::vector<float> grid;
    BuildPostGrid(64, 32, 2, grid);
    ASSERT_EQ(grid.size(), 24u * 4);  // 24 vertices
    EXPECT_FLOAT_EQ(grid[0], -1.0f - 1.0f / 64);
    EXPECT_FLOAT_EQ(grid[1], 1.0f + 1.0f / 32);
    EXPECT_FLOAT_EQ(grid[4], 0.0f - 1.0f / 64);  // second vertex: column 1
    EXPECT_FLOAT_EQ(grid[6], 0.5f);
    const size_t last = grid.size() - 4;  // row 2, column 2 of the last cell
    EXPECT_FLOAT_EQ(grid[last], 1.0f - 1.0f / 64);
    EXPECT_FLOAT_EQ(grid[last + 1], -1.0f + 1.0f / 32);
    EXPECT_FLOAT_EQ(grid[last + 3], 1.0f);
    BuildPostGrid(64, 32, 0, grid);  // no cells would divide by zero
    EXPECT_EQ(grid.size(), 6u * 4);
    BuildPostGrid(64, 32, 100000, grid);
    EXPECT_EQ(grid.size(), 256u * 256 * 6 * 4);
}

TEST(PostprocRules, SunBeamsFollowTheSunOrHideItHigh) {
    ShaderParams params;
    params.SetMatrix(ShaderMatrix::ViewProjection, D3D9::MatrixIdentity());
    params.SetVector(ShaderVector::SunDirWorld, {0, 0, 0.5f, 0});
    D3D9::Vec4 v = SunBeamsParams(params);
    EXPECT_EQ(v.x, -20.0f);
    EXPECT_EQ(v.w, 1.0f);
    params.SetVector(ShaderVector::SunDirWorld, {0.1f, 0.2f, 0.1f, -0.0005f});
    v = SunBeamsParams(params);  // p = (-200, -400, -200, 1)
    EXPECT_FLOAT_EQ(v.x, -99.5f);
    EXPECT_FLOAT_EQ(v.y, 200.5f);
    EXPECT_FLOAT_EQ(v.z, -200.0f);
    EXPECT_FLOAT_EQ(v.w, 1.0f);
    params.SetVector(ShaderVector::SunDirWorld, {0, 1, -0.5f, 0});  // w 0: nothing to divide by
    EXPECT_EQ(SunBeamsParams(params).x, -20.0f);
}

TEST_F(PostprocTest, TheEffectOfTheClassBuildsItsRegistersAndStages) {
    Load(kChain);
    const std::vector<std::string>& names = GetPostRegisterNames();
    ASSERT_EQ(names.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"#screen", "#scene", "#depth", "#linear_depth"}));
    const std::vector<PostRegister>& registers = GetPostRegisters();
    EXPECT_EQ(registers[0].index, 0);
    EXPECT_EQ(registers[2].kind, PostRegisterKind::Depth);
    EXPECT_EQ(registers[3].kind, PostRegisterKind::LinearDepth);
    ASSERT_NE(rd->GetRenderTarget(registers[1].index), nullptr);
    EXPECT_STREQ(rd->GetRenderTarget(registers[1].index)->Desc().name.c_str(), "pp_scene");
    ASSERT_NE(TargetOf("half"), nullptr);
    EXPECT_EQ(TargetOf("half")->Desc().width, 32u);
    EXPECT_EQ(TargetOf("half")->Desc().height, 16u);
    EXPECT_EQ(TargetOf("half")->Desc().colourFormat, D3D9::Format::R16F);
    EXPECT_STREQ(TargetOf("half")->Desc().name.c_str(), "pp_half");
    EXPECT_EQ(TargetOf("third")->Desc().width, 21u);
    EXPECT_EQ(TargetOf("third")->Desc().height, 10u);
    EXPECT_EQ(TargetOf("tiny")->Desc().width, 1u);
    EXPECT_EQ(TargetOf("tiny")->Desc().colourFormat, rd->GetRenderTargetFormat(0));  // unknown name
    EXPECT_EQ(registers[size_t(Register("noise"))].kind, PostRegisterKind::Texture);
    ASSERT_NE(TargetOf("q\"uote"), nullptr) << "the key is read as it stands";
    EXPECT_EQ(TargetOf("q\"uote")->Desc().width, 64u);

    ASSERT_EQ(GetPostStages().size(), 6u);
    EXPECT_EQ(GetPostSolidMarker(), 2u);
    EXPECT_TRUE(Logged("Unsupported phase 'post' in post-processing specified!"));
    const PostStage* down = Stage("down");
    EXPECT_EQ(down->output, Register("half"));
    EXPECT_EQ(down->inputs[0], 1);
    EXPECT_EQ(down->pass, 0);  // "Down"
    EXPECT_EQ(down->predicate, -1);
    ASSERT_NE(down->shader.Get(), nullptr);
    EXPECT_NE(dynamic_cast<PostShaderData*>(down->shader->GetShaderData()), nullptr);
    const PostStage* blur = Stage("blur");
    EXPECT_EQ(blur->pass, 1);  // its position
    EXPECT_EQ((std::vector<int32_t>(blur->inputs, blur->inputs + 4)), (std::vector<int32_t>{Register("half"), -1, 2, 3}));
    EXPECT_EQ(Stage("glow")->output, Register("q\"uote"));
    EXPECT_EQ(Stage("mix")->output, 0);
    EXPECT_EQ(Stage("mix")->resolve, kPostRegisterNone);
    EXPECT_EQ(Stage("mix")->inputs[1], Register("q\"uote"));
    // The range opened at stage 2 covers 3 and 4 and closes there.
    EXPECT_EQ(blur->predicate, 0);
    EXPECT_EQ(Stage("glow")->predicate, 0);
    EXPECT_EQ(Stage("mix")->predicate, 0);
    EXPECT_EQ(Stage("tail")->predicate, -1);
    EXPECT_EQ(Stage("tail")->output, kPostRegisterNone);
    EXPECT_EQ(Stage("tail")->inputs[0], kPostRegisterUnknown);
    EXPECT_EQ(Stage("tail")->pass, -1);
    EXPECT_TRUE(Logged("Unknown post-processing register nosuch!"));
    EXPECT_TRUE(Logged("Unknown pass name for post-processing stage 5 for shader shaders/pp.fx - Nope!"));
    EXPECT_EQ(Stage("bad")->output, kPostRegisterUnknown) << "a texture is no target to draw into";
    EXPECT_TRUE(Logged("Post-processing register noise is no render target!"));
    EXPECT_FALSE(reader.IsTable({"pp_effect"})) << "pp_effect is nil after loading";
    EXPECT_FALSE(GetPostProcPredicate("A"));
}

TEST_F(PostprocTest, NoEffectForTheClassOrAFirstStageWithoutOutputBuildsNothing) {
    const char* scripts[] = {
        "pp_effect = { { renderpath = 'GPU_DX7', stages = { { output = '#screen' } } } }",
        "pp_effect = { { renderpath = 'GPU_DX9', stages = { { name = 'first' }, { output = '#screen' } } } }",
        "pp_effect = 3",
    };
    for (const char* script : scripts) {
        Load(kChain);
        Load(script);
        EXPECT_TRUE(GetPostStages().empty()) << script;
        EXPECT_TRUE(GetPostRegisters().empty()) << script;
        EXPECT_EQ(GetPostTargetPoolSize(), 5u) << "the earlier targets wait for reuse";
    }
}

// The chain's description is script code read under the game lock, which the device thread only
// tries: while another thread holds it the load answers false and the chain stays as it was, and
// once the lock is free the load goes through.
std::recursive_mutex g_postprocGameLock;

TEST_F(PostprocTest, WhileTheGameLockIsHeldElsewhereTheChainStaysAndTheLoadAnswersFalse) {
    const QAR::EngineHooks saved = QAR::Hooks();
    QAR::Hooks().gameLockEnter = [] { g_postprocGameLock.lock(); };
    QAR::Hooks().gameLockLeave = [] { g_postprocGameLock.unlock(); };
    QAR::Hooks().gameLockTryEnter = [] { return g_postprocGameLock.try_lock(); };
    Load(kChain);
    const size_t stages = GetPostStages().size();
    ASSERT_GT(stages, 0u);
    std::mutex step;
    std::condition_variable changed;
    int phase = 0;  // 1: the other thread holds the lock; 2: it may let it go
    std::thread holder([&] {
        std::unique_lock<std::recursive_mutex> game(g_postprocGameLock);
        std::unique_lock<std::mutex> hold(step);
        phase = 1;
        changed.notify_all();
        changed.wait(hold, [&] { return phase == 2; });
    });
    {
        std::unique_lock<std::mutex> hold(step);
        changed.wait(hold, [&] { return phase == 1; });
    }
    reader.files["chain.lua"] = "pp_effect = 3";
    EXPECT_FALSE(LoadPostProcessing("chain.lua", *rd, 0));
    EXPECT_EQ(GetPostStages().size(), stages) << "the chain was kept";
    {
        std::lock_guard<std::mutex> hold(step);
        phase = 2;
    }
    changed.notify_all();
    holder.join();
    EXPECT_TRUE(LoadPostProcessing("chain.lua", *rd, 0));
    EXPECT_TRUE(GetPostStages().empty());
    QAR::Hooks() = saved;
}

TEST_F(PostprocTest, AFailedSceneCopyOrRegisterLeavesNoChain) {
    {
        IntVarScope fail(Vars::zq_TestPostProcAllocationFailure, 1);
        Vars::zq_TestPostProcAllocationFailure.ClearChanged();
        Load(kChain);
        EXPECT_EQ(Vars::zq_TestPostProcAllocationFailure.Get(), 0);
        EXPECT_TRUE(Vars::zq_TestPostProcAllocationFailure.IsChanged());
    }
    EXPECT_TRUE(rd->HasResourceFailure());
    rd->ClearResourceFailure();
    EXPECT_TRUE(GetPostStages().empty());
    EXPECT_TRUE(GetPostRegisterNames().empty());
    Vars::zq_TestPostProcAllocationFailure.ClearChanged();

    control->FailNthCreate(2, D3D9::Result::OutOfVideoMemory);  // the scene copy, then the register
    allowedRefusals = 1;
    Load("pp_effect = { { renderpath = 'GPU_DX9', registers = { big = { size = 1 } }, stages = { { output = 'big' } } } }");
    control->FailNthCreate(0, D3D9::Result::Ok);
    rd->ClearResourceFailure();
    EXPECT_TRUE(Logged("Post processing: allocation of render target for the scene 'pp_scene' failed for resolution 64 x 32"));
    EXPECT_TRUE(Logged("Post processing: RT allocation failed for 'big'"));
    EXPECT_TRUE(GetPostStages().empty());
    EXPECT_TRUE(GetPostRegisterNames().empty());
}

TEST_F(PostprocTest, TargetsOfAnEarlierLoadAreReusedBySizeAndFormat) {
    Load(kChain);
    std::vector<int32_t> first;
    for (const PostRegister& r : GetPostRegisters())
        if (r.kind == PostRegisterKind::Target && r.index > 0) first.push_back(r.index);
    Load(kChain);
    std::vector<int32_t> second;
    for (const PostRegister& r : GetPostRegisters())
        if (r.kind == PostRegisterKind::Target && r.index > 0) second.push_back(r.index);
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    EXPECT_EQ(first, second);
    EXPECT_EQ(GetPostTargetPoolSize(), 0u);
    ReleasePostProcessingTargets(*rd);  // before a reset: everything but the screen goes
    EXPECT_TRUE(GetPostRegisters().empty());
    EXPECT_EQ(GetPostTargetPoolSize(), 0u);
    for (int32_t index : first) EXPECT_EQ(rd->GetRenderTarget(index), nullptr);
}

TEST_F(PostprocTest, PhasesPredicatesAndTheSwitchesDecideWhatDraws) {
    Load(kChain);
    Run(0);
    EXPECT_EQ(Triangles(), (std::vector<uint32_t>{2})) << "blur waits for predicate A";
    uint32_t z = 0;
    ASSERT_EQ(device->GetRenderState(D3D9::RenderState::ZEnable, z), D3D9::Result::Ok);
    EXPECT_EQ(z, 1u);
    SetPostProcPredicate("A", true);
    EXPECT_TRUE(GetPostProcPredicate("A"));
    control->ClearDraws();
    Run(0);
    Run(1);  // glow and mix; tail and bad draw nowhere
    EXPECT_EQ(Triangles(), (std::vector<uint32_t>{2, 2, 2, 2}));
    {
        IntVarScope one(Vars::zq_PostProcPhases, 0);
        IntVarScope cells(Vars::zq_PostProcSubdivison, 2);
        control->ClearDraws();
        Run(0);
        EXPECT_TRUE(Triangles().empty());
        Run(1);
        EXPECT_EQ(Triangles(), (std::vector<uint32_t>{8, 8, 8, 8}));  // 24 vertices each
    }
    for (QAR::LuaInt* off : {&Vars::zq_EnablePostprocess, &Vars::zq_Wireframe}) {
        IntVarScope change(*off, off == &Vars::zq_Wireframe ? 1 : 0);
        control->ClearDraws();
        Run(1);
        EXPECT_TRUE(Triangles().empty());
    }
    Load(kChain);  // a reload forgets the scripts' predicates
    EXPECT_FALSE(GetPostProcPredicate("A"));
}

// A stage's output is copied into its resolve register's target when that is another target,
// resolved in place when it is the same, resolved for no resolve register (or an unknown one, or
// one holding no render target) and left alone for "#none"; a stage without output still copies
// the current target. Every run first resolves an off-screen screen target and copies it into
// "#scene".
TEST_F(PostprocTest, EachResolveCaseCopiesOrResolvesInTheCallLog) {
    RenderTargetDesc desc;
    desc.width = 64;
    desc.height = 32;
    desc.colourFormat = rd->GetRenderTargetFormat(0);
    const int32_t screen = rd->CreateRenderTarget(desc);
    ASSERT_GT(screen, 0);
    constexpr const char kTwoRegisters[] =
        "pp_effect = { { renderpath = 'GPU_DX9', fxfile = 'pp.fx', registers = { a = { size = 1 }, b = { size = 1 } },"
        " stages = { ";
    using Copy = std::pair<std::string, std::string>;
    struct Case {
        const char* output;
        const char* resolve;
        size_t draws;
        std::vector<Copy> copies;  // after the scene copy, each after the stage's draw
        std::vector<std::string> resolved, unresolved;
    } cases[] = {
        {"a", "b", 1, {{"a", "b"}}, {"b"}, {"a"}},
        {"a", "a", 1, {}, {"a"}, {"b"}},
        {"a", "", 1, {}, {"a"}, {"b"}},
        {"a", "#none", 1, {}, {}, {"a", "b"}},
        {"a", "nosuch", 1, {}, {"a"}, {"b"}},  // an unknown register is no resolve register
        {"a", "#depth", 1, {}, {"a"}, {"b"}},  // nor is one that holds no render target
        {"#screen", "a", 1, {{"#screen", "a"}}, {"a"}, {"b"}},
        {"#none", "b", 0, {{"#screen", "b"}}, {"b"}, {"a"}},
    };
    for (const Case& c : cases) {
        const std::string stage =
            std::string("{ name = 'only', output = '") + c.output + "', resolve = '" + c.resolve + "' }";
        Load(std::string(kTwoRegisters) + stage + " } } }", screen);
        ASSERT_EQ(GetPostStages().size(), 1u) << stage;
        auto target = [&](const std::string& name) {
            return name == "#screen" ? screen : GetPostRegisters()[size_t(Register(name))].index;
        };
        for (const char* name : {"a", "b"}) rd->SelectRenderTarget(target(name), true);  // no resolve left over
        control->ClearDraws();
        Run(1, 0, screen);
        EXPECT_EQ(control->Draws().size(), c.draws) << stage;
        ASSERT_EQ(control->Copies().size(), c.copies.size() + 1) << stage;
        EXPECT_EQ(control->Copies()[0].source, SurfaceOf(screen)) << stage;
        EXPECT_EQ(control->Copies()[0].dest, SurfaceOf(target("#scene"))) << stage;
        EXPECT_EQ(control->Copies()[0].drawsBefore, 0u) << "the scene is copied before any stage";
        for (size_t i = 0; i < c.copies.size(); ++i) {
            const D3D9::CopyRecord& copy = control->Copies()[i + 1];
            EXPECT_EQ(copy.source, SurfaceOf(target(c.copies[i].first))) << stage;
            EXPECT_EQ(copy.dest, SurfaceOf(target(c.copies[i].second))) << stage;
            EXPECT_EQ(copy.drawsBefore, c.draws) << stage;
        }
        for (const std::string& name : c.resolved)
            EXPECT_TRUE(rd->GetRenderTarget(target(name))->IsColourResolved()) << stage << " " << name;
        for (const std::string& name : c.unresolved)
            EXPECT_FALSE(rd->GetRenderTarget(target(name))->IsColourResolved()) << stage << " " << name;
        EXPECT_TRUE(rd->GetRenderTarget(screen)->IsDepthResolved()) << "an off-screen screen target is resolved first";
    }
    EXPECT_TRUE(Logged("Unknown post-processing register nosuch!"));
    EXPECT_TRUE(Logged("Post-processing register #depth is no render target!"));

    // The back buffer as the screen target is copied into "#scene" as it stands.
    Load("pp_effect = { { renderpath = 'GPU_DX9', fxfile = 'pp.fx', stages = { { output = '#screen' } } } }");
    control->ClearDraws();
    Run(1);
    ASSERT_EQ(control->Copies().size(), 1u);
    EXPECT_EQ(control->Copies()[0].source, SurfaceOf(0));
    EXPECT_FALSE(rd->GetRenderTarget(0)->IsDepthResolved());
    rd->ReleaseRenderTarget(screen);
}

// While the device presents in stereo, the stages marked noStereo are skipped.
TEST_F(PostprocTest, StereoSkipsTheStagesMarkedNoStereo) {
    Load(
        "pp_effect = { { renderpath = 'GPU_DX9', fxfile = 'pp.fx', stages = { { output = '#screen', noStereo = true },"
        " { output = '#screen', noStereo = false }, { output = '#screen' } } } }");
    ASSERT_EQ(GetPostStages().size(), 3u);
    EXPECT_EQ(GetPostStages()[0].flags & 1, 1u);
    Run(1);
    EXPECT_EQ(Triangles().size(), 3u);
    control->SetStereoActive(true);
    EXPECT_TRUE(rd->IsStereoActive());
    control->ClearDraws();
    Run(1);
    control->SetStereoActive(false);
    EXPECT_EQ(Triangles().size(), 2u) << "the first stage waits for a single image";
}

TEST_F(PostprocTest, TheTimeWrapsEveryTenSeconds) {
    Load(kChain);
    Shader* shader = Stage("down")->shader.Get();
    const D3D9::EffectHandle data = shader->GetEffect()->GetParameterByName({}, "data");
    const std::pair<int32_t, float> cases[] = {{9999, 9.999f}, {10000, 0.0f}, {12345, 2.345f}};
    for (const auto& [time, expected] : cases) {
        Run(0, time);
        D3D9::Vec4 value{};
        ASSERT_EQ(shader->GetEffect()->GetValue(data, &value, sizeof value), D3D9::Result::Ok);
        EXPECT_NEAR(value.z, expected, 1e-4f) << time;
        EXPECT_EQ(value.x, 32.0f);  // the output's size
        EXPECT_EQ(value.y, 16.0f);
    }
}

// An input's "TexParams" is one over the size of the target its register holds; after the run the
// shader holds none of its inputs' textures.
TEST_F(PostprocTest, InputsGetTheTexelSizeOfTheirTargets) {
    Load(kChain);
    SetPostProcPredicate("A", true);
    Shader* shader = Stage("blur")->shader.Get();
    D3D9::IEffect* fx = shader->GetEffect();
    const struct {
        int32_t phase;
        const char* param;
        D3D9::Vec4 want;
    } cases[] = {
        {0, "TexParams0", {1.0f / 32, 1.0f / 16, 0, 0}},  // blur's "half", the last of phase 0
        {1, "TexParams0", {1.0f / 64, 1.0f / 32, 0, 0}},  // mix's "#scene"
        {1, "TexParams1", {1.0f / 64, 1.0f / 32, 0, 0}},  // mix's 'q"uote', full size
    };
    for (const auto& c : cases) {
        Run(c.phase);
        D3D9::Vec4 value{};
        ASSERT_EQ(fx->GetValue(fx->GetParameterByName({}, c.param), &value, sizeof value), D3D9::Result::Ok);
        EXPECT_FLOAT_EQ(value.x, c.want.x) << c.phase << c.param;
        EXPECT_FLOAT_EQ(value.y, c.want.y) << c.phase << c.param;
    }
    // The targets go as before a reset: no texture of theirs may live on in the effect. What one
    // target leaves behind when nothing holds it is measured on a target of the test's own.
    auto live = [this] { return control->Counters().liveObjects; };
    RenderTargetDesc desc;
    desc.width = 8;
    desc.height = 8;
    const uint64_t beforeOwn = live();
    rd->ReleaseRenderTarget(rd->CreateRenderTarget(desc));
    EXPECT_EQ(live(), beforeOwn);
    const int32_t own = rd->CreateRenderTarget(desc);
    const uint64_t perTarget = live() - beforeOwn;
    rd->ReleaseRenderTarget(own);
    size_t targets = 0;
    for (const PostRegister& r : GetPostRegisters()) targets += r.kind == PostRegisterKind::Target && r.index > 0;
    const uint64_t before = live();
    ReleasePostProcessingTargets(*rd);
    EXPECT_EQ(before - live(), perTarget * targets);
}

// What a stage's shader is given by name: "params" the four post-processing curves of the scene
// parameters at the game time (each a thousandth), "data" the output's size and the time, an
// input's "TexParams" one over its texture's size for a texture register and one over its
// target's for the depth registers, "SunBeamsParams" the sun's place on the screen, and
// "noise_norm" the noise texture, bound for the draw, once the file exists.
TEST_F(PostprocTest, AStageIsGivenTheCurvesTexelSizesAndNoiseByName) {
    SetUseAsyncReader(false);
    TextureManager* textures = TextureManager::Create(false);
    textures->SetDevice(device);
    root.dir.Write("textures/img.dds", DDSFile(D3D9::Format::A8R8G8B8, 16, 8, 1));
    root.dir.Write("shaders/params.fx",
                   "float4 params;\nfloat4 data;\nfloat4 SunBeamsParams;\nfloat4 TexParams0;\nfloat4 TexParams1;\nfloat4 TexParams2;\ntexture tex0;\n"
                   "texture noise_norm;\ntechnique T { pass P { Texture[3] = <noise_norm>; } }\n");
    SceneParams realm;
    realm.values[17].Set(0, 1500, 0);
    realm.values[18].Set(0, 2000, 1000);  // halfway at 500 ms
    realm.values[19].Set(0, -250, 0);
    scene = &realm;
    params.SetMatrix(ShaderMatrix::ViewProjection, D3D9::MatrixIdentity());
    params.SetVector(ShaderVector::SunDirWorld, {0.1f, 0.2f, 0.1f, -0.0005f});
    const char* chain =
        "pp_effect = { { renderpath = 'GPU_DX9', fxfile = 'params.fx', registers = { img = { texture = "
        "'textures/img.dds' } }, stages = { { name = 'only', output = '#screen', inputs = { 'img', '#depth', "
        "'#linear_depth' } } } } }";
    // The texture the draw found at the noise's sampler; 0 for none.
    const auto noiseInDraw = [this] {
        uint32_t id = 0;
        for (const D3D9::StateChange& c : control->Draws().at(0).changes)
            if (c.kind == D3D9::StateChange::Kind::Texture && c.slot == 3) id = c.value;
        return id;
    };
    for (const bool noise : {false, true}) {
        if (noise) root.dir.Write("textures/noise_norm.dds", DDSFile(D3D9::Format::A8R8G8B8, 4, 4, 1));
        InitPostProcessing(*rd);
        Load(chain);
        ASSERT_EQ(GetPostStages().size(), 1u);
        control->ClearDraws();
        Run(1, 500);
        ASSERT_EQ(control->Draws().size(), 1u);
        const TextureId noiseId = textures->FindByName("textures/noise_norm.dds");
        EXPECT_EQ(noiseInDraw(), noise ? control->IdOf(textures->GetTexture(noiseId)) : 0u);
        D3D9::IEffect* fx = Stage("only")->shader->GetEffect();
        const struct {
            const char* param;
            D3D9::Vec4 want;
        } cases[] = {
            {"params", {1.5f, 1.0f, -0.25f, 0}},
            {"data", {64, 32, 0.5f, 0}},
            {"SunBeamsParams", {-99.5f, 200.5f, -200.0f, 1}},
            {"TexParams0", {1.0f / 16, 1.0f / 8, 0, 0}},  // the texture register's own texture
            {"TexParams1", {1.0f / 64, 1.0f / 32, 0, 0}},  // "#depth": target 0
            {"TexParams2", {1.0f / 64, 1.0f / 32, 0, 0}},  // "#linear_depth": the screen target
        };
        for (const auto& c : cases) {
            D3D9::Vec4 value{};
            ASSERT_EQ(fx->GetValue(fx->GetParameterByName({}, c.param), &value, sizeof value), D3D9::Result::Ok);
            EXPECT_FLOAT_EQ(value.x, c.want.x) << c.param;
            EXPECT_FLOAT_EQ(value.y, c.want.y) << c.param;
            EXPECT_FLOAT_EQ(value.z, c.want.z) << c.param;
            EXPECT_FLOAT_EQ(value.w, c.want.w) << c.param;
        }
    }
    FreePostProcessing(rd.get());  // the chain's shaders and targets go before the textures
    scene = nullptr;
    TextureManager::Destroy();
    SetUseAsyncReader(true);
}

// Stages switching shaders give each its own parameters, found by name in that shader: the two
// effects here hold "data" and the input's texel size at different places.
TEST_F(PostprocTest, EachShaderOfTheChainIsGivenItsOwnParameters) {
    root.dir.Write("shaders/other.fx",
                   "float4 pad;\nfloat4 TexParams0;\nfloat4 more;\nfloat4 data;\ntexture tex0;\ntechnique T { pass P { } }\n");
    Load("pp_effect = { { renderpath = 'GPU_DX9', fxfile = 'pp.fx', registers = { half = { size = '0.5' } }, stages = {"
         " { name = 'a', output = 'half', inputs = { '#scene' } },"
         " { name = 'b', output = '#screen', inputs = { 'half' }, shader = 'shaders/other.fx' } } } }");
    ASSERT_EQ(GetPostStages().size(), 2u);
    Run(1, 250);
    const struct {
        const char* stage;
        const char* param;
        D3D9::Vec4 want;
    } cases[] = {
        {"a", "data", {32, 16, 0.25f, 0}},
        {"a", "TexParams0", {1.0f / 64, 1.0f / 32, 0, 0}},
        {"b", "data", {64, 32, 0.25f, 0}},
        {"b", "TexParams0", {1.0f / 32, 1.0f / 16, 0, 0}},
        {"b", "pad", {0, 0, 0, 0}},
        {"b", "more", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        D3D9::IEffect* fx = Stage(c.stage)->shader->GetEffect();
        D3D9::Vec4 value{};
        ASSERT_EQ(fx->GetValue(fx->GetParameterByName({}, c.param), &value, sizeof value), D3D9::Result::Ok);
        EXPECT_FLOAT_EQ(value.x, c.want.x) << c.stage << " " << c.param;
        EXPECT_FLOAT_EQ(value.y, c.want.y) << c.stage << " " << c.param;
        EXPECT_FLOAT_EQ(value.z, c.want.z) << c.stage << " " << c.param;
    }
}

// A stage's shader that cannot be had (its file missing and the error effect broken) is reported
// with the stage's number and the file; the stage keeps the shader of the stages before it.
TEST_F(PostprocTest, AStageShaderThatCannotBeHadKeepsTheOneBefore) {
    root.dir.Write("shaders/ZQ/ErrorShader.fx", "technique E { pass P {\n");
    root.dir.Write("shaders/other.fx", kPostEffect);
    Load(
        "pp_effect = { { renderpath = 'GPU_DX9', fxfile = 'pp.fx', stages = {"
        " { name = 'a', output = '#screen' },"
        " { name = 'b', output = '#screen', shader = 'shaders/missing.fx' },"
        " { name = 'c', output = '#screen', shader = 'shaders/other.fx' },"
        " { name = 'd', output = '#screen', shader = 'shaders/missing2.fx' } } } }");
    ASSERT_EQ(GetPostStages().size(), 4u);
    ASSERT_NE(Stage("a")->shader.Get(), nullptr);
    EXPECT_EQ(Stage("b")->shader.Get(), Stage("a")->shader.Get());
    EXPECT_EQ(Stage("c")->shader->GetFile(), QAR::StrID("shaders/other.fx"));
    EXPECT_EQ(Stage("d")->shader.Get(), Stage("c")->shader.Get());
    EXPECT_TRUE(Logged("Invalid shader in post processing effect in stage 1 - shaders/missing.fx!\n"));
    EXPECT_TRUE(Logged("Invalid shader in post processing effect in stage 3 - shaders/missing2.fx!\n"));
}

// At teardown every pooled target goes, also the current one: the back buffer is made current
// first. The stages let their shaders go.
TEST_F(PostprocTest, FreeingReleasesThePoolWithTheBackBufferMadeCurrentFirst) {
    Load(kChain);
    std::vector<int32_t> targets;
    for (const PostRegister& r : GetPostRegisters())
        if (r.kind == PostRegisterKind::Target && r.index > 0) targets.push_back(r.index);
    Load("pp_effect = 3");  // no chain: every target waits in the pool
    ASSERT_EQ(GetPostTargetPoolSize(), targets.size());
    rd->SelectRenderTarget(targets.back(), true);
    FreePostProcessing(rd.get());
    EXPECT_EQ(rd->GetCurrentRenderTarget(), 0);
    EXPECT_EQ(GetPostTargetPoolSize(), 0u);
    for (int32_t index : targets) EXPECT_EQ(rd->GetRenderTarget(index), nullptr) << index;
    EXPECT_TRUE(GetPostStages().empty());
}

// The chain's vertex declaration that cannot be made is the unsupported-card report. With the
// renderer's log off the report returns: nothing is kept, and the next set-up makes it once.
TEST_F(PostprocTest, ADeclarationThatCannotBeMadeIsMadeAtTheNextSetUp) {
    FreePostProcessing(rd.get());
    const uint64_t live = control->Counters().liveObjects;
    {
        CategoryScope quiet(QAR::Cat::ZQ, false);
        control->FailNthCreate(1, D3D9::Result::OutOfVideoMemory);
        allowedRefusals = 1;  // the failed create
        InitPostProcessing(*rd);
    }
    EXPECT_EQ(control->Counters().liveObjects, live);
    for (int setUp = 0; setUp < 2; ++setUp) {
        InitPostProcessing(*rd);
        EXPECT_EQ(control->Counters().liveObjects, live + 1) << "set-up " << setUp;
    }
}

// With the renderer's log on, the report ends the process (so in a child process of its own).
class PostprocDeathTest : public PostprocTest {};
TEST_F(PostprocDeathTest, ADeclarationThatCannotBeMadeEndsTheProcessWithTheUnsupportedCardReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FreePostProcessing(rd.get());
    EXPECT_EXIT(
        {
            control->FailNthCreate(1, D3D9::Result::OutOfVideoMemory);
            InitPostProcessing(*rd);
        },
        testing::ExitedWithCode(255), "VYK_1650");
}

// Scripts set predicates on the logic thread while the device thread runs the chain and reads
// them; both sides go through the predicates' lock (the thread-sanitizer build runs this suite).
TEST_F(PostprocTest, PredicatesSetFromAnotherThreadWhileTheChainRuns) {
    Load(kChain);
    std::thread logic([] {
        for (int i = 0; i < 200; ++i) {
            SetPostProcPredicate("A", i % 2 == 0);
            SetPostProcPredicate("script" + std::to_string(i), true);  // the bit set grows meanwhile
        }
    });
    for (int frame = 0; frame < 20; ++frame) {
        Run(0);
        Run(1);
    }
    logic.join();
    EXPECT_FALSE(GetPostProcPredicate("A"));
    EXPECT_TRUE(GetPostProcPredicate("script199"));
    control->ClearDraws();
    Run(0);
    EXPECT_EQ(Triangles(), (std::vector<uint32_t>{2})) << "blur waits for predicate A";
}

TEST_F(PostprocTest, PredicatesGrowByName) {
    EXPECT_FALSE(GetPostProcPredicate("never"));
    SetPostProcPredicate("p1", true);
    SetPostProcPredicate("p2", false);
    EXPECT_TRUE(GetPostProcPredicate("p1"));
    EXPECT_FALSE(GetPostProcPredicate("p2"));
    SetPostProcPredicate("p1", false);
    EXPECT_FALSE(GetPostProcPredicate("p1"));
}

}  // namespace
