// Cost of one pass of the logic thread over the null renderer: the clock steps, the session's
// Advance with one-line clock functions, and the per-frame block with a one-line OnRender handler
// (a new frame every pass). Reference: the session's Advance alone, so the difference is the
// pipeline's own work around it.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "VYK/App/appEngine.h"
#include "VYK/App/appGame.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geSession.h"

namespace {

uint32_t g_tick = 1000000;
uint32_t Tick() { return g_tick; }
uint64_t Time10us() { return uint64_t(g_tick) * 100; }
void Sleep(uint32_t ms) { g_tick += ms; }
const VYK::PipelineClock kClock{Tick, Time10us, Sleep};

struct Pipeline {
    Pipeline() {
        L = VYK::InitLuaState();
        VYK::RunLuaCode("function AdvanceRealTime(t, set) set(t) end "
                        "function AdvanceGameTime(t, set) set(t) end "
                        "Frames = 0 function RaiseSignal(name) Frames = Frames + 1 end",
                        L);
        VYK::SetPipelineClock(&kClock);
        engine = new VYK::NullRenderEngine();
        engine->SetPresentInterval(0);
        VYK::SetRenderEngine(engine);
        VYK::CreateGame();
        VYK::SetGameSession(&session);
        session.SetLastTick(g_tick);
    }
    ~Pipeline() {
        VYK::SetGameSession(nullptr);
        VYK::DestroyGame();
        VYK::DestroyRenderEngine();
        VYK::SetPipelineClock(nullptr);
        VYK::DoneLuaState();
    }
    lua_State* L = nullptr;
    VYK::NullRenderEngine* engine = nullptr;
    VYK::GameSession session;
};

Pipeline& State() {
    static Pipeline pipeline;
    return pipeline;
}

void BM_LogicPass(benchmark::State& state) {
    Pipeline& p = State();
    VYK::Game* game = VYK::GetGame();
    uint32_t lastFrame = 0;
    for (auto _ : state) {
        g_tick += 16;
        p.engine->Handover().CountPresentedFrame();
        game->LogicPass(lastFrame);
    }
}
BENCHMARK(BM_LogicPass);

void BM_SessionAdvanceAlone(benchmark::State& state) {
    Pipeline& p = State();
    for (auto _ : state) {
        g_tick += 16;
        p.session.Advance(g_tick + 5);
    }
}
BENCHMARK(BM_SessionAdvanceAlone);

}  // namespace
