// Render-state selection and render-data release over the entity tables.
#include "VYK/World/geEntityRender.h"

#include "VYK/World/geEntity.h"

namespace VYK {

bool SelectEntityRenderState(int32_t index, const Entity& entity) {
    if (index == entity.GetRenderState()) return true;
    if (index < 0 || index >= GetGlobalStateCount() || !entity.HasState(index)) return false;
    const Entity::State* state = entity.GetState(true, index);
    const Entity::State* inherited = entity.GetState(false, index);
    if (!state || !inherited || !state->renderData || !inherited->renderData) return false;
    entity.SetRenderState(index);
    return true;
}

void ReleaseEntityRenderData() {
    for (const Entity* entity : GetEntitiesInOrder()) {
        // Render data is the one member the renderer owns inside a loaded entity.
        if (entity->IsSingleState() && GetDefaultStateIndex() < 0 && entity->baseState)
            const_cast<Entity*>(entity)->baseState->renderData.reset();
        for (int32_t index = entity->GetNextState(-1); index >= 0; index = entity->GetNextState(index))
            entity->SetStateRenderData(true, index, nullptr);
        entity->SetRenderState(-1);
    }
}

}  // namespace VYK
