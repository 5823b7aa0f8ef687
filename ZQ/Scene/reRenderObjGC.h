// The deferred release of render objects: the queues of the frame in flight may still point at a
// render object its owner let go of, so it is handed here and deleted a few frames later, a
// bounded number per frame. Game render objects are registered at creation too, and one not drawn
// for a while is deleted even while its game object lives (the scene walk makes it again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QAR/crStats.h"

namespace VYK {
class GameObject;
}

namespace ZQ {

class IRenderObj;

// What the collector needs of the terrain renderer: taking a render object out of the cell lists
// it was filed in. Empty until the terrain renderer comes.
class ITerrainObjects {
public:
    virtual void RemoveObject(IRenderObj* renderObj) = 0;

protected:
    ~ITerrainObjects() = default;
};
// The terrain renderer's service, or null.
ITerrainObjects* GetTerrainObjects();
void SetTerrainObjects(ITerrainObjects* terrain);

// The game world's side of deleting the render object of a living game object; the engine fills
// these at start, tests with fakes. Without them such render objects are kept.
struct RenderObjGCHooks {
    // The game lock without waiting; false when another thread holds it.
    bool (*tryEnterGameLock)() = nullptr;
    void (*leaveGameLock)() = nullptr;
    // Clears the object's render-object link by compare-exchange from renderObj; false when the
    // link held something else.
    bool (*unlinkRenderObj)(VYK::GameObject* object, IRenderObj* renderObj) = nullptr;
};
RenderObjGCHooks& GetRenderObjGCHooks();

class RenderObjGC final : public QAR::StatsSender {
public:
    static constexpr int32_t kStatsId = 900;
    // Younger than this many frames an object may still sit in a queue of either frame set.
    static constexpr uint32_t kMinAge = 6;

    explicit RenderObjGC(int32_t statsId = kStatsId);
    ~RenderObjGC() override;

    // A game render object at its creation; null is ignored. Any thread.
    void Push(IRenderObj* renderObj);
    // A render object its owner gave up, stamped with the current frame; null is ignored. Any thread.
    void Add(IRenderObj* renderObj);
    // The per-frame step on the device thread.
    void Collect(int32_t frame);
    // Deletes everything held, clearing the links of living game objects under the game lock.
    void CollectAll();
    // CollectAll when the game lock can be had without waiting (the device thread's way: the lock's
    // holder may be waiting for it); false, with nothing collected, while it is held elsewhere.
    bool TryCollectAll();

    size_t GetOwnedCount() const;
    size_t GetDroppedCount() const;
    // The idle age limit for n owned objects, and the one the steps use.
    static uint32_t OwnedAgeLimit(size_t n);

    int WriteStats(char* buffer, int size, float secondsSinceLast, bool flag) override;

private:
    // What a step took out of the lists, deleted once the collector lock is let go, and the game
    // locks held for the objects unlinked from living game objects, let go after the deletions.
    struct Doomed {
        std::vector<IRenderObj*> objects;
        int32_t gameLocks = 0;
        void DeleteAll();
    };
    // True when o was old enough and is doomed.
    bool TryDeleteOwned(IRenderObj* o, uint32_t age, uint32_t limit, Doomed& doomed);
    // Clears a living game object's link to o, then deletes o; the game lock is held.
    static void DeleteOwned(IRenderObj* o);
    void CollectOwned(int32_t frame, Doomed& doomed);
    void CollectDropped(int32_t frame, Doomed& doomed);
    static void RemoveAt(std::vector<IRenderObj*>& list, uint32_t index);

    std::vector<IRenderObj*> m_owned;
    std::vector<IRenderObj*> m_dropped;
    uint32_t m_ownedCursor = 0;
    uint32_t m_droppedCursor = 0;
};

// The engine's collector, or null.
RenderObjGC* GetRenderObjGC();
void SetRenderObjGC(RenderObjGC* gc);

}  // namespace ZQ
