// Five per-step behaviours (gravity, friction, wind, resize, fade) over 10^5 particles, each
// behaviour's Update called for every particle as the system's step calls it. Items are particle
// updates. The reference is a plain loop that adds a constant acceleration to the same velocities:
// the ratio of the rates is what the behaviours' virtual calls and their own work cost.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "ZQ/Particles/parAppearance.h"
#include "ZQ/Particles/parForces.h"
#include "ZQ/Particles/parSystem.h"

namespace {

using namespace ZQ::Particles;

constexpr int kParticles = 100000;

struct Field {
    Field() {
        system.SetRate(20);
        auto* gravity = new Gravity();
        gravity->params.direction = {0, 0, 1};
        gravity->params.acceleration = 0.6f;
        gravity->params.maxVelocity = 1e9f;
        auto* friction = new Friction();
        friction->params.factor = 0.99f;
        auto* wind = new Wind();
        auto* resize = new Resize();
        resize->params.x = {0.4f, 0.7f, 0, -1, 2.2f};
        auto* fade = new FadeInOut();
        fade->params = {};
        fade->params.inTime = 0.5f;
        fade->params.outTime = 1.5f;
        fade->params.inAlpha = 130;
        fade->params.outAlpha = 90;
        for (Behavior* b : std::initializer_list<Behavior*>{gravity, friction, wind, resize, fade}) {
            b->FinishLoad();
            (void)system.AddBehavior(b);
            behaviors.push_back(b);
        }
        const D3D9::Matrix identity = D3D9::MatrixIdentity();
        system.SetWorldTransform(&identity, &identity);
        particles.resize(kParticles);
        for (int i = 0; i < kParticles; ++i) {
            Particle& p = particles[size_t(i)];
            p = Particle{};
            p.global = true;
            p.lifetime = 100;
            p.age = i % 100;
            p.startSizeX = 0.5f;
        }
    }
    System system;
    std::vector<Behavior*> behaviors;
    ParticleArray particles;
};

void BM_FiveBehaviours(benchmark::State& state) {
    Field field;
    for (auto _ : state) {
        for (Particle& p : field.particles)
            for (Behavior* b : field.behaviors) b->Update(&p, &field.system);
        benchmark::DoNotOptimize(field.particles.data());
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_FiveBehaviours)->Unit(benchmark::kMillisecond);

void BM_PlainVelocityLoop(benchmark::State& state) {
    Field field;
    const float step = field.system.GetStepTime();
    for (auto _ : state) {
        for (Particle& p : field.particles) p.velocity.z += 0.6f * step;
        benchmark::DoNotOptimize(field.particles.data());
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_PlainVelocityLoop)->Unit(benchmark::kMillisecond);

}  // namespace
