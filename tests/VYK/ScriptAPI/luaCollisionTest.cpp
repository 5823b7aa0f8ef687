// The script collision functions: real-position containers (made, cloned, printed, and refused
// for anything that is not one), the results of bad calls and of moves with nothing in the way.
#include "VYK/ScriptAPI/luaCollision.h"

#include "ScriptSessionSupport.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaPoint.h"

namespace {

class CollisionScript : public ScriptTest::HostState {
protected:
    void SetUp() override {
        ScriptTest::HostState::SetUp();
        VYK::RegisterPointType(L);
        VYK::RegisterCollisionFunctions(L);
    }
    void SetPoint(const char* name, const QAR::Point& p) {
        *VYK::PushPoint(L) = p;
        lua_setglobal(L, name);
    }
    // The first result of the call, a point as "(x, y)" or "(x, y, z)", anything else by tostring;
    // a chunk beginning with "return" is evaluated as it is.
    std::string First(const std::string& call) {
        if (call.rfind("return", 0) == 0) return Eval(call.c_str());
        Run(("r = " + call).c_str());
        lua_getglobal(L, "r");
        std::string text;
        if (const QAR::Point* p = VYK::ToPoint(L, -1)) {
            text = "(" + std::to_string(p->x) + ", " + std::to_string(p->y);
            text += p->z == QAR::NoZ ? ")" : ", " + std::to_string(p->z) + ")";
        } else {
            text = Eval("return tostring(r)");
        }
        lua_pop(L, 1);
        return text;
    }
    // Writes x, y, z into the container held by the global c.
    void Fill(float x, float y, float z) {
        lua_getglobal(L, "c");
        float* xyz = VYK::ToRealPosContainer(L, -1);
        ASSERT_NE(xyz, nullptr);
        xyz[0] = x;
        xyz[1] = y;
        xyz[2] = z;
        lua_pop(L, 1);
    }
};

TEST_F(CollisionScript, ContainersAreMadeClonedAndPrinted) {
    Run("c = CollideRealPosContainer()");
    Fill(1.5f, -2.25f, 1000.125f);
    EXPECT_EQ(Eval("return RealPosContainerToString(c)"), "1.5000, -2.2500, 1000.1250");
    Run("d = CloneRealPosContainer(c)");
    Fill(0, 0, 0);
    EXPECT_EQ(Eval("return RealPosContainerToString(d)"), "1.5000, -2.2500, 1000.1250");
    EXPECT_EQ(Eval("return tostring(rawequal(c, d))"), "false");
}

TEST_F(CollisionScript, AnythingButOneContainerIsRefused) {
    Run("c = CollideRealPosContainer()");
    SetPoint("p", QAR::Point{1, 2, 3});
    struct Case {
        const char* call;
        const char* result;
    } cases[] = {
        {"return RealPosContainerToString(5)", ""},
        {"return RealPosContainerToString(p)", ""},  // 12 bytes, but a point
        {"return RealPosContainerToString({})", ""},
        {"return RealPosContainerToString()", ""},
        {"return RealPosContainerToString(c, c)", ""},
        {"return tostring(select('#', CloneRealPosContainer(5)))", "0"},
        {"return tostring(select('#', CloneRealPosContainer(c, c)))", "0"},
        {"return tostring(select('#', CloneRealPosContainer()))", "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.call), c.result) << c.call;
    // A point is never taken for a container.
    lua_settop(L, 0);
    *VYK::PushPoint(L) = QAR::Point{1, 2, 3};
    EXPECT_EQ(VYK::ToRealPosContainer(L, 1), nullptr);
    lua_pushlightuserdata(L, L);
    EXPECT_EQ(VYK::ToRealPosContainer(L, 2), nullptr);
    lua_settop(L, 0);
}

TEST_F(CollisionScript, ThePassWalkReportsBadCallsAndStaysWithoutATerrain) {
    SetPoint("s", QAR::Point{100, 200, QAR::NoZ});
    SetPoint("m", QAR::Point{300, 0, QAR::NoZ});
    ClearLines();
    EXPECT_EQ(Eval("return tostring(select('#', CollidePF(s)))"), "0");
    EXPECT_EQ(Eval("return tostring(select('#', CollidePF(s, 5)))"), "0");
    EXPECT_FALSE(Lines().empty());
    // No session, no terrain: the mover stays where it is.
    Run("r = CollidePF(s, m)");
    lua_getglobal(L, "r");
    const QAR::Point* r = VYK::ToPoint(L, -1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(*r, (QAR::Point{100, 200, QAR::NoZ}));
    lua_pop(L, 1);
}

TEST_F(CollisionScript, BadCallsGiveTheirStatedResults) {
    SetPoint("s", QAR::Point{100, 200, QAR::NoZ});
    SetPoint("m", QAR::Point{300, 0, QAR::NoZ});
    struct Case {
        const char* call;
        const char* result;
    } cases[] = {
        {"Collide(s, 5, m)", "(0, 0, 0)"},
        {"Collide(s, 5, m, 10, 7, false)", "(0, 0, 0)"},
        {"Collide(s, 5, m, 0, true, false)", "(0, 0, 0)"},   // k divides
        {"Collide(s, 5, m, -10, true, false)", "(0, 0, 0)"},
        {"GetTeleportPoint(s, 5)", "(0, 0, 0)"},
        {"CollideSphere(s)", "0"},
        {"CollideEllipsoid(s, 1, 2)", "0"},
        {"CollideSphereAndObject(s, 1, m, true)", "0"},
        {"return tostring(select('#', CollideUnits(s, 1, m, false)))", "0"},
        // An object list is a table that says it is one: a plain empty table is not.
        {"return tostring(select('#', CollideUnits({}, s, 1, m, false)))", "0"},
    };
    for (const Case& c : cases) {
        ClearLines();
        EXPECT_EQ(First(c.call), c.result) << c.call;
        EXPECT_FALSE(Lines().empty()) << c.call << ": reported";
    }
}

TEST_F(CollisionScript, MovesWithNothingInTheWay) {
    SetPoint("s", QAR::Point{100, 200, 50});
    SetPoint("m", QAR::Point{300, -40, QAR::NoZ});
    SetPoint("zero", QAR::Point{0, 0, QAR::NoZ});
    Run("objlist = { userdatatype__ = 'objlist' } objlist.__index = objlist "
        "function objlist:new() return setmetatable({}, self) end");
    struct Case {
        const char* call;
        const char* result;
    } cases[] = {
        {"Collide(s, 5, zero, 10, true, false)", "(100, 200)"},
        {"Collide(s, 5, m, 10, true, true)", "(400, 160)"},
        {"Collide(s, 5, m, 10, 'Unit', false)", "(400, 160)"},
        {"return tostring(select('#', Collide(s, 5, m, 10, true, false)))", "1"},
        {"GetTeleportPoint(s, 5, m, true)", "(300, -40)"},
        {"GetTeleportPoint(s, 5, zero, true)", "(0, 0)"},
        {"return tostring(select('#', CollideSphere(s, 5, m)))", "0"},
        {"CollideUnits(objlist:new(), s, 5, m, true)", "(300, -40)"},  // an empty list: the whole move
    };
    for (const Case& c : cases) EXPECT_EQ(First(c.call), c.result) << c.call;
    // The container supplies the precise start when it lies within 3 k of the start, and receives
    // the end.
    Run("c = CollideRealPosContainer()");
    Fill(100.5f, 200.25f, 7);
    EXPECT_EQ(First("Collide(s, 5, m, 10, true, false, c)"), "(400, 160)");
    EXPECT_EQ(Eval("return RealPosContainerToString(c)"), "400.5000, 160.2500, 0.0000");
    Fill(500, 200, 0);
    EXPECT_EQ(First("Collide(s, 5, m, 10, true, false, c)"), "(400, 160)");
    EXPECT_EQ(Eval("return RealPosContainerToString(c)"), "400.0000, 160.0000, 0.0000");
}

}  // namespace
