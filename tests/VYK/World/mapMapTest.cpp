// The object map: buckets, moving between the grid, the outside bucket and the invalid store,
// ordered removal, flag updates, deferred deletion, dirty boxes, enumeration with areas and masks,
// and persistence as '_map' (also the layout of streams before version 6).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "QAR/crPersist.h"
#include "QAR/memBlock.h"
#include "VYK/World/mapMap.h"
#include "World/geObjectTestSupport.h"

namespace {

using QAR::Box;
using QAR::NoZ;
using QAR::RCPtr;
using QAR::Point;
using VYK::CMap;
using VYK::CMapSlot;
using VYK::GameObject;
using VYK::kInvalidPos;

// Map positions in these tests carry NoZ as their height, because the buckets depend on x and y
// alone.
Point Pt(int32_t x, int32_t y) { return Point{x, y, NoZ}; }

// Calls a function for each object and answers what it says.
class FnVisitor final : public VYK::IMapEnum {
public:
    // By default every live object passes: all-of asks for bit 0 and any-of accepts whatever bit
    // is set. The none-of mask is left to the base class.
    explicit FnVisitor(std::function<int(GameObject*)> fn, uint32_t allOf = 1, uint32_t anyOf = 0xFFFFFFFFu)
        : m_fn(std::move(fn)), m_allOf(allOf), m_anyOf(anyOf) {}
    int Visit(GameObject* object) override { return m_fn(object); }
    uint32_t GetAllOfMask() override { return m_allOf; }
    uint32_t GetAnyOfMask() override { return m_anyOf; }

private:
    std::function<int(GameObject*)> m_fn;
    uint32_t m_allOf;
    uint32_t m_anyOf;
};

// Records the objects it sees, in order.
class SeenVisitor final : public VYK::IMapEnum {
public:
    explicit SeenVisitor(uint32_t allOf = 1, uint32_t anyOf = 0xFFFFFFFFu, uint32_t noneOf = 0)
        : m_allOf(allOf), m_anyOf(anyOf), m_noneOf(noneOf) {}
    // Returning 1 lets the walk go on; kMapEnumStop would end it.
    int Visit(GameObject* object) override {
        seen.push_back(object);
        return 1;
    }
    uint32_t GetAllOfMask() override { return m_allOf; }
    uint32_t GetAnyOfMask() override { return m_anyOf; }
    uint32_t GetNoneOfMask() override { return m_noneOf; }
    std::vector<GameObject*> seen;

private:
    uint32_t m_allOf;
    uint32_t m_anyOf;
    uint32_t m_noneOf;
};

// The fixture stands in for the world around a map: pools the objects are allocated from, a realm
// that leads objects to the map, and a clock.
class MapTest : public ::testing::Test {
protected:
    // The realm and the clock are set before any object is made. The height 3201 is one more than
    // two buckets of 1600, so a third row is needed.
    MapTest() : m_pools(256, 16) {
        m_realm.map = &map;
        VYK::SetObjectRealm(&m_realm);
        VYK::SetObjectClock(&clock);
        map.Init(Point{3200, 3201, NoZ}, 4);
    }
    // The objects are destroyed while the realm and the clock are still set; only then are both
    // taken away.
    ~MapTest() override {
        map.Init(Point{0, 0, NoZ}, 0);  // destroys the objects while the pools exist
        VYK::SetObjectRealm(nullptr);
        VYK::SetObjectClock(nullptr);
    }

    // An object of a class with the given enumeration flags (the live bit is added), registered
    // at the position by its constructor.
    GameObject* Make(const Point& pos, uint32_t enumFlags = 0, uint32_t gameFlags = 0) {
        // One class record is rewritten for each call. Objects made earlier keep their flags,
        // which lets a test hold objects with different flags under a single class name.
        VYK::StaticClassData& data = ObjectTest::MakeClass("MapTestThing");
        data.enumflags = enumFlags | 1u;
        data.gameflags = gameFlags;
        GameObject* object = VYK::CreateGameObject(QAR::StrID("MapTestThing"), pos);
        EXPECT_NE(object, nullptr);
        // Without a fade range an object is made visible beyond the fade-cull radius; the tests
        // read the flags they gave.
        if (object) object->ClearEnumFlags(VYK::efVisibleAfterFCR & ~enumFlags);
        return object;
    }

    static void MoveTo(GameObject* object, const Point& pos) { object->SetPosNow(pos); }

    // The count rises only when an object's memory returns to the pool, so it tells a finished
    // deletion from one that is merely queued.
    uint32_t FreeObjects() const { return VYK::GetGameObjectAllocator()->GetFreeCount(); }

    // Where the map holds the object, as "grid c,r", "outside", "invalid" (several places joined).
    std::string PlacesOf(GameObject* object) {
        // All buckets are searched instead of the one the position points to, so an object left
        // behind in an old bucket shows up as a second place. An empty string means that the map
        // holds it nowhere.
        std::string places;
        auto add = [&](const std::string& p) { places += (places.empty() ? "" : " ") + p; };
        for (int32_t r = 0; r < map.GetSlotsDown(); ++r) {
            for (int32_t c = 0; c < map.GetSlotsAcross(); ++c) {
                for (const CMapSlot::Entry& e : map.GetSlot(c, r)->GetEntries()) {
                    if (e.object == object) add("grid " + std::to_string(c) + "," + std::to_string(r));
                }
            }
        }
        for (const CMapSlot::Entry& e : map.GetOutsideSlot().GetEntries()) {
            if (e.object == object) add("outside");
        }
        if (map.GetInvalidStore().count(object)) add("invalid");
        return places;
    }

    // Declared first and so destroyed last: the map and its objects go before the memory they live
    // in.
    ObjectTest::TestPools m_pools;
    ObjectTest::FakeRealm m_realm;
    ObjectTest::FakeClock clock;
    CMap map;
};

TEST_F(MapTest, BucketsCoverTheSizeRoundedUp) {
    // 3200 / 1600 is exactly 2 columns; 3201 / 1600 leaves a remainder, so the rows round up to 3.
    EXPECT_EQ(map.GetSlotsAcross(), 2);
    EXPECT_EQ(map.GetSlotsDown(), 3);
    Point size;
    map.GetSize(size);
    EXPECT_EQ(size, (Point{3200, 3201, NoZ}));
    // 3199 / 1600 gives column 1 and 3200 / 1600 gives row 2, the row that exists for a single
    // line of positions.
    GameObject* a = Make(Pt(3199, 3200));
    EXPECT_EQ(PlacesOf(a), "grid 1,2");
    // The size is exclusive: x runs to 3199, so 3200 is already outside.
    GameObject* b = Make(Pt(3200, 5));
    EXPECT_EQ(PlacesOf(b), "outside");
}

TEST_F(MapTest, MovesKeepEachObjectInExactlyOnePlace) {
    GameObject* object = Make(Pt(-5, 10));
    // The steps lead between the grid, the outside bucket and the invalid store, and also stay in
    // one place, such as the repeated invalid position at the end. (1599, 1599) is the last
    // position of bucket 0,0 and (1600, 0) the first of the next column; y 3300 lies past the
    // height 3201.
    const struct {
        Point to;
        const char* place;
    } steps[] = {
        {Pt(-5, 10), "outside"},   {Pt(100, 100), "grid 0,0"}, {Pt(1599, 1599), "grid 0,0"},
        {kInvalidPos, "invalid"}, {Pt(1600, 0), "grid 1,0"},  {Pt(1600, 3300), "outside"},
        {Pt(5, 5), "grid 0,0"},    {kInvalidPos, "invalid"},  {kInvalidPos, "invalid"},
    };
    for (const auto& step : steps) {
        MoveTo(object, step.to);
        // Comparing the whole string also catches an object registered twice, which would read as
        // two places.
        EXPECT_EQ(PlacesOf(object), step.place) << step.to.x << "," << step.to.y;
    }
}

TEST_F(MapTest, MoveWithinABucketChangesNothingButThePosition) {
    GameObject* a = Make(Pt(10, 10));
    GameObject* b = Make(Pt(20, 20));
    GameObject* c = Make(Pt(30, 30));
    // 1500 / 1600 is still 0, so the bucket stays the same. Removing and adding the object again
    // would put it behind b and c.
    MoveTo(a, Pt(1500, 1500));
    const auto& entries = map.GetSlot(0, 0)->GetEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].object, a);
    EXPECT_EQ(entries[1].object, b);
    EXPECT_EQ(entries[2].object, c);
    EXPECT_EQ(a->m_idxMapEntry, 0);
}

TEST_F(MapTest, RemovingTheFirstOfThreeKeepsOrderIndicesAndAnExactSummary) {
    GameObject* a = Make(Pt(10, 10), 0x100);
    GameObject* b = Make(Pt(20, 20), 0x200);
    GameObject* c = Make(Pt(30, 30), 0x400);
    // The summary is the OR of the entries' flags: 0x101 | 0x201 | 0x401 = 0x701.
    EXPECT_EQ(map.GetSlot(0, 0)->GetSummary(), 0x701u);
    MoveTo(a, Pt(2000, 10));
    const auto& entries = map.GetSlot(0, 0)->GetEntries();
    ASSERT_EQ(entries.size(), 2u);
    // The later entries move up by one. Filling the gap with the last entry would give c before b,
    // and walks would then visit them in another order.
    EXPECT_EQ(entries[0].object, b);
    EXPECT_EQ(entries[1].object, c);
    // The stored indices have to follow the shift, since each names the entry's place in the
    // bucket.
    EXPECT_EQ(b->m_idxMapEntry, 0);
    EXPECT_EQ(c->m_idxMapEntry, 1);
    // 0x100 left with a, its only carrier, so the summary is computed again from the rest.
    EXPECT_EQ(map.GetSlot(0, 0)->GetSummary(), 0x601u);
}

TEST_F(MapTest, RemovalNeverTrustsAStaleIndex) {
    GameObject* a = Make(Pt(10, 10));
    GameObject* b = Make(Pt(20, 20));
    GameObject* c = Make(Pt(30, 30));
    // As after 32768 entries or a damaged save: the index names another entry.
    b->m_idxMapEntry = 2;
    MoveTo(b, kInvalidPos);
    const auto& entries = map.GetSlot(0, 0)->GetEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].object, a);
    EXPECT_EQ(entries[1].object, c);
    EXPECT_EQ(PlacesOf(b), "invalid");
    // A negative index is as useless as a wrong one; the entry has to be found by its object.
    c->m_idxMapEntry = -7;
    MoveTo(c, Pt(2000, 2000));
    EXPECT_EQ(PlacesOf(c), "grid 1,1");
    EXPECT_EQ(PlacesOf(a), "grid 0,0");
}

TEST_F(MapTest, FlagUpdatesFollowTheObjectAndTheLiveBitAloneLeavesTheSummary) {
    GameObject* a = Make(Pt(10, 10), 0x100);
    GameObject* b = Make(Pt(20, 20));
    const CMapSlot& slot = *map.GetSlot(0, 0);
    // The entry holds its own copy of the flags, which walks test, so each change on the object
    // has to reach it.
    b->SetEnumFlags(0x200);
    EXPECT_EQ(slot.GetEntries()[1].flags, 0x201u);
    const uint32_t summary = slot.GetSummary();
    EXPECT_EQ(summary & 0x301u, 0x301u);
    // A bit too many in the summary costs only a needless look into the bucket; a missing one
    // would hide objects from queries.
    b->ClearEnumFlags(0x200);  // down to exactly 1: the summary keeps the bit
    EXPECT_EQ(slot.GetEntries()[1].flags, 1u);
    EXPECT_EQ(slot.GetSummary(), summary);
    a->ClearEnumFlags(0x80);   // nothing to clear
    a->SetEnumFlags(0x400);
    // a goes from 0x501 to 0x401, and the new summary is 0x401 | 1. This also drops the 0x200 left
    // over from b.
    a->ClearEnumFlags(0x100);  // 0x401: recomputed
    EXPECT_EQ(slot.GetSummary(), 0x401u);
    // The invalid store keeps flags for each object too, and they have to follow in the same way.
    MoveTo(b, kInvalidPos);
    b->SetEnumFlags(0x800);
    EXPECT_EQ(map.GetInvalidStore().at(b), 0x801u);
    b->ClearEnumFlags(0x800);
    EXPECT_EQ(map.GetInvalidStore().at(b), 1u);
}

TEST_F(MapTest, DestroyedObjectsAreNeverRegisteredAgain) {
    GameObject* a = Make(Pt(10, 10));
    GameObject* b = Make(kInvalidPos);
    // One object starts in the grid and one in the invalid store, as both ways out have to respect
    // the destroyed flag.
    for (GameObject* o : {a, b}) {
        // The flag is set before Detach: a live object would move into the invalid store instead
        // of leaving the map.
        o->SetFlags(VYK::gofDestroyed);
        map.Detach(o);
        EXPECT_EQ(PlacesOf(o), "") << "detached";
        map.Move(o, Pt(50, 50));
        EXPECT_EQ(PlacesOf(o), "") << "moved";
        o->SetEnumFlags(0x100);
        EXPECT_EQ(PlacesOf(o), "") << "flagged";
        map.QueueDelete(o);
    }
    // The count is taken after queueing, which frees nothing yet; the fourth collection below
    // returns both objects.
    const uint32_t free = FreeObjects();
    for (int i = 0; i < 4; ++i) map.CollectGarbage();
    EXPECT_EQ(FreeObjects(), free + 2);
}

TEST_F(MapTest, DetachMovesIntoTheInvalidStoreAndForgetTakesItOut) {
    GameObject* a = Make(Pt(10, 10));
    // The object is live, so it lands in the invalid store although its position still reads (10,
    // 10).
    map.Detach(a);
    EXPECT_EQ(PlacesOf(a), "invalid");
    // The position is written directly, without a move, so that Detach meets an object already in
    // the store. It must stay there once.
    a->m_ptPos = kInvalidPos;
    map.Detach(a);
    EXPECT_EQ(PlacesOf(a), "invalid");
    map.Forget(a);
    EXPECT_EQ(PlacesOf(a), "");
    // After Forget the object is in no place the map would clear, so it is queued to have its
    // memory returned.
    map.QueueDelete(a);
}

TEST_F(MapTest, QueuedObjectsLiveThroughThreeCollectionsAndGoAtTheFourth) {
    GameObject* plain = Make(kInvalidPos);
    GameObject* kept = Make(Pt(100, 200), 0, VYK::gofKeepRender);
    GameObject* realTime = Make(Pt(300, 400), 0, VYK::gofKeepRenderAnimated | VYK::gofRealTimeAnim);
    std::vector<std::pair<GameObject*, Point>> refreshed;
    {
        ObjectTest::RecordingObjectRenderer renderer;
        // The two clocks differ, so it shows which one each object uses.
        clock.gameTime = 1000;
        clock.animTime = 5000;
        for (GameObject* o : {plain, kept, realTime}) {
            o->SetFlags(VYK::gofDestroyed);
            map.Detach(o);
            map.QueueDelete(o);
        }
        // The calls are copied out before the recording renderer goes at the end of this scope.
        refreshed = renderer.updates;
    }
    // Each object's own animation clock.
    EXPECT_EQ(kept->GetAnimTime(), 1000);
    EXPECT_EQ(realTime->GetAnimTime(), 5000);
    // Two refreshes for three objects: plain has neither keep flag and is left out. The others
    // come in the order they were queued, each with its position.
    ASSERT_EQ(refreshed.size(), 2u);
    EXPECT_EQ(refreshed[0].first, kept);
    EXPECT_EQ(refreshed[0].second.x, 100);
    EXPECT_EQ(refreshed[1].first, realTime);
    EXPECT_EQ(refreshed[1].second.y, 400);

    char line[64];
    // The return value is the length written, without the closing zero.
    EXPECT_EQ(map.WriteStats(line, sizeof line, 0, false), int(std::strlen("Map objects for GC: 3\n")));
    EXPECT_STREQ(line, "Map objects for GC: 3\n");
    EXPECT_EQ(map.WriteStats(line, 5, 0, false), 5);  // cut: the whole buffer counts as used

    // Queueing has freed nothing so far, so each of the first three collections must leave this
    // count unchanged.
    const uint32_t free = FreeObjects();
    for (int i = 0; i < 3; ++i) {
        map.CollectGarbage();
        EXPECT_EQ(FreeObjects(), free) << "collection " << i + 1;
    }
    map.CollectGarbage();
    EXPECT_EQ(FreeObjects(), free + 3);
    EXPECT_EQ(map.WriteStats(line, sizeof line, 0, false), int(std::strlen("Map objects for GC: 0\n")));

    // The device thread writes the statistics while the logic thread may hold the map and wait for
    // that very thread (a world change): a busy map is not waited for, the count last read stands.
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        // The lock is held until release is set, and only the main thread sets it, after its call
        // below. Had WriteStats waited for the lock, neither thread could go on.
        VYK::MapLockScope lock;
        held.store(true);
        while (!release.load()) std::this_thread::yield();
    });
    while (!held.load()) std::this_thread::yield();
    // The count 0 comes from the call before the lock was taken; no new one is read here.
    EXPECT_EQ(map.WriteStats(line, sizeof line, 0, false), int(std::strlen("Map objects for GC: 0\n")));
    EXPECT_STREQ(line, "Map objects for GC: 0\n");
    release.store(true);
    holder.join();
}

TEST_F(MapTest, InitDestroysEverythingItHoldsAndQueued) {
    // One object for each place the map can hold it: grid, outside bucket, invalid store and,
    // further down, the deletion queue.
    Make(Pt(10, 10));
    Make(Pt(-10, 10));
    Make(kInvalidPos);
    GameObject* queued = Make(kInvalidPos);
    queued->SetFlags(VYK::gofDestroyed);
    map.Detach(queued);
    map.QueueDelete(queued);
    const uint32_t free = FreeObjects();
    map.Init(Point{1600, 1600, NoZ}, 2);
    // All four return at once; Init does not make the queued object wait for its four collections.
    EXPECT_EQ(FreeObjects(), free + 4);
    EXPECT_EQ(map.GetSlotsAcross(), 1);
    EXPECT_TRUE(map.GetInvalidStore().empty());
}

TEST_F(MapTest, DirtyBoxesStartAsTheWholeMapAndGrowByFlaggedMoves) {
    Box box;
    // Taking a box also empties it, so a second call without new changes answers false. The first
    // box reaches to the map size, which is its exclusive end.
    ASSERT_TRUE(map.TakeBillboardDirtyBox(box));
    EXPECT_EQ(box.min, Pt(0, 0));
    EXPECT_EQ(box.max, (Point{3200, 3201, NoZ}));
    EXPECT_FALSE(map.TakeBillboardDirtyBox(box));
    ASSERT_TRUE(map.TakeMinimapDirtyBox(box));
    EXPECT_FALSE(map.TakeMinimapDirtyBox(box));

    // The object starts outside the map and carries both flags, so one move can show how the two
    // boxes differ. The boxes are emptied after its creation, leaving only the move to be seen.
    GameObject* billboard = Make(Pt(-500, 10), VYK::efHasBillboard | VYK::efVisibleOnMinimap);
    (void)map.TakeBillboardDirtyBox(box);
    (void)map.TakeMinimapDirtyBox(box);
    MoveTo(billboard, Pt(700, 800));  // from outside: only the inside point counts
    ASSERT_TRUE(map.TakeBillboardDirtyBox(box));
    EXPECT_EQ(box.min, Pt(700, 800));
    // One point gives a box one unit wide, as the upper corner is exclusive: 700 to 701 and 800 to
    // 801.
    EXPECT_EQ(box.max, Pt(701, 801));
    ASSERT_TRUE(map.TakeMinimapDirtyBox(box));
    // The minimap box also takes the point outside, so it spans from the old position to the new
    // one.
    EXPECT_EQ(box.min, Pt(-500, 10));
    EXPECT_EQ(box.max, Pt(701, 801));

    GameObject* plain = Make(Pt(5, 5));
    // Neither flag is set on this object, so its move must not mark the billboards dirty.
    MoveTo(plain, Pt(6, 6));
    EXPECT_FALSE(map.TakeBillboardDirtyBox(box));
    // The billboard box ignores a point outside the map, while the minimap box further down
    // accepts (-9, -9).
    map.AddBillboardDirty(Pt(4000, 4000));
    EXPECT_FALSE(map.TakeBillboardDirtyBox(box));
    map.AddBillboardDirty(Pt(3, 4));
    EXPECT_TRUE(map.TakeBillboardDirtyBox(box));
    map.AddMinimapDirty(Pt(-9, -9));
    EXPECT_TRUE(map.TakeMinimapDirtyBox(box));
    EXPECT_EQ(box.min, Pt(-9, -9));
}

TEST_F(MapTest, MasksSelectByAllOfAndAnyOf) {
    GameObject* building = Make(Pt(10, 10), 0x100);
    GameObject* unit = Make(Pt(2000, 10), 0x200);
    GameObject* other = Make(Pt(10, 2000), 0x400);
    // Objects carry the live bit besides the listed one. All-of needs each of its bits on one
    // object, so 0x300 finds nothing; any-of needs a single one, so 0x300 finds the building and
    // the unit. The expected order follows the buckets row by row.
    const struct {
        uint32_t allOf, anyOf;
        std::vector<GameObject*> expected;
    } cases[] = {
        {1, 0xFFFFFFFF, {building, unit, other}},
        {1, 0, {building, unit, other}},  // any-of 0 is any-of 1
        {1, 1, {building, unit, other}},
        {0, 0, {building, unit, other}},
        {0x100, 0xFFFFFFFF, {building}},
        {1, 0x300, {building, unit}},
        {0x300, 0xFFFFFFFF, {}},
    };
    // The visitor and the list query must agree for the same masks.
    for (const auto& c : cases) {
        SeenVisitor visitor(c.allOf, c.anyOf);
        map.EnumAll(&visitor);
        EXPECT_EQ(visitor.seen, c.expected) << std::hex << c.allOf << " " << c.anyOf;
        // The list starts with an entry of its own, to show that collecting appends.
        VYK::GameObjectList list{nullptr};
        map.CollectAll(list, c.allOf, c.anyOf);
        std::vector<GameObject*> expected{nullptr};  // existing contents stay
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(list, expected) << std::hex << c.allOf << " " << c.anyOf;
    }
    // An object without the live bit (destruction clears it) passes no query.
    building->ClearEnumFlags(1);
    SeenVisitor visitor(0x100);
    map.EnumAll(&visitor);
    EXPECT_TRUE(visitor.seen.empty());
}

TEST_F(MapTest, AStopOnTheFirstObjectEndsTheWholeWalk) {
    // The objects stand in three buckets, so a stop that ended only the current bucket's loop
    // would give three visits.
    Make(Pt(10, 10));
    Make(Pt(2000, 10));
    Make(Pt(10, 3000));
    int visits = 0;
    FnVisitor stop([&](GameObject*) {
        ++visits;
        return VYK::kMapEnumStop;
    });
    map.EnumAll(&stop);
    EXPECT_EQ(visits, 1);
    visits = 0;
    map.EnumBox(Box{Pt(-100, -100), Pt(5000, 5000)}, &stop);
    EXPECT_EQ(visits, 1);
}

TEST_F(MapTest, AreasFindByPositionAndClampTheirBounds) {
    // The three objects are in buckets 0,0, 1,0 and 1,1. The two made after them are outside or
    // unplaced and must not appear in any of these results.
    GameObject* a = Make(Pt(10, 10));
    GameObject* b = Make(Pt(1700, 100));
    GameObject* c = Make(Pt(3100, 3100));
    Make(Pt(-50, -50));  // outside
    Make(kInvalidPos);
    // Boxes exclude their upper corner, so the one ending at (11, 11) still holds (10, 10).
    // Circles include their edge: b is exactly 100 from (1700, 0), found with radius 100 and
    // missed with 99. A line of width 0 still finds an object lying exactly on it.
    const struct {
        const char* what;
        std::function<void(VYK::GameObjectList&)> query;
        std::vector<GameObject*> expected;
    } cases[] = {
        {"box from negative coordinates", [&](auto& l) { map.CollectBox(Box{Pt(-5000, -5000), Pt(11, 11)}, l, 1, 0); }, {a}},
        {"box wholly left", [&](auto& l) { map.CollectBox(Box{Pt(-5000, 0), Pt(-1, 5000)}, l, 1, 0); }, {}},
        {"box past the size", [&](auto& l) { map.CollectBox(Box{Pt(3000, 3000), Pt(90000, 90000)}, l, 1, 0); }, {c}},
        {"everything", [&](auto& l) { map.CollectAll(l, 1, 0); }, {a, b, c}},
        {"circle", [&](auto& l) { map.CollectCircle(Pt(1700, 0), 100, l, 1, 0); }, {b}},
        {"circle edge", [&](auto& l) { map.CollectCircle(Pt(1700, 0), 99, l, 1, 0); }, {}},
        {"circle covering", [&](auto& l) { map.CollectCircle(Pt(800, 800), 5000, l, 1, 0); }, {a, b, c}},
        {"line", [&](auto& l) { map.CollectLine(Pt(0, 0), Pt(3200, 3200), 10, l, 1, 0); }, {a, c}},
        // The segment crosses bucket (1, 0) with both ends outside it.
        {"crossing line", [&](auto& l) { map.CollectLine(Pt(1700, -5000), Pt(1700, 5000), 100, l, 1, 0); }, {b}},
        {"crossing thin line", [&](auto& l) { map.CollectLine(Pt(1700, -5000), Pt(1700, 5000), 0, l, 1, 0); }, {b}},
    };
    for (const auto& c : cases) {
        VYK::GameObjectList list;
        c.query(list);
        // The comparison includes the order, which follows the buckets and not the shape of the
        // area.
        EXPECT_EQ(list, c.expected) << c.what;
    }
}

// Counts the calls an area receives from a walk.
class CountingArea final : public VYK::IMapArea {
public:
    // The wrapped area is held by reference and has to outlive this one.
    explicit CountingArea(VYK::IMapArea& inner) : m_inner(inner) {}
    void GetBounds(Box& out) const override { m_inner.GetBounds(out); }
    // The interface's tests are const, so the counters are mutable.
    bool Contains(const Point& p) const override {
        ++contains;
        return m_inner.Contains(p);
    }
    // Asked once for a bucket, this answer decides whether the bucket's positions are tested one
    // by one.
    int TestSlotRect(const Box& rect) const override {
        ++slotTests;
        return m_inner.TestSlotRect(rect);
    }
    mutable int contains = 0;
    mutable int slotTests = 0;

private:
    VYK::IMapArea& m_inner;
};

TEST_F(MapTest, AreasAreConsultedOnlyWhereTheyMustBe) {
    GameObject* a = Make(Pt(700, 800), 0x100);
    Make(Pt(900, 800));
    Make(Pt(2000, 2000));
    GameObject* outside = Make(Pt(-300, 800));
    // A circle covering bucket (0, 0) visits it without position tests.
    VYK::CMapAreaCircle cover(Pt(800, 800), 5000);
    CountingArea covering(cover);
    SeenVisitor all;
    map.Enum(&covering, &all);
    // Three of the four objects: the one at x -300 is in the outside bucket, which this walk does
    // not enter.
    EXPECT_EQ(all.seen.size(), 3u);
    EXPECT_EQ(covering.contains, 0);
    // A bucket whose summary lacks a required bit is skipped before the area is asked.
    CountingArea buildings(cover);
    SeenVisitor onlyBuildings(0x100);
    map.Enum(&buildings, &onlyBuildings);
    EXPECT_EQ(onlyBuildings.seen, std::vector<GameObject*>{a});
    // Only bucket 0,0 has 0x100 in its summary, so the area is asked about that one and no other.
    EXPECT_EQ(buildings.slotTests, 1);
    // A small circle on the border tests each position of its bucket.
    VYK::CMapAreaCircle small(Pt(700, 800), 50);
    CountingArea border(small);
    SeenVisitor near;
    map.Enum(&border, &near);
    EXPECT_EQ(near.seen, std::vector<GameObject*>{a});
    EXPECT_EQ(border.contains, 2);
    // The outside bucket through any area.
    VYK::CMapAreaCircle left(Pt(-300, 790), 10);
    SeenVisitor out;
    map.EnumOutsideInArea(&left, &out);
    EXPECT_EQ(out.seen, std::vector<GameObject*>{outside});
    VYK::CMapAreaCircle miss(Pt(-300, 790), 9);
    SeenVisitor none;
    map.EnumOutsideInArea(&miss, &none);
    EXPECT_TRUE(none.seen.empty());
}

// The none-of mask is tested per object: a bucket holding an excluded object still gives the others.
TEST_F(MapTest, NoneOfLeavesOutEachObjectCarryingABitInEveryWalk) {
    GameObject* plain = Make(Pt(10, 10), 0x100);
    GameObject* marked = Make(Pt(12, 10), 0x900);
    GameObject* later = Make(Pt(14, 10), 0x100);
    GameObject* out = Make(Pt(-50, 20), 0x900);
    GameObject* unplaced = Make(kInvalidPos, 0x900);
    GameObject* unplacedPlain = Make(kInvalidPos, 0x100);
    // All objects have 0x100, which the visitors require; 0x900 adds the 0x800 to be excluded.
    // With none-of 0x100 the two masks contradict each other and nothing passes, and 0x200, which
    // no object has, changes nothing.
    const struct {
        uint32_t noneOf;
        std::vector<GameObject*> all, outside;
        std::vector<GameObject*> invalid;
    } cases[] = {
        {0, {plain, marked, later}, {out}, {unplaced, unplacedPlain}},
        {0x800, {plain, later}, {}, {unplacedPlain}},
        {0x100, {}, {}, {}},
        {0x200, {plain, marked, later}, {out}, {unplaced, unplacedPlain}},
    };
    for (const auto& c : cases) {
        // The three walks go over different stores, so the mask is checked in each of them.
        SeenVisitor all(0x100, 0xFFFFFFFF, c.noneOf), outside(0x100, 0xFFFFFFFF, c.noneOf),
            invalid(0x100, 0xFFFFFFFF, c.noneOf);
        map.EnumAll(&all);
        map.EnumOutside(&outside);
        map.EnumInvalid(&invalid);
        std::vector<GameObject*> expectedInvalid = c.invalid;
        std::sort(expectedInvalid.begin(), expectedInvalid.end());  // the store walks in address order
        EXPECT_EQ(all.seen, c.all) << std::hex << c.noneOf;
        EXPECT_EQ(outside.seen, c.outside) << std::hex << c.noneOf;
        EXPECT_EQ(invalid.seen, expectedInvalid) << std::hex << c.noneOf;
    }
    // The stored flags follow the object's.
    marked->ClearEnumFlags(0x800);
    SeenVisitor after(0x100, 0xFFFFFFFF, 0x800);
    map.EnumAll(&after);
    EXPECT_EQ(after.seen, (std::vector<GameObject*>{plain, marked, later}));
}

TEST_F(MapTest, OutsideAndInvalidObjectsHaveTheirOwnWalks) {
    GameObject* inside = Make(Pt(10, 10));
    GameObject* outside = Make(Pt(-50, 20));
    GameObject* invalid = Make(kInvalidPos);
    GameObject* destroyed = Make(kInvalidPos);
    destroyed->SetFlags(VYK::gofDestroyed);  // still in the store: waits for its memory only
    SeenVisitor all;
    // The walk over everything means the grid only; the outside bucket and the invalid store have
    // to be asked for.
    map.EnumAll(&all);
    EXPECT_EQ(all.seen, std::vector<GameObject*>{inside});
    SeenVisitor out;
    map.EnumOutside(&out);
    EXPECT_EQ(out.seen, std::vector<GameObject*>{outside});
    SeenVisitor outBox;
    // The upper corner is exclusive here too: a box ending at x -49 holds -50, the one below
    // ending at -50 does not.
    map.EnumOutsideBox(Box{Pt(-60, 0), Pt(-49, 30)}, &outBox);
    EXPECT_EQ(outBox.seen, std::vector<GameObject*>{outside});
    SeenVisitor outMiss;
    map.EnumOutsideBox(Box{Pt(-60, 0), Pt(-50, 30)}, &outMiss);
    EXPECT_TRUE(outMiss.seen.empty());
    SeenVisitor unplaced;
    map.EnumInvalid(&unplaced);
    EXPECT_EQ(unplaced.seen, std::vector<GameObject*>{invalid});
    VYK::GameObjectList list;
    // The list query leaves out the destroyed object just as the visitor does.
    map.CollectInvalid(list, 1, 0);
    EXPECT_EQ(list, std::vector<GameObject*>{invalid});
}

TEST_F(MapTest, TheInvalidStoreWalksInAddressOrder) {
    std::vector<GameObject*> objects;
    for (int i = 0; i < 6; ++i) objects.push_back(Make(kInvalidPos));
    SeenVisitor visitor;
    map.EnumInvalid(&visitor);
    // Sorted separately, since nothing promises that the pool hands out rising addresses.
    std::sort(objects.begin(), objects.end());
    EXPECT_EQ(visitor.seen, objects);
}

TEST_F(MapTest, VisitorsMayCallBackIntoTheMap) {
    GameObject* a = Make(Pt(10, 10), 0x100);
    GameObject* b = Make(Pt(2000, 10), 0x100);
    GameObject* c = Make(kInvalidPos, 0x100);
    GameObject* d = Make(kInvalidPos, 0x100);
    // Nested queries, and moves of objects in other places, under the walk's lock.
    std::vector<size_t> nested;
    // The nested circle around the visited object finds that object alone, so each visit adds a 1.
    FnVisitor outer([&](GameObject* o) {
        VYK::GameObjectList inner;
        map.CollectCircle(o->m_ptPos, 10, inner, 0x100, 0);
        nested.push_back(inner.size());
        // b goes from bucket 1,0 to 1,1 while the walk is still in 0,0. It is met once, at its new
        // place, which gives two visits in all.
        if (o == a) MoveTo(b, Pt(2100, 1700));  // into a bucket the walk reaches later
        return 1;
    });
    map.EnumAll(&outer);
    EXPECT_EQ(nested, (std::vector<size_t>{1, 1}));
    // An invalid-store walk whose visitor places the object it visits and its successor.
    std::vector<GameObject*> seen;
    // The first visit empties the store under the walk, so the walk must not go on from a
    // remembered successor.
    FnVisitor placing([&](GameObject* o) {
        seen.push_back(o);
        MoveTo(c, Pt(100, 100));
        MoveTo(d, Pt(200, 200));
        return 1;
    });
    map.EnumInvalid(&placing);
    // Which of the two comes first depends on their addresses, so only the number of visits is
    // checked.
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(PlacesOf(c), "grid 0,0");
    EXPECT_EQ(PlacesOf(d), "grid 0,0");
}

// ---- Persistence ----

class MapPersistTest : public MapTest {
protected:
    // Persist serves both directions, and the stream's mode decides: 1 writes here, 0 reads in
    // Load. The stream is released on return, before the caller uses the block.
    RCPtr<QAR::CMemBlock> Save(CMap& source) {
        RCPtr<QAR::CMemBlock> block = QAR::CreateMemBlock();
        RCPtr<QAR::IPersistStream> out = QAR::CreatePersistStream(1, RCPtr<QAR::IBlock>(block.Get()));
        EXPECT_EQ(source.Persist(out.Get()), nullptr);
        return block;
    }
    QAR::ErrorCat Load(CMap& target, const RCPtr<QAR::CMemBlock>& block) {
        RCPtr<QAR::IPersistStream> in = QAR::CreatePersistStream(0, RCPtr<QAR::IBlock>(block.Get()));
        return target.Persist(in.Get());
    }
};

TEST_F(MapPersistTest, RoundTripKeepsBucketsOrderFlagsAndTheInvalidStore) {
    // Two objects share a bucket to show the order, one stands in the last row, one is outside and
    // two are unplaced.
    Make(Pt(10, 10), 0x100);
    Make(Pt(20, 20), 0x200);
    Make(Pt(3000, 3100), 0x400);
    Make(Pt(-5, 5), 0x800);
    Make(kInvalidPos, 0x1000);
    Make(kInvalidPos, 0x2000);
    const RCPtr<QAR::CMemBlock> block = Save(map);
    CMap loaded;
    ASSERT_EQ(Load(loaded, block), nullptr);
    EXPECT_EQ(loaded.GetSlotsAcross(), 2);
    EXPECT_EQ(loaded.GetSlotsDown(), 3);
    Point size;
    loaded.GetSize(size);
    EXPECT_EQ(size, (Point{3200, 3201, NoZ}));
    // The loaded map has objects of its own, so flags and order are compared instead of pointers.
    for (int32_t r = 0; r < 3; ++r) {
        for (int32_t c = 0; c < 2; ++c) {
            const auto& before = map.GetSlot(c, r)->GetEntries();
            const auto& after = loaded.GetSlot(c, r)->GetEntries();
            ASSERT_EQ(after.size(), before.size()) << c << "," << r;
            EXPECT_EQ(loaded.GetSlot(c, r)->GetSummary(), map.GetSlot(c, r)->GetSummary());
            for (size_t i = 0; i < after.size(); ++i) {
                EXPECT_EQ(after[i].flags, before[i].flags);
                // The index into the bucket has to match the loaded order, as later removals start
                // from it.
                EXPECT_EQ(after[i].object->m_idxMapEntry, int16_t(i));
            }
        }
    }
    ASSERT_EQ(loaded.GetOutsideSlot().GetEntries().size(), 1u);
    EXPECT_EQ(loaded.GetOutsideSlot().GetEntries()[0].flags, 0x801u);
    // The store is ordered by address and the loaded objects have new ones, so the flags are
    // compared as a multiset.
    std::multiset<uint32_t> flags;
    for (const auto& entry : loaded.GetInvalidStore()) flags.insert(entry.second);
    EXPECT_EQ(flags, (std::multiset<uint32_t>{0x1001u, 0x2001u}));
    Box box;
    // After loading, the whole map counts as dirty, just as after Init.
    EXPECT_TRUE(loaded.TakeBillboardDirtyBox(box));
    EXPECT_EQ(box.max, (Point{3200, 3201, NoZ}));
    loaded.Init(Point{0, 0, NoZ}, 0);  // its objects go back to the pool before the pool goes
}

// Writes the stored layout by hand: header, then per bucket summary, count, entries and, before
// version 6, a 24-byte box; then the invalid store.
struct StreamWriter {
    RCPtr<QAR::CMemBlock> block = QAR::CreateMemBlock();
    // Built from the block, so it has to be declared after it.
    RCPtr<QAR::IPersistStream> out = QAR::CreatePersistStream(1, RCPtr<QAR::IBlock>(block.Get()));
    void U32(uint32_t v) { EXPECT_EQ(out->Persist(v), nullptr); }
    // The size and the bucket size are written as points of three values each, followed by the two
    // bucket counts and the bucket size once more. Nothing is checked here, so a test can write
    // counts that contradict the size.
    void Header(uint32_t sx, uint32_t sy, uint32_t slot, int32_t across, int32_t down) {
        for (uint32_t v : {sx, sy, uint32_t(NoZ), slot, slot, 0u}) U32(v);
        EXPECT_EQ(out->Persist(across), nullptr);
        EXPECT_EQ(out->Persist(down), nullptr);
        U32(slot);
    }
    void EmptySlot(bool trailer) {
        U32(0);
        U32(0);
        // The filler is not zero, so a reader that does not expect the box takes it for a large
        // summary and count.
        if (trailer) {
            uint8_t box[24];
            std::memset(box, 0x11, sizeof box);
            EXPECT_EQ(out->PersistBytes(box, 24), nullptr);
        }
    }
    void NullEntry(uint32_t flags) {
        // In a bucket entry the flags come before the object; the invalid store has them the other
        // way round.
        U32(flags);
        U32(QAR::PersistTag::Null);
    }
};

TEST_F(MapPersistTest, StreamsBeforeVersionSixCarryABoxAfterEachBucket) {
    StreamWriter old;
    // 1600 × 3200 with buckets of 1600 gives one column and two rows. The loop writes three
    // buckets because the outside one follows the grid.
    old.Header(1600, 3200, 1600, 1, 2);
    for (int i = 0; i < 3; ++i) old.EmptySlot(true);
    // The invalid store's count: no entries.
    old.U32(0);
    old.out.Reset();  // the block is cut back to the bytes written
    CMap loaded;
    // The version is global, so it is set back right after the load and before any check; the
    // result is kept for the check below.
    QAR::SetPersistVersion(5);
    const QAR::ErrorCat atFive = Load(loaded, old.block);
    QAR::SetPersistVersion(6);
    EXPECT_EQ(atFive, nullptr);
    EXPECT_EQ(loaded.GetSlotsDown(), 2);
    // Read as the current version, the boxes are taken for buckets and the stream falls apart.
    CMap misread;
    // After the first bucket's two zeros the reader takes box bytes as the next summary and count,
    // both 0x11111111, and cannot find that many entries.
    EXPECT_NE(Load(misread, old.block), nullptr);
    // Saved as the current version, the same map is written without boxes and reads back.
    const RCPtr<QAR::CMemBlock> current = Save(loaded);
    CMap reread;
    EXPECT_EQ(Load(reread, current), nullptr);
}

TEST_F(MapPersistTest, DamagedStreamsAreRefused) {
    const QAR::ErrorCat kPersist = QAR::Err::PersistError;
    const struct {
        const char* what;
        QAR::ErrorCat expected;  // null: any failure
        std::function<void(StreamWriter&)> write;
    } cases[] = {
        {"bucket counts that do not fit the size", kPersist, [](StreamWriter& w) { w.Header(3200, 3200, 1600, 3, 2); }},
        {"slot size 0", kPersist, [](StreamWriter& w) { w.Header(3200, 3200, 0, 0, 0); }},
        {"negative size", kPersist, [](StreamWriter& w) { w.Header(0x80000000u, 3200, 1600, 0, 2); }},
        {"absurd bucket counts", nullptr,
         [](StreamWriter& w) { w.Header(0x7FFFFFFF, 0x7FFFFFFF, 1, 0x7FFFFFFF, 0x7FFFFFFF); }},
        {"an entry count the stream cannot hold", kPersist,
         [](StreamWriter& w) {
             w.Header(1600, 1600, 1600, 1, 1);
             // The summary, followed by a count near the 32-bit limit. It has to be held against
             // the remaining bytes before room is made for the entries.
             w.U32(1);
             w.U32(0xFFFFFFF0u);
         }},
        {"a null object", kPersist,
         [](StreamWriter& w) {
             w.Header(1600, 1600, 1600, 1, 1);
             w.U32(1);
             w.U32(1);
             w.NullEntry(1);
         }},
        {"a null object in the invalid store", kPersist,
         [](StreamWriter& w) {
             w.Header(1600, 1600, 1600, 1, 1);
             // The grid's single bucket and the outside one are both valid and empty, so the
             // reader gets as far as the invalid store, where the null object waits.
             w.EmptySlot(false);
             w.EmptySlot(false);
             w.U32(1);
             w.U32(QAR::PersistTag::Null);
             w.U32(1);
         }},
        {"a truncated stream", nullptr, [](StreamWriter& w) { w.Header(1600, 1600, 1600, 1, 1); }},
    };
    for (const auto& c : cases) {
        StreamWriter w;
        c.write(w);
        w.out.Reset();  // the block is cut back to the bytes written: nothing follows them
        CMap loaded;
        const QAR::ErrorCat err = Load(loaded, w.block);
        EXPECT_NE(err, nullptr) << c.what;
        // Where no code is given, it only matters that the load fails.
        if (c.expected) {
            EXPECT_EQ(err, c.expected) << c.what;
        }
    }
}

TEST_F(MapPersistTest, AnObjectListedTwiceIsRefused) {
    GameObject* a = Make(Pt(10, 10));
    Make(kInvalidPos);
    // Written twice by hand: in the bucket and in the invalid store.
    StreamWriter w;
    w.Header(1600, 1600, 1600, 1, 1);
    // Summary 1, one entry and its flags, followed by the object itself.
    w.U32(1);
    w.U32(1);
    w.U32(1);
    QAR::IPersistent* object = a;
    ASSERT_EQ(w.out->PersistObject(object), nullptr);
    // The empty outside bucket, which has to stand between the grid and the invalid store.
    w.EmptySlot(false);
    w.U32(1);
    // Each section is valid by itself; only the second listing of the same object makes the stream
    // wrong. Accepting it would put one object in two places at once.
    ASSERT_EQ(w.out->PersistObject(object), nullptr);
    w.U32(1);
    CMap loaded;
    EXPECT_EQ(Load(loaded, w.block), QAR::Err::PersistError);
}

TEST(MapFactory, MapsAreMadeForLoadingByClassId) {
    // Loading creates objects from their stored class id, so the factory must know this one.
    QAR::IPersistent* made = QAR::GetPersistFactory()->CreatePlain(QAR::FourCC("_map"));
    ASSERT_NE(made, nullptr);
    // The id holds the characters with the first in the highest byte: 0x5F '_', 0x6D 'm', 0x61
    // 'a', 0x70 'p'.
    EXPECT_EQ(made->GetClassID(), 0x5F6D6170u);
    EXPECT_NE(dynamic_cast<CMap*>(made), nullptr);
    // The factory leaves the ownership with the caller. No realm or pool is set up in this test,
    // so an empty map has to be made and deleted without them.
    delete made;
}

}  // namespace
