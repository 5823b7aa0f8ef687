// Fakes of the object world that tests and benchmarks share: a realm that counts what objects ask
// of it, a recording road system, a session clock, object pools over memory of their own, class
// records made in code and a class tree built from a table. Free of the test framework, so the
// benchmarks build on the same set-up.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "QAR/memFixedAlloc.h"
#include "VYK/Script/luaClasses.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geRoadSystem.h"
#include "VYK/World/geStaticClassData.h"

namespace ObjectTest {

using VYK::GameObject;

class RecordingRoads final : public VYK::IRoadSystem {
public:
    void AddRoad(GameObject*) override { calls.push_back("add"); }
    void RemoveRoad(GameObject*) override { calls.push_back("remove"); }
    void ReleaseRoad(GameObject*) override { calls.push_back("release"); }
    void Update() override {}
    std::vector<std::string> calls;
};

// A realm that counts what objects ask of it.
class FakeRealm final : public VYK::IObjectRealm {
public:
    VYK::IMap* GetMap() override { return map; }
    VYK::IRoadSystem* GetRoadSystem() override { return roadSystem ? roadSystem : &roads; }
    bool IsShuttingDown() override { return shuttingDown; }
    bool SuspendPassEdits() override {
        ++suspends;
        const bool previous = suspended;
        suspended = true;
        return previous;
    }
    void ResumePassEdits(bool saved) override {
        ++resumes;
        releases += !saved;
        suspended = saved;
    }
    void RefreshObjectArea(GameObject*, int32_t) override {
        ++refreshes;
        unsuspendedRefreshes += !suspended;
    }
    int32_t SampleTerrainHeight(const QAR::Point& p) override {
        return terrain ? terrain(p) : p.x / 10 + p.y / 100;
    }
    int32_t SampleSurfaceHeight(const QAR::Point& p) override {
        const int32_t ground = SampleTerrainHeight(p);
        return water ? std::max(ground, water(p)) : ground;
    }
    int32_t SampleWalkableHeight(const QAR::Point& p) override { return walkable ? walkable(p) : INT32_MIN; }
    QAR::Box GetTerrainBox() override { return terrainBox; }
    VYK::IDiplomacy* GetDiplomacy() override { return diplomacy; }

    VYK::IMap* map = nullptr;
    RecordingRoads roads;
    VYK::IRoadSystem* roadSystem = nullptr;  // a real road system to answer with instead
    bool shuttingDown = false;
    bool suspended = false;
    // Refreshes made while pass edits were not held back: each would refresh the terrain at once.
    int suspends = 0, resumes = 0, refreshes = 0, unsuspendedRefreshes = 0;
    // Resumes that let go of the outermost hold: each runs what was held back once.
    int releases = 0;
    // Heights by point; unset: terrain x / 10 + y / 100, no water, no walkable surface.
    std::function<int32_t(const QAR::Point&)> terrain, water, walkable;
    QAR::Box terrainBox;  // empty: no terrain to stand on
    VYK::IDiplomacy* diplomacy = nullptr;
};

class FakeClock final : public VYK::IObjectClock {
public:
    int32_t GetGameTime() override { return gameTime; }
    int32_t GetAnimTime() override { return animTime; }
    int32_t gameTime = 0, animTime = 0;
};

// Object pools over memory of the test.
class TestPools {
public:
    TestPools(uint32_t objects, uint32_t extensions)
        : m_objects(Bytes(objects, VYK::GameObjectRecordSize())), m_ex(Bytes(extensions, VYK::GameObjectExRecordSize())) {
        VYK::CreateGameObjectAllocators(objects, extensions, m_objects.get(), m_ex.get());
    }
    ~TestPools() { VYK::DestroyGameObjectAllocators(); }

private:
    struct AlignedFree {
        void operator()(void* p) const { ::operator delete(p, std::align_val_t(QAR::FixedSizeAllocator::kAlignment)); }
    };
    using Memory = std::unique_ptr<void, AlignedFree>;
    static Memory Bytes(uint32_t count, int32_t size) {
        const size_t bytes = size_t(count ? count : 1) * QAR::FixedSizeAllocator::ElementStride(size);
        return Memory(::operator new(bytes, std::align_val_t(QAR::FixedSizeAllocator::kAlignment)));
    }
    Memory m_objects;
    Memory m_ex;
};

// A class of the given name with its record filled by the caller.
inline VYK::StaticClassData& MakeClass(const char* name) {
    VYK::StaticClassData* data = VYK::GetOrCreateStaticClassData(QAR::StrID(name));
    *data = VYK::StaticClassData();
    data->classId = QAR::StrID(name);
    data->fade_distance_min = -1;
    data->fade_distance_max = -1;
    return *data;
}

// A class tree from a table: each row names a class and its parents. The rows and their parents are
// the classes; every name is a kind of itself; a class's ancestors are its parents and theirs,
// nearest first. The rows enumerate in table order.
class ClassTree final : public VYK::IClassManager {
public:
    struct Row {
        const char* name;
        std::vector<const char*> parents;
    };
    ClassTree(std::initializer_list<Row> rows) {
        for (const Row& row : rows) {
            m_classes.push_back({QAR::StrID(row.name), {}, {}});
            for (const char* parent : row.parents) m_classes.back().parents.emplace_back(parent);
        }
        for (Class& c : m_classes) {
            c.ancestors = c.parents;
            for (size_t i = 0; i < c.ancestors.size(); ++i)
                if (const Class* up = Find(c.ancestors[i]))
                    for (QAR::StrID a : up->parents)
                        if (std::find(c.ancestors.begin(), c.ancestors.end(), a) == c.ancestors.end())
                            c.ancestors.push_back(a);
        }
    }

    bool IsKindOf(QAR::StrID a, QAR::StrID b) override { return a == b || HasAncestor(a, b); }
    bool IsKindOfAny(QAR::StrID a, const VYK::ClassList& list) override {
        return std::any_of(list.begin(), list.end(), [&](QAR::StrID b) { return IsKindOf(a, b); });
    }
    bool HasAncestor(QAR::StrID a, QAR::StrID b) override {
        const Class* c = Find(a);
        return c && std::find(c->ancestors.begin(), c->ancestors.end(), b) != c->ancestors.end();
    }
    bool HasAnyAncestor(QAR::StrID a, const VYK::ClassList& list) override {
        return std::any_of(list.begin(), list.end(), [&](QAR::StrID b) { return HasAncestor(a, b); });
    }
    void GetParents(QAR::StrID a, VYK::ClassList& out) override {
        if (const Class* c = Find(a)) out.insert(out.end(), c->parents.begin(), c->parents.end());
    }
    void GetAncestors(QAR::StrID a, VYK::ClassList& out) override {
        if (const Class* c = Find(a)) out.insert(out.end(), c->ancestors.begin(), c->ancestors.end());
    }
    bool IsClass(QAR::StrID a) override {
        return std::any_of(m_classes.begin(), m_classes.end(), [&](const Class& c) {
            return c.name == a || std::find(c.parents.begin(), c.parents.end(), a) != c.parents.end();
        });
    }
    void EnumClasses(VYK::IClassEnum& visitor) override {
        for (const Class& c : m_classes) visitor.OnClass(c.name);
    }

private:
    struct Class {
        QAR::StrID name;
        VYK::ClassList parents, ancestors;
    };
    const Class* Find(QAR::StrID name) const {
        for (const Class& c : m_classes)
            if (c.name == name) return &c;
        return nullptr;
    }
    std::vector<Class> m_classes;
};

}  // namespace ObjectTest
