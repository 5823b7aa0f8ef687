// The reload functions for content files changed on disk: which entity states lose their render
// data (through a recording mesh service) and in which order the frame in flight, the renderer's
// frame locks, the game lock and the releases meet (through a recording engine); the interface
// image and texture of a reloaded texture file.
#include "VYK/ScriptAPI/luaReloadFunctions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ScriptAPI/PointScriptSupport.h"
#include "VYK/App/appEngine.h"
#include "VYK/App/appGame.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "World/geEntityTestSupport.h"
#include "ZQ/Device/TextureFixture.h"
#include "ZQ/Mesh/reMeshes.h"
#include "ZQ/UI/UILFixture.h"

namespace VYK {
namespace {

std::vector<std::string> g_log;

const char* Held() { return GameLock().HeldByCurrentThread() ? "game" : "free"; }

// Releases are logged with the entity, the state, the files flag and whether the game lock is held.
class RecordingMeshes final : public ZQ::IMeshSystem {
public:
    void LoadBinaryPacks() override {}
    void UpdateSkinning() override {}
    void UpdateCodeRenderables() override {}
    void ReleaseStateRenderData(const Entity* entity, int32_t state, bool releaseFiles) override {
        g_log.push_back(std::string("release ") + entity->GetName().c_str() + " " + std::to_string(state) +
                        (releaseFiles ? " files " : " data ") + Held());
    }
};

// In flight for the given number of questions; the frame locks and drops are logged.
class RecordingEngine final : public NullRenderEngine {
public:
    bool HasFrameInFlight() const override {
        const bool inFlight = inFlightQuestions.fetch_sub(1) > 0;
        if (inFlight) g_log.push_back("in flight");
        return inFlight;
    }
    void HoldFrames(const std::function<void()>& job) override {
        g_log.push_back(std::string("hold ") + Held());
        job();
        g_log.push_back("let go");
    }
    void ClearFrameData() override { g_log.push_back(std::string("clear ") + Held()); }

    mutable std::atomic<int> inFlightQuestions{0};
};

// An entity with the states idle (0) and walk (1), each drawing its mesh file and playing its
// animation file.
void AddEntity(const char* name, const char* mesh, const char* anim) {
    auto e = std::make_unique<Entity>();
    e->name = QAR::StrID(name);
    e->baseState = std::make_unique<Entity::State>();
    for (const char* state : {"idle", "walk"}) {
        e->states.push_back(EntityTest::NamedState(state, 100));
        e->states.back().lods.resize(1);
        e->states.back().lods[0].file = mesh;
        e->states.back().animFile = anim;
    }
    e->ownStateCount = 2;
    e->validStateCount = 2;
    e->stateMap = {1, 2};
    VYK::AddEntity(std::move(e));
}

class ReloadScript : public ScriptTest::PointScript {
protected:
    void SetUp() override {
        PointScript::SetUp();
        EntityTest::ResetEntityTables();
        for (const char* state : {"idle", "walk"}) StateNames().emplace_back(state);
        RebuildStateIndex();
        SetGlobalStateCount(2);
        AddEntity("Tree", "meshes/tree.mesh", "anims/sway.anim");
        AddEntity("Rock", "meshes/rock.mesh", "anims/still.anim");
        AddEntity("treeBig", "meshes/Tree.mesh", "anims/grow.anim");
        AddEntity("Shrub", "meshes/shrub.mesh", "anims/sway.anim");
        m_meshes = ZQ::SetMeshSystem(&meshes);
        m_engine = SetRenderEngine(&engine);
        m_shell = GetShellServices();
        shell.leaveGameLock = [] {
            g_log.push_back("leave");
            return GameLock().LeaveAll();
        };
        shell.enterGameLockAgain = [](int32_t depth) {
            GameLock().EnterAgain(depth);
            g_log.push_back("enter " + std::to_string(depth));
        };
        SetShellServices(&shell);
        RegisterStaticClassFunctions(L);
        g_log.clear();
    }
    void TearDown() override {
        SetShellServices(m_shell);
        (void)SetRenderEngine(m_engine);  // the test's engine goes with the fixture
        (void)ZQ::SetMeshSystem(m_meshes);
        EntityTest::ResetEntityTables();
        PointScript::TearDown();
    }
    // The script runs as the logic thread does, holding the game lock (twice, to see the depth).
    std::vector<std::string> Reload(const std::string& call) {
        g_log.clear();
        GameLock().Enter();
        GameLock().Enter();
        EXPECT_EQ(Outcome(call), "") << call;
        EXPECT_TRUE(GameLock().HeldByCurrentThread());
        GameLock().Leave();
        GameLock().Leave();
        EXPECT_EQ(Reported(), "") << call;
        return g_log;
    }
    // The releases alone.
    std::vector<std::string> Releases(const std::string& call) {
        std::vector<std::string> releases;
        for (const std::string& line : Reload(call))
            if (line.rfind("release ", 0) == 0) releases.push_back(line);
        return releases;
    }

    RecordingMeshes meshes;
    RecordingEngine engine;
    ShellServices shell;

private:
    ZQ::IMeshSystem* m_meshes = nullptr;
    RenderEngine* m_engine = nullptr;
    const ShellServices* m_shell = nullptr;
};

using Log = std::vector<std::string>;

// The frame in flight is waited for; then the game lock goes, the frame locks are taken, the game
// lock comes back, the frames are dropped and the states released, all before the frames go on.
TEST_F(ReloadScript, ReleasesWaitForTheFrameInFlightAndHoldTheFramesThenTheGameLock) {
    engine.inFlightQuestions = 2;
    EXPECT_EQ(Reload("ReloadEntity('appdata/ents/Rock_content.reload', 'changed')"),
              (Log{"in flight", "in flight", "leave", "hold free", "enter 2", "clear game", "release Rock 0 files game",
                     "release Rock 1 files game", "let go"}));
    engine.inFlightQuestions = 1;
    EXPECT_EQ(Reload("ReloadEntityComponent('appdata/meshes/rock.mesh', 'changed')"),
              (Log{"in flight", "leave", "hold free", "enter 2", "clear game", "release Rock 0 files game",
                     "release Rock 1 files game", "let go"}));
}

TEST_F(ReloadScript, ReloadEntityTakesEveryEntityTheNameBegins) {
    // "Tree" + "_content.reload": the name before the 15 characters, matched in any case.
    EXPECT_EQ(Releases("ReloadEntity('appdata/x/TREE_content.reload', '')"),
              (Log{"release Tree 0 files game", "release Tree 1 files game", "release treeBig 0 files game",
                     "release treeBig 1 files game"}));
    EXPECT_EQ(Releases("ReloadEntity('appdata/treeB_content.reload', '')"),
              (Log{"release treeBig 0 files game", "release treeBig 1 files game"}));
    // Exactly the ending: every entity begins with the empty name.
    EXPECT_EQ(Releases("ReloadEntity('appdata/_content.reload', '')").size(), 8u);
}

TEST_F(ReloadScript, ReloadEntityIgnoresOtherPathsAndShortNames) {
    for (const char* call : {
             "ReloadEntity('data/Tree_content.reload', '')",     // outside the per-user data
             "ReloadEntity('AppData/Tree_content.reload', '')",  // the prefix is written exactly so
             "ReloadEntity('xappdata/Tree_content.reload', '')",
             "ReloadEntity('appdata/Tree_content.reloads', '')",  // another extension
             "ReloadEntity('appdata/Tree_content.RELOAD', '')",
             "ReloadEntity('appdata/Tree_content', '')",
             "ReloadEntity('appdata/content.reload', '')",  // 14 characters: no name before the ending
             "ReloadEntityComponent('data/meshes/tree.mesh', '')",
         })
        EXPECT_EQ(Reload(call), Log{}) << call;
    ExpectErrors({
        {"ReloadEntity('appdata/Tree_content.reload')", "", "2 expected, got 1"},
        {"ReloadEntityComponent(5, '')", "", "'string' expected"},
        {"ReloadTexture('a.tga')", "", "2 expected, got 1"},
        {"UnloadTexture()", "", "1 expected, got 0"},
    });
}

TEST_F(ReloadScript, ComponentsReleaseTheStatesDrawingTheFile) {
    // A mesh releases the mesh files too; an animation only the render data.
    EXPECT_EQ(Releases("ReloadEntityComponent('appdata/Meshes/Tree.mesh', '')"),
              (Log{"release Tree 0 files game", "release Tree 1 files game", "release treeBig 0 files game",
                     "release treeBig 1 files game"}));
    EXPECT_EQ(Releases("ReloadEntityComponent('appdata/anims/SWAY.anim', '')"),
              (Log{"release Tree 0 data game", "release Tree 1 data game", "release Shrub 0 data game",
                     "release Shrub 1 data game"}));
    EXPECT_EQ(Releases("ReloadEntityComponent('appdata/meshes/other.mesh', '')"), Log{});
    // The file is the part after the prefix, whole.
    EXPECT_EQ(Releases("ReloadEntityComponent('appdata/tree.mesh', '')"), Log{});
}

// Without a renderer there are no frames to hold: the releases still run.
TEST_F(ReloadScript, WithoutARendererTheReleasesRunAtOnce) {
    (void)SetRenderEngine(nullptr);
    EXPECT_EQ(Reload("ReloadEntity('appdata/Rock_content.reload', '')"),
              (Log{"release Rock 0 files game", "release Rock 1 files game"}));
}

// ---- Textures ----

class ReloadTextureScript : public ZQTest::UILTest, public ScriptTest::ScriptOutcomes {
protected:
    using ScriptSession::Run;  // not the test framework's own Run

    void SetUp() override {
        UILTest::SetUp();
        textures = ZQ::TextureManager::Create(false);
        textures->SetDevice(device);
        ScriptSession::Open();
        RegisterStaticClassFunctions(L);
        root.dir.Write("ui/badge.tga", ZQTest::ImageFile(8, 4, 0xFF00FF00));
        root.dir.Write("ui/other.tga", ZQTest::ImageFile(4, 4, 0xFF0000FF));
        root.dir.Write("tex/stone.dds", ZQTest::DDSFile(D3D9::Format::DXT1, 16, 16));
    }
    void TearDown() override {
        ScriptSession::Close();
        ZQ::TextureManager::Destroy();
        UILTest::TearDown();
    }
    // The id of the path with its device texture loaded (this thread is the device thread).
    ZQ::TextureId Loaded(const char* path) {
        const ZQ::TextureId id = textures->LoadTexture(ZQ::TextureKind::Plain, path);
        EXPECT_NE(textures->GetTexture(id), nullptr);
        EXPECT_NE(textures->GetBaseTexture(id), nullptr) << path;
        return id;
    }

    ZQ::TextureManager* textures = nullptr;
};

TEST_F(ReloadTextureScript, ACachedImageIsReadAgainAndTheTextureReleased) {
    ASSERT_GE(ZQ::UILFindOrAddImage("ui/badge.tga"), 0);
    const ZQ::TextureId badge = Loaded("ui/badge.tga");
    const ZQ::TextureId stone = Loaded("tex/stone.dds");
    root.dir.Write("ui/badge.tga", ZQTest::ImageFile(12, 8, 0xFF00FF00));
    root.dir.Write("ui/other.tga", ZQTest::ImageFile(16, 16, 0xFF0000FF));
    ExpectResults({
        {"ReloadTexture('ui/badge.tga', 'changed')", ""},
        {"ReloadTexture('ui/other.tga', 'changed')", ""},
    });
    EXPECT_EQ(ZQTest::BoxText(ZQ::UILMeasureImage("ui/badge.tga")), "(0, 0, 2147483647)-(12, 8, 2147483647)");
    EXPECT_FALSE(ZQ::UILIsCachedImage("ui/other.tga")) << "an image not cached stays out of the cache";
    EXPECT_EQ(textures->GetBaseTexture(badge), nullptr);
    EXPECT_NE(textures->GetBaseTexture(stone), nullptr);
    ExpectResults({{"UnloadTexture('')", ""}, {"ReloadTexture('', '')", ""}, {"UnloadTexture('tex/none.dds')", ""}});
    EXPECT_NE(textures->GetBaseTexture(stone), nullptr);
    ExpectResults({{"UnloadTexture('TEX/Stone.dds')", ""}});
    EXPECT_EQ(textures->GetBaseTexture(stone), nullptr);
}

}  // namespace
}  // namespace VYK
