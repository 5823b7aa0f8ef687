// The game render object's record and its pool.
#include "ZQ/Mesh/zqGameRenderObj.h"

#include <algorithm>

#include "QAR/memFixedAlloc.h"
#include "ZQ/Scene/reDynLights.h"
#include "ZQ/Scene/reRenderObjGC.h"

namespace ZQ {

namespace {
QAR::FixedSizeAllocator* g_pool = nullptr;
std::atomic<int32_t> g_liveCount{0};
}  // namespace

GameRenderObj::GameRenderObj(VYK::GameObject* object, int32_t animTime) : m_object(object), m_animTime(animTime) {
    g_liveCount.fetch_add(1, std::memory_order_relaxed);
}

GameRenderObj::~GameRenderObj() {
    if (IRenderObj* child = m_child) {
        // The child may sit in a queue of a frame in flight.
        DropChildRenderObj();
        if (RenderObjGC* gc = GetRenderObjGC())
            gc->Add(child);
        else
            delete child;
    }
    if (m_lightId >= 0) ReleaseDynamicLight(m_lightId);
    g_liveCount.fetch_sub(1, std::memory_order_relaxed);
}

void GameRenderObj::operator delete(void* block) {
    if (block && g_pool) g_pool->Free(block);
}

void GameRenderObj::SetChildRenderObj(IRenderObj* child) {
    m_child = child;
    if (child) child->SetOpsCallback(this);
}

void GameRenderObj::DropChildRenderObj() {
    if (!m_child) return;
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

bool GameRenderObj::GetSpotPos(int32_t, int32_t, QAR::Point&) const { return false; }

void CreateGameRenderObjPool(uint32_t count, void* memory) {
    DestroyGameRenderObjPool();
    g_pool = new QAR::FixedSizeAllocator(GameRenderObjRecordSize(), count, memory, "GameRenderObj");
}

void DestroyGameRenderObjPool() {
    delete g_pool;
    g_pool = nullptr;
}

QAR::FixedSizeAllocator* GetGameRenderObjAllocator() { return g_pool; }
int32_t GameRenderObjRecordSize() { return int32_t(sizeof(GameRenderObj)); }
void* AllocGameRenderObj() { return g_pool ? g_pool->Alloc(uint32_t(GameRenderObjRecordSize())) : nullptr; }
int32_t GetGameRenderObjCount() { return g_liveCount.load(std::memory_order_relaxed); }

}  // namespace ZQ
