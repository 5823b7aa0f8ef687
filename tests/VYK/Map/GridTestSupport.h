// The grid library on the real main script state, over a native root file system in a temporary
// folder: scripts run as chunks and their results come back as texts.
#pragma once

#include <string>

#include "../luaHostLibTestSupport.h"
#include "VYK/ScriptAPI/gridLib.h"
#include "VYK/Script/luaPoint.h"

namespace GridTest {

// Points are made and read by the script API, which tests stand in for: P(x, y [, z]) and
// XY(p) -> x, y (and z when it is set), BoxXY(b) -> the corners' x and y.
inline int MakePoint(lua_State* L) {
    // Read before the push: the new point would be argument 3 of a call P(x, y), and in
    // `*PushPoint(L) = Point{...}` the optimising GCC makes the push before the reads.
    const QAR::Point read{int32_t(luaL_checkinteger(L, 1)), int32_t(luaL_checkinteger(L, 2)),
                          int32_t(luaL_optinteger(L, 3, QAR::NoZ))};
    *VYK::PushPoint(L) = read;
    return 1;
}
inline int ReadBox(lua_State* L) {
    const QAR::Box* b = VYK::ToBox(L, 1);
    if (!b) return 0;
    for (int32_t v : {b->min.x, b->min.y, b->max.x, b->max.y}) lua_pushinteger(L, v);
    return 4;
}
inline int ReadPoint(lua_State* L) {
    const QAR::Point* p = VYK::ToPoint(L, 1);
    if (!p) return 0;
    lua_pushinteger(L, p->x);
    lua_pushinteger(L, p->y);
    if (!p->HasZ()) return 2;
    lua_pushinteger(L, p->z);
    return 3;
}

class GridLibTest : public ScriptTest::HostLibState {
protected:
    void SetUp() override {
        HostLibState::SetUp();
        VYK::RegisterPointType(L);
        VYK::RegisterBoxType(L);
        VYK::RegisterGridLibrary(L);
        // Shorthands the cases use: a grid's cells as one text row by row, and a grid of
        // the given rows of cell values (script scale).
        lua_register(L, "P", MakePoint);
        lua_register(L, "XY", ReadPoint);
        lua_register(L, "BoxXY", ReadBox);
        Run("function Cells(g) local t = {} for y = 0, g:size() - 1 do for x = 0, g:size() - 1 do "
            "t[#t + 1] = g:get(x, y) end end return table.concat(t, ' ') end "
            "function G(rows) return grid(#rows, rows) end");
    }
    void TearDown() override {
        VYK::SetGridTerrainOverride(nullptr);
        HostLibState::TearDown();
    }

    // The single result of a chunk as text ("error: ..." when it raised one).
    std::string One(const std::string& code) {
        const ScriptTest::Texts out = Results(code);
        std::string joined;
        for (const std::string& t : out) joined += (joined.empty() ? "" : " | ") + t;
        return joined;
    }
};

}  // namespace GridTest
