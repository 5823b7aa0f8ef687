// Object geometry methods for scripts.
#include "VYK/ScriptAPI/luaObjectGeometry.h"

#include <cmath>

#include "QAR/crPoint.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geObject.h"
#include "ZQ/Mesh/reEntity.h"
#include "ZQ/Mesh/reGameRenderObj.h"

namespace VYK {

namespace {

using QAR::Point;

constexpr double kCylinderHeight = 20.0;  // metres above the object's origin
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// The object's "radius" field in metres; anything but a number is 0.
double RadiusFieldMetres(GameObject& object) {
    lua_State* M = GetMainLuaState();
    const int top = object.PushLuaField("radius");
    const double r = lua_type(M, -1) == LUA_TNUMBER ? double(lua_tointeger(M, -1)) / 100.0 : 0.0;
    lua_settop(M, top);
    return r;
}

// v turned about the unit axis by -radians (the inverse of the object's turn), Rodrigues' form.
void RotateInverse(double v[3], const double axis[3], double radians) {
    const double c = std::cos(-radians), s = std::sin(-radians);
    const double dot = axis[0] * v[0] + axis[1] * v[1] + axis[2] * v[2];
    const double cross[3] = {axis[1] * v[2] - axis[2] * v[1], axis[2] * v[0] - axis[0] * v[2],
                             axis[0] * v[1] - axis[1] * v[0]};
    for (int i = 0; i < 3; ++i) v[i] = v[i] * c + cross[i] * s + axis[i] * dot * (1.0 - c);
}

// Whether the point, seen in the object's turned frame, lies inside the object's cylinder of
// "radius" and 20 m height.
bool InsideCylinder(GameObject& object, const Point& point) {
    const double r = RadiusFieldMetres(object);
    Point pos;
    object.GetVisualPos(pos, object.GetAnimTime(), false);
    const double z = point.HasZ() ? point.z : pos.z;
    double d[3] = {(point.x - double(pos.x)) / 100.0, (point.y - double(pos.y)) / 100.0, (z - double(pos.z)) / 100.0};
    Point axis;
    object.GetAxis(axis);
    const double length = std::sqrt(double(axis.x) * axis.x + double(axis.y) * axis.y + double(axis.z) * axis.z);
    if (length > 0) {
        const double unit[3] = {axis.x / length, axis.y / length, axis.z / length};
        RotateInverse(d, unit, double(object.GetAngle() / 60) * kDegToRad);
    }
    return d[0] * d[0] + d[1] * d[1] < r * r && d[2] >= 0.0 && d[2] < kCylinderHeight;
}

// The object's render object that draws something, or null.
const ZQ::GameRenderObj* DrawingRenderObj(const GameObject& object) {
    const ZQ::GameRenderObj* record = object.m_pRenderObj.load(std::memory_order_acquire);
    return record && record->GetChildRenderObj() ? record : nullptr;
}

int IsObjInsideCylinder(lua_State* L) {
    GameObject* object = nullptr;
    Point point;
    if (ParseResult parse = LuaParams<LiveObject, PointCopy>::Parse(L, object, point); !parse) return ReportArgs(parse);
    return PushBoolean(L, InsideCylinder(*object, point));
}

// The render object's sphere (metres, around the object's position) in engine units; without one
// the object's position and radius.
int GetBSphere(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) return ReportArgs(parse);
    const ZQ::GameRenderObj* record = DrawingRenderObj(*object);
    if (!record) {
        *PushPoint(L) = object->m_ptPos;
        lua_pushinteger(L, object->GetRadius());
        return 2;
    }
    float sphere[4];
    record->GetLocalSphere(sphere);
    const Point& at = object->m_ptPos;
    Point centre{QAR::SaturateToInt32((at.x / 100.0 + sphere[0]) * 100.0 + 0.1),
                 QAR::SaturateToInt32((at.y / 100.0 + sphere[1]) * 100.0 + 0.1),
                 QAR::SaturateToInt32((at.z / 100.0 + sphere[2]) * 100.0 + 0.1)};
    *PushPoint(L) = centre;
    lua_pushinteger(L, QAR::SaturateToInt32(double(sphere[3]) * 100.0));
    return 2;
}

// The vertex or triangle count of the level of detail in use; 0 without a render object.
template <bool kTriangles>
int RenderCount(lua_State* L) {
    return ReadObjectNumber(L, 0, [](GameObject& object) {
        const ZQ::GameRenderObj* record = object.m_pRenderObj.load(std::memory_order_acquire);
        if (!record) return 0;
        return kTriangles ? record->GetLodTriangleCount() : record->GetLodVertexCount();
    });
}

// Whether the state's render data (built now when missing) is the error fallback.
int IsErrorState(lua_State* L) {
    const Entity* entity = nullptr;
    int32_t state = 0;
    if (ParseResult parse = LuaParams<EntityArg, int>::Parse(L, entity, state); !parse) {
        ReportArgs(parse);
        return PushBoolean(L, true);
    }
    return PushBoolean(L, ZQ::HasErrorRenderData(state, entity));
}

const luaL_Reg kGeometryMethods[] = {
    {"IsObjInsideCylinder", IsObjInsideCylinder},
    {"GetBSphere", GetBSphere},
    {"GetNumVertices", RenderCount<false>},
    {"GetNumTris", RenderCount<true>},
    {"IsErrorState", IsErrorState},
    {nullptr, nullptr},
};

}  // namespace

void RegisterObjectGeometryFunctions(lua_State* L) { RegisterObjectMethods(L, kGeometryMethods); }

}  // namespace VYK
