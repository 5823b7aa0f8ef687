// The billboards' access to the current realm's map and to the entities.
#include "VYK/App/appBillboards.h"

#include "VYK/Map/mapInterface.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geEntityRender.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "ZQ/Mesh/reEntity.h"
#include "ZQ/Mesh/reGenerateBillboards.h"
#include "ZQ/Mesh/reRenderBillboardObjects.h"

namespace VYK {

namespace {

// Passes the renderer's billboard queries on to the current map, the game objects and their
// entities. The one instance holds no data of its own, so the building thread and the device
// thread share nothing through it. The map is looked up again on each call that needs it; without
// one there is no dirty box and no object is collected.
class BillboardAccess final : public ZQ::IBillboardWorld, public ZQ::IBillboardAtlasWorld {
public:
    // ---- the cells, on the building thread ----
    bool TakeBillboardDirtyBox(QAR::Box& out) override {
        IMap* map = GetCurrentMap();
        return map && map->TakeBillboardDirtyBox(out);
    }
    void CollectBillboardObjects(const QAR::Box& box, std::vector<ZQ::BillboardObjectFacts>& out) override {
        IMap* map = GetCurrentMap();
        if (!map) return;
        GameObjectList objects;
        map->CollectBox(box, objects, efVisible | efHasBillboard, 0);
        // The caller's list is added to, not cleared: with 10 facts already in it and 5 objects
        // found, room is made for 15. The objects are dereferenced unchecked, so the map must list
        // no nulls.
        out.reserve(out.size() + objects.size());
        for (GameObject* object : objects) out.push_back(FactsOf(*object));
    }
    bool GetBillboardStateBox(const Entity* entity, int32_t state, QAR::Point& min, QAR::Point& max) override {
        return entity && entity->GetStateBBox(state, min, max) != nullptr;
    }

    // ---- the atlas, on the device thread under the game lock ----
    GameObject* CreateAtlasObject(const char* className) override {
        // No record of the object is kept here, so the caller has to hand it back through
        // DestroyAtlasObject.
        return CreateGameObject(QAR::StrID(className), kInvalidPos);
    }
    const Entity* GetAtlasObjectEntity(GameObject* object) override { return object ? object->GetEntity() : nullptr; }
    void DestroyAtlasObject(GameObject* object) override {
        if (object) DestroyGameObject(object, true);
    }
    int32_t GetNextAtlasState(const Entity* entity, int32_t state) override {
        return entity ? entity->GetNextState(state) : -1;
    }
    // The file name is written before the box is asked for, so a false result can still leave
    // animFile changed; go by the result, not by the string.
    bool DescribeAtlasState(const Entity* entity, int32_t state, std::string& animFile, QAR::Point& min,
                            QAR::Point& max) override {
        ZQ::EntityStateFacts facts;
        if (!entity || !DescribeEntityState(*entity, state, facts)) return false;
        animFile = facts.animFile;
        return entity->GetStateBBox(state, min, max) != nullptr;
    }
    void SetAtlasObjectState(GameObject* object, int32_t state) override {
        if (object) object->SetState(state, 0, 100, nullptr);
    }
    ZQ::StateRenderData* GetAtlasRenderData(const Entity* entity, int32_t state) override {
        return ZQ::GetStateRenderData(entity, state, false);
    }

private:
    static ZQ::BillboardObjectFacts FactsOf(GameObject& object) {
        ZQ::BillboardObjectFacts facts;
        facts.entity = object.GetEntity();
        facts.billboardValue = facts.entity ? facts.entity->GetBillboardValue() : -1;
        // The acquire load also makes visible what a releasing writer stored before it set this
        // value.
        facts.fadePacked = object.m_FadeRange.load(std::memory_order_acquire);
        // Read once and used for position, angle, axis and colour, so that these facts describe
        // the object at a single instant.
        const int32_t time = object.GetAnimTime();
        object.GetVisualPos(facts.visualPos, time, false);
        facts.visualAngle = object.GetVisualAngle(time);
        object.GetVisualAxis(time, facts.axis);
        facts.worldScale = object.GetWorldScale();
        facts.colorModifier = object.GetColorModifier(time);
        return facts;
    }
};

BillboardAccess g_billboardAccess;

}  // namespace

// The instance is a static object, so the renderer's two pointers to it stay valid until they are
// cleared here.
void InstallBillboardAccess(bool on) {
    ZQ::SetBillboardWorld(on ? &g_billboardAccess : nullptr);
    ZQ::SetBillboardAtlasWorld(on ? &g_billboardAccess : nullptr);
}

}  // namespace VYK
