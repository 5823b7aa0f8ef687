// Entities built in code for the entity tests: the global tables, and a small family in which two
// entities inherit the behaviour of a third while keeping meshes of their own.
#pragma once

#include <memory>
#include <string>

#include "VYK/World/geEntity.h"

namespace EntityTest {

// Empties every entity table, the load-order list and the global counts included.
inline void ResetEntityTables() {
    VYK::DestroyAllEntities();
    VYK::EntityLoadOrder().clear();
    VYK::SetGlobalStateCount(0);
    VYK::SetDefaultStateIndex(0);
    VYK::SetOriginSpotTypeId(-1);
    VYK::GetEntityExtents() = VYK::EntityExtents();
}

// Global states "idle" (0), "walk" (1), "work" (2); spot types "Origin" and "Hit".
inline void AddGlobalNames() {
    for (const char* name : {"idle", "walk", "work"}) VYK::StateNames().emplace_back(name);
    VYK::RebuildStateIndex();
    VYK::SetGlobalStateCount(3);
    VYK::SpotTypeTable()[QAR::StrID("Origin")] = 0;
    VYK::SpotTypeTable()[QAR::StrID("Hit")] = 1;
    VYK::SpotTypeNames() = {QAR::StrID("Origin"), QAR::StrID("Hit")};
    VYK::SetOriginSpotTypeId(VYK::kSpotTypeIdBase);
}

inline VYK::Entity::Surface Triangle(QAR::Point a, QAR::Point b, QAR::Point c, uint8_t value = 0) {
    VYK::Entity::Surface s;
    s.value = value;
    s.corners[0] = a;
    s.corners[1] = b;
    s.corners[2] = c;
    return s;
}

inline VYK::Entity::Attach Spot(const char* type, QAR::Point pos) {
    VYK::Entity::Attach a;
    a.type = QAR::StrID(type);
    a.pos = pos;
    a.matrix.m[3][0] = float(pos.x) * 0.01f;
    return a;
}

inline VYK::Entity::State NamedState(const char* name, int32_t duration) {
    VYK::Entity::State s;
    s.name = QAR::StrID(name);
    s.animDuration = duration;
    s.animFile = std::string(name) + ".anim";
    s.looping = true;
    s.stepVector = {10, 0, 0};
    s.bboxMin = {-50, -50, 0};
    s.bboxMax = {50, 50, 200};
    s.sphereCentre = {0, 0, 100};
    s.sphereRadius = 120;
    return s;
}

// "base": idle and walk of its own, spots Origin, Hit, Hit shared by idle.
inline std::unique_ptr<VYK::Entity> MakeBase() {
    auto e = std::make_unique<VYK::Entity>();
    e->name = QAR::StrID("base");
    e->filePath = "Entities/base.xml";
    e->baseState = std::make_unique<VYK::Entity::State>();
    e->states.push_back(NamedState("idle", 1000));
    e->states.push_back(NamedState("walk", 600));
    e->ownStateCount = 2;
    e->validStateCount = 2;
    e->stateMap = {1, 2, 0};
    e->spots = {Spot("Origin", {0, 0, 0}), Spot("Hit", {10, 0, 50}), Spot("Hit", {-10, 0, 50})};
    VYK::Entity::State& idle = e->states[0];
    idle.spotRange = {0, 3};
    idle.hasTypeRanges = true;
    idle.typeRanges = {{0, 1}, {1, 3}};
    idle.surfaces[VYK::kSurfaceKindCollision].push_back(Triangle({0, 0, 0}, {100, 0, 0}, {0, 100, 0}));
    idle.surfaceHashes[VYK::kSurfaceKindCollision] = VYK::HashSurfaceTriangles(idle.surfaces[VYK::kSurfaceKindCollision]);
    idle.surfaceKindMask = 1u << VYK::kSurfaceKindCollision;
    idle.lods.resize(2);
    idle.lods[0].file = "base.mesh";
    idle.lods[0].materials.push_back({});
    idle.lods[0].materials[0].materialId = QAR::StrID("wood");
    idle.lods[0].materials[0].file = "wood.mtl";
    idle.lods[1].file = "base_lod1.mesh";
    idle.lods[1].distance = 4000;
    idle.lods[1].index = 1;
    idle.collisionSpheres.push_back({1, 2, 3, 40});
    idle.collisionBoxes.push_back({{0, 0, 50}, {100, 0, 0}, {0, 100, 0}, {0, 0, 100}});
    auto moments = std::make_unique<VYK::Entity::MomentList>();
    moments->push_back({QAR::StrID("Hit"), 200, QAR::StrID()});
    moments->push_back({QAR::StrID("Hit"), 600, QAR::StrID("thud")});
    idle.moments.Replace(std::move(moments));
    VYK::Entity::State& walk = e->states[1];
    walk.spotRange = {0, 1};
    walk.singleSpotType = 0;
    walk.singleSpot = 0;
    e->surfaceKindMask = 1u << VYK::kSurfaceKindCollision;
    return e;
}

// An entity that takes idle and walk from inherit slot 1 (its own "_mesh" state for geometry) and
// has work of its own.
inline std::unique_ptr<VYK::Entity> MakeHeir(const char* name, const VYK::Entity* parent) {
    auto e = std::make_unique<VYK::Entity>();
    e->name = QAR::StrID(name);
    e->baseState = std::make_unique<VYK::Entity::State>();
    e->states.push_back(NamedState("work", 800));
    e->states.push_back(NamedState("_mesh", 0));
    e->states[1].surfaces[VYK::kSurfaceKindBuild].push_back(Triangle({0, 0, 0}, {300, 0, 0}, {0, 300, 0}));
    e->states[1].lods.resize(1);
    e->states[1].lods[0].file = std::string(name) + ".mesh";
    e->ownStateCount = 1;
    e->inheritMeshCount = 1;
    e->validStateCount = 3;
    e->stateMap = {-1, -1, 1};
    e->slots[0].entity = parent;
    e->slots[0].meshState = &e->states[1];
    e->slots[0].entityName = "base";
    e->inheritedSoundNames[1] = QAR::StrID(std::string(name) + "_walk");
    e->inheritanceResolved = true;
    return e;
}

// An entity with only the default state and no map.
inline std::unique_ptr<VYK::Entity> MakeSingle(const char* name) {
    auto e = std::make_unique<VYK::Entity>();
    e->name = QAR::StrID(name);
    e->states.push_back(NamedState("idle", 0));
    e->states[0].looping = false;
    e->ownStateCount = 1;
    e->validStateCount = 1;
    return e;
}

struct Family {
    const VYK::Entity* base;
    const VYK::Entity* heir;
    const VYK::Entity* heir2;
    const VYK::Entity* single;
};

// The heirs are added first, so the base's body is stored inside the first heir's inherit slot.
inline Family AddFamily() {
    AddGlobalNames();
    auto base = MakeBase();
    Family f{base.get(), nullptr, nullptr, nullptr};
    auto heir = MakeHeir("heir", f.base);
    auto heir2 = MakeHeir("heir2", f.base);
    auto single = MakeSingle("single");
    f.heir = heir.get();
    f.heir2 = heir2.get();
    f.single = single.get();
    VYK::AddEntity(std::move(heir));
    VYK::AddEntity(std::move(heir2));
    VYK::AddEntity(std::move(base));
    VYK::AddEntity(std::move(single));
    VYK::GetEntityExtents().maxReach = 220;
    VYK::GetEntityExtents().maxSurfacesRadius = 300;
    return f;
}

}  // namespace EntityTest
