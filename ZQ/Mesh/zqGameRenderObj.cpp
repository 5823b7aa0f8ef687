// The game render object's record and its pool.
#include "ZQ/Mesh/zqGameRenderObj.h"

#include "QAR/memFixedAlloc.h"

namespace ZQ {

namespace {
QAR::FixedSizeAllocator* g_pool = nullptr;
std::atomic<int32_t> g_liveCount{0};
}  // namespace

GameRenderObj::GameRenderObj(VYK::GameObject* object, int32_t animTime) : m_object(object), m_animTime(animTime) {
    g_liveCount.fetch_add(1, std::memory_order_relaxed);
}

GameRenderObj::~GameRenderObj() { g_liveCount.fetch_sub(1, std::memory_order_relaxed); }

void GameRenderObj::operator delete(void* block) {
    if (block && g_pool) g_pool->Free(block);
}

int32_t GameRenderObj::GetLODIndex() const { return -1; }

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
