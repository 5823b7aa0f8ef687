// Ray marches against the terrain's height functions: the cursor, object picking, game render
// objects and scripts ask where a ray first meets the ground. A march steps 200 units horizontally
// (2000 for a steep ray) within the map, then bisects the crossing.
#pragma once

#include <cstdint>

namespace VYK {

class TerrainModel;

struct RayVec {
    float x = 0, y = 0, z = 0;
};

// Each answers whether the ray from origin along vector (its length is the reach) meets its
// surface inside the map, and where: x and y of the crossing and the surface height there.
// A non-finite origin or vector, a vector shorter than 0.1, or a march with no step inside the
// map gives no hit and leaves hit as it was.
// The visible terrain.
bool IntersectRayTerrain(RayVec& hit, const TerrainModel& t, const RayVec& origin, const RayVec& vector);
// The higher of the visible terrain and the water.
bool IntersectRaySurface(RayVec& hit, const TerrainModel& t, const RayVec& origin, const RayVec& vector);
// The real height map at its nearest sample.
bool IntersectRayRealTerrain(RayVec& hit, const TerrainModel& t, const RayVec& origin, const RayVec& vector);

// The walkable surfaces' heights (the use-surface flag counts water as ground) over an extent of
// width x height units.
bool IntersectRayWalkable(RayVec& hit, bool useSurface, const RayVec& origin, const RayVec& vector, int32_t width,
                          int32_t height);

}  // namespace VYK
