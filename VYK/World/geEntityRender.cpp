// Render-state selection and render-data release over the entity tables.
#include "VYK/World/geEntityRender.h"

#include <mutex>
#include <unordered_map>

#include "VYK/World/geEntity.h"

namespace VYK {

namespace {

// Render states by entity: written by the frame-building thread, read by any.
struct RenderStates {
    std::mutex lock;
    std::unordered_map<const Entity*, int32_t> byEntity;
};

RenderStates& States() {
    static RenderStates states;
    return states;
}

void SetRenderState(const Entity& entity, int32_t index) {
    RenderStates& s = States();
    std::lock_guard<std::mutex> hold(s.lock);
    s.byEntity[&entity] = index;
}

}  // namespace

int32_t GetEntityRenderState(const Entity& entity) {
    RenderStates& s = States();
    std::lock_guard<std::mutex> hold(s.lock);
    auto found = s.byEntity.find(&entity);
    return found == s.byEntity.end() ? -1 : found->second;
}

void ForgetEntityRenderStates() {
    RenderStates& s = States();
    std::lock_guard<std::mutex> hold(s.lock);
    s.byEntity.clear();
}

bool SelectEntityRenderState(int32_t index, const Entity& entity) {
    if (index == GetEntityRenderState(entity)) return true;
    if (index < 0 || index >= GetGlobalStateCount() || !entity.HasState(index)) return false;
    const Entity::State* state = entity.GetState(true, index);
    const Entity::State* inherited = entity.GetState(false, index);
    if (!state || !inherited || !state->renderData || !inherited->renderData) return false;
    SetRenderState(entity, index);
    return true;
}

void ReleaseEntityRenderData() {
    ForgetEntityRenderStates();
    for (const Entity* entity : GetEntitiesInOrder()) {
        // Render data is the one member the renderer owns inside a loaded entity.
        if (entity->IsSingleState() && GetDefaultStateIndex() < 0 && entity->baseState)
            const_cast<Entity*>(entity)->baseState->renderData.reset();
        for (int32_t index = entity->GetNextState(-1); index >= 0; index = entity->GetNextState(index))
            entity->SetStateRenderData(true, index, nullptr);
    }
}

}  // namespace VYK
