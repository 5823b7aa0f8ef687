// Building footprints: the build, walk and terrain polygons of an entity's default state with their
// octagon bounds, kept per class in class coordinates and placed at an object's position, angle,
// axis and scale; the comparison of two footprints; and the block-pass outlines of objects whose
// blocking surfaces are cut by the terrain. Placement queries and flattening start here (logic
// thread, game lock).
#pragma once

#include <cstdint>

#include "QAR/crStrID.h"
#include "VYK/Map/bldGeometry.h"

namespace VYK {

class GameObject;
class TerrainModel;
struct StaticClassData;

// What places a footprint.
struct BuildObjectInfo {
    const GameObject* object = nullptr;
    QAR::StrID classId;  // a shapeshifter's "current_class"
    QAR::Point pos;      // visual position on the object's animation clock
    int32_t angle = 0;   // whole degrees 0..359
    QAR::Point axis{0, 0, 4096};
    uint16_t scale = 100;
    bool mirrored = false;
};

struct BuildSurfaces {
    QAR::Box box;       // of the polygons; max exclusive; empty: min == max
    QAR::Box diagonal;  // the same points in u = x + y, v = x - y
    int32_t minZ = QAR::NoZ;
    int32_t maxZ = QAR::NoZ;
    PointVec build;    // convex, three points or more when not empty
    PointVec walk;
    PointVec terrain;
    PointVec stateRect;  // four corners, moved with the object but not normalised
};

BuildObjectInfo GetBuildObjectInfo(const GameObject& object);
BuildSurfaces GetObjectBuildSurfaces(const BuildObjectInfo& info);
// The footprint of an object: both steps above.
BuildSurfaces GetObjectBuildSurfaces(const GameObject& object);

// The class record in class coordinates, entered empty on a miss; built when its box is empty and
// the class has an entity. Kept until exit.
const BuildSurfaces& GetClassBuildSurfaces(QAR::StrID classId);
// A copy of the class record; empty when the class has no entity.
BuildSurfaces GetClassBuildSurfacesCopy(const StaticClassData& data);
// Forgets every class record (tests, and entities reloaded under the same names).
void ClearClassBuildSurfaces();

bool BuildSurfacesIntersect(const BuildSurfaces& a, const BuildSurfaces& b, bool checkHeight, bool extended);
void GrowBuildBoxes(BuildSurfaces& s, int32_t d);
void UpdateBuildBoxes(BuildSurfaces& s, bool withWalk, bool withTerrain);

// The points under an object's footprint where walkable surfaces are looked for: the outline of
// its octagon grown by grow (0: drawn in by 5) every 100 units, then inner rings 200 apart every
// 200 units. None when the build polygon has no height.
void CollectWalkablePlacePoints(const GameObject& object, int32_t grow, PointVec& out);

// ---- Build shapes ----

// What the terrain side keeps per placed building: its octagon, two values and four point lists
// that the builder fills.
struct BuildShape {
    QAR::Box box{{0, 0, QAR::NoZ}, {0, 0, QAR::NoZ}};
    QAR::Box diagonal{{0, 0, QAR::NoZ}, {0, 0, QAR::NoZ}};
    int32_t values[2] = {0, 0};
    PointVec lists[4];
};
using BuildShapeBuilder = void (*)(int32_t key, BuildShape& shape, void* context);
// The shape stored under the key; on a miss an empty shape is handed to the builder and kept.
// Shapes are kept for the run.
const BuildShape& GetBuildShape(int32_t key, BuildShapeBuilder builder, void* context);
void ClearBuildShapes();

// ---- Block-pass outlines ----

// The convex outline, in world coordinates, of where the block-pass triangles of the object and of
// everything attached to it stand above the terrain and water, sampled every 50 units; computed on first use and kept until the terrain
// changes or the object is destroyed. False when the object has none, or when the store is full
// (it is asked again next time).
bool GetObjectBlockpassHull(const TerrainModel& terrain, const GameObject& object, PointVec& out);
// The object is going away: its outline leaves the store.
void ForgetBlockpassHull(const GameObject* object);
// For tests: the store's capacity in points (default 20000), and emptying it.
void SetBlockpassHullCapacity(size_t points);
void ClearBlockpassHulls();

}  // namespace VYK
