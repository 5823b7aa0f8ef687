// Building footprint tests: a world of objects over the navigation test realm, classes built in
// code from entities with surfaces by kind, and a class tree in which "Soldier" and "Child" are
// units and "Oak" a tree.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Nav/NavWorld.h"
#include "VYK/World/bldSurfaces.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/ScriptAPI/gridLib.h"
#include "World/geEntityTestSupport.h"

namespace BuildingTest {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;
using VYK::PointVec;

using NavTest::P;

class Footprints : public NavTest::NavWorld {
protected:
    Footprints() {
        EntityTest::ResetEntityTables();
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        VYK::SetStaticClassManager(new ObjectTest::ClassTree{{"Soldier", {"Unit"}}, {"Child", {"Unit"}}, {"Oak", {"Tree"}}});
        VYK::ClearClassBuildSurfaces();
        VYK::ClearBlockpassHulls();
        VYK::CollisionSurfaceCache::Get().Clear();
    }
    ~Footprints() override {
        for (const auto& [name, entity] : m_entities) VYK::FindStaticClassData(QAR::StrID(name))->entity = nullptr;
        VYK::SetGridTerrainOverride(nullptr);
        VYK::ClearClassBuildSurfaces();
        VYK::ClearBlockpassHulls();
        VYK::SetBlockpassHullCapacity(20000);
        VYK::CollisionSurfaceCache::Get().Clear();
        VYK::SetStaticClassManager(nullptr);
        EntityTest::ResetEntityTables();
    }
    // A class whose entity's default state has the given triangles by surface kind.
    VYK::StaticClassData& Class(const char* name,
                                std::vector<std::pair<int, std::vector<VYK::Entity::Surface>>> surfaces) {
        auto entity = EntityTest::MakeSingle(name);
        for (auto& [kind, triangles] : surfaces) entity->states[0].surfaces[kind] = triangles;
        VYK::StaticClassData& data = ObjectTest::MakeClass(name);
        data.entity = entity.get();
        m_entities.emplace_back(name, std::move(entity));
        return data;
    }
    GameObject* Object(const char* name, const Point& at) {
        GameObject* o = Make(name, at);
        o->m_state = 0;
        return o;
    }
    static VYK::Entity::Surface T(Point a, Point b, Point c) { return EntityTest::Triangle(a, b, c); }
    static bool Has(const PointVec& list, const Point& p) {
        return std::any_of(list.begin(), list.end(), [&](const Point& q) { return q.Equal2D(p); });
    }

    std::vector<std::pair<std::string, std::unique_ptr<VYK::Entity>>> m_entities;
};

}  // namespace BuildingTest
