// Object script tests over an entity built in code: the class "Worker" whose entity "worker" has
// the global states idle (0: looping, 1000 ms, moments Step at 200 and 600, action at 300, thirteen
// spots), walk (1: looping, 600 ms, no spots, no moments) and pose (2: 0 ms, the sound "creak"),
// but not none (3); and the entity "crate" with only its unnamed default state. Spot types
// Origin, Hit and Door are the script globals of those names; idle has Origin spots 0..9 and Hit
// spots 10..12, the first of them at (100, 0, 0) turned 90 degrees, scaled 150 and noted "left".
#pragma once

#include <memory>
#include <string>

#include "ScriptAPI/ObjectScriptSupport.h"
#include "VYK/World/geEntity.h"
#include "World/geEntityTestSupport.h"

namespace ObjectScriptTest {

class EntityScript : public ObjectScript {
protected:
    void SetUp() override {
        ObjectScript::SetUp();
        EntityTest::ResetEntityTables();
        for (const char* name : {"idle", "walk", "pose", "none"}) VYK::RegisterStateName(QAR::StrID(name));
        for (const char* type : {"Origin", "Hit", "Door"}) {
            const int32_t id = VYK::kSpotTypeIdBase + VYK::RegisterSpotType(QAR::StrID(type));
            Run(std::string(type) + " = " + std::to_string(id));
        }
        VYK::SetOriginSpotTypeId(VYK::kSpotTypeIdBase);
        worker = AddWorker();
        crate = AddCrate();
        VYK::StaticClassData& workers = ObjectTest::MakeClass("Worker");
        workers.classflags = VYK::cfLuaObject;
        workers.entity = worker;
        Run("DefineClass('Worker')");
    }
    void TearDown() override {
        ObjectScript::TearDown();
        EntityTest::ResetEntityTables();
    }

    // A worker under the global of that name, standing in idle.
    GameObject* Worker(const char* global, const QAR::Point& pos = {1000, 1000, 0}) {
        GameObject* object = Named(global, "Worker", pos);
        object->SetState(0, 0, 100, nullptr);
        return object;
    }

    const VYK::Entity* worker = nullptr;
    const VYK::Entity* crate = nullptr;

private:
    static const VYK::Entity* AddWorker() {
        auto e = std::make_unique<VYK::Entity>();
        e->name = QAR::StrID("worker");
        e->states.push_back(EntityTest::NamedState("idle", 1000));
        e->states.push_back(EntityTest::NamedState("walk", 600));
        e->states.push_back(EntityTest::NamedState("pose", 0));
        e->ownStateCount = e->validStateCount = 3;
        e->stateMap = {1, 2, 3, 0};
        for (int i = 0; i < 10; ++i) e->spots.push_back(EntityTest::Spot("Origin", {0, 0, 0}));
        for (int i = 0; i < 3; ++i) e->spots.push_back(EntityTest::Spot("Hit", {100, 0, 0}));
        VYK::Entity::Attach& left = e->spots[10];
        left.angle = 90;
        left.rotation = 5400;
        left.scale = 150;
        left.note = QAR::StrID("left");
        for (VYK::Entity::State& s : e->states) s.stepVector = {100, 0, 0}, s.stepLength = 200;
        VYK::Entity::State& idle = e->states[0];
        idle.spotRange = {0, 13};
        VYK::BuildStateSpotRanges(idle, e->spots);
        idle.actionMomentTime = 300;
        VYK::SetStateMoments(idle, {{QAR::StrID("Step"), 200, {}}, {QAR::StrID("Step"), 600, {}}});
        VYK::Entity::State& pose = e->states[2];
        pose.looping = false;
        pose.soundName = QAR::StrID("creak");
        const VYK::Entity* entity = e.get();
        VYK::AddEntity(std::move(e));
        return entity;
    }
    static const VYK::Entity* AddCrate() {
        auto e = EntityTest::MakeSingle("crate");
        e->states[0].name = QAR::StrID();
        const VYK::Entity* entity = e.get();
        VYK::AddEntity(std::move(e));
        return entity;
    }
};

}  // namespace ObjectScriptTest
