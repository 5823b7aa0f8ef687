// Obstacle gathering, the swept moves against obstacles and the contact normals of spheres.
#include "VYK/World/collObstacles.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "Platform/D3D9/d3dMath.h"
#include "QAR/crSpace.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/World/mapWalkableSurfaces.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

namespace {

// Gathers what stands in the way of a move, sweeps a circle against it, and sums contact normals
// for spheres. CollideWithWorld refills one shared obstacle set with triangles from objects and
// terrain and circles from objects, shrinks the circles that overlap the start, then sweeps and,
// on request, slides along the contact. Gathering works in whole units, but stored obstacles are
// floats in tenths, so points and radii given to the sweeps must match. Circles appear only once
// the visitor's Finish has run after the enumeration. The shared set and session state are
// unlocked statics.
Vec2F Sub(const Vec2F& a, const Vec2F& b) { return Vec2F{a.x - b.x, a.y - b.y}; }
Vec2F Add(const Vec2F& a, const Vec2F& b) { return Vec2F{a.x + b.x, a.y + b.y}; }
Vec2F Scale(const Vec2F& a, float k) { return Vec2F{a.x * k, a.y * k}; }
float Dot(const Vec2F& a, const Vec2F& b) { return a.x * b.x + a.y * b.y; }
float Length(const Vec2F& a) { return std::sqrt(Dot(a, a)); }

// Obstacles are kept in tenths of a unit.
constexpr float kTenths = 10.0f;

// Drops the height, so from here on obstacles are flat: (12, -3) becomes (120, -30).
Vec2F Footprint(const QAR::Point& p) { return Vec2F{float(p.x) * kTenths, float(p.y) * kTenths}; }

// Null without an entity as well as without the state, so callers need a single test.
const Entity::State* StateOf(const GameObject& object) {
    const Entity* entity = object.GetEntity();
    return entity ? entity->GetState(true, object.m_state) : nullptr;
}

QAR::StrID UnitClass() {
    static const QAR::StrID unit("Unit");
    return unit;
}

}  // namespace

// --- Gathering ---------------------------------------------------------------------------------------

// One set of obstacle lists for every scripted move: scripts ask for moves many times a frame.
ObstacleSet& WorkingObstacles() {
    // Every caller gets the same set, so it has to be cleared before filling, and its contents
    // last only until the next move is gathered.
    static ObstacleSet set;
    return set;
}

EnumCollectObstacles::EnumCollectObstacles(ObstacleSet& out, const QAR::Point& start, const IMapArea& area,
                                           bool unitFilter, QAR::StrID classId, const UnitFilter& filter,
                                           const TerrainModel& terrain)
    : m_out(out), m_start(start), m_area(area), m_class(unitFilter ? UnitClass() : classId), m_filter(filter),
      m_terrain(terrain) {}

// Does two independent jobs: it adds the object's surfaces as triangles at once and notes the
// object as a candidate for a circle. Skipped objects return 1 just like the ones taken.
int EnumCollectObstacles::Visit(GameObject* object) {
    if (object->GetFlags() & gofFreeFlag) return 1;
    const Entity::State* state = StateOf(*object);
    if (!state) return 1;
    QAR::Box bounds;
    object->GetBoxCornersWorld(state->surfacesBox, bounds);
    // This test covers the surfaces only. An object whose surfaces lie outside can still become a
    // circle, which AddCircle tests by its own radius.
    if (m_area.TestSlotRect(bounds) != kSlotOutside) {
        // Collision surfaces between just below the ground and 200 above it stand in the way.
        WorldSurfaces scratch;
        CollisionSurfaceCache& cache = CollisionSurfaceCache::Get();
        for (const Entity::Surface& t : cache.ReadSurfaces(kSurfaceKindCollision, object, scratch))
            SweepTriangleIntoBand(m_terrain, t.corners, -5, 200, 0, object, m_out.triangles);
        // Surfaces of further kinds block a mover standing below them (a bridge deck too low to
        // pass under) but not one walking on them.
        const int32_t ground = SampleTerrainHeight(m_terrain, m_start.x, m_start.y);
        for (int32_t kind : extraKinds) {
            for (const Entity::Surface& t : cache.ReadSurfaces(kind, object, scratch)) {
                // A corner without height counts as height 0.
                auto f = [](const QAR::Point& p) {
                    return D3D9::Vec3{float(p.x), float(p.y), p.HasZ() ? float(p.z) : 0.0f};
                };
                const D3D9::Plane plane = D3D9::PlaneFromPoints(f(t.corners[0]), f(t.corners[1]), f(t.corners[2]));
                auto value = [&](float z) {
                    return int32_t(plane.a * float(m_start.x) + plane.b * float(m_start.y) + plane.c * z + plane.d);
                };
                const float moverZ = float(m_start.HasZ() ? m_start.z : ground);
                // The plane is evaluated at the mover's position, once at ground height and once
                // at the mover's. The ground has to be behind or on the plane; truncation to int
                // lets a value of 0.9 pass as 0. A mover walking on the deck lies in its plane,
                // gets a value near 0, stays under the threshold and is not blocked. A mover
                // without height is taken to stand on the ground.
                if (value(float(ground)) < 1 && std::abs(value(moverZ)) > Vars::const_BridgeHeightTreshold.Get()) {
                    ObstacleTriangle footprint;
                    // The whole triangle is stored, not cut to a height band as the collision
                    // surfaces are.
                    for (int c = 0; c < 3; ++c) footprint.corners[c] = Footprint(t.corners[c]);
                    footprint.object = object;
                    m_out.triangles.push_back(footprint);
                }
            }
        }
    }
    // Objects of the filter class itself count as well as those of classes derived from it.
    if (!m_class.IsEmpty() && object->m_pClassData && IsKindOf(object->GetClassName(), m_class)) {
        // With a callback given, only objects with the Lua class flag become candidates.
        if (m_filter.keep && !(object->GetClassFlags() & cfLuaObject)) return 1;
        // The callback may destroy objects, so it is put off until Finish and never runs while the
        // map is still being enumerated.
        m_candidates.push_back(object);
    }
    return 1;
}

void EnumCollectObstacles::Finish() {
    for (GameObject* object : m_candidates) {
        // The live bit is read before the callback gets the object. Without a callback nothing in
        // this loop can destroy a candidate, so the check is left out.
        if (m_filter.keep) {
            // An earlier call of the filter may have destroyed this object.
            if (!(object->GetEnumFlags() & kEnumLiveBit)) continue;
            if (!m_filter.keep(m_filter.context, object)) continue;
        }
        AddCircle(object);
    }
    // Emptied so that a second Finish cannot add the same circles again.
    m_candidates.clear();
}

void EnumCollectObstacles::AddCircle(GameObject* object) {
    QAR::Point at;
    object->GetVisualPos(at, object->GetAnimTime(), false);
    // The mover's own object stands exactly at the start.
    if (at == m_start) return;
    const int32_t r = object->GetRadius();
    const QAR::Box box{QAR::Point{at.x - r, at.y - r, QAR::NoZ}, QAR::Point{at.x + r, at.y + r, QAR::NoZ}};
    // Tests the square round the circle, so a circle near a corner of the area may be kept
    // although it does not reach it.
    if (m_area.TestSlotRect(box) == kSlotOutside) return;
    m_out.circles.push_back(ObstacleCircle{Footprint(at), float(r) * kTenths, object});
}

// Works in three steps: the range of height cells under the area, ground and water at their
// vertices, then two triangles per cell, each kept when it is too steep or too deep under water.
void GatherTerrainObstacles(const TerrainModel& terrain, const IMapArea& area, std::vector<ObstacleTriangle>& out) {
    if (!terrain.HasLayers()) return;
    const TerrainSizes& s = terrain.GetSizes();
    QAR::Box bounds;
    area.GetBounds(bounds);
    auto cell = [](int32_t v, int32_t cells) { return std::clamp(v / kHeightCellSize, 0, cells - 1); };
    // There is one cell fewer than vertices each way: 10 vertices give the cells 0 to 8. Negative
    // bounds are raised to 0 first.
    const int32_t x0 = cell(std::max(bounds.min.x, 0), s.w - 1), x1 = cell(std::max(bounds.max.x, 0), s.w - 1);
    const int32_t y0 = cell(std::max(bounds.min.y, 0), s.h - 1), y1 = cell(std::max(bounds.max.y, 0), s.h - 1);
    if (x1 < x0 || y1 < y0) return;
    // Ground (terrain or walkable surface, whichever is higher) and water at every grid vertex.
    const int32_t vx = x1 - x0 + 2, vy = y1 - y0 + 2;
    // One vertex more than cells is needed each way: cells 2 to 4 use the vertices 2 to 5, so vx
    // is 4. As the last cell ends at the last vertex, the height map is not read past its row.
    std::vector<int32_t> ground(size_t(vx) * size_t(vy)), water(ground.size());
    const uint16_t* heights = terrain.GetVisibleHeightMap();
    for (int32_t j = 0; j < vy; ++j)
        for (int32_t i = 0; i < vx; ++i) {
            const int32_t gx = x0 + i, gy = y0 + j;
            const int32_t x = gx * kHeightCellSize, y = gy * kHeightCellSize;
            const size_t v = size_t(j) * size_t(vx) + size_t(i);
            ground[v] = std::max<int32_t>(heights[size_t(gy) * size_t(s.w) + size_t(gx)], WalkableSurfaces::GetHeight(x, y, false));
            water[v] = SampleWaterHeight(terrain, x, y);
        }
    auto steep = [](int32_t a, int32_t b, float limit) { return float(std::abs(a - b)) > limit; };
    for (int32_t j = 0; j + 1 < vy; ++j)
        for (int32_t i = 0; i + 1 < vx; ++i) {
            const int32_t x = (x0 + i) * kHeightCellSize, y = (y0 + j) * kHeightCellSize;
            // Widened by one unit on every side, so an area that just touches the cell's border
            // still counts.
            const QAR::Box rect{QAR::Point{x - 1, y - 1, QAR::NoZ},
                                QAR::Point{x + kHeightCellSize + 1, y + kHeightCellSize + 1, QAR::NoZ}};
            if (area.TestSlotRect(rect) == kSlotOutside) continue;
            // Corners a (x, y), b (x + 1, y), c (x + 1, y + 1), d (x, y + 1); the diagonal a-c.
            const size_t ia = size_t(j) * size_t(vx) + size_t(i), ib = ia + 1, id = ia + size_t(vx), ic = id + 1;
            const QAR::Point pa{x, y, 0}, pb{x + kHeightCellSize, y, 0}, pc{x + kHeightCellSize, y + kHeightCellSize, 0},
                pd{x, y + kHeightCellSize, 0};
            struct Half {
                size_t edge1, corner, edge2;  // the corner between two cell edges, the other two on the diagonal
                QAR::Point p1, p2, p3;
            } halves[2] = {{ia, ib, ic, pa, pb, pc}, {ia, id, ic, pa, pc, pd}};
            for (const Half& h : halves) {
                const int32_t g1 = ground[h.edge1], g2 = ground[h.corner], g3 = ground[h.edge2];
                // The third limit is 200 times the square root of 2, because that edge is the
                // cell's diagonal; the allowed slope is thus the same in all three directions. Two
                // rises of 150 pass on their own, but their sum of 300 along the diagonal is
                // steep. A step of exactly 200 is not.
                const bool isSteep = steep(g1, g2, 200.0f) || steep(g2, g3, 200.0f) || steep(g1, g3, 282.8f);
                const float meanGround = float(g1 + g2 + g3) / 3.0f;
                const float meanWater = float(water[h.edge1] + water[h.corner] + water[h.edge2]) / 3.0f;
                // Compares means over the three corners: ground at 100, 100 and 130 gives 110, so
                // water at 171 blocks and water at 170 does not.
                if (!isSteep && !(meanWater - meanGround > 60.0f)) continue;
                // The null object marks terrain, so a contact with it names no object.
                out.push_back(ObstacleTriangle{{Footprint(h.p1), Footprint(h.p2), Footprint(h.p3)}, nullptr});
            }
        }
}

// Appends to out without clearing it. Without a terrain nothing is gathered; without a map only
// the terrain's triangles are. Objects and terrain use bands of different width, as each has its
// own reach.
void GatherObstacles(IMap* map, const TerrainModel* terrain, const GatherRequest& r, ObstacleSet& out) {
    const QAR::Point to{r.start.x + r.move.x, r.start.y + r.move.y, QAR::NoZ};
    if (map && terrain) {
        CMapAreaLine area(r.start, to, r.halfWidth + r.mapReach);
        EnumCollectObstacles visitor(out, r.start, area, r.unitFilter, r.classId, r.filter, *terrain);
        map->Enum(&area, &visitor);
        // Without this call the candidates would never become circles.
        visitor.Finish();
    }
    if (terrain) GatherTerrainObstacles(*terrain, CMapAreaLine(r.start, to, r.halfWidth + r.terrainReach), out.triangles);
}

// Lets a mover that starts inside a circle get away: with r 50, a circle of 40 at distance 80
// shrinks to 29.999 and no longer overlaps. At distance 30 it shrinks to 0 but stays in the list.
// The 0.001 keeps the start just outside instead of exactly touching.
void ShrinkCircles(std::vector<ObstacleCircle>& circles, const Vec2F& p, float r) {
    for (ObstacleCircle& c : circles) {
        const float distance = Length(Sub(c.centre, p));
        if (distance < r + c.radius) c.radius = std::max(0.0f, distance - r - 0.001f);
    }
}

// --- Moves ------------------------------------------------------------------------------------------

namespace {

struct BoundsF {
    float loX, loY, hiX, hiY;
    // Bounds that merely touch count as overlapping, so the cheap test does not lose a grazing
    // contact.
    bool Overlaps(const BoundsF& o) const { return loX <= o.hiX && o.loX <= hiX && loY <= o.hiY && o.loY <= hiY; }
};

BoundsF MoveBounds(const Vec2F& a, const Vec2F& b, float grow) {
    return BoundsF{std::min(a.x, b.x) - grow, std::min(a.y, b.y) - grow, std::max(a.x, b.x) + grow,
                   std::max(a.y, b.y) + grow};
}

BoundsF TriangleBoundsF(const ObstacleTriangle& t) {
    const Vec2F* c = t.corners;
    return BoundsF{std::min({c[0].x, c[1].x, c[2].x}), std::min({c[0].y, c[1].y, c[2].y}),
                   std::max({c[0].x, c[1].x, c[2].x}), std::max({c[0].y, c[1].y, c[2].y})};
}

BoundsF CircleBoundsF(const ObstacleCircle& c) {
    return BoundsF{c.centre.x - c.radius, c.centre.y - c.radius, c.centre.x + c.radius, c.centre.y + c.radius};
}

// The end moved one unit back toward the start along the move (to the start within one unit).
Vec2F StepBack(const Vec2F& start, const Vec2F& end) {
    const Vec2F left = Sub(end, start);
    const float length = Length(left);
    // Also guards the division below. A move from (0, 0) to (30, 40) has length 50 and steps back
    // to (29.4, 39.2).
    if (length <= 1.0f) return start;
    return Sub(end, Scale(left, 1.0f / length));
}

// The larger root of t^2 + 2 c Z t + Z^2 - L^2 = 0: how far to slide along the contact so the end
// lies the whole move's length from the start. False when there is none.
bool SlideLength(const Vec2F& move, const Vec2F& travelled, Vec2F& direction, float& t) {
    // With a move of 100 stopped after 60, a contact at right angles gives t = 80, as (60, 80) is
    // 100 from the start; a contact parallel to the move gives the remaining 40. On success
    // direction comes back with unit length and turned to go along with the move.
    const float moveLength = Length(move), dirLength = Length(direction);
    if (moveLength == 0.0f || dirLength == 0.0f) return false;
    direction = Scale(direction, 1.0f / dirLength);
    float c = Dot(move, direction) / moveLength;
    // A contact direction may point either way along the obstacle. Turning it with the move keeps
    // the slide from running backwards.
    if (c < 0.0f) {
        direction = Scale(direction, -1.0f);
        c = -c;
    }
    const float z = Length(travelled);
    // Negative only when the distance travelled exceeds the move's length; up to that length the
    // root exists and t is not negative.
    const float discriminant = c * c * z * z - (z * z - moveLength * moveLength);
    if (discriminant < 0.0f) return false;
    t = -c * z + std::sqrt(discriminant);
    return true;
}

}  // namespace

// The end is carried from test to test, and each later hit overwrites contact, so contact
// describes the last hit recorded in list order, triangles before circles.
Vec2F SweepObstacles(const ObstacleSet& obstacles, const Vec2F& from, const Vec2F& to, float radius,
                     SweepContact& contact) {
    contact = SweepContact();
    Vec2F end = to;
    // Taken once from the full move with a margin of 2, and kept for all obstacles even when the
    // move gets shorter.
    const BoundsF sweep = MoveBounds(from, to, radius + 2.0f);
    for (const ObstacleTriangle& t : obstacles.triangles) {
        if (!sweep.Overlaps(TriangleBoundsF(t))) continue;
        // A triangle is tested as three round corners and three walls. The corners are needed
        // because a circle can catch on a point without meeting the straight part of an edge.
        for (int i = 0; i < 3; ++i) {
            Vec2F direction;
            if (SweepPointAgainstCircle(from, end, radius, t.corners[i], direction))
                contact = SweepContact{true, true, direction, t.object};
            if (SweepCircleAgainstWall(t.corners[i], t.corners[(i + 1) % 3], from, radius, end, direction))
                contact = SweepContact{true, true, direction, t.object};
        }
    }
    for (const ObstacleCircle& c : obstacles.circles) {
        if (!sweep.Overlaps(CircleBoundsF(c))) continue;
        Vec2F direction;
        // The circle's radius is added to the mover's, so the mover can be swept as a point.
        if (SweepPointAgainstCircle(from, end, radius + c.radius, c.centre, direction)) {
            // Leaves a gap of one unit to the circle; hits on triangles get no such step. The
            // second flag of the contact, false here, tells circles from triangles.
            end = StepBack(from, end);
            contact = SweepContact{true, false, direction, c.object};
        }
    }
    return end;
}

// Takes one of two ways after the first sweep. With sliding and a contact, the rest of the move
// runs along the obstacle and the result is returned without an overlap test. Otherwise the end is
// tested with the overlap radius and, if it is not clear, the whole move is swept again with that
// radius. In both cases contact keeps the first sweep's result.
Vec2F CollideMove(const ObstacleSet& obstacles, const Vec2F& p, const Vec2F& m, float sweepRadius,
                  float overlapRadius, bool slide, SweepContact& contact) {
    const Vec2F target = Add(p, m);
    Vec2F end = SweepObstacles(obstacles, p, target, sweepRadius, contact);
    if (slide && contact.contact) {
        Vec2F direction = contact.direction;
        float t = 0;
        // When no slide length exists the mover stays at the point of contact.
        if (!SlideLength(m, Sub(end, p), direction, t)) return end;
        // The second sweep can shorten the slide, but its contact is discarded and does not start
        // another slide.
        SweepContact second;
        return SweepObstacles(obstacles, end, Add(end, Scale(direction, t)), sweepRadius, second);
    }
    if (!IsPointClearOfObstacles(end, overlapRadius, obstacles.triangles)) {
        SweepContact again;
        end = SweepObstacles(obstacles, p, target, overlapRadius, again);
    }
    return end;
}

// Moves against circles alone, with at most one slide. The sweep ends at the first circle in list
// order that reports a contact, so the order of the list can affect the result.
Vec2F CollideCircles(const std::vector<ObstacleCircle>& circles, const Vec2F& s, const Vec2F& m, float r, bool slide) {
    auto sweep = [&](const Vec2F& from, const Vec2F& to, Vec2F& direction) {
        Vec2F end = to;
        const BoundsF bounds = MoveBounds(from, to, r + 1.0f);
        for (const ObstacleCircle& c : circles) {
            if (!bounds.Overlaps(CircleBoundsF(c))) continue;
            if (CircleContact(end, c.centre, from, r, direction, c.radius)) return std::make_pair(end, true);
        }
        return std::make_pair(end, false);
    };
    Vec2F direction;
    auto [end, hit] = sweep(s, Add(s, m), direction);
    if (!slide || !hit) return end;
    float t = 0;
    if (!SlideLength(m, Sub(end, s), direction, t)) return end;
    const Vec2F target = Add(end, Scale(direction, t));
    Vec2F ignored;
    // The slide's target is rounded to whole coordinates before the sweep, for example (10.4, 7.6)
    // to (10, 8). A hit on the way still limits it, but its direction is ignored.
    return sweep(end, Vec2F{std::round(target.x), std::round(target.y)}, ignored).first;
}

bool CollideWithWorld(IMap* map, const TerrainModel* terrain, const CollideRequest& r, Vec2F& end,
                      SweepContact& contact) {
    contact = SweepContact();
    end = Vec2F{0, 0};
    // A k of 0 or less would break the divisions below, so the call fails with the end at (0, 0)
    // and no contact.
    if (r.k <= 0) return false;
    const Vec2F m{float(r.move.x), float(r.move.y)};
    const float moveLength = Length(m);
    GatherRequest g;
    // Start and move arrive multiplied by k and are divided for gathering, while the sweep keeps
    // the finer values: with k = 10 a move of 257 gathers along 25. A missing height is passed on
    // as NoZ, since dividing that marker would turn it into an ordinary height.
    g.start = QAR::Point{r.start.x / r.k, r.start.y / r.k, r.start.HasZ() ? r.start.z / r.k : QAR::NoZ};
    g.move = QAR::Point{r.move.x / r.k, r.move.y / r.k, QAR::NoZ};
    // The move's whole length is added to the width because a slide may leave the line sideways,
    // and its end lies up to that length from the start.
    g.halfWidth = int32_t(moveLength / float(r.k)) + r.radius / r.k;
    g.unitFilter = r.unitFilter;
    g.classId = r.classId;
    g.filter = r.filter;
    ObstacleSet& obstacles = WorkingObstacles();
    // The set still holds the obstacles of the previous move.
    obstacles.Clear();
    GatherObstacles(map, terrain, g, obstacles);
    const float sweepRadius = float(int64_t(r.radius) * r.k);
    // Has to come after gathering and before the sweep, and with the sweep's own radius; otherwise
    // a circle already overlapping the start could hold the mover in place.
    ShrinkCircles(obstacles.circles, r.precise, sweepRadius);
    end = CollideMove(obstacles, r.precise, m, sweepRadius, float(r.radius), r.slide, contact);
    return true;
}

// Tries the full move first, then points 500 nearer to the start each time. A length of 1200 tries
// 1200, 700 and 200. If none is clear, the last point tried is returned, which need not be the
// start.
Vec2F FindTeleportPoint(const TerrainModel* terrain, const std::vector<ObstacleTriangle>& triangles,
                        const Vec2F& start, const Vec2F& move, float radius) {
    const float length = Length(move);
    // A move this short returns the start untested and avoids dividing by zero below.
    if (length < 0.001f) return start;
    // Without a terrain there are no borders to respect, and only the triangles decide.
    const float width = terrain ? float(terrain->GetSizeX()) : 0.0f, height = terrain ? float(terrain->GetSizeY()) : 0.0f;
    Vec2F at = start;
    for (float d = length; d >= 0.0f; d -= 500.0f) {
        at = Add(start, Scale(move, d / length));
        const bool onTerrain = !terrain || (at.x >= 0.0f && at.x < width && at.y >= 0.0f && at.y < height);
        // Start, move and radius are in whole units here, while the triangles are in tenths.
        if (onTerrain && IsPointClearOfObstacles(Scale(at, kTenths), radius * kTenths, triangles)) return at;
    }
    return at;
}

// --- Contact normals ----------------------------------------------------------------------------------

EnumCollectCollisionNorm::EnumCollectCollisionNorm(const QAR::Point& centre, const QAR::Point& direction,
                                                   int32_t radius, int32_t height, bool insideOut)
    : m_centre(centre),
      m_direction{direction.x, direction.y, direction.HasZ() ? direction.z : 0},
      m_radius(radius),
      m_height(std::max(radius, height)),
      m_insideOut(insideOut),
      m_ratio(height != 0 ? float(radius) / float(height) : 1.0f) {}

// Tests a sphere of radius q at p against an upright ellipsoid. Beyond the larger reach there is
// no contact, within the smaller one there is. Between them p is drawn towards the centre by q and
// its height is squashed by the ratio. With radius 50, height 100 and q 20, a point 110 straight
// above leaves 90, squashed to 45, and touches; 110 sideways leaves 90 and does not.
bool EnumCollectCollisionNorm::Touches(const QAR::Point& p, int64_t q) const {
    // If either side lacks a height the test is flat, and the range between the two reaches counts
    // as no contact.
    const bool flat = !m_centre.HasZ() || !p.HasZ();
    const int64_t dx = int64_t(m_centre.x) - p.x, dy = int64_t(m_centre.y) - p.y;
    const int64_t dz = flat ? 0 : int64_t(m_centre.z) - p.z;
    const int64_t l = dx * dx + dy * dy + dz * dz;
    if (l >= (q + m_height) * (q + m_height)) return false;
    if (l < (q + m_radius) * (q + m_radius)) return true;
    if (flat) return false;
    const float s = 1.0f - float(q) / float(QAR::IntSqrt64(uint64_t(l)));
    const float x = s * float(dx), y = s * float(dy), z = s * float(dz) * m_ratio;
    return float(m_radius * m_radius) > x * x + y * y + z * z;
}

// Each contact adds a vector of length 1, so large triangles and distant spheres weigh no more
// than others.
void EnumCollectCollisionNorm::AddNormal(float x, float y, float z) {
    const D3D9::Vec3 n = D3D9::Vec3Normalize(D3D9::Vec3{x, y, z});
    m_normal[0] += n.x;
    m_normal[1] += n.y;
    m_normal[2] += n.z;
    ++m_contacts;
}

int EnumCollectCollisionNorm::Visit(GameObject* object) {
    if (object->GetFlags() & gofFreeFlag) return 1;
    QAR::Point centre;
    int32_t radius = 0;
    object->GetBSphere(centre, radius);
    // The bounding sphere rules out most of the work before spheres and surfaces are placed in the
    // world.
    if (!Touches(centre, radius)) return 1;
    const Entity::State* state = StateOf(*object);
    if (!state) return 1;
    const float mz = m_centre.HasZ() ? float(m_centre.z) : 0.0f;

    QAR::Point at, axis;
    object->GetVisualPos(at, object->GetAnimTime(), false);
    object->GetAxis(axis);
    for (const Entity::CollisionSphere& s : state->collisionSpheres) {
        const int32_t scale = object->m_scale;
        QAR::Point world;
        GameObject::GetSpotWorldPos(scale, QAR::Point{s.x, s.y, s.z}, world, at, object->GetAngleDeg(), axis);
        // The scale is a percentage: a radius of 40 at 150 becomes 60.
        if (!Touches(world, int64_t(s.radius) * scale / 100)) continue;
        // The normal points from the sphere to the mover's centre; a sphere without height adds no
        // vertical part.
        AddNormal(float(m_centre.x) - float(world.x), float(m_centre.y) - float(world.y),
                  world.HasZ() ? mz - float(world.z) : 0.0f);
    }

    WorldSurfaces scratch;
    // Only a horizontal direction counts as moving; a purely vertical one leaves the side test
    // out.
    const bool moving = m_direction.x != 0 || m_direction.y != 0;
    for (const Entity::Surface& t : CollisionSurfaceCache::Get().ReadSurfaces(kSurfaceKindCollision, object, scratch)) {
        const QAR::Point* c = t.corners;
        auto z = [](const QAR::Point& p) { return int64_t(p.HasZ() ? p.z : 0); };
        // 64 bits are needed, since the products of two edges 100000 long reach 10000000000. The
        // order of the corners decides which way the normal points.
        const int64_t ax = int64_t(c[1].x) - c[0].x, ay = int64_t(c[1].y) - c[0].y, az = z(c[1]) - z(c[0]);
        const int64_t bx = int64_t(c[2].x) - c[0].x, by = int64_t(c[2].y) - c[0].y, bz = z(c[2]) - z(c[0]);
        int64_t n[3] = {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
        // Flipping the normal makes the triangle act on a sphere from its other side.
        if (m_insideOut)
            for (int64_t& v : n) v = -v;
        if (moving) {
            const int64_t cz = m_centre.HasZ() ? m_centre.z : 0;
            const double behind = double(int64_t(m_centre.x) - c[0].x) * double(n[0]) +
                                  double(int64_t(m_centre.y) - c[0].y) * double(n[1]) + double(cz - z(c[0])) * double(n[2]);
            const double along = double(m_direction.x) * double(n[0]) + double(m_direction.y) * double(n[1]) +
                                 double(m_direction.z) * double(n[2]);
            // Skips a triangle when the centre is behind it or the move leads away from it. For a
            // wall at x = 0 with its normal along +x and the centre at x = 10, a direction of -5
            // in x is kept and +5 is skipped.
            if (behind < 0 || along > 0) continue;
        }
        // Squashing the heights of triangle and centre by the same ratio turns the ellipsoid into
        // a sphere, so one plain distance against the radius is enough.
        auto squashed = [&](const QAR::Point& p) {
            return QAR::Vec3f{float(p.x), float(p.y), float(z(p)) * m_ratio};
        };
        const float d2 = QAR::PointTriangleDistance2(QAR::Vec3f{float(m_centre.x), float(m_centre.y), mz * m_ratio},
                                                     squashed(c[0]), squashed(c[1]), squashed(c[2]));
        // Written as a negated "less than" so that a distance that is not a number counts as no
        // contact.
        if (!(d2 < float(m_radius * m_radius))) continue;
        // Adds the triangle's own unsquashed normal, not the direction from its nearest point.
        AddNormal(float(n[0]), float(n[1]), float(n[2]));
    }
    return 1;
}

// The vertical part of the sum is dropped and the rest scaled so that 4096 means 1: a sum of (3,
// 4) gives (2457, 3276). True reports that there was a contact, even when opposing normals cancel
// out.
bool EnumCollectCollisionNorm::GetCollisionNorm(QAR::Point& out) const {
    out = QAR::Point{0, 0, 0};
    if (m_contacts == 0) return false;
    const D3D9::Vec2 flat = D3D9::Vec2Normalize(D3D9::Vec2{m_normal[0], m_normal[1]});
    out = QAR::Point{int32_t(flat.x * 4096.0f), int32_t(flat.y * 4096.0f), 0};
    return true;
}

// --- Working state ---------------------------------------------------------------------------------

namespace {

// What the script collision functions keep between calls within a session.
struct CollisionState {
    std::set<GameObject*> touched;
    std::set<GameObject*> blocked;
    int32_t calls = 0;
    int32_t contacts = 0;
    int32_t bestDistance[2] = {200000, 200000};
};

CollisionState& State() {
    static CollisionState state;
    return state;
}

}  // namespace

// Assigning a fresh state empties both sets, zeroes the counts and puts both distances back to
// 200000. The sets hold plain pointers, so the objects themselves are not affected.
void ResetCollisionState() { State() = CollisionState(); }

}  // namespace VYK
