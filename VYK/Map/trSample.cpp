// Terrain and surface normals over the height samplers.
#include "VYK/Map/trSample.h"

#include <cmath>

namespace VYK {

namespace {

template <uint16_t (*H)(const TerrainModel&, int32_t, int32_t)>
TerrainNormal NormalOf(const TerrainModel& t, const QAR::Point& p) {
    // The differences are integers first: the same heights give the same normal everywhere.
    const int32_t dx = int32_t(H(t, p.x - 50, p.y)) - int32_t(H(t, p.x + 50, p.y));
    const int32_t dy = int32_t(H(t, p.x, p.y - 50)) - int32_t(H(t, p.x, p.y + 50));
    TerrainNormal n{float(dx) * 0.01f, float(dy) * 0.01f, 1.0f};
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    n.x /= len;
    n.y /= len;
    n.z /= len;
    return n;
}

}  // namespace

TerrainNormal SampleTerrainNormal(const TerrainModel& t, const QAR::Point& p) {
    return NormalOf<SampleTerrainHeight>(t, p);
}

TerrainNormal SampleSurfaceNormal(const TerrainModel& t, const QAR::Point& p) {
    return NormalOf<SampleSurfaceHeight>(t, p);
}

}  // namespace VYK
