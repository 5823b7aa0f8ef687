// Feeds arbitrary bytes to the particle-system file reader, then clones the system, takes its
// parameters over into a second one and steps the clone a little. Stepping is left out for files
// that ask for more particles or steps than a short run can hold (the reader itself is not).
#include <cstddef>
#include <cstdint>

#include "ZQ/Particles/parManager.h"
#include "fuzz/fuzzInput.h"

namespace {

using namespace ZQ::Particles;

constexpr int kMaxFuzzRate = 100;
constexpr int kMaxFuzzLiveCount = 5000;

bool SmallEnoughToStep(RenderObj& system) {
    if (system.GetRate() <= 0 || system.GetRate() > kMaxFuzzRate) return false;
    for (int i = 0; i < system.GetBehaviorCount(); ++i) {
        const auto* e = dynamic_cast<const PlainEmitter*>(system.GetBehavior(i));
        if (e && e->maxLiveCount > kMaxFuzzLiveCount) return false;
    }
    return true;
}

void Run(const uint8_t* data, size_t size) {
    ManagerImpl& manager = CreateManager();
    RenderObj* parsed = manager.ParseBytes(data, uint32_t(size), "Particles/rain_fuzz.par.xml");
    RenderObj* clone = parsed->Clone();
    RenderObj* other = manager.ParseBytes(data, uint32_t(size / 2), "Particles/fuzz.par.xml");
    (void)clone->ReinitFrom(other);  // either structure: both paths are worth a run
    if (SmallEnoughToStep(*clone)) {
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
