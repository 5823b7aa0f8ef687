// The sky on the recording device with the demo's effect, a clock the test sets and reads the test
// steps: prefetch, set at once and by fading, the draws of the caps, sides and sprites, retried
// loads, the buffers that go with a lost device, and nothing left on the device after release.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "BuildInfo.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Sky/reSkybox.h"
#include "tests/ZQ/Device/StepReader.h"
#include "tests/ZQ/Device/TextureFixture.h"

namespace {

using namespace ZQ;
using D3D9::Format;
using ZQTest::IntVarScope;

std::string SkyEffect() {
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/data/demo/loose/shaders/ZQ/Skybox.fx");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The full height of the band, 0 to 512; the x range decides how far the sprite reaches around the
// horizon.
QAR::Box SpriteRect(int32_t x0, int32_t x1) {
    return QAR::Box{QAR::Point{x0, 0, QAR::NoZ}, QAR::Point{x1, 512, QAR::NoZ}};
}

// Runs a SkyCylinder against a recording device. A test calls Ready to prefetch and load a sky,
// SetSky to show it, moves the clock through now, and calls Draw to get the records of one frame.
// Reads finish without help unless StepReads was called, after which they wait for the test.
class SkyTest : public ZQTest::TextureTest {
protected:
    void SetUp() override {
        TextureTest::SetUp();
        SetUseAsyncReader(false);
        InitShaderGlobals(device);
        root.dir.Write(kSkyboxShaderFile, SkyEffect());
        // The three skies have the same picture sizes, so one can be loaded into the texture
        // entries of another. The bytes are also kept in files, from which StepReads supplies its
        // reader.
        for (const char* name : {"sky/a", "sky/b", "sky/c"}) {
            const std::string side = ZQTest::DDSFile(Format::DXT1, 64, 8), top = ZQTest::DDSFile(Format::DXT1, 16, 16);
            Write(std::string(name) + ".dds", side);
            Write(std::string(name) + ".top.dds", top);
            files[std::string(name) + ".dds"] = side;
            files[std::string(name) + ".top.dds"] = top;
        }
        // The side is 32 wide where the other skies have 64, while the cap matches: this sky is
        // there to be refused.
        Write("sky/odd.dds", ZQTest::DDSFile(Format::DXT1, 32, 8));
        Write("sky/odd.top.dds", ZQTest::DDSFile(Format::DXT1, 16, 16));
        Write("sky/sprite.dds", ZQTest::DDSFile(Format::DXT1, 16, 16));
        cache = std::make_unique<ShaderCache>();
        cache->UpdateHardwareFlags();
        cache->SetErrorShaderName(QAR::StrID());
        SetEngineShaderCache(cache.get());
        CreateSkyResources();
        // The clock reads the member at every call, so assigning now is all it takes to move the
        // time.
        sky = std::make_unique<SkyCylinder>([this] { return now; });
        ClearSkySprites();
    }
    void TearDown() override {
        ClearSkySprites();
        // The sky goes before the shared resources, and the engine's pointer to the cache is
        // cleared before the cache itself goes.
        sky.reset();
        ReleaseSkyResources();
        SetCurrentShaderParams(nullptr);
        SetEngineShaderCache(nullptr);
        cache.reset();
        InitShaderGlobals(nullptr);
        TextureTest::TearDown();
    }
    // Reads wait for Step from here on.
    void StepReads() {
        auto base = std::make_unique<ZQTest::StepReader>();
        // The plain pointer is taken before the ownership moves into the DDS reader; afterwards it
        // is the test's only way to step or fail reads.
        step = base.get();
        step->files = files;
        LowLevel().UseDDSReaders(std::make_unique<CAsyncDDSReader>(LowLevel().Headers(), std::move(base)), nullptr);
    }
    // Prefetches and loads the sky until it is ready.
    void Ready(const char* name) {
        sky->PrefetchStart(name);
        // With stepped reads this takes two rounds: LoadTextures issues the reads, Step completes
        // them, and the next LoadTextures picks up the result.
        for (int32_t i = 0; i < 4 && !sky->PrefetchDone(); ++i) {
            sky->LoadTextures();
            if (step) step->Step();
        }
        // A failed assertion returns from Ready alone, which is why the tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(sky->PrefetchDone()) << name;
        ASSERT_EQ(sky->PrefetchedName(), name);
    }
    const std::vector<D3D9::DrawRecord>& Draw() {
        rd->BeginScene();
        control->SetLogging(true);
        // Clearing first leaves the records of this frame only. The result refers to the
        // recorder's own list, so the next Draw changes it.
        control->ClearDraws();
        sky->Render(&params);
        rd->EndScene();
        return control->Draws();
    }
    size_t Count(D3D9::DrawKind kind) {
        size_t n = 0;
        for (const D3D9::DrawRecord& d : control->Draws()) n += d.kind == kind;
        return n;
    }

    std::map<std::string, std::string> files;
    std::unique_ptr<ShaderCache> cache;
    ShaderParams params;
    std::unique_ptr<SkyCylinder> sky;
    int32_t now = 5000;
    // Null until StepReads is called, and not owned here: the DDS reader holds the object.
    ZQTest::StepReader* step = nullptr;
};

TEST_F(SkyTest, SetFailsUntilThePrefetchIsDoneThenSwapsAtOnce) {
    StepReads();
    EXPECT_TRUE(Draw().empty()) << "no sky yet";
    ASSERT_NO_FATAL_FAILURE(Ready("sky/a"));
    ASSERT_TRUE(sky->SetSky("sky/a", 0, 255, true));
    sky->PrefetchStart("sky/b");
    EXPECT_FALSE(sky->PrefetchDone());
    EXPECT_FALSE(sky->SetSky("sky/b", 0, 255, true)) << "nothing is ready";
    sky->LoadTextures();
    EXPECT_FALSE(sky->PrefetchDone()) << "the reads wait";
    EXPECT_EQ(sky->GetState().inFlight, 1);
    EXPECT_FALSE(sky->SetSky("sky/b", 0, 255, true)) << "a load is in flight";
    step->Step();
    // Completing the read is not enough: the sky learns of it in its next LoadTextures.
    sky->LoadTextures();
    EXPECT_TRUE(sky->PrefetchDone());
    EXPECT_EQ(sky->PrefetchedName(), "sky/b");
    const SkyCylinder::State before = sky->GetState();
    ASSERT_TRUE(sky->SetSky("sky/b", 0, 255, true));
    const SkyCylinder::State after = sky->GetState();
    // The two texture pairs trade places and nothing is copied. The pair shown until now becomes
    // the one the next prefetch loads into.
    EXPECT_EQ(after.currentSide, before.nextSide);
    EXPECT_EQ(after.nextSide, before.currentSide);
    EXPECT_EQ(after.skyName, "sky/b");
    EXPECT_EQ(after.previousName, "sky/b");
    // Setting the sky uses up the prefetch, so the name is empty and a second SetSky with the same
    // name is refused.
    EXPECT_EQ(sky->PrefetchedName(), "");
    EXPECT_FALSE(sky->SetSky("sky/b", 0, 255, true)) << "a ready sky is set once";
    // Two caps and four quarter sides of the current pair only.
    Draw();
    EXPECT_EQ(Count(D3D9::DrawKind::PrimitiveFromMemory), 2u);
    EXPECT_EQ(Count(D3D9::DrawKind::IndexedPrimitive), 4u);
    for (const D3D9::DrawRecord& d : control->Draws())
        if (d.kind == D3D9::DrawKind::IndexedPrimitive) {
            EXPECT_EQ(d.primitiveCount, uint32_t(kSkySidePrimitives));
            EXPECT_EQ(d.numVertices, uint32_t(kSkySideVertices));
        }
}

TEST_F(SkyTest, PrefetchOfTheReadySkyChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(Ready("sky/a"));
    // Names are compared without regard to case, so this counts as the sky that is already loaded,
    // and the request keeps its first spelling.
    sky->PrefetchStart("SKY/A");
    EXPECT_TRUE(sky->PrefetchDone());
    EXPECT_EQ(sky->GetState().requested, "sky/a");
    sky->PrefetchStart("sky/b");
    EXPECT_FALSE(sky->PrefetchDone());
    // Only one request can wait. The later name takes the place of the earlier one, so the count
    // stays at 1 while the requested name becomes sky/c.
    sky->PrefetchStart("sky/c");
    EXPECT_EQ(sky->GetState().pending, 1) << "a second request while one waits adds nothing";
    EXPECT_EQ(sky->GetState().requested, "sky/c");
}

TEST_F(SkyTest, AFailedLoadIsRetried) {
    StepReads();
    ASSERT_NO_FATAL_FAILURE(Ready("sky/a"));
    ASSERT_TRUE(sky->SetSky("sky/a", 0, 255, true));
    sky->PrefetchStart("sky/b");
    sky->LoadTextures();
    ASSERT_FALSE(step->Pending().empty());
    for (int32_t id : step->Pending()) step->Fail(id);
    // This call takes in the failure and starts nothing new, so no load is in flight after it. The
    // call further down issues the reads again.
    sky->LoadTextures();
    EXPECT_FALSE(sky->PrefetchDone()) << "the failed read keeps the request";
    EXPECT_EQ(sky->GetState().inFlight, 0);
    EXPECT_EQ(sky->PrefetchedName(), "");
    EXPECT_FALSE(sky->SetSky("sky/b", 0, 255, true));
    sky->LoadTextures();
    EXPECT_FALSE(step->Pending().empty()) << "issued again";
    step->Step();
    sky->LoadTextures();
    EXPECT_TRUE(sky->PrefetchDone());
    EXPECT_EQ(sky->PrefetchedName(), "sky/b");
}

TEST_F(SkyTest, AReadThatCannotStartIsNoReadySky) {
    ASSERT_NO_FATAL_FAILURE(Ready("sky/a"));
    ASSERT_TRUE(sky->SetSky("sky/a", 0, 255, true));
    // A side of another size cannot go into the sky's entries; the old picture is not the new sky.
    sky->PrefetchStart("sky/odd");
    // Several rounds, because the request is kept after a failure and none of the repeats may
    // report the sky as ready.
    for (int32_t i = 0; i < 3; ++i) sky->LoadTextures();
    EXPECT_FALSE(sky->PrefetchDone());
    EXPECT_EQ(sky->PrefetchedName(), "");
    EXPECT_EQ(sky->GetState().inFlight, 0);
    sky->PrefetchStart("sky/missing");
    sky->LoadTextures();
    EXPECT_FALSE(sky->PrefetchDone());
    // The new request replaces the one that kept failing, so a bad name does not block the skies
    // after it.
    sky->PrefetchStart("sky/b");
    sky->LoadTextures();
    EXPECT_TRUE(sky->PrefetchDone()) << "a good sky still loads after the failures";
}

TEST_F(SkyTest, ATwoSecondFadeDrawsTheNewSkyOverTheOld) {
    ASSERT_NO_FATAL_FAILURE(Ready("sky/a"));
    ASSERT_TRUE(sky->SetSky("sky/a", 0, 255, true));
    ASSERT_NO_FATAL_FAILURE(Ready("sky/b"));
    const SkyCylinder::State before = sky->GetState();
    ASSERT_TRUE(sky->SetSky("sky/b", 2000, 255, true));
    EXPECT_TRUE(sky->GetState().fading);
    struct Case {
        int32_t at, alpha;
    };
    // The alpha is 255 times the elapsed share of 2000 ms, cut to an integer: 500 ms give 63.75,
    // so 63, and 1000 ms give 127.5, so 127.
    for (const Case& c : {Case{5000, 0}, Case{5500, 63}, Case{6000, 127}, Case{7000, 255}}) {
        now = c.at;
        EXPECT_EQ(sky->FadeAlpha(now), c.alpha) << c.at;
        Draw();
        // One sky takes six draws, two caps and four sides. At alpha 0 the new sky is left out;
        // above that both skies are drawn.
        const size_t expected = c.alpha == 0 ? 6u : 12u;
        EXPECT_EQ(control->Draws().size(), expected) << c.at;
        if (c.alpha != 0 && c.alpha != 255) {
            // The second cap pair is blended by the constant factor.
            const D3D9::DrawRecord& blended = control->Draws()[2];
            // The factor repeats the alpha in all four bytes, so 63 becomes 0x3F3F3F3F. Records 0
            // and 1 are the caps of the old sky, which makes record 2 the first cap of the new
            // one.
            const uint32_t a = uint32_t(c.alpha);
            EXPECT_EQ(ZQTest::RenderStateIn(blended, D3D9::RenderState::BlendFactor), (a << 24) | (a << 16) | (a << 8) | a);
            EXPECT_EQ(ZQTest::RenderStateIn(blended, D3D9::RenderState::AlphaBlendEnable), 1u);
        }
    }
    // While the fade runs no new load starts.
    sky->PrefetchStart("sky/c");
    // The incoming pair is still on screen, and a load would write into it, so the request has to
    // wait.
    sky->LoadTextures();
    EXPECT_FALSE(sky->PrefetchDone());
    // The fade includes its last millisecond: at 5000 + 2000 = 7000 both skies are still drawn,
    // and the first draw after that swaps the pairs and ends it.
    now = 7001;
    Draw();
    EXPECT_EQ(control->Draws().size(), 6u) << "after the fade only the new sky is drawn";
    const SkyCylinder::State after = sky->GetState();
    EXPECT_FALSE(after.fading);
    EXPECT_EQ(after.currentSide, before.nextSide);
    EXPECT_EQ(after.previousName, "sky/b");
    sky->LoadTextures();
    EXPECT_TRUE(sky->PrefetchDone()) << "the waiting load goes on after the fade";
}

TEST_F(SkyTest, AFadeBelowOpaqueSettlesOnItsLastPicture) {
    ASSERT_NO_FATAL_FAILURE(Ready("sky/a"));
    ASSERT_TRUE(sky->SetSky("sky/a", 0, 255, true));
    ASSERT_NO_FATAL_FAILURE(Ready("sky/b"));
    // The fade aims at alpha 100, not 255, so the old sky still shows through when the time is up.
    ASSERT_TRUE(sky->SetSky("sky/b", 1000, 100, true));
    now = 6000;
    EXPECT_EQ(sky->FadeAlpha(now), 100);
    now = 6001;
    Draw();
    // Past the end the pairs have traded places: the new sky is now the one underneath, and the
    // old one is drawn over it at 255 - 100 = 155. The blend looks the same, and it still costs
    // twelve draws.
    EXPECT_EQ(sky->FadeAlpha(now), 155) << "the old sky over the new at the complement";
    EXPECT_EQ(control->Draws().size(), 12u);
    sky->ResetFade();
    Draw();
    EXPECT_EQ(control->Draws().size(), 6u) << "reset: the next pair is no longer drawn";
}

TEST_F(SkyTest, AFadeStartedAtGameTimeZeroEnds) {
    ASSERT_NO_FATAL_FAILURE(Ready("sky/a"));
    ASSERT_TRUE(sky->SetSky("sky/a", 0, 255, true));
    ASSERT_NO_FATAL_FAILURE(Ready("sky/b"));
    // Zero is a valid start time and must not be taken for "no fade running".
    now = 0;
    ASSERT_TRUE(sky->SetSky("sky/b", 100, 255, true));
    now = 50;
    // Half of the 100 ms have passed: 255 * 50 / 100 = 127.5, cut to 127.
    EXPECT_EQ(sky->FadeAlpha(now), 127);
    now = 101;
    Draw();
    EXPECT_FALSE(sky->GetState().fading);
    EXPECT_EQ(control->Draws().size(), 6u);
}

TEST_F(SkyTest, SpritesDrawTheirSegmentsAndReleaseTheirBuffers) {
    ASSERT_NO_FATAL_FAILURE(Ready("sky/a"));
    ASSERT_TRUE(sky->SetSky("sky/a", 0, 255, true));
    (void)InsertSkySprite("sky/sprite.dds", SpriteRect(0, 1024), SpriteRect(0, 1024), 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0);
    (void)InsertSkySprite("sky/sprite.dds", SpriteRect(0, 100), SpriteRect(0, 100), 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 1);
    (void)InsertSkySprite("sky/sprite.dds", SpriteRect(0, 1000000000), SpriteRect(0, 1000000000), 0xFFFFFFFF,
                          0xFFFFFFFF, 0, 0, 7);
    Draw();
    // Caps are drawn from memory and sides with indices, so the plain Primitive draws are the
    // sprites alone.
    std::vector<uint32_t> primitives;
    for (const D3D9::DrawRecord& d : control->Draws())
        if (d.kind == D3D9::DrawKind::Primitive) {
            primitives.push_back(d.primitiveCount);
            EXPECT_EQ(d.type, D3D9::PrimitiveType::TriangleList);
        }
    // Two triangles for each segment: width 1024 has 10 segments and 20 triangles, width 100 has
    // one segment and 2, and the huge width stops at one turn, 40 segments and 80.
    EXPECT_EQ(primitives, (std::vector<uint32_t>{20, 2, 80}));
    {
        // The setting holds to the end of this block, so the sprites are back for the draws below.
        IntVarScope off(Vars::zq_DisableSkySprites, 1);
        Draw();
        EXPECT_EQ(Count(D3D9::DrawKind::Primitive), 0u);
    }
    // The sprite buffer lives in the default pool: a reset needs it gone, the next draw makes it.
    ASSERT_TRUE(rd->Reset());
    Draw();
    // The sprites themselves outlast the reset; it is their vertex buffer that is made anew.
    EXPECT_EQ(Count(D3D9::DrawKind::Primitive), 3u);
}

TEST_F(SkyTest, NothingIsLeftOnTheDeviceAfterRelease) {
    // SetUp has already created the resources. They are released first so that the count taken
    // next does not include them and can be compared with the one at the end.
    ReleaseSkyResources();
    const uint64_t before = control->Counters().liveObjects;
    CreateSkyResources();
    EXPECT_GT(control->Counters().liveObjects, before) << "the declaration and the side's buffers";
    ASSERT_NO_FATAL_FAILURE(Ready("sky/a"));
    ASSERT_TRUE(sky->SetSky("sky/a", 0, 255, true));
    (void)InsertSkySprite("sky/sprite.dds", SpriteRect(0, 1024), SpriteRect(0, 1024), 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0);
    Draw();
    ClearSkySprites();
    sky.reset();
    ReleaseSkyResources();
    EXPECT_FALSE(SkyResourcesExist());
    // Loaded textures stay on the device until the texture manager lets them go, so they are
    // released before the objects are counted.
    textures->ReleaseAllDeviceTextures();
    EXPECT_EQ(control->Counters().liveObjects, before);
}

TEST(NullSkyTest, WithoutASkyNothingIsPendingAndNothingIsSet) {
    ISky& sky = GetEngineSky();
    EXPECT_TRUE(sky.PrefetchDone());
    sky.PrefetchStart("sky/a");
    EXPECT_TRUE(sky.PrefetchDone());
    EXPECT_EQ(sky.PrefetchedName(), "");
    EXPECT_FALSE(sky.SetSky("sky/a", 0, 255, true));
    sky.ResetFade();
    sky.LoadTextures();
}

TEST(SkySideTest, AQuarterOfTenQuads) {
    SkyVertex v[kSkySideVertices];
    uint16_t idx[kSkySideIndices];
    BuildSkySide(v, idx);
    // The quarter runs from 45 to 135 degrees in eleven columns of two vertices, the even one on
    // the upper edge at 30 degrees and the odd one on the lower edge at -10. Sprites are the other
    // way round and start with the lower edge.
    EXPECT_NEAR(v[0].x, 20.0f * std::cos(float(M_PI) / 4), 1e-4f);
    EXPECT_NEAR(v[0].z, 20.0f * std::tan(float(M_PI) / 6), 1e-4f);
    EXPECT_NEAR(v[1].z, 20.0f * std::tan(-float(M_PI) / 18), 1e-4f);
    EXPECT_NEAR(v[21].x, 20.0f * std::cos(3 * float(M_PI) / 4), 1e-4f);
    EXPECT_FLOAT_EQ(v[20].u, 1.0f);
    EXPECT_FLOAT_EQ(v[1].v, 1.0f);
    // Quad n uses vertices 2n to 2n + 3. For the last one, n = 9, these are 18 to 21, split into
    // two triangles that share the edge from 19 to 20; its indices start at 9 * 6 = 54.
    const uint16_t last[6] = {18, 19, 20, 20, 19, 21};
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(idx[54 + i], last[i]);
}

}  // namespace
