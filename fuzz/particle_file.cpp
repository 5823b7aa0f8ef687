// Feeds arbitrary bytes to the particle-system file reader, reads half of them as a second system,
// clones the first and takes the second's parameters over into the clone, then steps every one of
// the three, however large it asks to be. The reader holds rates and counts to the engine's
// limits and the particle memory budget (lowered here to keep a run short) bounds the particles of
// all of them together: both are checked after the read and after every step.
#include <cstddef>
#include <cstdint>

#include "ZQ/Device/reVars.h"
#include "ZQ/Particles/parManager.h"
#include "fuzz/fuzzInput.h"

namespace {

using namespace ZQ::Particles;

// About 10,000 particles for all systems together.
constexpr int kFuzzParticleBudgetKb = 1024;
constexpr int64_t kFuzzParticleBudget = int64_t(kFuzzParticleBudgetKb) * 1024 / int64_t(sizeof(Particle));

void CheckLimits(const System& system) {
    if (system.GetRate() > kMaxSimulFps) __builtin_trap();
    for (int i = 0; i < system.GetBehaviorCount(); ++i) {
        const auto* e = dynamic_cast<const PlainEmitter*>(system.GetBehavior(i));
        if (e && (e->maxLiveCount > kMaxLiveCount || !(e->partsPerSecond <= kMaxPartsPerSecond))) __builtin_trap();
    }
}

void CheckBudget() {
    if (HeldParticleCount() > kFuzzParticleBudget) __builtin_trap();
}

void StepAWhile(System& system) {
    const D3D9::Matrix world = D3D9::MatrixTranslation(1, 2, 3);
    const D3D9::Matrix view = D3D9::MatrixTranslation(0, 0, 30);
    system.SetWorldTransform(&world, &view);
    system.SetCreationTime(0);
    for (int i = 1; i <= 40; ++i) {
        (void)system.Step(i, 1000 + i * 50);  // placed above: never refused
        CheckBudget();
    }
    system.ThinOut(1, 3);
    system.Stop(true);
    (void)system.Step(41, 3100);  // placed above: never refused
    CheckBudget();
    (void)system.IsFinished();
}

void Run(const uint8_t* data, size_t size) {
    ZQ::Vars::zq_ParticleMemoryBudgetKb.Set(kFuzzParticleBudgetKb);
    ManagerImpl& manager = CreateManager();
    System* parsed = manager.ParseBytes(data, uint32_t(size), "Particles/rain_fuzz.par.xml");
    System* clone = parsed->Clone();
    System* other = manager.ParseBytes(data, uint32_t(size / 2), "Particles/fuzz.par.xml");
    (void)clone->ReinitFrom(other);  // either structure: both paths are worth a run
    for (System* system : {parsed, other, clone}) CheckLimits(*system);
    for (System* system : {parsed, other, clone}) StepAWhile(*system);
    delete other;
    delete clone;
    delete parsed;
    if (HeldParticleCount() != 0) __builtin_trap();  // every system gave its particles back
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    FuzzInput::OnEngineThread([&] { Run(data, size); });
    return 0;
}
