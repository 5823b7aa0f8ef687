// Bouncing projectiles for scripts: a controller flies a thing under gravity with air damping,
// bounces it off the terrain and off the block-pass surfaces of buildings, and says when it has
// come to rest; each Simulate is one fixed step and the script moves its game object itself. All
// arithmetic is 32-bit float. A controller persists as 56 bytes through its script text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QAR/crPoint.h"
#include "QAR/crSpace.h"

namespace VYK {

class GameObject;
class IObjectRealm;

struct BounceController {
    float gravity = 0;     // units per second squared
    float damping = 0;     // per second
    float bounceLoss = 0;  // fraction of speed lost at a bounce
    float step = 0;        // seconds per Simulate
    bool inContact = false;
    QAR::Vec3f position;
    QAR::Vec3f velocity;    // units per second
    QAR::Vec3f lastNormal;  // of the last contact, while inContact
    GameObject* object = nullptr;
};

struct BounceTriangle {
    QAR::Vec3f corners[3];
};

struct BounceStep {
    bool atRest = false;
    QAR::Vec3f position;
    float used = 0;  // seconds
};

constexpr size_t kBouncePersistSize = 56;

// Where the segment S-T first goes from above the terrain to below it (false position). S lying
// exactly on the terrain counts as 2 units above. False unless S is above and T below, for
// non-finite input, or without a terrain; a search that has not met its tolerances after 64
// rounds takes its last point.
bool IntersectSegmentWithTerrain(QAR::Vec3f s, QAR::Vec3f t, IObjectRealm& terrain, QAR::Vec3f& hit);
// The upward unit normal from four samples 50 units around (x, y).
QAR::Vec3f TerrainNormalAt(IObjectRealm& terrain, int32_t x, int32_t y);
// Both on the current realm's terrain.
bool IntersectSegmentTerrainWithNormal(QAR::Vec3f& hit, const QAR::Vec3f& s, const QAR::Vec3f& t,
                                       QAR::Vec3f& normal);
// The block-pass triangles of the objects of the current realm's map along start-end.
void CollectBounceTriangles(const QAR::Point& start, const QAR::Point& end, std::vector<BounceTriangle>& out);
// Where S-T passes through the triangle: t along it, the point, and the triangle's normal turned
// against the movement. A t at or below a small minimum does not count (a larger one when the
// controller is still in contact with this very plane), so a resting thing does not stick.
bool IntersectSegmentTriangle(const QAR::Vec3f& s, const BounceController& controller,
                              const BounceTriangle& triangle, const QAR::Vec3f& t, float& outT,
                              QAR::Vec3f& hit, QAR::Vec3f& normal);
// One step of the flight.
BounceStep Simulate(BounceController& controller);

void PersistBounceController(const BounceController& controller, uint8_t out[kBouncePersistSize]);
// False (nothing changed) unless the text is exactly 56 bytes of finite numbers.
bool UnpersistBounceController(const uint8_t* data, size_t size, BounceController& out);

namespace Bounce {
// Truncated toward zero; values past the 32-bit range (or NaN) end at its edges (or 0) instead of
// being undefined.
int32_t Trunc(float v);
QAR::Point ToPoint(const QAR::Vec3f& v);
QAR::Vec3f ToVec(const QAR::Point& p);
}  // namespace Bounce

}  // namespace VYK
