// The particle manager's update: 300 live systems of about 100 particles each (an emitter of 20
// particles a second living 5 s, and rename at half their life), one step per update, after a
// warm-up that fills them. Items are particle steps; the allocations per update are counted after
// the warm-up and should be 0. The reference is a plain loop that ages and moves copies of the same
// particle arrays; the ratio of the two rates is what the behaviours, births and deaths cost.
#include "ZQ/Particles/parManager.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "MallocCount.h"

namespace {

using namespace ZQ::Particles;

constexpr int kSystems = 300;
constexpr int kWarmUpSteps = 200;

const char kSmoke[] =
    "<my:particle-system>"
    "<my:behavior my:type=\"emitter\"><my:parts-per-sec my:value=\"20\"/><my:max-live-count my:value=\"100\"/>"
    "<my:lifetime my:min=\"5\" my:max=\"5\"/><my:size my:min=\"1\" my:max=\"2\"/><my:bins my:value=\"a\"/>"
    "</my:behavior>"
    "<my:behavior my:type=\"rename\"><my:lifetime my:value=\"0.5\"/><my:remove-bins my:value=\"a\"/>"
    "<my:add-bins my:value=\"b\"/><my:bins my:value=\"a\"/></my:behavior>"
    "</my:particle-system>";

struct Scene {
    Scene() {
        ManagerImpl& manager = CreateManager();
        manager.templates[QAR::StrID("bench/smoke")] =
            manager.ParseBytes(kSmoke, uint32_t(sizeof(kSmoke) - 1), "Particles/smoke.par.xml");
        const D3D9::Matrix identity = D3D9::MatrixIdentity();
        for (int i = 0; i < kSystems; ++i) {
            System* s = CreateSystem("bench/smoke");
            s->SetWorldTransform(&identity, &identity);
            systems.push_back(s);
        }
        for (int i = 0; i < kWarmUpSteps; ++i) Advance();
    }
    ~Scene() {
        for (System* s : systems) s->Release();
        Shutdown();
    }
    void Advance() {
        clock += 50;
        Update(clock, clock);
    }
    int64_t Particles() const {
        int64_t n = 0;
        for (System* s : systems) n += s->GetParticleCount();
        return n;
    }

    std::vector<System*> systems;
    int clock = 0;
};

void BM_ParticleUpdate(benchmark::State& state) {
    Scene scene;
    int64_t steps = 0;
    const long mallocs = MallocCount();
    for (auto _ : state) {
        scene.Advance();
        steps += scene.Particles();
    }
    state.SetItemsProcessed(steps);
    state.counters["particles"] = double(scene.Particles());
    state.counters["allocs/update"] = double(MallocCount() - mallocs) / double(state.iterations());
}
BENCHMARK(BM_ParticleUpdate)->Unit(benchmark::kMicrosecond);

// The same arrays aged and moved by a plain loop, nothing else.
void BM_PlainAgeAndMove(benchmark::State& state) {
    Scene scene;
    std::vector<ParticleArray> arrays;
    for (System* s : scene.systems) arrays.push_back(s->GetParticles());
    const float stepTime = 0.05f;
    int64_t steps = 0;
    for (auto _ : state) {
        for (ParticleArray& particles : arrays) {
            for (Particle& p : particles) {
                ++p.age;
                p.position.x += p.velocity.x * stepTime;
                p.position.y += p.velocity.y * stepTime;
                p.position.z += p.velocity.z * stepTime;
                p.rotation += p.rotationSpeed * stepTime;
            }
            steps += int64_t(particles.size());
        }
        benchmark::DoNotOptimize(arrays.data());
    }
    state.SetItemsProcessed(steps);
}
BENCHMARK(BM_PlainAgeAndMove)->Unit(benchmark::kMicrosecond);

}  // namespace
