// Grass entries and the game objects they stand for.
#include "VYK/World/geGrassObjects.h"

#include "QAR/crRandom.h"
#include "VYK/World/geSession.h"
#include "VYK/Script/luaClasses.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

// Fills out with one candidate per matching object and leaves the objects themselves unchanged.
// Without a map nothing is added.
void MapGrassObjects::CollectPackable(const QAR::Box& box, std::vector<Candidate>& out) {
    if (!m_map) return;
    GameObjectList found;
    m_map->CollectBox(box, found, efVisible, 0xFFFFFFFFu);
    for (GameObject* object : found) {
        if (!(object->GetClassFlags() & cfBakeInGrass) || (object->GetFlags() & gofEditorCursorObj)) continue;
        Candidate c;
        c.object = object;
        QAR::Point at;
        object->GetVisualPos(at, object->GetAnimTime(), false);
        c.desc.x = at.x;
        c.desc.y = at.y;
        c.desc.z = at.z;
        c.desc.className = object->GetClassName();
        c.desc.scale = object->GetWorldScale();
        QAR::Point axis;
        object->GetAxis(axis);
        c.desc.axis[0] = axis.x;
        c.desc.axis[1] = axis.y;
        c.desc.axis[2] = axis.z;
        // The division drops the part below 60, which Create can't bring back: 1234 is stored as
        // 20 and returns as 1200.
        c.desc.angle = object->GetAngle() / 60;
        out.push_back(c);
    }
}

// The pointer must be the object of a candidate from CollectPackable, because the cast back from
// void is unchecked.
void MapGrassObjects::Destroy(void* object) { DestroyGameObject(static_cast<GameObject*>(object), true); }

void MapGrassObjects::Create(const GrassObjectDesc& desc, const QAR::Point& pos) {
    // The object starts at kInvalidPos and is placed by the SetPos below, with a duration of 0.
    GameObject* object = CreateGameObject(desc.className, kInvalidPos);
    if (!object) return;  // no such class any more, or the pool is exhausted
    const int32_t time = object->GetAnimTime();
    object->SetPos(pos, time, 0);
    // The scale is narrowed to 16 bits, so larger values would lose their upper bits.
    object->SetScale(uint16_t(desc.scale));
    object->SetAxis(desc.axis[0], desc.axis[1], desc.axis[2], time, 0);
    object->SetAngle(desc.angle * 60, time, 0);
    object->SetFlags(gofPermanent);
}

namespace {

QAR::IRandomGenerator& ShuffleRandom() {
    if (QAR::IRandomGenerator* random = GetRandomGenerator()) return *random;
    // Before boot made the process-wide generator (tools, tests): any uniform shuffle serves.
    static QAR::RandomGenMercenneTwister fallback;
    return fallback;
}

}  // namespace

void BuildGrassClassTable() {
    struct Builder : IClassEnum {
        void OnClass(QAR::StrID classId) override {
            const StaticClassData* data = FindStaticClassData(classId);
            // A class needs static data, the bake flag and an entity; lacking one of them, it is
            // skipped.
            if (data && (data->classflags & cfBakeInGrass) && data->entity) AddGrassClass(classId);
        }
    } builder;
    // Held from clearing to sorting, so a thread that takes the same lock never meets a
    // half-filled or unsorted table.
    QAR::ScopedLock lock(GrassLock());
    ClearGrassClasses();
    EnumClasses(builder);
    SortGrassClasses();
}

// Call this before the ground change and PackMapGrass with the same box after it.
void UnpackMapGrass(TerrainModel* terrain, IMap* map, const QAR::Box& box) {
    if (!terrain || !map) return;
    MapGrassObjects objects(map);
    terrain->UnpackGrass(box, objects);
}

void PackMapGrass(TerrainModel* terrain, IMap* map, const QAR::Box& box) {
    if (!terrain || !map) return;
    MapGrassObjects objects(map);
    terrain->PackGrass(box, objects, ShuffleRandom());
}

}  // namespace VYK
