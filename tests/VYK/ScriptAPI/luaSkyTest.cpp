// The sky, cube-map, sprite and texture functions on the real script state, over a sky that
// records its calls and the real sprite list.
#include "VYK/ScriptAPI/luaSky.h"

#include <atomic>
#include <thread>

#include "ScriptSessionSupport.h"
#include "VYK/ScriptAPI/luaBoxFunctions.h"
#include "VYK/ScriptAPI/luaExports.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/App/appEngine.h"
#include "ZQ/Particles/parParticles.h"
#include "ZQ/Sky/reSkybox.h"
#include "ZQ/Sky/reSkySprites.h"

namespace {

// Writes each set, prefetch and reset into a list of text lines in call order, so a test can
// compare the arguments after defaults were filled in. The done flag steers both prefetch answers.
class RecordingSky final : public ZQ::ISky {
public:
    bool SetSky(const char* name, int32_t fade, int32_t alpha, bool flag) override {
        calls.push_back("set " + std::string(name) + " " + std::to_string(fade) + " " + std::to_string(alpha) + " " +
                        (flag ? "true" : "false"));
        return ready;
    }
    void Render(ZQ::ShaderParams*) override {}
    void PrefetchStart(const char* name) override { calls.push_back("prefetch " + std::string(name)); }
    bool PrefetchDone() override { return done; }
    std::string PrefetchedName() override { return done ? "sky/ready" : ""; }
    void ResetFade() override { calls.push_back("reset"); }
    void LoadTextures() override {}

    std::vector<std::string> calls;
    bool ready = false, done = false;
};

class SkyScript : public ScriptTest::HostState {
protected:
    // The engine sky and the sprite list are global. The list is emptied here so that a test can
    // count its own sprites from zero.
    void SetUp() override {
        HostState::SetUp();
        VYK::RegisterPointFunctions(L);
        VYK::RegisterBoxFunctions(L);
        VYK::RegisterExportFunctions(L);
        VYK::RegisterSkyConstants(L);
        ZQ::SetEngineSky(&sky);
        ZQ::ClearSkySprites();
    }
    // The sky is a member of this fixture, so the global pointer to it is taken back before the
    // object is destroyed.
    void TearDown() override {
        ZQ::ClearSkySprites();
        ZQ::SetEngineSky(nullptr);
        HostState::TearDown();
    }
    // Copies the sprites out during the visit, so that a test can examine them after the walk has
    // ended.
    std::vector<ZQ::SkySprite> Sprites() {
        std::vector<ZQ::SkySprite> out;
        ZQ::VisitSkySprites([&](const ZQ::SkySprite& s) { out.push_back(s); });
        return out;
    }

    RecordingSky sky;
};

TEST_F(SkyScript, SetSkyboxFormsAndTheirDefaults) {
    // Each form adds one argument. What is left out becomes fade 0, alpha 255 and flag true, as
    // the recorded lines show.
    Run("SetSkybox('a') SetSkybox('b', 500) SetSkybox('c', 500, 100) SetSkybox('d', 0, 255, false)");
    EXPECT_EQ(sky.calls, (std::vector<std::string>{"set a 0 255 true", "set b 500 255 true", "set c 500 100 true",
                                                   "set d 0 255 false"}));
    sky.calls.clear();
    EXPECT_EQ(Call("SetSkybox('e', 0, 255, true, 1)"), "");
    EXPECT_NE(Reported().find("Invalid number of arguments - 4 expected, got 5"), std::string::npos);
    EXPECT_EQ(Call("SetSkybox(5)"), "");
    EXPECT_NE(Reported().find("'string' expected, got 'number'"), std::string::npos);
    EXPECT_TRUE(sky.calls.empty()) << "refused forms change nothing";
}

TEST_F(SkyScript, PrefetchResetAndTheirAnswers) {
    EXPECT_EQ(Call("SkyboxPrefetchDone(), SkyboxPrefetchedName()"), "false ");
    Run("SkyboxPrefetchStart('sky/b') SkyboxReset()");
    EXPECT_EQ(sky.calls, (std::vector<std::string>{"prefetch sky/b", "reset"}));
    sky.done = true;
    EXPECT_EQ(Call("SkyboxPrefetchDone(), SkyboxPrefetchedName()"), "true sky/ready");
    // Without an engine sky nothing is pending and nothing is named.
    ZQ::SetEngineSky(nullptr);
    EXPECT_EQ(Call("SkyboxPrefetchDone(), SkyboxPrefetchedName()"), "true ");
}

TEST_F(SkyScript, WithoutARealmTheNamesAreEmpty) {
    // The cube-map name has nowhere to go without a realm, so it is dropped and the getter still
    // answers an empty name.
    Run("SetCubemap('env/a', 1000)");
    EXPECT_EQ(Call("GetSkybox(), GetCubemap()"), " ");
}

TEST_F(SkyScript, SpriteKeysCountOnAndSurviveClearing) {
    const std::string key = Call("AddSkySprite('s.dds', box(0, 0, 0, 100, 100, 0), box(0, 0, 0, 200, 100, 0), 1000, "
                                 "2000, 0xFF000000, -1, const.sibmAdd)");
    ASSERT_FALSE(key.empty()) << Reported();
    // Keys go on counting across tests in the same process, so the first one is read from the
    // result and later ones are expected relative to it.
    const int32_t first = int32_t(std::stoi(key));
    EXPECT_EQ(Call("AddSkySprite('s.dds', box(0, 0, 0, 1, 1, 0), box(0, 0, 0, 1, 1, 0), 0, 0, 0, 0, 0)"),
              std::to_string(first + 1));
    const std::vector<ZQ::SkySprite> sprites = Sprites();
    ASSERT_EQ(sprites.size(), 2u);
    EXPECT_EQ(sprites[0].to.max.x, 200);
    EXPECT_EQ(sprites[0].start, 1000);
    EXPECT_EQ(sprites[0].end, 2000);
    EXPECT_EQ(sprites[0].fromColour, 0xFF000000u);
    // The script passed -1, which as an unsigned 32-bit colour has all bits set.
    EXPECT_EQ(sprites[0].toColour, 0xFFFFFFFFu);
    EXPECT_EQ(sprites[0].blend, 1);
    Run("RemoveSkySprite(" + std::to_string(first + 100) + ")");
    EXPECT_EQ(Sprites().size(), 2u) << "an unknown key changes nothing";
    Run("RemoveSkySprite(" + std::to_string(first) + ")");
    ASSERT_EQ(Sprites().size(), 1u);
    // The remaining sprite keeps its key when an earlier one is removed, so a key is not a
    // position in the list.
    EXPECT_EQ(Sprites()[0].key, first + 1);
    Run("ClearSkySprites()");
    EXPECT_TRUE(Sprites().empty());
    // Two keys were handed out before the clearing, so the third is first + 2. A script holding an
    // old key therefore cannot remove a newer sprite by accident.
    EXPECT_EQ(Call("AddSkySprite('s.dds', box(0, 0, 0, 1, 1, 0), box(0, 0, 0, 1, 1, 0), 0, 0, 0, 0, 0)"),
              std::to_string(first + 2));
    EXPECT_EQ(Call("AddSkySprite('s.dds', box(0, 0, 0, 1, 1, 0), 3, 0, 0, 0, 0, 0)"), "");
    EXPECT_NE(Reported().find("'box' expected"), std::string::npos);
}

TEST_F(SkyScript, ConstantsAndTexturesWithoutAManager) {
    EXPECT_EQ(Call("const.sibmMul, const.sibmAdd, const.sibmPremul"), "0 1 2");
    EXPECT_EQ(Call("const.ptLineList, const.ptTriList, const.ptPointList"), "1 3 6");
    // A number, a number given as text and a file name are all accepted as the texture, and
    // without a manager each one counts as not prefetched.
    EXPECT_EQ(Call("IsTexturePrefetched(-1), IsTexturePrefetched('12'), IsTexturePrefetched('a.dds')"),
              "false false false");
    // Without a manager there is no texture to number, and -1 says so.
    EXPECT_EQ(Call("PrefetchTexture('a.dds')"), "-1");
    Run("TexLLDump() PrecompileShaders()");
}

// Particle system that does nothing but count reloads, so a test can see whether the script call
// got through.
class CountingParticles final : public ZQ::IParticleSystem {
public:
    void LoadSystems() override {}
    void CollectFinished() override {}
    void Simulate() override {}
    void ForgetLiveSystems() override {}
    void ResetClocks() override {}
    void ReloadAll() override { ++reloads; }
    int reloads = 0;
};

TEST_F(SkyScript, RendererRequestsReachTheirServices) {
    Run("GenerateBillboards()");  // no renderer: nothing to ask
    VYK::NullRenderEngine engine;
    // SetRenderEngine hands back the engine it replaces. The local one must be swapped out again
    // before it goes out of scope.
    ZQ::RenderEngine* previous = ZQ::SetRenderEngine(&engine);
    Run("GenerateBillboards() GenerateBillboards()");
    // Taking the request also clears it, so the second take finds nothing even though the script
    // asked twice.
    EXPECT_TRUE(engine.TakeBillboardAtlasRequest());
    EXPECT_FALSE(engine.TakeBillboardAtlasRequest()) << "two requests before the serving are one";
    (void)ZQ::SetRenderEngine(previous);  // restores what the test found

    CountingParticles particles;
    ZQ::IParticleSystem* installed = ZQ::SetParticleSystem(&particles);
    Run("ParticlesReload()");
    (void)ZQ::SetParticleSystem(installed);  // restores what the test found
    EXPECT_EQ(particles.reloads, 1);
}

// Scripts add sprites while the device thread walks the list every frame.
TEST_F(SkyScript, SpritesAddedWhileTheListIsDrawn) {
    std::atomic<bool> stop{false};
    // Plays the part of the device thread and walks the list without a pause, so that the
    // additions below happen during a visit.
    std::thread drawer([&] {
        while (!stop.load()) ZQ::VisitSkySprites([](const ZQ::SkySprite& s) { (void)s.key; });
    });
    Run("for i = 1, 500 do AddSkySprite('s.dds', box(0, 0, 0, i, 1, 0), box(0, 0, 0, i, 1, 0), 0, 0, 0, 0, 0) end");
    // The flag has to be set before the join, because the drawing loop has no other way to end.
    stop = true;
    drawer.join();
    // The list was empty after SetUp, so 500 means that no addition was lost while the other
    // thread was reading.
    EXPECT_EQ(Sprites().size(), 500u);
}

}  // namespace
