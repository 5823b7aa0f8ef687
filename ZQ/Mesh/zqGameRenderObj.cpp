// The game render object's record and its pool.
#include "ZQ/Mesh/zqGameRenderObj.h"

#include <algorithm>

#include "QAR/crDebug.h"
#include "QAR/memFixedAlloc.h"
#include "ZQ/Device/zqVars.h"
#include "ZQ/Mesh/zqEntity.h"
#include "ZQ/Scene/reDynLights.h"
#include "ZQ/Scene/reRenderObjGC.h"
#include "ZQ/Scene/zqGameObjects.h"

namespace ZQ {

namespace {
// Null while there is no pool: allocation then returns null and operator delete leaves the block
// alone.
QAR::FixedSizeAllocator* g_pool = nullptr;
// Raised and lowered with relaxed order, because it only counts records and publishes no other
// data.
std::atomic<int32_t> g_liveCount{0};
}  // namespace

// Reads the object's entity, state, visual kind and material once and, for the entity-states kind,
// builds the first child. Each early return leaves a valid record without a child, which draws
// nothing. Other visual kinds stop after the facts are stored, and their child has to come in
// through SetChildRenderObj.
GameRenderObj::GameRenderObj(VYK::GameObject* object, int32_t animTime) : m_object(object), m_animTime(animTime) {
    g_liveCount.fetch_add(1, std::memory_order_relaxed);
    IEntityRenderStates* world = GetEntityRenderStates();
    ObjectEntityFacts facts;
    if (!object || !world || !world->DescribeObjectEntity(object, facts)) return;
    m_entity = facts.entity;
    m_state = facts.state;
    m_visualKind = facts.visualKind;
    m_materialId = facts.materialId;
    if (m_visualKind != VisualKind::EntityStates || !m_entity) return;
    StateRenderData* data = GetStateRenderData(m_entity, m_state, true);
    EntityStateFacts state;
    const bool described = world->DescribeEntityState(m_entity, m_state, state);
    if (described && state.terrainDecal) return;  // decals are drawn by the terrain
    if (!data) {
        QAR::Cat::ZQ.Error("Failed GetStateRenderData for entity %s, state %s (%d)", state.entityName.c_str(),
                           state.stateName.c_str(), int(m_state));
        return;
    }
    m_lodIndex = ChooseLOD(*data);
    if (m_lodIndex < data->count && data->entries[size_t(m_lodIndex)].mesh) {
        SetMesh(data->entries[size_t(m_lodIndex)].mesh.Get());
        // Has to follow SetMesh, since ApplyMaterial does nothing without a child.
        ApplyMaterial();
        m_hasAnim = bool(data->anim);
    }
}

GameRenderObj::~GameRenderObj() {
    // The child's ops call back into this record, so the link must be cut before the record's
    // memory returns to the pool.
    DiscardChild();
    if (m_lightId >= 0) ReleaseDynamicLight(m_lightId);
    g_liveCount.fetch_sub(1, std::memory_order_relaxed);
}

void GameRenderObj::operator delete(void* block) {
    if (block && g_pool) g_pool->Free(block);
}

void GameRenderObj::SetChildRenderObj(IRenderObj* child) {
    m_child = child;
    // From here on the child's ops hold a pointer to this record. A child set earlier is not
    // released here; callers drop or discard it first.
    if (child) child->SetOpsCallback(this);
}

void GameRenderObj::DropChildRenderObj() {
    if (!m_child) return;
    // Ops may already sit in a render queue, so they are switched off before the pointer to the
    // child is lost.
    for (uint32_t i = 0, n = m_child->GetOpCount(); i < n; ++i)
        if (IRenderOp* op = m_child->GetOp(i)) op->SetActive(false);
    m_child = nullptr;
}

void GameRenderObj::SetMaterial(Material* material) {
    if (m_child) m_child->SetMaterial(material);
}

void GameRenderObj::GetLocalSphere(float out[4]) const {
    if (m_child)
        m_child->GetLocalSphere(out);
    else
        std::fill(out, out + 4, 0.0f);
}

void GameRenderObj::GetLocalBox(float out[6]) const {
    if (m_child)
        m_child->GetLocalBox(out);
    else
        std::fill(out, out + 6, 0.0f);
}

void GameRenderObj::OnDraw(Shader*, const Material*) {}

void GameRenderObj::DiscardChild() {
    // Kept in a local because DropChildRenderObj clears m_child.
    IRenderObj* child = m_child;
    if (!child) return;
    // The child may sit in a queue of a frame in flight.
    DropChildRenderObj();
    // The collector may keep the child longer than this record lives, so it must not keep the
    // callback.
    child->SetOpsCallback(nullptr);
    if (RenderObjGC* gc = GetRenderObjGC())
        gc->Add(child);
    else
        delete child;
}

// The old child goes first, even when the new mesh is null; the record then has no child and draws
// nothing.
void GameRenderObj::SetMesh(IMesh* mesh) {
    DiscardChild();
    IRenderObj* child = mesh ? mesh->CreateRenderObj() : nullptr;
    if (child) child->SetMesh(mesh);
    SetChildRenderObj(child);
}

int32_t GameRenderObj::ChooseLOD(const StateRenderData& data) const {
    // Without the switch, or with one level, every object draws the first level.
    if (data.count <= 1 || Vars::zq_UseObjectLOD.Get() == 0) return 0;
    return 0;
}

StateRenderData* GameRenderObj::CurrentData() const {
    return m_entity ? GetStateRenderData(m_entity, m_state, true) : nullptr;
}

// Matches m_materialId against the pairs of the current level. With ids A, B, C and m_materialId
// C, pair 2 is set; an id that matches none falls back to pair 0. A level without pairs leaves the
// child's materials as they are.
void GameRenderObj::ApplyMaterial() {
    if (!m_entity || !m_child) return;
    const StateRenderData* data = CurrentData();
    if (!data || m_lodIndex >= data->count) return;
    const auto& pairs = data->entries[size_t(m_lodIndex)].materials;
    if (pairs.empty()) return;
    size_t chosen = 0;
    if (pairs.size() > 1)
        for (size_t i = 0; i < pairs.size(); ++i)
            if (pairs[i].first == m_materialId) {
                chosen = i;
                break;
            }
    m_child->SetMaterials(pairs[chosen].second);
}

void GameRenderObj::ApplyStateChange(int32_t newState, bool entityChanged) {
    if (!m_entity || !m_child) return;
    const int32_t oldState = m_state;
    // Stored before the lookup can fail. For a state without data the old child stays, and Update
    // does not ask again each frame, because the stored state already matches.
    m_state = newState;
    StateRenderData* next = GetStateRenderData(m_entity, newState, true);
    if (!next || next->count == 0) return;
    // After an entity change m_entity is already the new entity, so the old state number can't be
    // looked up through it. Null here means there is nothing to compare with, which forces a new
    // child.
    StateRenderData* before = (oldState >= 0 && !entityChanged) ? GetStateRenderData(m_entity, oldState, true) : nullptr;
    const IMesh* oldMesh =
        before && m_lodIndex < before->count ? before->entries[size_t(m_lodIndex)].mesh.Get() : nullptr;
    const IRenderAnim* oldAnim = before ? before->anim.Get() : nullptr;
    // The count is at least 1 here, so the result is a valid index: level 2 going to a state with
    // two levels becomes 1.
    m_lodIndex = std::min(m_lodIndex, next->count - 1);
    IMesh* mesh = next->entries[size_t(m_lodIndex)].mesh.Get();
    bool recreated = false;
    // States that share a mesh keep their child, which saves a rebuild.
    if (mesh && (!before || mesh != oldMesh || entityChanged)) {
        SetMesh(mesh);
        ApplyMaterial();
        recreated = true;
    } else if (mesh != oldMesh || m_visualKind == VisualKind::Road) {
        ApplyMaterial();
    }
    if (mesh && (!before || recreated || next->anim.Get() != oldAnim)) m_hasAnim = bool(next->anim);
}

// Compares the object's present facts with the stored ones and passes on only the differences.
// State and entity come before the material, as the material pairs belong to the state's data.
void GameRenderObj::Update(uint32_t timeMs) {
    VYK::GameObject* object = GetObject();
    IEntityRenderStates* world = GetEntityRenderStates();
    ObjectEntityFacts facts;
    if (object && world && m_child && m_visualKind == VisualKind::EntityStates && world->DescribeObjectEntity(object, facts)) {
        // A null entity in the facts does not count as a change; the last entity stays in use.
        const bool entityChanged = facts.entity && facts.entity != m_entity;
        if (entityChanged) m_entity = facts.entity;
        if (facts.state != m_state || entityChanged) ApplyStateChange(facts.state, entityChanged);
        if (facts.materialId != m_materialId) {
            // Stored first, because ApplyMaterial picks the pair by this member.
            m_materialId = facts.materialId;
            ApplyMaterial();
        }
    }
    // Tested again, since a state change may have replaced the child or left none.
    if (m_child) m_child->Update(timeMs);
}

bool GameRenderObj::GetSpotPos(int32_t, int32_t, QAR::Point&) const { return false; }

void CreateGameRenderObjPool(uint32_t count, void* memory) {
    DestroyGameRenderObjPool();
    g_pool = new QAR::FixedSizeAllocator(GameRenderObjRecordSize(), count, memory, "GameRenderObj");
}

void DestroyGameRenderObjPool() {
    delete g_pool;
    // Cleared so that a record deleted later does not reach for the destroyed pool.
    g_pool = nullptr;
}

QAR::FixedSizeAllocator* GetGameRenderObjAllocator() { return g_pool; }
int32_t GameRenderObjRecordSize() { return int32_t(sizeof(GameRenderObj)); }
void* AllocGameRenderObj() { return g_pool ? g_pool->Alloc(uint32_t(GameRenderObjRecordSize())) : nullptr; }
int32_t GetGameRenderObjCount() { return g_liveCount.load(std::memory_order_relaxed); }

}  // namespace ZQ
