// Road objects built in code for the road-system tests and its users: a class tree in which the road
// classes descend from "RoadBase" (and the crossroads from "RoadCrossroad"), road classes with and
// without cfCrossroad, and the script member "RoadSpline" written into an object's table.
#pragma once

#include <vector>

#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geStaticClassData.h"
#include "World/geObjectTestSupport.h"

namespace RoadTest {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

// The road classes of these tests: "Road" pieces, "Crossroad" and "Road_T" crossroads (kinds of
// "RoadCrossroad"), all from "RoadBase"; "Track" is a road object of a class outside that tree.
inline void MakeRoadClasses() {
    VYK::SetStaticClassManager(new ObjectTest::ClassTree{
        {"Road", {"RoadBase"}}, {"Crossroad", {"RoadBase", "RoadCrossroad"}}, {"Road_T", {"RoadBase", "RoadCrossroad"}}});
    ObjectTest::MakeClass("Road").enumflags = 1 | VYK::efRoad | VYK::efSurfaces;
    ObjectTest::MakeClass("Track").enumflags = 1 | VYK::efRoad;
    for (const char* name : {"Crossroad", "Road_T"}) {
        VYK::StaticClassData& c = ObjectTest::MakeClass(name);
        c.enumflags = 1 | VYK::efRoad | VYK::efSurfaces;
        c.classflags = VYK::cfCrossroad;
    }
}

// Writes the list of points (each a point userdata) as the object's script member "RoadSpline",
// making the object's table when it has none. The point type must be registered.
inline void SetRoadSpline(lua_State* L, GameObject* road, const std::vector<Point>& points) {
    const int top = lua_gettop(L);
    lua_getglobal(L, "__cobjectToCObject");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "__cobjectToCObject");
    }
    lua_pushlightuserdata(L, road);
    lua_rawget(L, -2);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushlightuserdata(L, road);
        lua_pushvalue(L, -2);
        lua_rawset(L, -4);
    }
    lua_newtable(L);
    for (size_t i = 0; i < points.size(); ++i) {
        *VYK::PushPoint(L) = points[i];
        lua_rawseti(L, -2, int(i + 1));
    }
    lua_setfield(L, -2, "RoadSpline");
    lua_settop(L, top);
}

// A straight course from a to b with its inner control points at a third and two thirds.
inline std::vector<Point> Straight(const Point& a, const Point& b) {
    return {a, Point::Lerp(a, b, 1, 3), Point::Lerp(a, b, 2, 3), b};
}

}  // namespace RoadTest
