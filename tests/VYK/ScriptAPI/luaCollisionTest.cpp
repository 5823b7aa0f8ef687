// The script collision functions: real-position containers (made, cloned, printed, and refused
// for anything that is not one) and the pass-grid walk's bad calls.
#include "VYK/ScriptAPI/luaCollision.h"

#include "HostTestSupport.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaPoint.h"

namespace {

class CollisionScript : public HostTest::HostState {
protected:
    void SetUp() override {
        HostTest::HostState::SetUp();
        VYK::RegisterPointType(L);
        VYK::RegisterCollisionFunctions(L);
    }
    void SetPoint(const char* name, const QAR::Point& p) {
        *VYK::PushPoint(L) = p;
        lua_setglobal(L, name);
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

}  // namespace
