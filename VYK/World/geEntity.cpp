// Entity state lookups and the entity tables.
#include "VYK/World/geEntity.h"

#include <unordered_map>

namespace VYK {

namespace {
struct EntityTables {
    std::unordered_map<QAR::StrID, std::unique_ptr<Entity>> byName;
    int32_t globalStateCount = 0;
    int32_t defaultState = 0;
};
EntityTables& Tables() {
    static EntityTables tables;
    return tables;
}
}  // namespace

const Entity::State* Entity::GetState(bool /*geometry*/, int32_t index) const {
    if (stateMap.empty()) return index == GetDefaultStateIndex() && !states.empty() ? &states[0] : nullptr;
    if (index < 0 || index >= GetGlobalStateCount() || size_t(index) >= stateMap.size()) return nullptr;
    const int32_t n = stateMap[size_t(index)];
    return n > 0 && size_t(n) <= states.size() ? &states[size_t(n - 1)] : nullptr;
}

bool Entity::HasState(int32_t index) const {
    if (index < 0 || index >= GetGlobalStateCount()) return false;
    if (stateMap.empty()) return index == GetDefaultStateIndex();
    return size_t(index) < stateMap.size() && stateMap[size_t(index)] != 0;
}

int32_t Entity::GetNextState(int32_t index) const {
    if (stateMap.empty()) return index < GetDefaultStateIndex() ? GetDefaultStateIndex() : -1;
    for (int32_t i = index < 0 ? 0 : index + 1; i < GetGlobalStateCount(); ++i)
        if (HasState(i)) return i;
    return -1;
}

int32_t Entity::GetStateSurfaceCount(int32_t index, int kind) const {
    const State* state = kind >= 0 && kind < kSurfaceKindCount ? GetState(true, index) : nullptr;
    return state ? int32_t(state->surfaces[kind].size()) : 0;
}

const Entity* FindEntity(QAR::StrID name) {
    if (name.IsEmpty()) return nullptr;
    auto it = Tables().byName.find(name);
    return it == Tables().byName.end() ? nullptr : it->second.get();
}

const Entity* GetErrorEntity() { return FindEntity(QAR::StrID("error")); }

void AddEntity(std::unique_ptr<Entity> entity) {
    const QAR::StrID name = entity->name;
    Tables().byName[name] = std::move(entity);
}

void DestroyAllEntities() { Tables().byName.clear(); }

int32_t GetGlobalStateCount() { return Tables().globalStateCount; }
void SetGlobalStateCount(int32_t count) { Tables().globalStateCount = count; }
int32_t GetDefaultStateIndex() { return Tables().defaultState; }
void SetDefaultStateIndex(int32_t index) { Tables().defaultState = index; }

}  // namespace VYK
