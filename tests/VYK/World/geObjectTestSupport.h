// Fakes for the game-object tests: a recording object map, a realm with counters, a session clock,
// a road system, object pools over test memory, and classes and entities built in code.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ScriptSessionSupport.h"
#include "World/WorldFakes.h"
#include "QAR/crDebug.h"
#include "QAR/memFixedAlloc.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectRender.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geRoadSystem.h"
#include "VYK/World/geStaticClassData.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace ObjectTest {

using VYK::GameObject;

// An object map that records what the objects tell it and keeps its own copy of their flags.
class RecordingMap final : public VYK::IMap {
public:
    // Grid is a position inside the map, Outside one beyond its edges, and Invalid the place of an
    // object without a position or one that was detached. The three are disjoint, and a Collect
    // call reads just one of them.
    enum class Place { Grid, Outside, Invalid };
    struct Entry {
        Place place;
        uint32_t flags;
    };

    // Deleting an object can queue further objects. CollectGarbage empties the queue before it
    // deletes, so those wait for the next pass; several passes follow such chains, and the fixed
    // count ends the loop even if a pass queues more.
    ~RecordingMap() override {
        for (int i = 0; i < 4; ++i) CollectGarbage();
    }

    QAR::ErrorCat Persist(QAR::IPersistStream*) override { return nullptr; }
    uint32_t GetClassID() override { return QAR::FourCC("_map"); }
    void Init(const QAR::Point& size, int32_t) override { m_size = size; }
    void GetSize(QAR::Point& out) override { out = m_size; }
    // Visitors are the map's own business; the objects use the collections.
    void Enum(VYK::IMapArea*, VYK::IMapEnum*) override {}
    void EnumLine(const QAR::Point&, const QAR::Point&, int32_t, VYK::IMapEnum*) override {}
    void EnumCircle(const QAR::Point&, int32_t, VYK::IMapEnum*) override {}
    void EnumBox(const QAR::Box&, VYK::IMapEnum*) override {}
    void EnumAll(VYK::IMapEnum*) override {}
    void EnumInvalid(VYK::IMapEnum*) override {}
    void EnumOutsideBox(const QAR::Box&, VYK::IMapEnum*) override {}
    void EnumOutside(VYK::IMapEnum*) override {}
    // The area is ignored, here and in the line, circle and box variants: a test gets back every
    // Grid entry that passes the flag masks, wherever it stands.
    void Collect(VYK::IMapArea*, VYK::GameObjectList& out, uint32_t allOf, uint32_t anyOf) override {
        CollectPlace(Place::Grid, out, allOf, anyOf);
    }
    void CollectLine(const QAR::Point&, const QAR::Point&, int32_t, VYK::GameObjectList& out, uint32_t allOf,
                     uint32_t anyOf) override {
        CollectPlace(Place::Grid, out, allOf, anyOf);
    }
    void CollectCircle(const QAR::Point&, int32_t, VYK::GameObjectList& out, uint32_t allOf, uint32_t anyOf) override {
        CollectPlace(Place::Grid, out, allOf, anyOf);
    }
    void CollectBox(const QAR::Box&, VYK::GameObjectList& out, uint32_t allOf, uint32_t anyOf) override {
        CollectPlace(Place::Grid, out, allOf, anyOf);
    }
    // Grid entries alone; objects with an invalid position or beyond the edges come from the two
    // methods below.
    void CollectAll(VYK::GameObjectList& out, uint32_t allOf, uint32_t anyOf) override {
        CollectPlace(Place::Grid, out, allOf, anyOf);
    }
    void CollectInvalid(VYK::GameObjectList& out, uint32_t allOf, uint32_t anyOf) override {
        CollectPlace(Place::Invalid, out, allOf, anyOf);
    }
    void CollectOutside(VYK::GameObjectList& out, uint32_t allOf, uint32_t anyOf) override {
        CollectPlace(Place::Outside, out, allOf, anyOf);
    }

    // The call is recorded even for a destroyed object, but such an object is not entered again.
    // For others the entry is replaced whole, with the flags read afresh from the object, so a
    // first Move is also what makes the object known.
    void Move(GameObject* object, const QAR::Point& newPos) override {
        calls.push_back("Move");
        if (object->GetFlags() & VYK::gofDestroyed) return;
        entries[object] = Entry{PlaceOf(newPos), object->GetEnumFlags()};
    }
    // A known object keeps its copied flags and just changes place. An unknown one is entered as
    // Invalid, unless it is already destroyed: an entry made then could outlive the object.
    void Detach(GameObject* object) override {
        calls.push_back("Detach");
        auto it = entries.find(object);
        if (it != entries.end())
            it->second.place = Place::Invalid;
        else if (!(object->GetFlags() & VYK::gofDestroyed))
            entries[object] = Entry{Place::Invalid, object->GetEnumFlags()};
    }
    // Takes effect only after a Detach or a Move to the invalid position; an entry still in Grid
    // or Outside stays.
    void Forget(GameObject* object) override {
        calls.push_back("Forget");
        auto it = entries.find(object);
        if (it != entries.end() && it->second.place == Place::Invalid) entries.erase(it);
    }
    // For both notifications the flags are taken as the object's whole set after the change, not
    // as the bits that changed.
    void OnEnumFlagsAdded(GameObject* object, uint32_t flags) override { SetFlags("Added", object, flags); }
    void OnEnumFlagsRemoved(GameObject* object, uint32_t flags) override { SetFlags("Removed", object, flags); }
    void QueueDelete(GameObject* object) override {
        calls.push_back("QueueDelete");
        pending.push_back(object);
    }
    // Deletes everything queued at once (the real map waits a few frames).
    void CollectGarbage() override {
        std::vector<GameObject*> doomed;
        // Swapped out first, because a destructor may call QueueDelete and so grow pending, which
        // must not be the vector being walked. An object may be queued only once, as each pointer
        // in the list is deleted.
        doomed.swap(pending);
        for (GameObject* object : doomed) delete object;
    }
    bool TakeMinimapDirtyBox(QAR::Box&) override { return false; }
    void AddMinimapDirty(const QAR::Point&) override {}
    bool TakeBillboardDirtyBox(QAR::Box&) override { return false; }
    void AddBillboardDirty(const QAR::Point& p) override { billboardDirty.push_back(p); }

    // The map's copy of the object's flags, 0 when it does not know the object.
    uint32_t FlagsOf(GameObject* object) const {
        auto it = entries.find(object);
        return it == entries.end() ? 0 : it->second.flags;
    }
    // Matches by prefix, so "Added" counts "Added 0x10" as well as "Added 0x1", while a full line
    // counts one flag value.
    int CountCalls(const std::string& name) const {
        int n = 0;
        for (const std::string& call : calls) n += call.rfind(name, 0) == 0;
        return n;
    }

    // Ordered by address, so collected objects come out in no meaningful order and tests should
    // not rely on it.
    std::map<GameObject*, Entry> entries;
    std::vector<std::string> calls;
    std::vector<GameObject*> pending;
    std::vector<QAR::Point> billboardDirty;
    QAR::Point m_size{3200, 3200, QAR::NoZ};

private:
    // The invalid position is tested first, so it never counts as Outside. The edges are half
    // open: with the default size x = 3199 is Grid and x = 3200 is Outside. Height plays no part.
    Place PlaceOf(const QAR::Point& p) const {
        if (p == VYK::kInvalidPos) return Place::Invalid;
        const bool inside = p.x >= 0 && p.y >= 0 && p.x < m_size.x && p.y < m_size.y;
        return inside ? Place::Grid : Place::Outside;
    }
    // Replaces the map's copy of the flags but makes no entry for an unknown object, though the
    // call is still recorded. The text is like "Added 0x11"; for no flags it is "Removed 0", as
    // %#x puts no prefix on zero.
    void SetFlags(const char* what, GameObject* object, uint32_t flags) {
        char line[64];
        std::snprintf(line, sizeof line, "%s %#x", what, flags);
        calls.push_back(line);
        auto it = entries.find(object);
        if (it != entries.end()) it->second.flags = flags;
    }
    void CollectPlace(Place place, VYK::GameObjectList& out, uint32_t allOf, uint32_t anyOf) {
        // Bit 0 is required of every result, so an anyOf of 0 can become 1 and then excludes
        // nothing more. With allOf 0x4 and anyOf 0x30, flags 0x15 pass, while 0x14 fail for want
        // of bit 0.
        allOf |= 1;
        if (anyOf == 0) anyOf = 1;
        for (const auto& [object, entry] : entries)
            if (entry.place == place && (entry.flags & allOf) == allOf && (entry.flags & anyOf) != 0)
                out.push_back(object);
    }
};

using TestSupport::LogCapture;

// A main script state with a realm, its recording map, a session clock, object pools and the
// entity tables sized to four global states (the default state 0). Every object still in the map
// is deleted at the end.
class WorldFixture : public ScriptTest::HostState {
protected:
    void SetUp() override {
        ScriptTest::HostState::SetUp();
        realm.map = &map;
        VYK::SetObjectRealm(&realm);
        VYK::SetObjectClock(&clock);
        VYK::SetGlobalStateCount(4);
        VYK::SetDefaultStateIndex(0);
    }
    // Objects go while the realm, its map and the clock are still installed, since their
    // destructors may use them. The queue is emptied first.
    void TearDown() override {
        map.CollectGarbage();
        std::vector<GameObject*> live;
        // Copied out because a destructor may call Detach or Forget, which would change entries
        // during the walk.
        for (auto& [object, entry] : map.entries) live.push_back(object);
        for (GameObject* object : live) delete object;
        map.entries.clear();
        VYK::SetObjectRealm(nullptr);
        VYK::SetObjectClock(nullptr);
        VYK::SetPublishedRoadSystem(nullptr);
        VYK::DestroyStaticClassData();
        VYK::DestroyAllEntities();
        ScriptTest::HostState::TearDown();
    }

    // EXPECT rather than ASSERT, which cannot be used in a function returning a value; on failure
    // the test goes on with null.
    GameObject* Make(const char* className, const QAR::Point& pos = VYK::kInvalidPos) {
        GameObject* object = VYK::CreateGameObject(QAR::StrID(className), pos);
        EXPECT_NE(object, nullptr) << className;
        return object;
    }
    // Sets both ends of the link by hand, so the parent's list and the child's back pointer agree.
    // The child should have no parent yet, as an older link is not undone.
    static void Attach(GameObject* parent, GameObject* child) {
        parent->EnsureEx()->m_attaches.push_back(child);
        child->EnsureEx()->m_pParent = parent;
    }

    // Declared before map and so destroyed after it: the map's destructor may still delete queued
    // objects, and their memory must exist until then.
    TestPools pools{64, 32};
    RecordingMap map;
    FakeRealm realm;
    FakeClock clock;
};

// An object renderer that records the render updates while it is installed (its lifetime).
class RecordingObjectRenderer final : public VYK::IObjectRenderer {
public:
    // Installing returns the renderer it displaces, which the destructor puts back. Nested
    // recorders must therefore end in reverse order, as scoped locals do.
    RecordingObjectRenderer() : m_previous(VYK::SetObjectRenderer(this)) {}
    ~RecordingObjectRenderer() override { VYK::SetObjectRenderer(m_previous); }
    // A copy would put the previous renderer back a second time, at the end of its own life.
    RecordingObjectRenderer(const RecordingObjectRenderer&) = delete;
    RecordingObjectRenderer& operator=(const RecordingObjectRenderer&) = delete;

    void UpdateRenderAt(GameObject* object, const QAR::Point& at) override { updates.emplace_back(object, at); }
    void ForgetHiResObject(GameObject*) override {}

    std::vector<std::pair<GameObject*, QAR::Point>> updates;

private:
    VYK::IObjectRenderer* m_previous;
};

}  // namespace ObjectTest
