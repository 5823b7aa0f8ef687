// The particle manager's update: 300 live systems of about 100 particles each (an emitter of 20
// particles a second living 5 s, and rename at half their life), one step per update, after a
// warm-up that fills them. Items are particle steps; the allocations per update are counted after
// the warm-up and should be 0. The reference is a plain loop that ages and moves copies of the same
// particle arrays; the ratio of the two rates is what the behaviours, births and deaths cost.
// BM_ParticleUpdateFairRatio measures, side by side, the engine, that old loop and a fair plain
// loop that does the update's whole job over its own arrays: births with the emitter's draws,
// deaths, ageing and moving, and rename's test per particle.
#include "ZQ/Particles/parManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "BenchRatio.h"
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

// One step of the plain loop: every particle aged and moved, nothing else; the particles stepped.
int64_t PlainAgeAndMove(std::vector<ParticleArray>& arrays, float stepTime) {
    int64_t steps = 0;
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
    return steps;
}

// The same arrays aged and moved by a plain loop, nothing else.
void BM_PlainAgeAndMove(benchmark::State& state) {
    Scene scene;
    std::vector<ParticleArray> arrays;
    for (System* s : scene.systems) arrays.push_back(s->GetParticles());
    const float stepTime = 0.05f;
    int64_t steps = 0;
    for (auto _ : state) {
        steps += PlainAgeAndMove(arrays, stepTime);
        benchmark::DoNotOptimize(arrays.data());
    }
    state.SetItemsProcessed(steps);
}
BENCHMARK(BM_PlainAgeAndMove)->Unit(benchmark::kMicrosecond);

// The smoke system's job written plainly: at 20 steps a second an emitter of 20 particles a second
// gives one birth a step, up to 100 live; a particle lives 100 steps and moves from bin a to bin b
// at half its life. Births draw lifetime, size, alpha and start angle as the emitter does (20-bit
// draws from a per-system generator); a death takes the last particle into its place.
struct FairPlainSystem {
    static constexpr float kStepTime = 0.05f;
    static constexpr float kPerStep = 20.0f * kStepTime;
    static constexpr int kMaxLive = 100;
    static constexpr int kLifetimeSteps = 100;
    static constexpr uint32_t kBinA = 1, kBinB = 2;

    explicit FairPlainSystem(uint32_t seed) : draws(seed) { particles.reserve(kMaxLive + 1); }

    uint32_t Draw20() { return uint32_t(draws()) >> 12; }
    float DrawUnit() { return float(Draw20()) * (1.0f / float(1 << 20)); }

    void Step() {
        ++age;
        carry += kPerStep;
        int births = int(carry);
        carry -= float(births);
        births = std::min(births, kMaxLive - int(particles.size()));
        // Each range is drawn as the emitter draws it, also where the file makes it empty.
        for (int b = 0; b < births; ++b) {
            Particle& p = particles.emplace_back();
            p.birthStep = age;
            p.bins = kBinA;
            p.lifetime = kLifetimeSteps + int32_t((int64_t(0) * Draw20()) >> 20);
            p.facing = {0, 0, 1};
            p.sizeX = p.sizeY = 1.0f + DrawUnit();
            const uint32_t alpha = uint32_t((int64_t(255) * Draw20()) >> 20);
            p.colour = p.baseColour = (alpha << 24) | 0xFFFFFFu;
            p.rotation = 0.0f + 0.0f * DrawUnit();
        }
        Particle* ps = particles.data();
        size_t count = particles.size();
        for (size_t i = 0; i < count;) {
            Particle& p = ps[i];
            if (p.lifetime != 0 && p.age >= p.lifetime) {
                p = ps[--count];
                continue;
            }
            ++p.age;
            p.position.x += p.velocity.x * kStepTime;
            p.position.y += p.velocity.y * kStepTime;
            p.position.z += p.velocity.z * kStepTime;
            p.rotation += p.rotationSpeed * kStepTime;
            p.stepFlags = 0;
            if (p.bins & kBinA) {
                const float x = float(p.lifetime) * 0.5f;
                if (float(p.age) >= x && x > float(p.age - 1)) p.bins = (p.bins & ~kBinA) | kBinB;
            }
            ++i;
        }
        particles.resize(count);
    }

    ParticleArray particles;
    std::mt19937 draws;
    float carry = 0;
    int age = 0;
};

// The engine, the old plain loop and the fair plain loop, one round of each per iteration, timed
// by this thread's processor time. ratio is engine / fair plain, old_ratio engine / old plain.
void BM_ParticleUpdateFairRatio(benchmark::State& state) {
    Scene scene;
    std::vector<ParticleArray> arrays;
    for (System* s : scene.systems) arrays.push_back(s->GetParticles());
    std::vector<FairPlainSystem> fair;
    fair.reserve(kSystems);
    for (int i = 0; i < kSystems; ++i) fair.emplace_back(uint32_t(i + 1));
    for (int i = 0; i < kWarmUpSteps; ++i)
        for (FairPlainSystem& f : fair) f.Step();
    const float stepTime = 0.05f;
    double engineNs = 0, oldNs = 0, fairNs = 0;
    for (auto _ : state) {
        const double t0 = bench::ThreadNanos();
        scene.Advance();
        const double t1 = bench::ThreadNanos();
        (void)PlainAgeAndMove(arrays, stepTime);
        benchmark::DoNotOptimize(arrays.data());
        const double t2 = bench::ThreadNanos();
        for (FairPlainSystem& f : fair) f.Step();
        benchmark::DoNotOptimize(fair.data());
        const double t3 = bench::ThreadNanos();
        engineNs += t1 - t0;
        oldNs += t2 - t1;
        fairNs += t3 - t2;
    }
    const double rounds = double(state.iterations());
    int64_t fairParticles = 0;
    for (const FairPlainSystem& f : fair) fairParticles += int64_t(f.particles.size());
    state.counters["engine_us"] = engineNs / rounds * 1e-3;
    state.counters["old_plain_us"] = oldNs / rounds * 1e-3;
    state.counters["fair_plain_us"] = fairNs / rounds * 1e-3;
    state.counters["old_ratio"] = oldNs > 0 ? engineNs / oldNs : 0;
    state.counters["ratio"] = fairNs > 0 ? engineNs / fairNs : 0;
    state.counters["particles"] = double(scene.Particles());
    state.counters["fair_particles"] = double(fairParticles);
}
BENCHMARK(BM_ParticleUpdateFairRatio)->Unit(benchmark::kMicrosecond);

}  // namespace
