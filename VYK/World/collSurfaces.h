// Collision surfaces of game objects in world space: an object's surfaces of one kind (the
// triangles of its current state, mirrored, scaled, turned and moved with the object) and the
// process-wide cache that keeps them per object and kind between frames, aged out once per drawn
// frame. Collision, placement, picking and pass application read surfaces through the cache.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "QAR/crPoint.h"
#include "QAR/crSpace.h"
#include "VYK/World/geEntity.h"

namespace VYK {

class GameObject;
class IMap;
class Realm;
class ReapplySurfaces;
class TerrainModel;

using WorldSurfaces = std::vector<Entity::Surface>;

// The object's surfaces of the kind in world space, uncached. Corners without a height get 0
// before the turn; the result has no height where the object's position has none. A mirrored
// surface swaps its second and third corners to keep its winding. Road objects get theirs from
// the current realm's road system.
void ComputeObjectSurfaces(const GameObject& object, int kind, WorldSurfaces& out);

class CollisionSurfaceCache {
public:
    // The process-wide cache (logic thread, game lock).
    static CollisionSurfaceCache& Get();

    // The object's surfaces of the kind: from the cache when it holds them, else computed and,
    // while the cache is on (const.ObjSurfaceCache) and a frame has been counted, stored.
    void GetSurfaces(WorldSurfaces& out, int kind, const GameObject* object);
    // The same surfaces read in place: the cached list itself when the cache holds or now stores
    // it, else `scratch` computed. The reference holds until the cache next changes (Remove, Trim,
    // Clear) or scratch is reused; gathering reads many objects per call and copies none.
    const WorldSurfaces& ReadSurfaces(int kind, const GameObject* object, WorldSurfaces& scratch);
    // Forgets the object's entry.
    void Remove(const GameObject* object);
    // Once per drawn frame: past 999 entries, removes the oldest so that at most 800 stay, then
    // counts the frame.
    void Trim();
    void Clear();
    // For tests and tools: the cache as a fresh process has it, empty and with no frame counted.
    void Reset() {
        Clear();
        m_frame = 0;
    }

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

// What a collection gathers per kind: three corners per triangle and one attribute byte per
// triangle, and the world box around the objects it visited.
struct SurfaceCollection {
    std::vector<QAR::Point> points[kSurfaceKindCount];
    std::vector<uint8_t> attributes[kSurfaceKindCount];
    int32_t counts[kSurfaceKindCount] = {};
    QAR::Box bounds;

    void Clear();
};

// The kinds the object's state has surfaces of, and the box around them in the object's own
// coordinates. False (nothing present) without an entity or state; road objects ask the current
// realm's road system (false without one), which answers road surfaces around their course.
bool GetObjectSurfaceInfo(const GameObject& object, int32_t state, uint32_t& kinds, QAR::Box& localBox);

// Adds the object's surfaces of the kinds in the mask to the collection, and with includeAttached
// those of everything attached below it, each level deeper adding 1 to the level. Only triangles
// whose corners all lie on the terrain are kept from an object reaching past the map's edge;
// block-pass triangles wholly above or below the walkable height (const.IgnoreHeightHackMax and
// Min) are left out; block-pass to road attributes are raised by the level, terrain types go
// through the current surface type remap.
void CollectObjectSurfaces(const GameObject& object, const TerrainModel& terrain, SurfaceCollection& out,
                           uint32_t mask, int32_t level, bool includeAttached);

// The object's world surfaces of one kind and those of everything attached below it, appended to
// out as they are: without collection's height and map-edge filters and without levels. Nothing
// for an object at the invalid position.
void GatherAttachedSurfaces(const GameObject& object, int kind, WorldSurfaces& out);

// Paints the surfaces of an object without a parent (and of its attachments) into the terrain
// model: walk, block-pass, sail, road and gate onto the pass grids, then terrain types, then
// heights (not for classes with cfNoHeightSurfs). The short form works on the current realm.
void ApplyObjectSurfaces(GameObject& object, uint32_t mask, TerrainModel& terrain);
void ApplyObjectSurfaces(GameObject& object, uint32_t mask);

// The world box under the object's surfaces (the local box turned by its angle, scaled and moved
// to its position) and the kinds of the mask it has; false when there is nothing to refresh.
bool GetObjectRefreshArea(const GameObject& object, uint32_t mask, QAR::Box& box, uint32_t& kinds);
// Refreshes that area of the realm (the short form: the current realm). Called before and after
// every change of what the object occupies, it also drops the object's cached surfaces.
void RefreshObjectArea(Realm& realm, const GameObject& object, uint32_t mask);
void RefreshObjectArea(const GameObject& object, uint32_t mask);

// A terrain refresh rebuilds the pass grids of its box from the terrain alone, so the surfaces of
// the objects around it are painted again afterwards: this gathers them from the realm's map over
// enumBox (visible objects with surfaces), each under its class's apply order. An object with
// attachments is always taken; another one when the box around its position, grown by its
// state's surfaces radius times its scale percent, meets refreshBox; a road when the area under
// its surfaces does.
void GatherSurfacesToReapply(IMap* map, const QAR::Box& enumBox, const QAR::Box& refreshBox, ReapplySurfaces& out);
// How far from its position any loaded entity's surfaces may reach: the margin of that gathering.
int32_t MaxEntitySurfaceReach();

// The ground under a ray, as the caller found it: the point and whether the ray hit the ground.
struct RayGroundHit {
    QAR::Vec3f point;
    bool hit = false;
};

// Whether the ray from origin along vector hits the object: its box, then (walk surfaces only)
// its walk surfaces, else its collision spheres, boxes and collision (or block-pass) surfaces.
// `ground` is the caller's own test of the same ray against the ground; without it the terrain
// (when given) is asked. An object whose state lies on the ground is hit where the ground hit
// lies inside its box. The hit point is written (truncated) unless the box was missed, was
// farther than the ground, or the object's transform has no inverse (scale 0).
bool IntersectRayObject(const GameObject& object, const QAR::Vec3f& origin, const QAR::Vec3f& vector,
                        QAR::Point& hit, bool walkOnly, const RayGroundHit* ground, const TerrainModel* terrain);

}  // namespace VYK
