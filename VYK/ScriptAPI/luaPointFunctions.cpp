// Script point methods and global point functions.
#include "VYK/ScriptAPI/luaPointFunctions.h"

#include <cstdio>

#include "QAR/crPointOps.h"
#include "QAR/crSpace.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geObjectWorld.h"

namespace VYK {

namespace {

using QAR::Point;

// An argument that is not a number raises a script error here and does not return, so callers use
// the result without a failure path.
int32_t CheckNumber(lua_State* L, int arg) { return luaL_checknumber(L, arg); }

// The surface height under p in the current realm; 0 without a realm or its terrain.
int32_t SurfaceHeight(const Point& p) {
    IObjectRealm* realm = GetObjectRealm();
    // A missing realm is folded into the same NoZ that a failed sample gives, so the one test
    // below turns both cases into 0.
    const int32_t height = realm ? realm->SampleSurfaceHeight(p) : QAR::NoZ;
    return height == QAR::NoZ ? 0 : height;
}

// ---- Methods ----

int PointX(lua_State* L) { return PushInteger(L, CheckPoint(L, 1).x); }
int PointY(lua_State* L) { return PushInteger(L, CheckPoint(L, 1).y); }

// Pushes nil for a point without a height, so there is one result either way; xyz() instead
// returns fewer values.
int PointZ(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    return PushOptionalNumber(L, p.HasZ(), p.z);
}

int PointXY(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    lua_pushinteger(L, p.x);
    lua_pushinteger(L, p.y);
    return 2;
}

// The number of results depends on the point: two for a point on the ground, three with a height.
// A caller that passes the results on as arguments must allow for both.
int PointXYZ(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    lua_pushinteger(L, p.x);
    lua_pushinteger(L, p.y);
    if (!p.HasZ()) return 2;
    lua_pushinteger(L, p.z);
    return 3;
}

// SetX .. IncZ: (point, number) to a new point; a refused call returns nothing.
template <class Change>
int ChangedPoint(lua_State* L, Change change) {
    Point* p = nullptr;
    int32_t n = 0;
    if (ParseResult parse = LuaParams<Point, int>::Parse(L, p, n); !parse) return ReportArgs(parse);
    // p points at the script's own value, so the change is made on a copy and the argument keeps
    // its coordinates.
    Point q = *p;
    change(q, n);
    return PushPointResult(L, q);
}

int PointSetX(lua_State* L) { return ChangedPoint(L, [](Point& p, int32_t n) { p.x = n; }); }
int PointSetY(lua_State* L) { return ChangedPoint(L, [](Point& p, int32_t n) { p.y = n; }); }
// Gives a ground point an explicit height without looking at the terrain, unlike IncZ.
int PointSetZ(lua_State* L) { return ChangedPoint(L, [](Point& p, int32_t n) { p.z = n; }); }
int PointIncX(lua_State* L) { return ChangedPoint(L, [](Point& p, int32_t n) { p.x += n; }); }
int PointIncY(lua_State* L) { return ChangedPoint(L, [](Point& p, int32_t n) { p.y += n; }); }

// With the surface at 1200, IncZ(50) turns a ground point into one at z 1250, while a point
// already at z 300 goes to 350. Without a realm the ground counts as 0 and the result is 50.
// Adding n straight to NoZ would give a meaningless height.
int PointIncZ(lua_State* L) {
    return ChangedPoint(L, [](Point& p, int32_t n) {
        // A point on the ground rises from the surface under it.
        if (!p.HasZ()) p.z = SurfaceHeight(p);
        p.z += n;
    });
}

int PointIsValidZ(lua_State* L) { return PushBoolean(L, CheckPoint(L, 1).HasZ()); }

int PointSetInvalidZ(lua_State* L) {
    Point p = CheckPoint(L, 1);
    p.z = QAR::NoZ;
    return PushPointResult(L, p);
}

int PointLen(lua_State* L) { return PushInteger(L, CheckPoint(L, 1).Len()); }
int PointLen2D(lua_State* L) { return PushInteger(L, CheckPoint(L, 1).Len2D()); }
// The squares' low 32 bits: the 32-bit sums of the 2D forms wrap to the same values.
int PointLen2(lua_State* L) { return PushInteger(L, static_cast<int32_t>(CheckPoint(L, 1).Len2())); }
int PointLen2D2(lua_State* L) { return PushInteger(L, static_cast<int32_t>(CheckPoint(L, 1).Len2DSquared())); }

// The root is taken from the full square and the cast comes last. Casting first, as Dist2 does,
// would wrap the square of a long distance before the root is taken.
int PointDist(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    return PushInteger(L, static_cast<int32_t>(QAR::IntSqrt64(p.DistSquared(CheckPoint(L, 2)))));
}

// The result is the true square up to a distance of 46340. Beyond that the low 32 bits wrap: a
// distance of 100000 has the square 10000000000, which reaches the script as 1410065408.
int PointDist2(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    return PushInteger(L, static_cast<int32_t>(p.DistSquared(CheckPoint(L, 2))));
}

int PointDist2D(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    return PushInteger(L, p.Dist2D(CheckPoint(L, 2)));
}

int PointDist2D2(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    return PushInteger(L, static_cast<int32_t>(p.Dist2DSquared(CheckPoint(L, 2))));
}

int PointInBox(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    const QAR::Box& b = CheckBox(L, 2);
    // Point and box must both have heights or both lack them. The mismatch raises a script error
    // and does not return, so the test below can choose the 3D or 2D form by the point alone.
    if (p.HasZ() != QAR::Is3D(b))
        luaL_argerror(L, 2, p.HasZ() ? "3D 'box' expected instead of 2D 'box'" : "2D 'box' expected instead of 3D 'box'");
    return PushBoolean(L, p.HasZ() ? QAR::Contains3D(b, p) : b.Contains2D(p));
}

// Compares in 2D whatever heights the point and the box have, and answers false after reporting
// bad arguments where InBox raises an error.
int PointInRect(lua_State* L) {
    Point* p = nullptr;
    QAR::Box* b = nullptr;
    if (ParseResult parse = LuaParams<Point, QAR::Box>::Parse(L, p, b); !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    return PushBoolean(L, b->Contains2D(*p));
}

int PointAdd(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    return PushPointResult(L, p + CheckPoint(L, 2));
}

int PointSub(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    return PushPointResult(L, p - CheckPoint(L, 2));
}

int PointMul(lua_State* L) {
    // Either side may hold the point: p * n and n * p.
    const int pointArg = lua_isuserdata(L, 1) ? 1 : 2;
    const Point& p = CheckPoint(L, pointArg);
    // 3 - pointArg is the index of the other operand: 2 when the point came first, 1 when it came
    // second. A product of two points takes the first as the point and then raises an error,
    // because the second is not a number.
    return PushPointResult(L, p * CheckNumber(L, 3 - pointArg));
}

int PointDiv(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    return PushPointResult(L, p / CheckNumber(L, 2));
}

int PointMod(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    return PushPointResult(L, QAR::Mod(p, CheckNumber(L, 2)));
}

// Lua calls __eq just for two values of the same type, so comparing a point with nil or a number
// by == gives false without coming here; a direct call with such a value raises an error.
int PointEq(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    return PushBoolean(L, p == CheckPoint(L, 2));
}

int PointToString(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    // The longest text fits: three numbers of up to 11 characters, two separators of 2 and two
    // brackets make 39 characters, 40 with the terminator.
    char text[48];
    if (p.HasZ())
        std::snprintf(text, sizeof text, "(%d, %d, %d)", p.x, p.y, p.z);
    else
        std::snprintf(text, sizeof text, "(%d, %d)", p.x, p.y);
    return PushString(L, text);
}

// Negate works in place, so it is given a copy and the operand stays as it was.
int PointUnm(lua_State* L) {
    Point p = CheckPoint(L, 1);
    p.Negate();
    return PushPointResult(L, p);
}

// ---- Globals ----

int NewPoint(lua_State* L) {
    const int32_t x = CheckNumber(L, 1), y = CheckNumber(L, 2);
    // The argument count decides, not the value: point(x, y) makes a ground point, but point(x, y,
    // nil) has three arguments and raises an error for the nil.
    const int32_t z = lua_gettop(L) >= 3 ? CheckNumber(L, 3) : QAR::NoZ;
    return PushPointCoords(L, x, y, z);
}

// Takes the point by value because SetLen changes it in place; the callers pass a reference to the
// script's own point.
int PointWithLength(lua_State* L, Point p, int32_t length) {
    p.SetLen(length);
    return PushPointResult(L, p);
}

int SetLen(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    return PointWithLength(L, p, CheckNumber(L, 2));
}

int Shorten(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    return PointWithLength(L, p, p.Len() - CheckNumber(L, 2));
}

// A point of length 1000 lengthened by 250 is set to length 1250; Shorten does the same with the
// difference, 750.
int Lengthen(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    return PointWithLength(L, p, p.Len() + CheckNumber(L, 2));
}

// The result may be argument 1 itself, so a script that later turns it in place with RotateXYZ
// also turns the original.
int LimitLen(lua_State* L) {
    Point p = CheckPoint(L, 1);
    if (!QAR::LimitLen(p, CheckNumber(L, 2))) {
        // Short enough: the value itself, not a copy.
        lua_pushvalue(L, 1);
        return 1;
    }
    return PushPointResult(L, p);
}

// Scales are per mille, so 1000 leaves a coordinate unchanged: ScalePoint(p, 500) halves all
// three, and ScalePoint(p, 500, 2000) halves x, doubles y and keeps z. Bad arguments are reported
// and give the point (-1, -1, -1).
int ScalePoint(lua_State* L) {
    Point* p = nullptr;
    Point scales;
    if (const char* message = ParseScales<Point>(L, p, scales)) {
        ReportArgs(ParseResult{message, L});
        return PushPointCoords(L, -1, -1, -1);
    }
    return PushPointResult(L, QAR::ScalePerMille(*p, scales.x, scales.y, scales.z));
}

int Rotate(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    return PushPointResult(L, Point::Rotate(p, CheckNumber(L, 2)));
}

int RotatePrecise(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    return PushPointResult(L, QAR::RotatePrecise(p, CheckNumber(L, 2)));
}

// p turned about the axis through the origin by whole degrees with the float sine table.
void RotateAboutAxis(const Point& axis, int32_t degrees, Point& out, const Point& p) {
    // The sine of degrees + 90 is the cosine of degrees, so one table serves both. out and p may
    // be the same object, as in RotateXYZ.
    QAR::RotateAroundAxis(axis, QAR::SinF(degrees), QAR::SinF(degrees + 90), out, p);
}

// Both points are parsed into copies, so unlike RotateXYZ this leaves the script's point as it
// was.
int RotateAxis(lua_State* L) {
    Point p, axis;
    int32_t degrees = 0;
    if (ParseResult parse = LuaParams<PointCopy, PointCopy, int>::Parse(L, p, axis, degrees); !parse) {
        ReportArgs(parse);
        return PushPointCoords(L, 0, 0, 0);
    }
    Point out;
    RotateAboutAxis(axis, degrees, out, p);
    return PushPointResult(L, out);
}

int RotateXYZ(lua_State* L) {
    Point* p = nullptr;
    int32_t degrees[3] = {};
    if (ParseResult parse = LuaParams<Point, int, int, int>::Parse(L, p, degrees[0], degrees[1], degrees[2]); !parse) {
        ReportArgs(parse);
        return PushPointCoords(L, 0, 0, 0);
    }
    // The turns are about x, then y, then z, each starting from the result of the one before.
    // Rotations do not commute, so another order would give a different point for the same three
    // angles.
    const Point axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Each step lands in argument 1 itself: scripts see their point turned.
    for (int i = 0; i < 3; ++i) RotateAboutAxis(axes[i], degrees[i], *p, *p);
    return PushPointResult(L, *p);
}

int CalcOrientation(lua_State* L) {
    Point from = QAR::OriginPoint, to;
    // With exactly two arguments they are the start and the target; with any other count the first
    // is the target, seen from the origin.
    const ParseResult parse = lua_gettop(L) == 2 ? LuaParams<PointCopy, PointCopy>::Parse(L, from, to)
                                                 : LuaParams<PointCopy>::Parse(L, to);
    if (!parse) {
        ReportArgs(parse);
        return PushInteger(L, 0);
    }
    return PushInteger(L, Point::AngleTo(to, from));
}

int CalcSignedAngleBetween(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    return PushInteger(L, QAR::AngleDiffDegrees(p, CheckPoint(L, 2)));
}

int CalcAngleBetween(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    const int32_t angle = QAR::AngleDiffDegrees(p, CheckPoint(L, 2));
    // Drops the direction of the turn: a signed difference of -30 becomes 30.
    return PushInteger(L, angle < 0 ? -angle : angle);
}

// ToPoint answers null for a value that is no point, where CheckPoint would raise an error, so
// this can test a value of any type.
int IsPoint(lua_State* L) { return PushBoolean(L, ToPoint(L, 1) != nullptr); }

int Dot(lua_State* L) {
    Point *p = nullptr, *q = nullptr;
    if (ParseResult parse = LuaParams<Point, Point>::Parse(L, p, q); !parse) {
        ReportArgs(parse);
        return PushInteger(L, 0);
    }
    return PushInteger(L, QAR::Dot32(*p, *q));
}

int Cross(lua_State* L) {
    Point *p = nullptr, *q = nullptr;
    if (ParseResult parse = LuaParams<Point, Point>::Parse(L, p, q); !parse) {
        ReportArgs(parse);
        return PushPointCoords(L, 0, 0, 0);
    }
    return PushPointResult(L, QAR::Cross100(*p, *q));
}

// How MulDivRound, MulDivTrunc and MulDivAdd add before dividing.
enum class MulDivKind { Trunc, Round, Add };

// Forms a, b, c / p, b, c / b, p, c (and d after them for MulDivAdd), chosen by argument types.
int MulDiv(lua_State* L, MulDivKind kind) {
    // A point in the first place takes precedence; without one in the first two places the call is
    // the plain number form. a stays 0 and unused in the point forms.
    const bool pointFirst = lua_isuserdata(L, 1), pointSecond = !pointFirst && lua_isuserdata(L, 2);
    Point p;
    int32_t a = 0, b = 0;
    if (pointFirst || pointSecond) {
        p = CheckPoint(L, pointFirst ? 1 : 2);
        b = CheckNumber(L, pointFirst ? 2 : 1);
    } else {
        a = CheckNumber(L, 1);
        b = CheckNumber(L, 2);
    }
    const int32_t c = CheckNumber(L, 3);
    // d is added to the product before the division. It stays 0 for truncation, is given by the
    // script for MulDivAdd, and is replaced below by half the divisor for rounding.
    int32_t d = kind == MulDivKind::Add ? CheckNumber(L, 4) : 0;
    // The report does not end the function, so it must return before dividing. The result is the
    // number 0 in the point forms too.
    if (c == 0) {
        ReportLuaError(L, "division by zero in MulDiv", 1);
        return PushInteger(L, 0);
    }
    if (pointFirst || pointSecond) {
        // Points round half up on every coordinate.
        if (kind == MulDivKind::Round) d = c / 2;
        // A coordinate of -7 with b 1 and c 2 gets d 1 and becomes -6 / 2 = -3.
        return PushPointResult(L, QAR::MulDivAdd(p, b, c, d));
    }
    // Numbers round half away from zero on the side of a.
    if (kind == MulDivKind::Round) d = a < 0 ? -(c / 2) : c / 2;
    // For a 7, b 1, c 2 rounding gives (7 + 1) / 2 = 4 and truncation 3; for a -7 it gives (-7 -
    // 1) / 2 = -4, where a point coordinate would become -3.
    return PushInteger(L, QAR::MulDivAdd(a, b, c, d));
}

int MulDivTrunc(lua_State* L) { return MulDiv(L, MulDivKind::Trunc); }
int MulDivRound(lua_State* L) { return MulDiv(L, MulDivKind::Round); }
int MulDivAdd(lua_State* L) { return MulDiv(L, MulDivKind::Add); }

// The script name says seconds, but the value is what Atan2ArcMinutes returns. The arguments come
// y first, as in C's atan2, and bad ones give no result at all.
int Atan2Seconds(lua_State* L) {
    int32_t y = 0, x = 0;
    if (ParseResult parse = LuaParams<int, int>::Parse(L, y, x); !parse) return ReportArgs(parse);
    return PushInteger(L, QAR::Atan2ArcMinutes(y, x));
}

// Returns the axis and then the angle between the points, or nothing after bad arguments. For
// parallel points the cross product is zero, so the axis gives no direction.
int GetAxisAngle(lua_State* L) {
    Point *p = nullptr, *q = nullptr;
    if (ParseResult parse = LuaParams<Point, Point>::Parse(L, p, q); !parse) return ReportArgs(parse);
    const int32_t angle = QAR::AngleBetweenPoints(*p, *q, false);
    PushPointResult(L, QAR::Cross100(*p, *q));
    lua_pushinteger(L, angle);
    return 2;
}

int GetAngle(lua_State* L) {
    const Point& p = CheckPoint(L, 1);
    return PushInteger(L, QAR::AngleBetweenPoints(p, CheckPoint(L, 2), false));
}

int InvalidPos(lua_State* L) { return PushPointCoords(L, INT32_MIN, INT32_MIN, INT32_MIN); }

// Scripts rely on these names; the order is the registration order.
const luaL_Reg kPointMethods[] = {
    {"x", PointX},
    {"y", PointY},
    {"z", PointZ},
    {"xy", PointXY},
    {"xyz", PointXYZ},
    {"SetX", PointSetX},
    {"SetY", PointSetY},
    {"SetZ", PointSetZ},
    {"IncX", PointIncX},
    {"IncY", PointIncY},
    {"IncZ", PointIncZ},
    {"IsValidZ", PointIsValidZ},
    {"SetInvalidZ", PointSetInvalidZ},
    {"Len", PointLen},
    {"Len2D", PointLen2D},
    {"Len2", PointLen2},
    {"Len2D2", PointLen2D2},
    {"Dist", PointDist},
    {"Dist2", PointDist2},
    {"Dist2D", PointDist2D},
    {"Dist2D2", PointDist2D2},
    {"InBox", PointInBox},
    {"InRect", PointInRect},
    {"__add", PointAdd},
    {"__sub", PointSub},
    {"__mul", PointMul},
    {"__div", PointDiv},
    {"__mod", PointMod},
    {"__eq", PointEq},
    {"__tostring", PointToString},
    {"__unm", PointUnm},
    {nullptr, nullptr},
};

// The null entry ends the list: RegisterTypeFunctions walks it until a null name, and
// luaL_register reads the method list the same way.
const luaL_Reg kPointGlobals[] = {
    {"point", NewPoint},
    {"SetLen", SetLen},
    {"ScalePoint", ScalePoint},
    {"Shorten", Shorten},
    {"Lengthen", Lengthen},
    {"LimitLen", LimitLen},
    {"Rotate", Rotate},
    {"RotatePrecise", RotatePrecise},
    {"RotateAxis", RotateAxis},
    {"RotateXYZ", RotateXYZ},
    {"CalcOrientation", CalcOrientation},
    {"CalcSignedAngleBetween", CalcSignedAngleBetween},
    {"CalcAngleBetween", CalcAngleBetween},
    {"IsPoint", IsPoint},
    {"Dot", Dot},
    {"Cross", Cross},
    {"MulDivTrunc", MulDivTrunc},
    {"MulDivRound", MulDivRound},
    {"MulDivAdd", MulDivAdd},
    {"atan2seconds", Atan2Seconds},
    {"GetAxisAngle", GetAxisAngle},
    {"GetAngle", GetAngle},
    {"InvalidPos", InvalidPos},
    {nullptr, nullptr},
};

}  // namespace

int PushOptionalNumber(lua_State* L, bool present, int32_t value) {
    if (present)
        lua_pushinteger(L, value);
    else
        lua_pushnil(L);
    return 1;
}

// The 0 can be returned directly as a function's result count; functions with a fixed error value
// ignore it and push that value instead.
int ReportArgs(const ParseResult& parse) {
    ReportLuaError(parse.state, parse.message, 1);
    return 0;
}

// The metatable must already be in the registry under typeId. luaL_register with a null name adds
// to the table on top of the stack, and the pop leaves the stack as it was found.
void RegisterTypeFunctions(lua_State* L, uint32_t typeId, const luaL_Reg* methods, const luaL_Reg* globals) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, static_cast<int32_t>(typeId));
    luaL_register(L, nullptr, methods);
    lua_pop(L, 1);
    for (const luaL_Reg* g = globals; g->name; ++g) lua_register(L, g->name, g->func);
}

void RegisterPointFunctions(lua_State* L) {
    // Must come first: it creates the metatable that the next call looks up and fills.
    RegisterPointType(L);
    RegisterTypeFunctions(L, kPointTypeId, kPointMethods, kPointGlobals);
}

}  // namespace VYK
