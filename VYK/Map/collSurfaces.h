// Collision surfaces of game objects in world space: an object's surfaces of one kind (the
// triangles of its current state, mirrored, scaled, turned and moved with the object) and the
// process-wide cache that keeps them per object and kind between frames, aged out once per drawn
// frame. Collision, placement, picking and pass application read surfaces through the cache.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "VYK/World/geEntity.h"

namespace VYK {

class GameObject;

using WorldSurfaces = std::vector<Entity::Surface>;

// The object's surfaces of the kind in world space, uncached. Corners without a height get 0
// before the turn; the result has no height where the object's position has none. A mirrored
// surface swaps its second and third corners to keep its winding. Road objects have none here:
// their surfaces belong to the road system.
void ComputeObjectSurfaces(const GameObject& object, int kind, WorldSurfaces& out);

class CollisionSurfaceCache {
public:
    // The process-wide cache (logic thread, game lock).
    static CollisionSurfaceCache& Get();

    // The object's surfaces of the kind: from the cache when it holds them, else computed and,
    // while the cache is on (const.ObjSurfaceCache) and a frame has been counted, stored.
    void GetSurfaces(WorldSurfaces& out, int kind, const GameObject* object);
    // Forgets the object's entry.
    void Remove(const GameObject* object);
    // Once per drawn frame: past 999 entries, removes the oldest so that at most 800 stay, then
    // counts the frame.
    void Trim();
    void Clear();

    size_t GetEntryCount() const { return m_entries.size(); }
    uint32_t GetFrameCount() const { return m_frame; }
    // For tests and tools: an entry of the object with no surfaces, stamped `age` frames ago.
    void AddAgedEntry(const GameObject* object, uint32_t age);

private:
    struct Entry {
        uint32_t stamp = 0;
        uint32_t kinds = 0;  // bit k: surfaces of kind k are held
        WorldSurfaces surfaces[kSurfaceKindCount];
    };
    static constexpr size_t kInitialBuckets = 8;

    std::unordered_map<const GameObject*, Entry> m_entries{kInitialBuckets};
    uint32_t m_frame = 0;
};

}  // namespace VYK
