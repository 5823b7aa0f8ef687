// Cost of one CSoundSystem::Update with 64 running fades, against the bare back-end update it
// wraps, so the difference is the fades' own work (interpolation and a volume call per channel).
#include <benchmark/benchmark.h>

#include "VYK/Script/luaState.h"
#include "VYK/Sound/sndSystem.h"

namespace {

constexpr int kChannels = 64;

// Every channel counts as playing, so fades stay alive; volumes are stored as the silent back end does.
class PlayingLib : public VYK::NullSoundLib {
public:
    bool IsPlaying(int32_t channel) override { return channel >= 0 && channel < GetChannelCount(); }
};

struct SoundSetUp {
    SoundSetUp() {
        L = VYK::InitLuaState();
        // No root file system: the configuration file is not found and the values set here stay.
        VYK::RunLuaCode("sound = { config = { enable = 1, max_channels = 64 }, "
                        "types = { { id = 'Sfx', channels = 64, enable = 1 } } }",
                        L);
        lib = new PlayingLib;
        VYK::CreateSoundSystem(lib, nullptr);
        // A fade long enough never to end while the benchmark runs, on every channel (all count as
        // playing; their volume starts at 0).
        for (int i = 0; i < kChannels; ++i) VYK::CSoundSystem::FadeChannelVolume(i, 100, 0x40000000, false);
    }
    ~SoundSetUp() {
        VYK::DestroySoundSystem();
        VYK::DoneLuaState();
    }
    lua_State* L = nullptr;
    PlayingLib* lib = nullptr;
};

SoundSetUp& SetUp() {
    static SoundSetUp setUp;
    return setUp;
}

void BM_SoundSystemUpdate64Fades(benchmark::State& state) {
    SetUp();
    int32_t now = 0;
    for (auto _ : state) benchmark::DoNotOptimize(VYK::CSoundSystem::Update(++now));
    state.SetItemsProcessed(state.iterations() * kChannels);
}
BENCHMARK(BM_SoundSystemUpdate64Fades);

void BM_BareBackEndUpdate(benchmark::State& state) {
    PlayingLib* lib = SetUp().lib;
    for (auto _ : state) benchmark::DoNotOptimize(lib->Update());
}
BENCHMARK(BM_BareBackEndUpdate);

}  // namespace
