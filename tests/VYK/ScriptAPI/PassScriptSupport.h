// Script tests of the pathfinding and passability bindings: the navigation tests' object map,
// pools, classes and picture realm (64 x 64 cells of 50 units) as the current pathfinding realm,
// with its grid A*, locking and straight-line pathfinders; a script session whose objects are
// script globals and whose entities are the engine's; the object functions and the table pf.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Nav/NavWorld.h"
#include "ScriptSessionSupport.h"
#include "VYK/Nav/pfAStar.h"
#include "VYK/Nav/pfDestlock.h"
#include "VYK/Nav/pfStraightLine.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaPathfinding.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "World/geEntityTestSupport.h"

namespace PassScriptTest {

using NavTest::At;
using NavTest::P;

// Objects are script globals; entities are found by name in the engine's tables.
class WorldObjects final : public ScriptTest::GlobalObjects {
public:
    const VYK::Entity* FindEntity(QAR::StrID name) override { return VYK::FindEntity(name); }
    const VYK::Entity* GetObjectEntity(VYK::GameObject* object) override { return object->GetEntity(); }
};

class PassScript : public NavTest::NavWorld, public ScriptTest::ScriptSession {
protected:
    using ScriptSession::Run;

    void SetUp() override {
        Open(objects);
        VYK::RegisterPointFunctions(L);
        VYK::RegisterCObjectFunctions(L);
        VYK::RegisterPathfindingFunctions(L);
        astar = VYK::AStarPathfinder::New(&realm);
        destlock = VYK::DestlockPF::New(astar.get());
        straightLine = VYK::StraightLinePF::New(&realm);
        realm.astar = astar.get();
        realm.destlock = destlock.get();
        realm.straightLine = straightLine.get();
        VYK::SetPathfindRealmOverride(&realm);
    }
    void TearDown() override {
        // Paths go before their objects and pathfinders: a locking path destroys its lock.
        for (VYK::GameObject* object : m_named) {
            if (!object->GetPath()) continue;
            delete object->EnsureEx()->m_pPath;
            object->EnsureEx()->m_pPath = nullptr;
        }
        map.Init(QAR::Point{0, 0, QAR::NoZ}, 0);
        VYK::SetPathfindRealmOverride(nullptr);
        Close();
        EntityTest::ResetEntityTables();
    }

    // A new object of the class under the script global of that name, with the object methods.
    VYK::GameObject* Unit(const char* global, const QAR::Point& pos, const char* className = "Unit") {
        VYK::GameObject* object = Make(className, pos);
        m_named.push_back(object);
        NameGlobal(objects, global, object);
        Run(std::string("setmetatable(") + global + ", { __index = g_CObjectFuncs })");
        return object;
    }
    // A point under a script global.
    void SetPoint(const char* global, const QAR::Point& p) {
        *VYK::PushPoint(L) = p;
        lua_setglobal(L, global);
    }
    // An entity of the name with one state (global state 0, the default) of the step length and
    // duration, made the class's.
    void GiveEntity(const char* className, int32_t stepLength, int32_t duration) {
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        auto entity = EntityTest::MakeSingle(className);
        entity->states[0].stepLength = stepLength;
        entity->states[0].animDuration = duration;
        VYK::GetOrCreateStaticClassData(QAR::StrID(className))->entity = entity.get();
        VYK::AddEntity(std::move(entity));
    }
    // The points of a result as "x,y x,y ..." (heights left out).
    std::string Points(const std::string& expression) {
        return Eval("local t = " + expression +
                    " local s = {} for i = 1, #t do s[i] = t[i]:x() .. ',' .. t[i]:y() end return table.concat(s, ' ')");
    }
    VYK::IPath* PathOf(VYK::GameObject* object) { return dynamic_cast<VYK::IPath*>(object->GetPath()); }

    WorldObjects objects;
    std::unique_ptr<VYK::AStarPathfinder> astar;
    std::unique_ptr<VYK::DestlockPF> destlock;
    std::unique_ptr<VYK::StraightLinePF> straightLine;

private:
    std::vector<VYK::GameObject*> m_named;
};

}  // namespace PassScriptTest
