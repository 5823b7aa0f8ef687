// Cost of one GameSoundManager::Update over a fake world with 1000 and 10000 audible objects on the
// silent back end, in time and heap allocations per update, against a plain pass that only asks
// each object for its sounds and computes its key: the difference is the manager's own work
// (ordering, channel upkeep, starting sounds).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "MallocCount.h"
#include "VYK/Script/luaState.h"
#include "VYK/Sound/sndGameSoundManager.h"
#include "VYK/Sound/sndSystem.h"


namespace {

using VYK::GameObject;

struct Thing {
    VYK::ObjectSounds sounds;
    int32_t pos[3];
};

Thing& Of(GameObject* o) { return *reinterpret_cast<Thing*>(o); }

// A crowd of objects on a grid, each with a looping state sound and a moment.
class CrowdWorld : public VYK::ISoundWorld {
public:
    explicit CrowdWorld(int count) : things(static_cast<size_t>(count)) {
        for (int i = 0; i < count; ++i) {
            Thing& t = things[static_cast<size_t>(i)];
            t.sounds.sound = (i % 2) ? "loop" : "hit";
            t.sounds.start = i;
            t.sounds.hasMoment = (i % 3) == 0;
            t.sounds.momentSound = "hit";
            t.sounds.momentTime = i;
            t.pos[0] = (i % 100) * 100;
            t.pos[1] = (i / 100) * 100;
            t.pos[2] = 0;
        }
    }
    bool HasRealm() override { return true; }
    int32_t LastTick() override { return tick; }
    int32_t GameTime() override { return tick; }
    int32_t TimeFactor() override { return 1000; }
    bool IsPaused() override { return false; }
    bool GetCamera(float m[3][3], float eye[3]) override {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) m[i][j] = i == j ? 1.0f : 0.0f;
        }
        eye[0] = eye[1] = 50;
        eye[2] = 30;
        return true;
    }
    int32_t SurfaceHeight(int32_t, int32_t) override { return 0; }
    void GetSceneReverb(int32_t, float values[15]) override {
        for (int i = 0; i < 15; ++i) values[i] = 0;
    }
    void CollectAudible(int32_t, int32_t, int32_t, std::vector<GameObject*>& out) override {
        for (Thing& t : things) out.push_back(reinterpret_cast<GameObject*>(&t));
    }
    bool IsTemplate(GameObject*) override { return false; }
    uint32_t GetObjectFlags(GameObject*) override { return 0; }
    void GetPlayingSound(GameObject* o, VYK::ObjectSounds& out) override { out = Of(o).sounds; }
    int32_t GetAnimTime(GameObject*) override { return tick; }
    bool IsStateLooping(GameObject*) override { return false; }
    int32_t GetAnimDuration(GameObject*) override { return 0; }
    bool HasValidPos(GameObject*) override { return true; }
    void GetVisualPos(GameObject* o, int32_t, int32_t pos[3]) override {
        pos[0] = Of(o).pos[0];
        pos[1] = Of(o).pos[1];
        pos[2] = Of(o).pos[2];
    }
    bool ShowsParticles(GameObject*) override { return false; }
    void SetSoundStartTime(GameObject*, int32_t) override {}
    void StopSound(GameObject*) override {}
    void ClearSoundNow(GameObject*) override {}
    void ShowListenerMarker(const int32_t[3], int32_t) override {}

    std::vector<Thing> things;
    int32_t tick = 100000;
};

// A sound system on the silent back end with two described sounds: no root file system, so the
// descriptions are put in place by hand after the configuration set in script.
struct SoundSetUp {
    SoundSetUp() {
        VYK::InitLuaState();
        VYK::RunLuaCode("sound = { config = { enable = 1, max_channels = 64, height1 = 0, radius1 = 200, "
                        "height2 = 100, radius2 = 200 }, types = { { id = 'Sfx', channels = 64, enable = 1 } } }",
                        VYK::GetMainLuaState());
        VYK::CreateSoundSystem(new VYK::NullSoundLib, nullptr);
    }
    ~SoundSetUp() {
        VYK::DestroySoundSystem();
        VYK::DoneLuaState();
    }
};

void EnsureSound() { static SoundSetUp setUp; }

void BM_GameSoundManagerUpdate(benchmark::State& state) {
    EnsureSound();
    CrowdWorld world(static_cast<int>(state.range(0)));
    VYK::GameSoundManager manager(world);
    manager.ReadConfig();
    manager.SetMinUpdatePeriod(0);
    manager.Update();  // working storage reaches its size
    const long before = MallocCount();
    for (auto _ : state) {
        world.tick += 16;
        manager.Update();
    }
    state.counters["allocations/update"] =
        benchmark::Counter(static_cast<double>(MallocCount() - before) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GameSoundManagerUpdate)->Arg(1000)->Arg(10000);

// The reference: collect the objects and compute each one's key, nothing more.
void BM_ClassifyOnly(benchmark::State& state) {
    EnsureSound();
    CrowdWorld world(static_cast<int>(state.range(0)));
    std::vector<GameObject*> objects;
    std::vector<int32_t> keys;
    for (auto _ : state) {
        world.tick += 16;
        objects.clear();
        keys.clear();
        world.CollectAudible(0, 0, 0, objects);
        for (GameObject* o : objects) {
            VYK::ObjectSounds s;
            world.GetPlayingSound(o, s);
            const int64_t e = (int64_t{world.GetAnimTime(o)} - VYK::CSoundSystem::GetSoundOffset(s.sound) - s.start) *
                              1000 / world.TimeFactor();
            keys.push_back(static_cast<int32_t>(e));
        }
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ClassifyOnly)->Arg(1000)->Arg(10000);

}  // namespace
