// The realm for scripts: "pRealm != 0" without a realm, the realm's folder and hold (a load keeps
// it and a box joins it), points nearby and path distances over the navigation tests' picture
// realm with its grid search, the path trace's argument forms, and the file-change listener.
#include "VYK/ScriptAPI/luaRealm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptAPI/PassScriptSupport.h"
#include "VYK/ScriptAPI/luaBoxFunctions.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"

namespace VYK {
namespace {

using PassScriptTest::At;
using QAR::NoZ;
using QAR::Point;

class RealmScript : public PassScriptTest::PassScript {
protected:
    void SetUp() override {
        PassScript::SetUp();
        RegisterBoxFunctions(L);
        RegisterRealmFunctions(L);
        Run("objlist = {} function objlist:new() return { userdatatype__ = 'objlist' } end");
        m_previous = GetGameSession();
        SetGameSession(&session);
    }
    void TearDown() override {
        (void)session.DoneRealm();
        SetGameSession(m_previous);
        PassScript::TearDown();
    }
    // The session's realm: no terrain, refreshes not held.
    Realm* StartRealm() {
        Realm* realm = new Realm();
        realm->InitEmpty();
        EXPECT_TRUE(session.SetRealm(realm));
        return realm;
    }
    // Walls: column 20 is impassable from row 0 to row 40; the rest is open.
    void Wall() {
        std::vector<std::string> picture(64, std::string(64, '.'));
        for (int y = 0; y <= 40; ++y) picture[y][20] = '#';
        realm.Draw(picture);
    }

    GameSession session;

private:
    GameSession* m_previous = nullptr;
};

TEST_F(RealmScript, WithoutARealm) {
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"GetRealmFolder()", "--invalid_folder"},
        {"SetRealmFolder('x/')", "--invalid_folder"},
        {"GetRealmBox()", "<none>"},
        {"IsPassEditSuspended()", "<none>"},
        {"SuspendPassEdits()", "<none>"},
        {"ResumePassEdits()", "<none>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Eval(std::string("local r = {") + c.call + "} return #r == 0 and '<none>' or tostring(r[1])"),
                  c.result)
            << c.call;
        EXPECT_NE(Reported().find("pRealm != 0"), std::string::npos) << c.call;
    }
    // Without a game state: no world and no description.
    EXPECT_EQ(Eval("return tostring(GetWorld()) .. '|' .. GetRealmDescription() .. '|' .. tostring(GetRealm())"),
              "nil||nil");
    EXPECT_EQ(Reported(), "");
}

TEST_F(RealmScript, FolderBoxAndTheHold) {
    Realm* r = StartRealm();
    Run("SetRealmFolder('isles/north/')");
    EXPECT_EQ(Eval("return GetRealmFolder()"), "isles/north/");
    EXPECT_EQ(Eval("return tostring(IsPassEditSuspended())"), "false");
    Run("SuspendPassEdits()");
    EXPECT_EQ(Eval("return tostring(IsPassEditSuspended())"), "true");
    {
        // During a load the hold stays, and the box joins what is held.
        LoadingGameScope loading;
        Run("ResumePassEdits(box(0, 0, 400, 300))");
        EXPECT_TRUE(r->IsPassEditSuspended());
        EXPECT_EQ(r->GetPendingBox().max.x, 400);
        EXPECT_EQ(r->GetPendingBox().max.y, 300);
    }
    Run("ResumePassEdits()");
    EXPECT_FALSE(r->IsPassEditSuspended());
    EXPECT_TRUE(r->GetPendingBox().IsEmpty());
    EXPECT_EQ(Reported(), "");
}

TEST_F(RealmScript, PointsNearby) {
    Wall();
    SetPoint("onWall", At(20, 10));
    EXPECT_EQ(Eval("local p = GetPassablePointNearby(onWall) return p:x() .. ',' .. p:y()"), "975,475");
    EXPECT_EQ(Eval("local p = GetPassablePointNearby(onWall, 9) return tostring(p)"),
              "(-2147483648, -2147483648, -2147483648)");
    EXPECT_NE(Reported().find("pass class 9 is not 0..6"), std::string::npos);
    EXPECT_EQ(Eval("return tostring(CanDestlock(onWall, 10))"), "true");
    Unit("U", At(30, 30));
    EXPECT_EQ(Eval("return tostring(CanDestlock(U, U:GetPos())) .. ' ' .. tostring(CanDestlock(point(1525, 1525), 10))"),
              "true false");
    EXPECT_EQ(Eval("local p = GetDestlockablePointNearby(onWall, 10, true) return p:x() .. ',' .. p:y()"), "975,475");
    EXPECT_EQ(Reported(), "");
}

TEST_F(RealmScript, PathDistances) {
    Wall();
    SetPoint("a", At(10, 10));
    SetPoint("b", At(30, 10));
    SetPoint("c", At(10, 30));
    // Straight up the open side: 20 cells of 50.
    EXPECT_EQ(Eval("return tostring(GetPathDistance(a, c))"), "1000");
    // Round the wall's end.
    const std::string around = Eval("return tostring(GetPathDistance(a, b))");
    EXPECT_GT(std::stoi(around), 2000) << around;
    // The point outside the map has no path: -1 at its index.
    EXPECT_EQ(Eval("local t = GetMultiPathDistances(a, { c, 5, point(-99999, -99999) }) "
                   "return #t .. ' ' .. t[1] .. ' ' .. t[2]"),
              "2 1000 -1");
    EXPECT_EQ(Reported(), "");
    EXPECT_EQ(Eval("return tostring(GetPathDistance(a, c, 9))"), "false");
    EXPECT_NE(Reported().find("pass class 9"), std::string::npos);
    EXPECT_EQ(Eval("return tostring(#GetMultiPathDistances(a, 5))"), "<default>");
    EXPECT_NE(Reported().find("GetMultiPathDistances: bad parameter #2, table expected"), std::string::npos);
}

// A search bounded to a few expansions ends partial: alone that is no path; chained, each search
// starts at the last one's end and the lengths add up. A walled-in goal and a chain longer than 64
// searches end in no path as well.
TEST_F(RealmScript, PartialAndChainedPathDistances) {
    SetPoint("a", At(10, 10));
    SetPoint("c", At(10, 30));
    SetPoint("far", At(62, 62));
    SetPoint("corner", At(1, 1));
    const struct {
        int32_t depth;
        bool walledGoal;
        const char* call;
        const char* result;
    } cases[] = {
        {100000, false, "GetPathDistance(a, c, 0, true)", "1000"},
        {8, false, "GetPathDistance(a, c)", "false"},
        {8, false, "GetPathDistance(a, c, 0, false)", "false"},
        {8, false, "GetPathDistance(a, c, 0, true)", "1000"},
        {1, false, "GetPathDistance(a, c, 0, true)", "1000"},  // a cell a search, 20 searches
        {1, false, "GetPathDistance(corner, far, 0, true)", "false"},  // 122 cells
        {100000, true, "GetPathDistance(a, c)", "false"},
        {100000, true, "GetPathDistance(a, c, 0, true)", "false"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> picture(64, std::string(64, '.'));
        if (c.walledGoal)
            for (int d = -2; d <= 2; ++d) {
                picture[28][10 + d] = picture[32][10 + d] = '#';
                picture[30 + d][8] = picture[30 + d][12] = '#';
            }
        realm.Draw(picture);
        realm.config.classes[0].depth = c.depth;
        EXPECT_EQ(Eval(std::string("return tostring(") + c.call + ")"), c.result)
            << c.call << " depth " << c.depth << (c.walledGoal ? " walled" : "");
    }
    EXPECT_EQ(Reported(), "");
}

TEST_F(RealmScript, PathTraceForms) {
    SetPoint("a", At(10, 10));
    SetPoint("b", At(10, 14));
    const struct {
        const char* args;
        const char* className;
        int made;
    } cases[] = {
        // No class "PathNode" here: nothing can be made, and the trace stops at once.
        {"a, b, 50", "PathNode", 0},
        {"a, b, 50, 'Rock'", "Rock", 5},
        {"a, b, 100, 0, 'Ghost'", "Ghost", 3},
    };
    for (const auto& c : cases) {
        Run(std::string("AddPathTrace(") + c.args + ")");
        VYK::GameObjectList all;
        map.CollectAll(all, 0, 0);
        int made = 0;
        for (VYK::GameObject* object : all) made += object->GetClassName() == QAR::StrID(c.className);
        EXPECT_EQ(made, c.made) << c.args;
    }
    EXPECT_EQ(Reported(), "");
    EXPECT_EQ(Eval("return tostring(select('#', AddPathTrace(a, b, 50, 9)))"), "0");
    EXPECT_NE(Reported().find("pass class 9"), std::string::npos);
}

TEST_F(RealmScript, FileChangesReachTheScripts) {
    CLuaChangeNotificationsMonitor monitor;
    std::vector<QAR::FileChange> changes{{"Data/a.lua", QAR::kFileRemoved}, {"Data/b.lua", 7}};
    Run("function FileSystemChanged(list) Got = '' for i, r in ipairs(list) do "
        "Got = Got .. r.filename .. '=' .. r.change .. ' ' end end");
    const int top = lua_gettop(L);
    monitor.OnFileChanges(changes);
    EXPECT_EQ(Eval("return Got"), "Data/a.lua=Deleted Data/b.lua=Unknown ");
    // Without the function the call fails on the console, and the stack stays as it was.
    Run("FileSystemChanged = nil");
    monitor.OnFileChanges(changes);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_NE(Reported().find("Error while calling LUA function: FileSystemChanged\n"), std::string::npos);
}

}  // namespace
}  // namespace VYK
