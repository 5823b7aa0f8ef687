// The flat geometry of the script collision functions: obstacles in tenths of a unit (triangle
// footprints of collision surfaces within a mover's height band, and circles of units), the float
// tests and sweeps run against them, and the cell walk over the land pass grid.
#pragma once

#include <cstdint>
#include <vector>

#include "QAR/crPoint.h"

namespace VYK {

class GameObject;
class TerrainModel;

struct Vec2F {
    float x = 0, y = 0;
};

// Corners (x, y) in tenths of a unit, and the object the triangle belongs to (may be null).
struct ObstacleTriangle {
    Vec2F corners[3];
    GameObject* object = nullptr;
};

// Centre and radius in tenths of a unit, and the object.
struct ObstacleCircle {
    Vec2F centre;
    float radius = 0;
    GameObject* object = nullptr;
};

// --- Float tests -------------------------------------------------------------------------------------

// Segments a0 -> a1 and b0 -> b1: false when the determinant (b1 - b0) x (a1 - a0) is 0, else the
// crossing of their lines and the parameters along each.
bool SegmentIntersection2D(const Vec2F& a0, const Vec2F& a1, const Vec2F& b0, const Vec2F& b1, Vec2F& out,
                           float& ta, float& tb);
// The crossing when both parameters lie within [-0.001, 1.001]; out is written only then.
bool SegmentsIntersect2D(const Vec2F& a0, const Vec2F& a1, const Vec2F& b0, const Vec2F& b1, Vec2F& out);
// Where the line through p and q meets the circle; false when the discriminant is not positive.
bool LineCircleIntersection2D(const Vec2F& p, const Vec2F& q, const Vec2F& centre, float radius, Vec2F out[2]);
// Distance from p to the nearest point of the segment a-b.
float PointSegmentDistanceF(const Vec2F& p, const Vec2F& a, const Vec2F& b);
// False when two corners coincide; else whether p lies in the triangle.
bool PointInTriangle2D(const Vec2F& p, const ObstacleTriangle& t);
// (min - 1, max + 1) of the corners truncated to integers, no height.
QAR::Box TriangleBounds2D(const ObstacleTriangle& t);
// True when p lies outside every triangle and at least the clearance from each of its edges.
bool IsPointClearOfObstacles(const Vec2F& p, float clearance, const std::vector<ObstacleTriangle>& triangles);

// --- Sweeps -----------------------------------------------------------------------------------------

// A circle of radius r moving from start to end against the wall p-q: the end stops where the
// circle's path meets the wall offset by r on either side, and is pulled back in 10-unit steps
// while it stands within r + 1 of the wall. On contact, direction = q - p.
bool SweepCircleAgainstWall(const Vec2F& p, const Vec2F& q, const Vec2F& start, float r, Vec2F& end,
                            Vec2F& direction);
// A point moving from start to end against a circle: the end stops at the circle, pulled back in
// 10-unit steps until it stands r + 5 away; tangent = the perpendicular of (centre - end).
bool SweepPointAgainstCircle(const Vec2F& start, Vec2F& end, float r, const Vec2F& centre, Vec2F& tangent);
// When the end lies within a + b of the centre: the end moves to where the movement line meets the
// circle of a + b (the meeting nearer the start, truncated), tangent as above.
bool CircleContact(Vec2F& end, const Vec2F& centre, const Vec2F& start, float a, Vec2F& tangent, float b);

// --- Obstacles from surfaces ----------------------------------------------------------------------

// The part of a world triangle whose height above the visible terrain lies within [low, high],
// as footprints in tenths: long triangles (an edge over 150 units) are split at the middle of
// their longest edge, up to six levels, and triangles crossing the band are cut to it.
void SweepTriangleIntoBand(const TerrainModel& terrain, const QAR::Point corners[3], int32_t low, int32_t high,
                           int32_t depth, GameObject* object, std::vector<ObstacleTriangle>& out);

// --- The pass-grid walk -----------------------------------------------------------------------------

// Walks from s toward s + m over the land pass grid one cell along the major axis at a time and
// stops before the first blocked step (a diagonal step also needs one of the two cells beside
// it). Cells outside the map are blocked. The whole move in one cell gives the target; a walk that
// ends unblocked gives the target when its cell is passable, else s.
QAR::Point CollidePF(const TerrainModel& terrain, const QAR::Point& s, const QAR::Point& m);

}  // namespace VYK
