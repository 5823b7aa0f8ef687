// Render-state selection and render-data release over the entity tables.
#include "VYK/World/geEntityRender.h"

#include "VYK/World/geEntity.h"

namespace VYK {

// The equality test comes before the bounds check, so an index of -1 on an entity that has no
// render state returns true without reading the state tables.
bool SelectEntityRenderState(int32_t index, const Entity& entity) {
    if (index == entity.GetRenderState()) return true;
    if (index < 0 || index >= GetGlobalStateCount() || !entity.HasState(index)) return false;
    const Entity::State* state = entity.GetState(true, index);
    const Entity::State* inherited = entity.GetState(false, index);
    // The own record and the defining record are separate slots, and one may be filled while the
    // other is still empty. Requiring both keeps the old render state until the switch is
    // complete.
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
        // SelectEntityRenderState accepts an index equal to the current one without looking for
        // render data. Leaving the old index here would let it report success for a state whose
        // data was just deleted.
        entity->SetRenderState(-1);
    }
}

// LODs and flags come from the entity's own record, while the animation file, its speed and the
// terrain decal come from the defining record. On false, out has not been touched.
bool DescribeEntityState(const Entity& entity, int32_t index, ZQ::EntityStateFacts& out) {
    const Entity::State* own = entity.GetState(true, index);
    const Entity::State* defining = entity.GetState(false, index);
    if (!own || !defining) return false;
    out.entityName = entity.GetName().c_str();
    const char* name = entity.GetStateName(index);
    out.stateName = name ? name : "";
    out.isDefault = index == GetDefaultStateIndex();
    out.inherited = entity.IsInheritedState(index);
    out.animFile = defining->animFile;
    out.lods.clear();
    for (const Entity::LOD& lod : own->lods) {
        ZQ::EntityLodFacts facts;
        facts.file = lod.file;
        facts.distance = uint32_t(lod.distance);
        facts.tag = lod.index;
        for (const Entity::TMtlPair& pair : lod.materials) facts.materials.emplace_back(pair.materialId, pair.file);
        out.lods.push_back(std::move(facts));
    }
    out.terrainDecal = defining->terrainDecal;
    out.ownFlags = own->flags;
    out.animSpeed = defining->animSpeed;
    out.dynamicTexture = entity.IsDynamicTexture();
    out.texturePriority = entity.GetTexturePriority();
    return true;
}

// Null means either a missing state or an empty slot. The slot keeps ownership of the returned
// pointer.
Entity::StateRenderData* GetStateRenderSlot(const Entity& entity, int32_t index, bool own) {
    const Entity::State* state = entity.GetState(own, index);
    return state ? state->renderData.get() : nullptr;
}

bool SetStateRenderSlot(const Entity& entity, int32_t index, bool own, Entity::StateRenderData* data) {
    // This test must come before the unique_ptr is made: wrapping data first would delete it on
    // the failure path, where the caller still owns it.
    if (!entity.GetState(own, index)) return false;
    entity.SetStateRenderData(own, index, std::unique_ptr<Entity::StateRenderData>(data));
    return true;
}

void ForEachEntityState(const std::function<void(const Entity*, int32_t)>& visit) {
    for (const Entity* entity : GetEntitiesInOrder())
        for (int32_t index = entity->GetNextState(-1); index >= 0; index = entity->GetNextState(index)) visit(entity, index);
}

}  // namespace VYK
