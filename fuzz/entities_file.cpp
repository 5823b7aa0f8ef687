// The entity persist file: any bytes load or fail cleanly, and every state and surface query on
// what loaded stays in bounds and ends (inherit links in circles included).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VYK/World/geEntity.h"
#include "VYK/World/geEntityPersist.h"
#include "fuzz/fuzzInput.h"

namespace {

void QueryState(const VYK::Entity* e, int32_t index) {
    QAR::Point a, b;
    int32_t radius = 0;
    QAR::Box box;
    uint32_t mask = 0;
    std::vector<QAR::Point> points;
    (void)e->GetState(false, index);
    (void)e->GetState(true, index);
    (void)e->HasState(index);
    (void)e->GetNextState(index);
    (void)e->GetStateSourceEntity(index);
    (void)e->GetStateName(index);
    (void)e->GetStateSoundName(index);
    (void)e->IsStateLooping(index);
    (void)e->GetStateAnimDuration(index);
    (void)e->GetStepVector(index);
    (void)e->GetStateBBox(index, a, b);
    e->GetStateBSphere(index, a, radius);
    (void)e->GetStateCollisionBoxes(index);
    (void)e->GetStateCollisionSpheres(index);
    e->GetStateSurfacesBounds(index, box, mask);
    for (int kind = 0; kind < VYK::kSurfaceKindCount; ++kind) {
        const int32_t count = e->GetStateSurfaceCount(index, kind);
        for (int32_t i = -1; i <= count && i < 64; ++i) (void)e->GetStateSurface(index, kind, i);
        e->GetSurfacesConvexBounds(index, kind, 10, points);
        e->GetSurfacesAsBoxes(index, kind, points);
        points.clear();
    }
    const int32_t lods = e->GetStateMeshDescriptionCount(index);
    for (int32_t lod = -1; lod <= lods && lod < 16; ++lod) {
        (void)e->GetStateMeshDescriptionName(index, lod);
        const int32_t pairs = e->GetStateMeshFileCount(index, lod);
        for (int32_t pair = -1; pair <= pairs && pair < 16; ++pair) (void)e->GetStateMeshFile(index, lod, pair);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Read where the engine reads it: on a reader thread of the engine's stack size.
    FuzzInput::OnEngineThread([&] { (void)VYK::LoadEntityPersistFile(data, uint32_t(size)); });  // damaged input is expected
    std::vector<int32_t> valid;
    for (const VYK::Entity* e : VYK::GetEntitiesInOrder()) {
        e->GetValidStates(valid);
        const int32_t count = VYK::GetGlobalStateCount();
        for (int32_t index = -1; index <= count && index < 256; ++index) QueryState(e, index);
    }
    VYK::DestroyAllEntities();
    return 0;
}
