// Plane geometry for scripts.
#include "VYK/ScriptAPI/luaGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "QAR/crGeometry.h"
#include "QAR/crPoint.h"
#include "QAR/crPointOps.h"
#include "QAR/crSpace.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geObject.h"

namespace VYK {

namespace {

using QAR::Box;
using QAR::NoZ;
using QAR::Point;
using Points = std::vector<Point>;
// Products of coordinate differences need 66 bits.
using Wide = __int128;

int RefusedFalse(const ParseResult& parse) {
    ReportArgs(parse);
    return PushBoolean(parse.state, false);
}

int RefusedNumber(const ParseResult& parse) {
    ReportArgs(parse);
    return PushInteger(parse.state, 0);
}

// One point, or two when they differ in the plane.
int PushCrossings(lua_State* L, const Point& a, const Point& b) {
    PushPointResult(L, a);
    if (a.Equal2D(b)) return 1;
    PushPointResult(L, b);
    return 2;
}

// ---- Lines and segments ----

int IntersectLineWithLine2D(lua_State* L) {
    Point *a = nullptr, *b = nullptr, *k = nullptr, *l = nullptr;
    if (ParseResult parse = LuaParams<Point, Point, Point, Point>::Parse(L, a, b, k, l); !parse)
        return RefusedFalse(parse);
    Point x{0, 0, NoZ};
    if (!QAR::LineLineIntersection2D(*a, *b, *k, *l, x)) return PushBoolean(L, false);
    return PushPointResult(L, x);
}

// The crossing; when the lines cross outside a segment, false and where the lines cross.
int IntersectSegmentWithSegment2D(lua_State* L) {
    Point *a = nullptr, *b = nullptr, *k = nullptr, *l = nullptr;
    if (ParseResult parse = LuaParams<Point, Point, Point, Point>::Parse(L, a, b, k, l); !parse)
        return RefusedFalse(parse);
    Point x{0, 0, NoZ};
    if (!QAR::LineLineIntersection2D(*a, *b, *k, *l, x)) return PushBoolean(L, false);
    if (QAR::PointInSegmentBounds2D(*a, *b, x) && QAR::PointInSegmentBounds2D(*k, *l, x)) return PushPointResult(L, x);
    lua_pushboolean(L, 0);
    PushPointResult(L, x);
    return 2;
}

// The ray from S along the vector D against segment AB. The crossing H counts when it lies
// ahead of S, ((H - S).D) / |D|^2 >= 0 with the division truncating, and within the segment's
// rectangle; otherwise false and H. Realm coordinates overflow these products in 32 bits.
int IntersectRayWithSegment2D(lua_State* L) {
    Point *s = nullptr, *d = nullptr, *a = nullptr, *b = nullptr;
    if (ParseResult parse = LuaParams<Point, Point, Point, Point>::Parse(L, s, d, a, b); !parse)
        return RefusedFalse(parse);
    Point h{0, 0, NoZ};
    if (!QAR::LineLineIntersection2D(*s, *s + *d, *a, *b, h)) return PushBoolean(L, false);
    const Wide ahead = Wide(int64_t(h.x) - s->x) * d->x + Wide(int64_t(h.y) - s->y) * d->y;
    const Wide length2 = Wide(d->x) * d->x + Wide(d->y) * d->y;
    if (length2 != 0 && ahead / length2 >= 0 && QAR::PointInSegmentBounds2D(*a, *b, h)) return PushPointResult(L, h);
    lua_pushboolean(L, 0);
    PushPointResult(L, h);
    return 2;
}

int DistSegmentToSegment2D(lua_State* L) {
    Point *a = nullptr, *b = nullptr, *k = nullptr, *l = nullptr;
    if (ParseResult parse = LuaParams<Point, Point, Point, Point>::Parse(L, a, b, k, l); !parse)
        return RefusedFalse(parse);
    return PushInteger(L, QAR::SegmentSegmentDistance2D(*a, *b, *k, *l));
}

// Saturates where the square no longer fits a script number, instead of keeping its low bits.
int DistSegmentToPt2D2(lua_State* L) {
    Point *a = nullptr, *b = nullptr, *p = nullptr;
    if (ParseResult parse = LuaParams<Point, Point, Point>::Parse(L, a, b, p); !parse) return RefusedNumber(parse);
    Point closest;
    QAR::PointSegmentDistance2D(*a, *b, *p, &closest);
    return PushInteger(L, static_cast<int32_t>(std::min<uint64_t>(closest.Dist2DSquared(*p), INT32_MAX)));
}

// ---- Closest points in space, single precision ----

struct Vec {
    float x, y, z;
};

// B - A with exact differences; z as stored, also the no-height value.
Vec Span(const Point& a, const Point& b) {
    return Vec{float(int64_t(b.x) - a.x), float(int64_t(b.y) - a.y), float(int64_t(b.z) - a.z)};
}
float Dot(const Vec& u, const Vec& v) { return u.x * v.x + u.y * v.y + u.z * v.z; }

// The parameter of P's projection on the line A-B; A = B has no line and gives 0.
float ProjectionParameter(const Point& a, const Point& b, const Point& p) {
    const Vec ab = Span(a, b);
    const float length2 = Dot(ab, ab);
    return length2 == 0 ? 0.0f : Dot(Span(a, p), ab) / length2;
}

Point AlongLine(const Point& a, const Point& b, float t) {
    const Vec ab = Span(a, b);
    return Point{QAR::SaturateToInt32(float(a.x) + t * ab.x), QAR::SaturateToInt32(float(a.y) + t * ab.y),
                 QAR::SaturateToInt32(float(a.z) + t * ab.z)};
}

// The closest point of segment AB to P, and the unclamped line parameter in 1/4096.
int ClosestPtPointSegment(lua_State* L) {
    Point *a = nullptr, *b = nullptr, *p = nullptr;
    if (ParseResult parse = LuaParams<Point, Point, Point>::Parse(L, a, b, p); !parse) return RefusedNumber(parse);
    const float t = ProjectionParameter(*a, *b, *p);
    PushPointResult(L, t <= 0 ? *a : t > 1 ? *b : AlongLine(*a, *b, t));
    lua_pushinteger(L, QAR::SaturateToInt32(t * 4096.0f));
    return 2;
}

int ClosestPtPointRay(lua_State* L) {
    Point *a = nullptr, *b = nullptr, *p = nullptr;
    if (ParseResult parse = LuaParams<Point, Point, Point>::Parse(L, a, b, p); !parse) return RefusedNumber(parse);
    const float t = ProjectionParameter(*a, *b, *p);
    return PushPointResult(L, t == 0 ? *a : AlongLine(*a, *b, t));
}

// ---- Circles ----

int IntersectLineWithCircle2D(lua_State* L) {
    Point *a = nullptr, *b = nullptr, *m = nullptr;
    int32_t r = 0;
    if (ParseResult parse = LuaParams<Point, Point, Point, int>::Parse(L, a, b, m, r); !parse) return ReportArgs(parse);
    Point x1, x2;
    if (!QAR::LineCircleIntersection2D(r, x1, x2, *a, *b, *m)) return PushBoolean(L, false);
    return PushCrossings(L, x1, x2);
}

int IntersectSegmentWithCircle2D(lua_State* L) {
    Point *a = nullptr, *b = nullptr, *m = nullptr;
    int32_t r = 0;
    if (ParseResult parse = LuaParams<Point, Point, Point, int>::Parse(L, a, b, m, r); !parse) return ReportArgs(parse);
    Point x1, x2;
    if (!QAR::SegmentCircleIntersection2D(x1, x2, *a, *b, *m, r)) return PushBoolean(L, false);
    return PushCrossings(L, x1, x2);
}

// ---- Boxes ----

// Moves E to where the line from S crosses a face of the box, face after face (x minimum,
// x maximum, y minimum, y maximum), each against the E the face before left, when the crossing
// lies strictly inside the box's range on the other axis. A face parallel to the line is skipped.
void CutAtBoxFaces(const Point& s, Point& e, const Box& box) {
    using Axis = int32_t Point::*;
    const struct Face {
        Axis axis, other;
        int32_t at;
    } faces[] = {{&Point::x, &Point::y, box.min.x},
                 {&Point::x, &Point::y, box.max.x},
                 {&Point::y, &Point::x, box.min.y},
                 {&Point::y, &Point::x, box.max.y}};
    for (const Face& face : faces) {
        const int64_t run = int64_t(e.*face.axis) - s.*face.axis;
        if (run == 0) continue;
        const Wide rise = Wide(int64_t(face.at) - s.*face.axis) * (int64_t(e.*face.other) - s.*face.other);
        const Wide crossing = s.*face.other + rise / run;
        if (crossing <= box.min.*face.other || crossing >= box.max.*face.other) continue;
        e.*face.axis = face.at;
        e.*face.other = static_cast<int32_t>(crossing);
    }
}

// The script's E is moved in place; a new point with its final place is returned as well.
int IntersectRayWithBox(lua_State* L) {
    Point *s = nullptr, *e = nullptr;
    Box* box = nullptr;
    if (ParseResult parse = LuaParams<Point, Point, Box>::Parse(L, s, e, box); !parse) return ReportArgs(parse);
    CutAtBoxFaces(*s, *e, *box);
    return PushPointResult(L, *e);
}

// Min inclusive, max exclusive; z counts only in a box that has heights.
bool InBox(const Box& box, const Point& p) {
    const bool inPlane = box.min.x <= p.x && p.x < box.max.x && box.min.y <= p.y && p.y < box.max.y;
    return inPlane && (!QAR::Is3D(box) || (box.min.z <= p.z && p.z < box.max.z));
}

// The segment from the inside point I towards the outside point O, cut where it leaves the box:
// I + (O - I) * f / 1024, f the least fraction at which it reaches a face that O lies beyond.
Point ClipFromInside(const Point& in, const Point& out, const Box& box) {
    const bool solid = QAR::Is3D(box);
    int64_t f = 1024;
    for (int32_t Point::*axis : {&Point::x, &Point::y, &Point::z}) {
        if (axis == &Point::z && !solid) break;
        const int64_t o = out.*axis, i = in.*axis;
        const int64_t lo = box.min.*axis, hi = box.max.*axis;
        if (o >= lo && o <= hi) continue;
        f = std::min(f, ((o < lo ? lo : hi) - i) * 1024 / (o - i));
    }
    const auto along = [&](int32_t i, int32_t o) { return static_cast<int32_t>(i + (int64_t(o) - i) * f / 1024); };
    const bool noZ = !in.HasZ() || !out.HasZ();
    return Point{along(in.x, out.x), along(in.y, out.y), noZ ? NoZ : along(in.z, out.z)};
}

// Both inside or both outside: A and B as they are; else the inside point and the cut point.
int BoundSegmentInBox(lua_State* L) {
    Point *a = nullptr, *b = nullptr;
    Box* box = nullptr;
    if (ParseResult parse = LuaParams<Point, Point, Box>::Parse(L, a, b, box); !parse) return ReportArgs(parse);
    const bool aIn = InBox(*box, *a), bIn = InBox(*box, *b);
    if (aIn == bIn) {
        PushPointResult(L, *a);
        PushPointResult(L, *b);
        return 2;
    }
    const Point& in = aIn ? *a : *b;
    PushPointResult(L, in);
    PushPointResult(L, ClipFromInside(in, aIn ? *b : *a, *box));
    return 2;
}

// ---- Cylinders ----

// A vertical cylinder standing on its base centre, radius and height.
struct Cylinder {
    Point base;
    int32_t radius;
    int64_t top;  // base z + height
};

// The segment's place against the cylinder: apart, wholly inside, or crossing from entry to exit.
struct CylinderCut {
    enum Kind { Apart, Inside, Crossing } kind;
    Point entry, exit;
};

CylinderCut Apart() { return CylinderCut{CylinderCut::Apart, {}, {}}; }
CylinderCut Crossing(const Point& entry, const Point& exit) { return CylinderCut{CylinderCut::Crossing, entry, exit}; }

bool InHeightRange(const Cylinder& c, const Point& p) { return p.z >= c.base.z && p.z <= c.top; }
bool InPlaneReach(const Cylinder& c, const Point& p) { return p.Dist2D(c.base) < c.radius; }

// A horizontal segment crosses the circle of the cylinder at its height.
CylinderCut CutLevelSegment(const Point& lo, const Point& hi, const Cylinder& c) {
    Point x1, x2;
    if (!QAR::LineCircleIntersection2D(c.radius, x1, x2, lo, hi, c.base)) return Apart();
    // A crossing beyond the segment gives way to the other one; none within: apart.
    if (!QAR::PointInSegmentBounds2D(lo, hi, x1)) x1 = x2;
    if (!QAR::PointInSegmentBounds2D(lo, hi, x2)) {
        if (x1 == x2) return Apart();
        x2 = x1;
    }
    x1.z = x2.z = lo.z;
    return Crossing(x1, x2);
}

// The segment's direction from its lower to its upper end.
struct Slope {
    double x, y, z;
};

// The point of the segment's line at height z, from P on it.
Point AtHeight(const Point& p, const Slope& span, double z) {
    const double rise = z - p.z;
    return Point{QAR::SaturateToInt32(p.x + std::trunc(span.x / span.z * rise)),
                 QAR::SaturateToInt32(p.y + std::trunc(span.y / span.z * rise)),
                 QAR::SaturateToInt32(p.z + std::trunc(rise))};
}

// A sloping segment: its line stays within the radius for R on either side of P's height.
CylinderCut CutSlopingSegment(const Point& lo, const Point& hi, const Cylinder& c, const Point& p, int64_t d) {
    const Slope span{double(int64_t(hi.x) - lo.x), double(int64_t(hi.y) - lo.y), double(int64_t(hi.z) - lo.z)};
    // r^2 - d^2 in 64 bits: radii over 46340 square beyond 32.
    const double inside = double(int64_t(c.radius) * c.radius - d * d);
    const double reach = std::fabs(span.z * std::sqrt(inside) / std::sqrt(span.x * span.x + span.y * span.y));
    const double z1 = std::max({p.z - reach, double(lo.z), double(c.base.z)});
    const double z2 = std::min({p.z + reach, double(hi.z), double(c.top)});
    if (z1 > z2) return Apart();
    return Crossing(AtHeight(p, span, z1), AtHeight(p, span, z2));
}

CylinderCut CutSegment(Point lo, Point hi, const Cylinder& c) {
    if (hi.z < lo.z) std::swap(lo, hi);
    if (hi.z < c.base.z || lo.z > c.top) return Apart();
    if (InHeightRange(c, lo) && InHeightRange(c, hi) && InPlaneReach(c, lo) && InPlaneReach(c, hi))
        return CylinderCut{CylinderCut::Inside, {}, {}};
    if (lo.Equal2D(hi)) {
        if (lo.Dist2D(c.base) > c.radius) return Apart();
        return Crossing(Point{lo.x, lo.y, std::max(lo.z, c.base.z)},
                        Point{lo.x, lo.y, static_cast<int32_t>(std::min<int64_t>(hi.z, c.top))});
    }
    Point onAxis, p;
    double s = 0, t = 0;
    const Point axisTop{c.base.x, c.base.y, static_cast<int32_t>(c.top)};
    if (!QAR::ClosestPointsOfLines3D(onAxis, p, lo, hi, c.base, axisTop, s, t)) return Apart();
    const int64_t d = static_cast<int64_t>(QAR::IntSqrt64(p.DistSquared(onAxis)));
    if (d >= c.radius) return Apart();
    if (lo.z == hi.z) return CutLevelSegment(lo, hi, c);
    return CutSlopingSegment(lo, hi, c, p, d);
}

// false; false and true (the segment lies inside); or true, the entry and the exit point.
int IntersectSegmentCylinder(lua_State* L) {
    Point *a = nullptr, *b = nullptr, *m = nullptr;
    int32_t r = 0, h = 0;
    if (ParseResult parse = LuaParams<Point, Point, Point, int, int>::Parse(L, a, b, m, r, h); !parse)
        return RefusedFalse(parse);
    // Without height the cylinder has no axis to measure against.
    if (h <= 0) return PushBoolean(L, false);
    const CylinderCut cut = CutSegment(*a, *b, Cylinder{*m, r, int64_t(m->z) + h});
    switch (cut.kind) {
        case CylinderCut::Apart:
            return PushBoolean(L, false);
        case CylinderCut::Inside:
            lua_pushboolean(L, 0);
            lua_pushboolean(L, 1);
            return 2;
        case CylinderCut::Crossing:
            break;
    }
    lua_pushboolean(L, 1);
    PushPointResult(L, cut.entry);
    PushPointResult(L, cut.exit);
    return 3;
}

// ---- Distances and rotations ----

// |PQ|^2 < k |QR|^2, compared without overflow.
int CompDistances(lua_State* L) {
    Point *p = nullptr, *q = nullptr, *r = nullptr;
    int32_t k = 0;
    if (ParseResult parse = LuaParams<Point, Point, Point, int>::Parse(L, p, q, r, k); !parse) return ReportArgs(parse);
    return PushBoolean(L, Wide(p->Dist2DSquared(*q)) < Wide(k) * Wide(q->Dist2DSquared(*r)));
}

// Whole degrees in and out; the rotations compose in arc-minutes.
int ComposeRotation(lua_State* L) {
    Point *axis1 = nullptr, *axis2 = nullptr;
    int32_t degrees1 = 0, degrees2 = 0;
    if (ParseResult parse = LuaParams<Point, int, Point, int>::Parse(L, axis1, degrees1, axis2, degrees2); !parse)
        return ReportArgs(parse);
    const auto arcMinutes = [](int32_t degrees) { return static_cast<int32_t>(static_cast<uint32_t>(degrees) * 60u); };
    Point axis;
    int32_t angle = 0;
    QAR::ComposeRotations(*axis1, *axis2, axis, angle, arcMinutes(degrees1), arcMinutes(degrees2));
    PushPointResult(L, axis);
    lua_pushinteger(L, QAR::SaturateToInt32(float(angle) * 0.016666668f));
    return 2;
}

// ---- Polygons ----

// Working arrays kept from call to call, so that reading a polygon and building a result cost no
// allocation once they have grown: the two arguments and the result.
enum ScratchSlot { kFirst, kSecond, kResult };
Points& Scratch(ScratchSlot slot) {
    thread_local Points arrays[3];
    arrays[slot].clear();
    return arrays[slot];
}

// The polygon argument: an array of points that is not empty, else reported as "not a polygon".
const char* NonEmpty(const Points& polygon) { return polygon.empty() ? "not a polygon" : nullptr; }

// A polygon as the only argument (and, with Leading, before optional ones); a refused call
// reports and the binding returns nothing.
template <bool Leading = false>
bool ReadPolygon(lua_State* L, Points& polygon) {
    ParseResult parse = Leading ? LuaParams<PointList>::ParseLeading(L, polygon) : LuaParams<PointList>::Parse(L, polygon);
    if (parse) parse.message = NonEmpty(polygon);
    if (parse) return true;
    ReportArgs(parse);
    return false;
}

int Poly2DBoundingBox(lua_State* L) {
    Points& polygon = Scratch(kFirst);
    if (!ReadPolygon(L, polygon)) return 0;
    Box box;
    QAR::PolyBoundingBox2D(box, polygon.data(), int(polygon.size()));
    return PushBoxResult(L, box);
}

int Poly2DGetCenter(lua_State* L) {
    Points& polygon = Scratch(kFirst);
    if (!ReadPolygon(L, polygon)) return 0;
    return PushPointResult(L, QAR::PolyAverage2D(polygon.data(), int(polygon.size())));
}

int Poly2DCenter(lua_State* L) {
    Points& polygon = Scratch(kFirst);
    if (!ReadPolygon(L, polygon)) return 0;
    const Point mean = QAR::CenterPoly2D(polygon.data(), int(polygon.size()));
    PushPointVector(L, polygon);
    PushPointResult(L, mean);
    return 2;
}

// The vertex mean in x and y, the radius in z.
int Poly2DBoundingCircle(lua_State* L) {
    Points& polygon = Scratch(kFirst);
    if (!ReadPolygon(L, polygon)) return 0;
    QAR::Circle circle;
    QAR::PolyBoundingCircle2D(int(polygon.size()), polygon.data(), circle);
    return PushPointCoords(L, circle.center.x, circle.center.y, circle.radius);
}

// Argument index as a number (or a text that reads as one), else the default.
int32_t NumberOr(lua_State* L, int index, int32_t fallback) {
    return lua_isnumber(L, index) ? int32_t(lua_tonumber(L, index)) : fallback;
}

// num / den in single precision; a zero denominator drops its term.
float Fraction(lua_State* L, int numerator) {
    const int32_t den = NumberOr(L, numerator + 1, 1);
    return den == 0 ? 0.0f : float(NumberOr(L, numerator, 0)) / float(den);
}

// (x, y) to (tx + trunc(x a/b + y c/d), ty + trunc(x e/f + y g/h)); z kept.
int Poly2DTransform(lua_State* L) {
    Points& polygon = Scratch(kFirst);
    if (!ReadPolygon<true>(L, polygon)) return 0;
    const int32_t tx = NumberOr(L, 10, 0), ty = NumberOr(L, 11, 0);
    QAR::TransformPoly2D(polygon.data(), int(polygon.size()), Fraction(L, 2), Fraction(L, 4), Fraction(L, 6),
                         Fraction(L, 8), tx, ty);
    return PushPointVector(L, polygon);
}

int OffsetConvexPoly2D(lua_State* L) {
    Points& polygon = Scratch(kFirst);
    int32_t distance = 0;
    ParseResult parse = LuaParams<PointList, int>::Parse(L, polygon, distance);
    if (parse) parse.message = NonEmpty(polygon);
    if (!parse) return ReportArgs(parse);
    Points& grown = Scratch(kResult);
    QAR::OffsetConvexPoly2D(polygon.data(), int(polygon.size()), distance, grown);
    return PushPointVector(L, grown);
}

// ---- Points or objects ----

// Where the object is seen now, on its own clock (real time or game time).
Point SeenNow(const GameObject& object) {
    Point at;
    object.GetVisualPos(at, object.GetAnimTime(), false);
    return at;
}

// A point, or a game object standing for where it is seen now.
const char* ReadPointOrObject(lua_State* L, int index, Point& out) {
    if (const Point* p = ToPoint(L, index)) {
        out = *p;
        return nullptr;
    }
    GameObject* object = nullptr;
    if (!CheckArgGameObject(L, index, object) && object) {
        out = SeenNow(*object);
        return nullptr;
    }
    return FormatArgTypeError(L, index, "point");
}

// An array of points, or an object list standing for its objects; false for anything else.
bool ReadPointsOrObjects(lua_State* L, int index, Points& out) {
    if (!CheckArgPointList(L, index, out)) return true;
    thread_local std::vector<GameObject*> objects;
    if (CheckArgObjList(L, index, objects)) return false;
    out.clear();
    for (GameObject* object : objects) out.push_back(SeenNow(*object));
    return true;
}

int ConvexHull2D(lua_State* L) {
    if (const int count = lua_gettop(L); count != 1) return ReportArgs(ParseResult{FormatCountError(1, count), L});
    Points& points = Scratch(kFirst);
    if (!ReadPointsOrObjects(L, 1, points)) return PushBoolean(L, false);
    if (points.empty()) return ReportArgs(ParseResult{"no points for convex hull", L});
    Points& hull = Scratch(kResult);
    QAR::ComputeConvexHull2D(points.data(), int(points.size()), hull);
    return PushPointVector(L, hull);
}

int IsPointInsidePoly2D(lua_State* L) {
    if (const int count = lua_gettop(L); count != 2) return RefusedFalse(ParseResult{FormatCountError(2, count), L});
    Point p;
    if (const char* message = ReadPointOrObject(L, 1, p)) return RefusedFalse(ParseResult{message, L});
    Points& polygon = Scratch(kFirst);
    if (!ReadPointsOrObjects(L, 2, polygon)) return PushBoolean(L, false);
    if (const char* message = NonEmpty(polygon)) return ReportArgs(ParseResult{message, L});
    return PushBoolean(L, QAR::IsPointInsideConvexPoly2D(int(polygon.size()), polygon.data(), p));
}

int IntersectPolyWithPoly2D(lua_State* L) {
    Points &a = Scratch(kFirst), &b = Scratch(kSecond);
    ParseResult parse = LuaParams<PointList, PointList>::Parse(L, a, b);
    if (parse) parse.message = a.empty() ? NonEmpty(a) : NonEmpty(b);
    if (!parse) return ReportArgs(parse);
    return PushBoolean(L, QAR::PolyPolyIntersect2D(a.data(), int(a.size()), b.data(), int(b.size())));
}

// Whether the polygon's edges cross the circle, and the crossing points.
int IntersectPolyWithCircle2D(lua_State* L) {
    Points& polygon = Scratch(kFirst);
    Point* centre = nullptr;
    int32_t r = 0;
    ParseResult parse = LuaParams<PointList, Point, int>::Parse(L, polygon, centre, r);
    if (parse) parse.message = NonEmpty(polygon);
    if (!parse) return ReportArgs(parse);
    Points& crossings = Scratch(kResult);
    const bool crossed =
        QAR::PolyCircleIntersection2D(polygon.data(), int(polygon.size()), *centre, r, crossings);
    lua_pushboolean(L, crossed);
    PushPointVector(L, crossings);
    return 2;
}

// Scripts see these names; the order is the registration order.
const luaL_Reg kGeometryFunctions[] = {
    {"IntersectLineWithLine2D", IntersectLineWithLine2D},
    {"IntersectSegmentWithSegment2D", IntersectSegmentWithSegment2D},
    {"IntersectRayWithSegment2D", IntersectRayWithSegment2D},
    {"DistSegmentToSegment2D", DistSegmentToSegment2D},
    {"DistSegmentToPt2D2", DistSegmentToPt2D2},
    {"ClosestPtPointSegment", ClosestPtPointSegment},
    {"ClosestPtPointRay", ClosestPtPointRay},
    {"IntersectLineWithCircle2D", IntersectLineWithCircle2D},
    {"IntersectSegmentWithCircle2D", IntersectSegmentWithCircle2D},
    {"IntersectRayWithBox", IntersectRayWithBox},
    {"BoundSegmentInBox", BoundSegmentInBox},
    {"IntersectSegmentCylinder", IntersectSegmentCylinder},
    {"CompDistances", CompDistances},
    {"ComposeRotation", ComposeRotation},
    {"Poly2DBoundingBox", Poly2DBoundingBox},
    {"Poly2DGetCenter", Poly2DGetCenter},
    {"Poly2DCenter", Poly2DCenter},
    {"Poly2DBoundingCircle", Poly2DBoundingCircle},
    {"Poly2DTransform", Poly2DTransform},
    {"OffsetConvexPoly2D", OffsetConvexPoly2D},
    {"ConvexHull2D", ConvexHull2D},
    {"IsPointInsidePoly2D", IsPointInsidePoly2D},
    {"IntersectPolyWithPoly2D", IntersectPolyWithPoly2D},
    {"IntersectPolyWithCircle2D", IntersectPolyWithCircle2D},
    {nullptr, nullptr},
};

}  // namespace

void RegisterGeometryFunctions(lua_State* L) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    luaL_register(L, nullptr, kGeometryFunctions);
    lua_pop(L, 1);
}

}  // namespace VYK
