// Obstacles of a move and the moves made against them: the map visitor that turns collision
// surfaces near a mover into flat triangles and other units into circles, the steep and flooded
// terrain triangles along the move, and the swept circle that stops at the first contact and may
// slide along it. Also the visitor that sums a sphere's contact normals, and the reset of the
// collision functions' working state.
#pragma once

#include <cstdint>
#include <vector>

#include "QAR/crPoint.h"
#include "QAR/crStrID.h"
#include "VYK/Map/collGeometry.h"
#include "VYK/Map/mapArea.h"

namespace VYK {

class IMap;
class TerrainModel;

// The collision enumeration flag: objects that take part in collisions.
inline constexpr uint32_t kCollisionEnumFlag = 0x100000;  // efCollision

struct ObstacleSet {
    std::vector<ObstacleTriangle> triangles;
    std::vector<ObstacleCircle> circles;
    void Clear() {
        triangles.clear();
        circles.clear();
    }
};

// The script's choice among the objects of the filter class: true keeps the object.
struct UnitFilter {
    bool (*keep)(void* context, GameObject* object) = nullptr;
    void* context = nullptr;
};

// Collects obstacles from the objects of a map walk: the footprints of their collision surfaces
// within the mover's height band, footprints of further kinds the mover cannot pass under, and
// the circles of objects of the filter class. Units are chosen after the walk (Finish), so a
// script filter that moves or destroys objects cannot change the bucket being walked.
class EnumCollectObstacles final : public IMapEnum {
public:
    // start: the mover's position in world units (no height: on the ground). unitFilter chooses
    // the class "Unit", else classId (empty: no circles). With a filter only objects of script
    // classes are asked, and those it refuses are left out.
    EnumCollectObstacles(ObstacleSet& out, const QAR::Point& start, const IMapArea& area, bool unitFilter,
                         QAR::StrID classId, const UnitFilter& filter, const TerrainModel& terrain);

    int Visit(GameObject* object) override;
    uint32_t GetAllOfMask() override { return kCollisionEnumFlag; }
    uint32_t GetAnyOfMask() override { return kCollisionEnumFlag; }
    // Runs the class filter over the objects the walk kept and adds the circles of those that pass.
    void Finish();

    // Surface kinds whose triangles block the mover when it stands below them (filled by callers).
    std::vector<int32_t> extraKinds;

private:
    void AddCircle(GameObject* object);

    ObstacleSet& m_out;
    QAR::Point m_start;
    const IMapArea& m_area;
    QAR::StrID m_class;
    UnitFilter m_filter;
    const TerrainModel& m_terrain;
    std::vector<GameObject*> m_candidates;
};

// The process-wide obstacle lists the scripted moves reuse.
ObstacleSet& WorkingObstacles();

// The steep or flooded terrain triangles of the 200-unit cells the area touches, in tenths.
void GatherTerrainObstacles(const TerrainModel& terrain, const IMapArea& area, std::vector<ObstacleTriangle>& out);

// Everything in the way of a move from start by move (world units): objects within the line's
// half width plus mapReach, terrain within it plus terrainReach.
struct GatherRequest {
    QAR::Point start;
    QAR::Point move;
    int32_t halfWidth = 0;
    int32_t mapReach = 1500;
    int32_t terrainReach = 200;
    bool unitFilter = false;
    QAR::StrID classId;
    UnitFilter filter;
};
void GatherObstacles(IMap* map, const TerrainModel* terrain, const GatherRequest& request, ObstacleSet& out);

// Every circle whose centre lies closer than r + its radius to p shrinks so that a circle of
// radius r at p lies outside it: a mover that starts inside a unit is not trapped.
void ShrinkCircles(std::vector<ObstacleCircle>& circles, const Vec2F& p, float r);

struct SweepContact {
    bool contact = false;
    bool triangle = false;  // the contact was a triangle's corner or edge
    Vec2F direction;        // along the obstacle at the contact
    GameObject* object = nullptr;
};

// A circle of the radius moved from `from` to `to` against the triangles' corners and edges and
// the circles whose bounds overlap the move's: `to` becomes the first contact position. Contacts
// with circles stop one unit short.
Vec2F SweepObstacles(const ObstacleSet& obstacles, const Vec2F& from, const Vec2F& to, float radius,
                     SweepContact& contact);

// The end of a move from p by m for a circle of sweepRadius, sliding once along the first contact
// when asked; an end that still touches a triangle within overlapRadius is swept again with that
// radius.
Vec2F CollideMove(const ObstacleSet& obstacles, const Vec2F& p, const Vec2F& m, float sweepRadius,
                  float overlapRadius, bool slide, SweepContact& contact);

// The circle sweep of units: circles only, the first circle within reach of the end stops it
// (CircleContact), with an optional slide whose target is rounded to whole units.
Vec2F CollideCircles(const std::vector<ObstacleCircle>& circles, const Vec2F& s, const Vec2F& m, float r,
                     bool slide);

// A scripted move: start and move in the caller's scale k (k = 10: tenths of a unit, the obstacles'
// own), radius in world units, precise the start as the caller keeps it (within 3 k of start).
struct CollideRequest {
    QAR::Point start;
    Vec2F precise;
    int32_t radius = 0;
    QAR::Point move;
    int32_t k = 10;
    bool unitFilter = false;
    QAR::StrID classId;
    UnitFilter filter;
    bool slide = false;
};
// Gathers the obstacles along the move (the map walk and the terrain in world units) and sweeps
// a circle of radius x k; circles are shrunk by that radius first, so a mover starting inside a
// unit walks out. False for k <= 0, whose world values would divide by it.
bool CollideWithWorld(IMap* map, const TerrainModel* terrain, const CollideRequest& request, Vec2F& end,
                      SweepContact& contact);

// The first point from start + move back toward start, every 500 units, that lies on the terrain
// with a circle of the radius clear of the triangles (all in world units, tested in tenths); the
// last point tried when none is; start for a move shorter than 0.001. Without a terrain every
// point counts as on it.
Vec2F FindTeleportPoint(const TerrainModel* terrain, const std::vector<ObstacleTriangle>& triangles,
                        const Vec2F& start, const Vec2F& move, float radius);

// Sums the contact normals of a sphere (an ellipsoid when its height radius differs) against the
// collision spheres and collision surfaces of the objects visited.
class EnumCollectCollisionNorm final : public IMapEnum {
public:
    // height: the height radius b (the sphere's own radius for a sphere). direction: the movement;
    // faces it leaves behind or moves along are not counted. insideOut turns the faces' normals.
    EnumCollectCollisionNorm(const QAR::Point& centre, const QAR::Point& direction, int32_t radius, int32_t height,
                             bool insideOut);

    int Visit(GameObject* object) override;
    uint32_t GetAllOfMask() override { return kCollisionEnumFlag; }
    uint32_t GetAnyOfMask() override { return kCollisionEnumFlag; }
    // False with (0, 0, 0) when nothing touched; else the horizontal part of the summed normal,
    // normalised, in 1/4096 (z 0).
    bool GetCollisionNorm(QAR::Point& out) const;
    int32_t GetContactCount() const { return m_contacts; }

private:
    // Whether a sphere of radius q at p touches this one.
    bool Touches(const QAR::Point& p, int64_t q) const;
    void AddNormal(float x, float y, float z);

    QAR::Point m_centre;
    QAR::Point m_direction;
    int64_t m_radius;
    int64_t m_height;
    bool m_insideOut;
    float m_ratio;  // r / b: heights scaled so the ellipsoid becomes a sphere
    float m_normal[3] = {0, 0, 0};
    int32_t m_contacts = 0;
};

// Clears the script collision functions' working state between sessions.
void ResetCollisionState();

}  // namespace VYK
