// Object sizes, distances and directions for scripts.
#include "VYK/ScriptAPI/luaObjectSize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "QAR/crPoint.h"
#include "QAR/crSpace.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/Map/mapArea.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "VYK/Nav/pfDestlock.h"
#include "VYK/Script/luaParams.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

namespace {

using QAR::Point;

Point VisualAt(const GameObject& object, int32_t time) {
    Point p;
    object.GetVisualPos(p, time, false);
    return p;
}

// 3D when both points have a z, else 2D; computed in 64 bits, so far points never wrap.
int64_t Distance(const Point& a, const Point& b, bool flat) {
    return int64_t(QAR::IntSqrt64(flat ? a.Dist2DSquared(b) : a.DistSquared(b)));
}

int32_t Saturated(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The object or point form of the distances, chosen by argument 2's type.
int DistanceTo(lua_State* L, bool visual, bool flat) {
    GameObject* object = nullptr;
    int64_t d = 0;
    if (lua_type(L, 2) == LUA_TTABLE) {
        GameObject* other = nullptr;
        if (ParseResult parse = LuaParams<LiveObject, LiveObject>::Parse(L, object, other); !parse) {
            ReportArgs(parse);
            return PushInteger(L, 0);
        }
        // Both on obj's clock for the visual form.
        const int32_t t = object->GetAnimTime();
        const Point a = visual ? VisualAt(*object, t) : object->m_ptPos;
        const Point b = visual ? VisualAt(*other, t) : other->m_ptPos;
        d = std::max<int64_t>(0, Distance(a, b, flat) - object->GetRadius() - other->GetRadius());
    } else {
        Point target;
        if (ParseResult parse = LuaParams<LiveObject, PointCopy>::Parse(L, object, target); !parse) {
            ReportArgs(parse);
            return PushInteger(L, 0);
        }
        const Point a = visual ? VisualAt(*object, object->GetAnimTime()) : object->m_ptPos;
        d = Distance(a, target, flat);
    }
    return PushInteger(L, Saturated(d));
}

int VectorBetween(lua_State* L, bool flat) {
    GameObject* object = nullptr;
    GameObject* other = nullptr;
    if (ParseResult parse = LuaParams<LiveObject, LiveObject>::Parse(L, object, other); !parse) {
        ReportArgs(parse);
        return PushPointCoords(L, 0, 0, QAR::NoZ);
    }
    // Both on the other's clock.
    const int32_t t = other->GetAnimTime();
    Point v = VisualAt(*other, t) - VisualAt(*object, t);
    if (flat) v.z = QAR::NoZ;
    return PushPointResult(L, v);
}

// The bearing of p from the object's visual position against its stored heading, whole degrees
// in -179..180.
int32_t RelativeBearing(const GameObject& object, const Point& p) {
    const Point v = VisualAt(object, object.GetAnimTime());
    int32_t b = QAR::IntAtan2(p.y - v.y, p.x - v.x);
    if (b < 0) b += QAR::kArcMinutesTurn;
    const int32_t r = ((b + 30) / 60 - object.GetAngle() / 60 + 360) % 360;
    return r > 180 ? r - 360 : r;
}

// The class whose entity sizes the object: for a shape-shifter the one its table names.
const StaticClassData* SizingClass(GameObject& object) {
    if (!(object.GetClassFlags() & cfShapeshifter)) return object.m_pClassData;
    const char* name = object.GetLuaFieldString("current_class");
    return name ? FindStaticClassData(QAR::StrID(name)) : nullptr;
}

// Stops at the first visible building in the area.
class VisibleBuildingFinder final : public IMapEnum {
public:
    int Visit(GameObject*) override {
        found = true;
        return kMapEnumStop;
    }
    uint32_t GetAllOfMask() override { return efBuilding | efVisible; }
    bool found = false;
};

// Land-passable, inside the square of the terrain's y extent, and no visible building within the
// radius.
bool IsFreePlace(TerrainModel& terrain, IMap* map, const Point& p, int32_t radius, int32_t extent) {
    if (p.x < 0 || p.y < 0 || p.x >= extent || p.y >= extent || !terrain.IsLandPassable(p)) return false;
    if (!map) return true;
    VisibleBuildingFinder finder;
    map->EnumCircle(p, radius, &finder);
    return !finder.found;
}

// Rings of radius, 3 radius, 5 radius, ... around the centre up to the terrain's diagonal; on each,
// n = 2 pi r / radius candidates at the angles 2 pi k / n, k = 1..n, each turned from the one
// before. The first free one, on the ground; (0, 0, NoZ) when none is. Rings, counts and offsets
// are 64-bit and doubles, so a far centre or a tiny radius cannot wrap.
Point FindFreePlace(TerrainModel& terrain, IMap* map, const Point& centre, int32_t radius) {
    const int32_t extent = terrain.GetSizeY();
    const double limit = double(extent) * std::numbers::sqrt2;
    for (int64_t r = radius; double(r) < limit; r += 2 * int64_t(radius)) {
        const int64_t n = int64_t(2.0 * std::numbers::pi * double(r) / double(radius));
        const double step = 2.0 * std::numbers::pi / double(n);
        const double c = std::cos(step), s = std::sin(step);
        double x = double(r), y = 0.0;
        for (int64_t k = 1; k <= n; ++k) {
            const double turned = x * c - y * s;
            y = x * s + y * c;
            x = turned;
            const Point p{QAR::SaturateToInt32(double(centre.x) + std::trunc(x)),
                          QAR::SaturateToInt32(double(centre.y) + std::trunc(y)), QAR::NoZ};
            if (IsFreePlace(terrain, map, p, radius, extent)) return Point{p.x, p.y, SampleTerrainHeight(terrain, p)};
        }
    }
    return Point{0, 0, QAR::NoZ};
}

}  // namespace

int ObjGetRadius(lua_State* L) { return ReadObjectNumber(L, -1, [](const GameObject& o) { return o.GetRadius(); }); }
int ObjGetHeight(lua_State* L) { return ReadObjectNumber(L, -1, [](const GameObject& o) { return o.GetHeight(); }); }

int ObjGetMaxRadius(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) {
        ReportArgs(parse);
        return PushInteger(L, 0);
    }
    // Without class data or entity there is nothing to measure.
    const StaticClassData* data = SizingClass(*object);
    return PushInteger(L, data && data->entity ? data->entity->maxReach : 0);
}

int ObjGetBoundingBox(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) return ReportArgs(parse);
    QAR::Box box;
    object->GetBoundingBox(box);
    return PushBoxResult(L, box);
}

int ObjGetDist(lua_State* L) { return DistanceTo(L, false, false); }
int ObjGetDist2D(lua_State* L) { return DistanceTo(L, false, true); }
int ObjGetVisualDist(lua_State* L) { return DistanceTo(L, true, false); }
int ObjGetVisualDist2D(lua_State* L) { return DistanceTo(L, true, true); }
int ObjVectorTo(lua_State* L) { return VectorBetween(L, false); }
int ObjVectorTo2D(lua_State* L) { return VectorBetween(L, true); }

int ObjAngleToPoint(lua_State* L) {
    GameObject* object = nullptr;
    Point target;
    if (ParseResult parse = LuaParams<LiveObject, PointCopy>::Parse(L, object, target); !parse) {
        ReportArgs(parse);
        return PushInteger(L, 0);
    }
    return PushInteger(L, RelativeBearing(*object, target));
}

int ObjAngleToObject(lua_State* L) {
    GameObject* object = nullptr;
    GameObject* other = nullptr;
    if (ParseResult parse = LuaParams<LiveObject, LiveObject>::Parse(L, object, other); !parse) {
        ReportArgs(parse);
        return PushInteger(L, 0);
    }
    return PushInteger(L, RelativeBearing(*object, VisualAt(*other, object->GetAnimTime())));
}

int ObjGetRelativePoint(lua_State* L) {
    GameObject* object = nullptr;
    Point local;
    if (ParseResult parse = LuaParams<LiveObject, PointCopy>::Parse(L, object, local); !parse) return ReportArgs(parse);
    Point world;
    object->GetRelativePoint(world, local);
    return PushPointResult(L, world);
}

int ObjIsPointOverObject(lua_State* L) {
    GameObject* object = nullptr;
    Point p;
    if (ParseResult parse = LuaParams<LiveObject, PointCopy>::Parse(L, object, p); !parse) return ReportArgs(parse);
    // A ray straight up from the point: the object is over it when the ray meets its surfaces.
    const QAR::Vec3f origin{float(p.x), float(p.y), p.HasZ() ? float(p.z) : 0.0f};
    Point hit;
    return PushBoolean(L, IntersectRayObject(*object, origin, QAR::Vec3f{0.0f, 0.0f, 1000.0f}, hit, false, nullptr,
                                             nullptr));
}

int ObjFindPlace(lua_State* L) {
    Point centre;
    int32_t radius = 0;
    if (ParseResult parse = LuaParams<PointCopy, int>::Parse(L, centre, radius); !parse) {
        ReportArgs(parse);
        return PushPointCoords(L, 0, 0, 0);
    }
    IPathfindRealm* realm = GetCurrentPathfindRealm();
    TerrainModel* terrain = realm ? realm->GetTerrainModel() : nullptr;
    if (radius <= 0 || !terrain || !terrain->HasLayers()) return PushPointCoords(L, 0, 0, QAR::NoZ);
    return PushPointResult(L, FindFreePlace(*terrain, realm->GetMap(), centre, radius));
}

int ObjFindNearestObject(lua_State* L) {
    std::vector<GameObject*> list;
    Point p;
    if (ParseResult parse = LuaParams<ObjList, PointCopy>::Parse(L, list, p); !parse) return ReportArgs(parse);
    if (list.empty()) return PushBoolean(L, false);
    GameObject* nearest = nullptr;
    int64_t best = 2000000000;
    for (GameObject* object : list) {
        // Strictly nearer: of equal distances the earlier object stays.
        const int64_t d = Distance(VisualAt(*object, object->GetAnimTime()), p, false);
        if (d < best) {
            best = d;
            nearest = object;
        }
    }
    return PushGameObjectResult(nearest, L);
}

}  // namespace VYK
