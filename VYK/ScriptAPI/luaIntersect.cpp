// Intersection tests and splines of the utility table.
#include "VYK/ScriptAPI/luaIntersect.h"

#include <cstdint>

#include "Platform/D3D9/d3dMath.h"
#include "QAR/crPoint.h"
#include "QAR/crSpace.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaParams.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"

namespace VYK {

namespace {

using QAR::Box;
using QAR::Point;
using QAR::Vec3f;

// ---- Units: centimetres in, metres inside ----

// Coordinates enter as stored: a missing z (NoZ) is not treated specially.
float Metres(int32_t n) { return static_cast<float>(n) * 0.01f; }
Vec3f Metres(const Point& p) { return Vec3f{Metres(p.x), Metres(p.y), Metres(p.z)}; }
QAR::BoxF Metres(const Box& b) { return QAR::BoxF{Metres(b.min), Metres(b.max)}; }

// The small bias keeps a whole number of centimetres whole after the round trip through metres.
int32_t Units(float metres) { return QAR::SaturateToInt32(metres * 100.0f + 0.1f); }
Point Units(const Vec3f& v) { return Point{Units(v.x), Units(v.y), Units(v.z)}; }
Point Units(const D3D9::Vec3& v) { return Point{Units(v.x), Units(v.y), Units(v.z)}; }

D3D9::Vec3 MetresD3D(const Point& p) { return D3D9::Vec3{Metres(p.x), Metres(p.y), Metres(p.z)}; }

Vec3f Sub(const Vec3f& a, const Vec3f& b) { return Vec3f{a.x - b.x, a.y - b.y, a.z - b.z}; }
float LengthSquared(const Vec3f& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

Vec3f Normalized(const Vec3f& v) {
    const D3D9::Vec3 n = D3D9::Vec3Normalize(D3D9::Vec3{v.x, v.y, v.z});
    return Vec3f{n.x, n.y, n.z};
}

// ---- Rays and segments ----

// A ray goes on without end; a segment hit lies no farther from the start than the segment's end.
enum class Reach { Ray, Segment };

// Casts from a towards b with the ray test hit(origin, unit direction, out): whether it hits
// within reach, and where.
template <class RayTest>
bool Cast(const Point& a, const Point& b, Reach reach, RayTest hit, Vec3f& out) {
    const Vec3f origin = Metres(a), span = Sub(Metres(b), origin);
    if (!hit(origin, Normalized(span), out)) return false;
    return reach == Reach::Ray || LengthSquared(Sub(out, origin)) <= LengthSquared(span);
}

int RefusedFalse(const ParseResult& parse) {
    ReportArgs(parse);
    return PushBoolean(parse.state, false);
}

// A hit gives true and the point; a miss false.
int CastAtSphere(lua_State* L, Reach reach) {
    Point *a = nullptr, *b = nullptr, *centre = nullptr;
    int32_t radius = 0;
    if (ParseResult parse = LuaParams<Point, Point, Point, int>::Parse(L, a, b, centre, radius); !parse)
        return RefusedFalse(parse);
    const QAR::Sphere sphere{Metres(*centre), Metres(radius)};
    const auto test = [&](const Vec3f& origin, const Vec3f& dir, Vec3f& out) {
        return QAR::RayIntersectsSphere(origin, dir, out, sphere) != -1;
    };
    Vec3f hit;
    if (!Cast(*a, *b, reach, test, hit)) return PushBoolean(L, false);
    lua_pushboolean(L, 1);
    PushPointResult(L, Units(hit));
    return 2;
}

// A hit gives the point and true for a ray, true and the point for a segment; a miss false.
int CastAtBox(lua_State* L, Reach reach) {
    Point *a = nullptr, *b = nullptr;
    Box* box = nullptr;
    if (ParseResult parse = LuaParams<Point, Point, Box>::Parse(L, a, b, box); !parse) return RefusedFalse(parse);
    const QAR::BoxF bounds = Metres(*box);
    const auto test = [&](const Vec3f& origin, const Vec3f& dir, Vec3f& out) {
        return QAR::RayIntersectsAABB(origin, dir, out, bounds) != -1;
    };
    Vec3f hit;
    if (!Cast(*a, *b, reach, test, hit)) return PushBoolean(L, false);
    if (reach == Reach::Segment) lua_pushboolean(L, 1);
    PushPointResult(L, Units(hit));
    if (reach == Reach::Ray) lua_pushboolean(L, 1);
    return 2;
}

// ---- Splines ----

// A fraction in 1/65536 as a curve parameter: 65536 is the end of the segment.
float SplineParameter(int32_t t) { return static_cast<float>(t) * (1.0f / 65536.0f); }

// Wide enough for every product of the number form, whatever numbers scripts pass.
using Wide = __int128;

// r(x) of the number form: x / 65536 rounded half up, then truncated toward zero.
Wide Rescale(Wide x) { return (x + 32768) / 65536; }

// The number form: a1 at s = 0, a3 at s = 65536. Content is tuned to this curve, which is
// quadratic: a4 cancels out. Parameters far outside 0..65536 saturate instead of wrapping.
int32_t HermiteNumber(Wide a1, Wide a2, Wide a3, Wide a4, Wide s) {
    const Wide q = Rescale(s * s);
    const Wide twice = 2 * a1 + Rescale(a2 * s) + Rescale((a4 + 3 * (a1 - a3)) * q) -
                       Rescale((a2 + a4 + 5 * (a1 - a3)) * q);
    const Wide value = twice / 2;
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

}  // namespace

int TestRaySphere(lua_State* L) {
    Point *origin = nullptr, *dir = nullptr, *centre = nullptr;
    int32_t radius = 0;
    if (ParseResult parse = LuaParams<Point, Point, Point, int>::Parse(L, origin, dir, centre, radius); !parse)
        return RefusedFalse(parse);
    // The direction is taken as given, not normalised.
    const QAR::Sphere sphere{Metres(*centre), Metres(radius)};
    return PushBoolean(L, QAR::RayHitsSphere(Metres(*origin), Metres(*dir), sphere) != -1);
}

int RayIntersectsSphere(lua_State* L) { return CastAtSphere(L, Reach::Ray); }
int SegmentIntersectsSphere(lua_State* L) { return CastAtSphere(L, Reach::Segment); }

// Touching spheres meet: the squared gap gets a small allowance.
int SphereTestSphere(lua_State* L) {
    Point *c1 = nullptr, *c2 = nullptr;
    int32_t r1 = 0, r2 = 0;
    if (ParseResult parse = LuaParams<Point, int, Point, int>::Parse(L, c1, r1, c2, r2); !parse)
        return RefusedFalse(parse);
    const float reach = Metres(r1) + Metres(r2);
    return PushBoolean(L, !(LengthSquared(Sub(Metres(*c1), Metres(*c2))) > reach * reach + 0.001f));
}

int RayIntersectsAABB(lua_State* L) { return CastAtBox(L, Reach::Ray); }
int SegmentIntersectsAABB(lua_State* L) { return CastAtBox(L, Reach::Segment); }

// Closed intervals on all three axes: boxes sharing a face meet.
int AABBTestAABB(lua_State* L) {
    Box *b1 = nullptr, *b2 = nullptr;
    if (ParseResult parse = LuaParams<Box, Box>::Parse(L, b1, b2); !parse) return RefusedFalse(parse);
    const QAR::BoxF p = Metres(*b1), q = Metres(*b2);
    const bool apart = p.min.x > q.max.x || q.min.x > p.max.x || p.min.y > q.max.y || q.min.y > p.max.y ||
                       p.min.z > q.max.z || q.min.z > p.max.z;
    return PushBoolean(L, !apart);
}

// The sphere's bounding interval against the box on each axis, not an exact sphere test.
int AABBTestSphere(lua_State* L) {
    Box* box = nullptr;
    Point* centre = nullptr;
    int32_t radius = 0;
    if (ParseResult parse = LuaParams<Box, Point, int>::Parse(L, box, centre, radius); !parse)
        return RefusedFalse(parse);
    const QAR::BoxF b = Metres(*box);
    const Vec3f c = Metres(*centre);
    const float r = Metres(radius);
    const bool apart = b.min.x > c.x + r || b.max.x < c.x - r || b.min.y > c.y + r || b.max.y < c.y - r ||
                       b.min.z > c.z + r || b.max.z < c.z - r;
    return PushBoolean(L, !apart);
}

// Point form (a point first): the cubic Hermite point; number form: five numbers. A refused call
// returns nothing.
int HermiteSpline(lua_State* L) {
    if (lua_type(L, 1) == LUA_TUSERDATA) {
        Point *p1 = nullptr, *t1 = nullptr, *p2 = nullptr, *t2 = nullptr;
        int32_t s = 0;
        if (ParseResult parse = LuaParams<Point, Point, Point, Point, int>::Parse(L, p1, t1, p2, t2, s); !parse)
            return ReportArgs(parse);
        const D3D9::Vec3 at =
            D3D9::Vec3Hermite(MetresD3D(*p1), MetresD3D(*t1), MetresD3D(*p2), MetresD3D(*t2), SplineParameter(s));
        return PushPointResult(L, Units(at));
    }
    int32_t a1 = 0, a2 = 0, a3 = 0, a4 = 0, s = 0;
    if (ParseResult parse = LuaParams<int, int, int, int, int>::Parse(L, a1, a2, a3, a4, s); !parse)
        return ReportArgs(parse);
    return PushInteger(L, HermiteNumber(a1, a2, a3, a4, s));
}

int CatmullRomSpline(lua_State* L) {
    Point *p0 = nullptr, *p1 = nullptr, *p2 = nullptr, *p3 = nullptr;
    int32_t t = 0;
    if (ParseResult parse = LuaParams<Point, Point, Point, Point, int>::Parse(L, p0, p1, p2, p3, t); !parse)
        return ReportArgs(parse);
    const D3D9::Vec3 at =
        D3D9::Vec3CatmullRom(MetresD3D(*p0), MetresD3D(*p1), MetresD3D(*p2), MetresD3D(*p3), SplineParameter(t));
    return PushPointResult(L, Units(at));
}

}  // namespace VYK
