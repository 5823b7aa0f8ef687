// The render object of a game object: the renderer's counterpart of one visible game object, made
// from a fixed-size pool whose memory the application hands over after boot. It links back to its
// object and draws through a child render object, the render object of the object's current state
// (a mesh, particle system, road piece or code renderable), whose ops call it before every draw.
#pragma once

#include <atomic>
#include <cstdint>

#include "QAR/crPoint.h"
#include "QAR/crStrID.h"
#include "ZQ/Scene/reRenderObj.h"

namespace QAR {
class FixedSizeAllocator;
}

namespace VYK {
class Entity;
class GameObject;
}

namespace ZQ {

struct StateRenderData;

class GameRenderObj final : public IRenderObj, public IRenderObjCallback {
public:
    static constexpr int32_t kTypeId = 27214;

    // Built in a block of AllocGameRenderObj (placement new); delete gives the block back. The
    // child goes to the collector (deleted at once without one).
    GameRenderObj(VYK::GameObject* object, int32_t animTime);
    ~GameRenderObj() override;
    static void operator delete(void* block);

    // The object this record draws; null once the object's destructor has let go of it.
    VYK::GameObject* GetObject() const { return m_object.load(std::memory_order_acquire); }
    void ForgetObject() { m_object.store(nullptr, std::memory_order_release); }
    VYK::GameObject* GetGameObject() const override { return GetObject(); }

    // The render object of the current state: its ops call this object before every draw.
    void SetChildRenderObj(IRenderObj* child);
    IRenderObj* GetChildRenderObj() const { return m_child; }
    // Deactivates every op of the child and forgets it; the caller hands it on.
    void DropChildRenderObj();

    // What the game object asks: the level of detail in use (-1 while nothing draws), its vertex
    // and triangle counts, and the world position of a spot at a time (false while no mesh can
    // tell, so the object answers from its entity).
    int32_t GetLodIndex() const override { return m_child ? m_child->GetLodIndex() : -1; }
    int32_t GetLodVertexCount() const override { return m_child ? m_child->GetLodVertexCount() : 0; }
    int32_t GetLodTriangleCount() const override { return m_child ? m_child->GetLodTriangleCount() : 0; }
    bool GetSpotPos(int32_t spot, int32_t time, QAR::Point& out) const;
    int32_t GetAnimTime() const { return m_animTime; }
    void SetAnimTime(int32_t ms) { m_animTime = ms; }
    using IRenderObj::SetAnimTime;  // the mesh objects' clock, beside this object's own
    // The dynamic light of a light-source object (-1 none); released with this record.
    void SetLightId(int32_t id) { m_lightId = id; }
    int32_t GetLightId() const { return m_lightId; }

    // The render object, through the child; without one nothing is drawn.
    void SetMaterial(Material* material) override;
    bool AddToQueue(IRenderQueue* queue) override { return m_child && m_child->AddToQueue(queue); }
    bool IsShadowExcluded() const override { return !m_child || m_child->IsShadowExcluded(); }
    void GetLocalSphere(float out[4]) const override;
    void GetLocalBox(float out[6]) const override;
    uint32_t GetOpCount() const override { return m_child ? m_child->GetOpCount() : 0; }
    IRenderOp* GetOp(uint32_t index) const override { return m_child ? m_child->GetOp(index) : nullptr; }
    float GetVisibility() const override { return m_child ? m_child->GetVisibility() : 0.0f; }
    bool IsZPassExcluded() const override { return !m_child || m_child->IsZPassExcluded(); }
    int32_t GetTypeId() const override { return kTypeId; }

    // Before a draw of a child's op: the object's own per-draw values come with the meshes.
    void OnDraw(Shader* shader, const Material* material) override;

    // The precise-selection id of this frame (even 2..254 under the cursor, 0 a full table, 255
    // not under it): written by the building thread, read when the queue fills its entries. The
    // child's ops draw their main pass with it as the stencil value; not under the cursor, none.
    std::atomic<uint8_t>& SelectionId() { return m_selectionId; }
    int16_t GetStencilRef() const override {
        const uint8_t id = m_selectionId.load(std::memory_order_relaxed);
        return id == 255 ? int16_t(-1) : int16_t(id);
    }

    // The frame's update: a changed state, entity or material of the game object reaches the
    // child first; then the child runs its own update.
    void Update(uint32_t timeMs) override;

    // The entity state drawn: the entity, its state, the level of detail and the material id in use.
    const VYK::Entity* GetEntity() const { return m_entity; }
    int32_t GetState() const { return m_state; }
    int32_t GetLodEntry() const { return m_lodIndex; }
    bool HasAnim() const { return m_hasAnim; }
    QAR::StrID GetMaterialId() const { return m_materialId; }
    // Changes to a new state (and entity): the level is clamped to the new state's last, a new
    // mesh gets a new child, the material is chosen again.
    void ApplyStateChange(int32_t newState, bool entityChanged);
    // The current level's material pair for the material id: the only pair, else the first
    // with the id, else pair 0.
    void ApplyMaterial();

private:
    // The child of the entry's mesh; the old child goes to the collector.
    void SetMesh(IMesh* mesh) override;
    void DiscardChild();
    // The entry the object starts with: 0 (levels of detail switch by rebuilding the object).
    int32_t ChooseLOD(const StateRenderData& data) const;
    StateRenderData* CurrentData() const;

    // The frame builder reads it while the logic thread's object destructor clears it.
    std::atomic<VYK::GameObject*> m_object;
    int32_t m_animTime;
    int32_t m_lightId = -1;
    IRenderObj* m_child = nullptr;
    const VYK::Entity* m_entity = nullptr;
    int32_t m_state = -1;
    int32_t m_visualKind = -1;
    int32_t m_lodIndex = 0;
    QAR::StrID m_materialId;
    bool m_hasAnim = false;
    std::atomic<uint8_t> m_selectionId{255};
};

// The process-wide pool "GameRenderObj" over caller memory (count x ElementStride of the record
// size); a second call replaces the first pool.
void CreateGameRenderObjPool(uint32_t count, void* memory);
void DestroyGameRenderObjPool();
QAR::FixedSizeAllocator* GetGameRenderObjAllocator();
int32_t GameRenderObjRecordSize();
// One block of the pool; null when it is exhausted or there is no pool.
void* AllocGameRenderObj();
// Records alive now.
int32_t GetGameRenderObjCount();

}  // namespace ZQ
