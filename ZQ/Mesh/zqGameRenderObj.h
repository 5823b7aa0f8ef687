// The render object of a game object: the renderer's counterpart of one visible game object, made
// from a fixed-size pool whose memory the application hands over after boot. Only the record the
// game side meets is built so far: its back pointer to the object, the object's animation clock,
// the answers the object asks of it and the pool with its live count. The inner render object (a
// mesh, particle system, road piece or code renderable) comes with the meshes.
#pragma once

#include <atomic>
#include <cstdint>

#include "QAR/crPoint.h"

namespace QAR {
class FixedSizeAllocator;
}

namespace VYK {
class GameObject;
}

namespace ZQ {

class GameRenderObj {
public:
    static constexpr int32_t kTypeId = 27214;

    // Built in a block of AllocGameRenderObj (placement new); delete gives the block back.
    GameRenderObj(VYK::GameObject* object, int32_t animTime);
    ~GameRenderObj();
    static void operator delete(void* block);
    GameRenderObj(const GameRenderObj&) = delete;
    GameRenderObj& operator=(const GameRenderObj&) = delete;

    // The object this record draws; null once the object's destructor has let go of it.
    VYK::GameObject* GetObject() const { return m_object.load(std::memory_order_acquire); }
    void ForgetObject() { m_object.store(nullptr, std::memory_order_release); }

    // What the game object asks: the level of detail in use (-1 while nothing draws), and the
    // world position of a spot at a time (false while no mesh can tell, so the object answers
    // from its entity).
    int32_t GetLODIndex() const;
    bool GetSpotPos(int32_t spot, int32_t time, QAR::Point& out) const;
    int32_t GetTypeId() const { return kTypeId; }
    int32_t GetAnimTime() const { return m_animTime; }
    void SetAnimTime(int32_t ms) { m_animTime = ms; }

private:
    // The frame builder reads it while the logic thread's object destructor clears it.
    std::atomic<VYK::GameObject*> m_object;
    int32_t m_animTime;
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
