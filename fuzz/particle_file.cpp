// Feeds arbitrary bytes to the particle-system file reader, then clones the system, takes its
// parameters over into a second one and steps the clone a little. Every system is stepped: the
// reader holds rates and counts to the engine's limits, and the particle memory budget (lowered
// here to keep a run short) bounds what any file can make of the steps.
#include <cstddef>
#include <cstdint>

#include "ZQ/Device/zqVars.h"
#include "ZQ/Particles/parManager.h"
#include "fuzz/fuzzInput.h"

namespace {

using namespace ZQ::Particles;

// About 10,000 particles for all systems together.
constexpr int kFuzzParticleBudgetKb = 1024;

void Run(const uint8_t* data, size_t size) {
    ZQ::Vars::zq_ParticleMemoryBudgetKb.Set(kFuzzParticleBudgetKb);
    ManagerImpl& manager = CreateManager();
    RenderObj* parsed = manager.ParseBytes(data, uint32_t(size), "Particles/rain_fuzz.par.xml");
    RenderObj* clone = parsed->Clone();
    RenderObj* other = manager.ParseBytes(data, uint32_t(size / 2), "Particles/fuzz.par.xml");
    (void)clone->ReinitFrom(other);  // either structure: both paths are worth a run
    if (clone->GetRate() > kMaxSimulFps) __builtin_trap();  // the reader holds every rate to the limit
    {
        const D3D9::Matrix world = D3D9::MatrixTranslation(1, 2, 3);
        const D3D9::Matrix view = D3D9::MatrixTranslation(0, 0, 30);
        clone->SetWorldTransform(&world, &view);
        clone->SetCreationTime(0);
        for (int i = 1; i <= 40; ++i) (void)clone->Step(i, 1000 + i * 50);  // placed above: never refused
        clone->ThinOut(1, 3);
        clone->Stop(true);
        (void)clone->Step(41, 3100);  // placed above: never refused
    }
    (void)clone->IsFinished();
    delete other;
    delete clone;
    delete parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    FuzzInput::OnEngineThread([&] { Run(data, size); });
    return 0;
}
