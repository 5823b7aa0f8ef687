// World-space surfaces of objects and their cache: the transform table, the cache switched on and
// off, nothing kept before the first counted frame, removal and the trims by age.
#include "VYK/World/collSurfaces.h"

#include <gtest/gtest.h>

#include "Nav/NavWorld.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "World/geEntityTestSupport.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::CollisionSurfaceCache;
using VYK::GameObject;
using VYK::WorldSurfaces;

// Turns a crate's single collision triangle into world space, both directly and through the cache
// that stores the result per object. The cache is one instance for the whole process: clearing it
// around each test drops the entries, but the count of frames may carry over from earlier tests. A
// test that needs stored entries therefore calls Trim first to be sure a frame has been counted,
// and one that needs the uncounted state resets the cache.
class Surfaces : public NavTest::NavWorld {
protected:
    Surfaces() {
        EntityTest::ResetEntityTables();
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        m_entity = EntityTest::MakeSingle("crate");
        VYK::Entity::Surface s;
        s.value = 7;
        // One corner has no height, so each transform also shows that it is treated as 0 and then
        // moved with the others.
        s.corners[0] = Point{100, 0, NoZ};
        s.corners[1] = Point{0, 100, 50};
        s.corners[2] = Point{0, 0, 0};
        m_entity->states[0].surfaces[VYK::kSurfaceKindCollision] = {s};
        VYK::StaticClassData& crate = ObjectTest::MakeClass("Crate");
        crate.entity = m_entity.get();
        CollisionSurfaceCache::Get().Clear();
    }
    ~Surfaces() override {
        CollisionSurfaceCache::Get().Clear();
        // The switch is global and a test here turns it off, so it is put back for whatever runs
        // next.
        VYK::Vars::const_ObjSurfaceCache.Set(1);
        VYK::FindStaticClassData(QAR::StrID("Crate"))->entity = nullptr;
        EntityTest::ResetEntityTables();
    }
    GameObject* Crate(const Point& at) {
        GameObject* o = Make("Crate", at);
        o->m_state = 0;
        return o;
    }
    // Flattens the triangles without sorting, so comparing the result also checks the order of
    // corners and with it the facing.
    static std::vector<Point> Corners(const WorldSurfaces& s) {
        std::vector<Point> out;
        for (const auto& t : s)
            for (const Point& p : t.corners) out.push_back(p);
        return out;
    }

    std::unique_ptr<VYK::Entity> m_entity;
};

TEST_F(Surfaces, TransformTable) {
    struct Case {
        const char* what;
        Point at;
        bool mirrored;
        uint16_t scale;
        int16_t angle;  // arc-minutes about z
        // Corner (0, 100, 50) of the object shows the steps. Mirrored it becomes (0, -100, 50),
        // and swapping two corners keeps the facing that mirroring would reverse. At scale 200 it
        // becomes (0, 200, 100), heights included. Turned by 90 * 60 = 5400 arc-minutes it becomes
        // (-100, 0, 50). The object's position is added afterwards.
        std::vector<Point> expected;
    } cases[] = {
        {"placed; a missing height is 0", Point{1000, 2000, 300}, false, 100, 0,
         {Point{1100, 2000, 300}, Point{1000, 2100, 350}, Point{1000, 2000, 300}}},
        {"mirrored: y negated, corners 2 and 3 swapped", Point{1000, 2000, 300}, true, 100, 0,
         {Point{1100, 2000, 300}, Point{1000, 2000, 300}, Point{1000, 1900, 350}}},
        {"scale 200", Point{1000, 2000, 300}, false, 200, 0,
         {Point{1200, 2000, 300}, Point{1000, 2200, 400}, Point{1000, 2000, 300}}},
        {"90 degrees", Point{1000, 2000, 300}, false, 100, 5400,
         {Point{1000, 2100, 300}, Point{900, 2000, 350}, Point{1000, 2000, 300}}},
        // The test realm's ground at (1000, 2000) stands at 1000 / 10 + 2000 / 100.
        {"no height at the object: it stands on the ground", Point{1000, 2000, NoZ}, false, 100, 0,
         {Point{1100, 2000, 120}, Point{1000, 2100, 170}, Point{1000, 2000, 120}}},
    };
    for (const Case& c : cases) {
        GameObject* o = Crate(c.at);
        if (c.mirrored) o->SetFlags(VYK::gofMirrored);
        o->m_scale = c.scale;
        o->m_Orientation.angle = c.angle;
        WorldSurfaces out;
        VYK::ComputeObjectSurfaces(*o, VYK::kSurfaceKindCollision, out);
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0].value, 7) << c.what;
        EXPECT_EQ(Corners(out), c.expected) << c.what;
        // Other kinds, and kinds that do not exist, have none.
        VYK::ComputeObjectSurfaces(*o, VYK::kSurfaceKindTerrain, out);
        // The list still held the collision triangle, so this also shows that a computation with
        // no result empties it.
        EXPECT_TRUE(out.empty());
        VYK::ComputeObjectSurfaces(*o, 18, out);
        EXPECT_TRUE(out.empty());
    }
}

TEST_F(Surfaces, TheCacheKeepsNothingBeforeTheFirstFrame) {
    CollisionSurfaceCache& cache = CollisionSurfaceCache::Get();
    cache.Reset();  // other tests in this process may have counted frames
    GameObject* o = Crate(Point{1000, 1000, 0});
    WorldSurfaces out;
    cache.GetSurfaces(out, VYK::kSurfaceKindCollision, o);
    // The caller gets its surfaces even while nothing may be stored.
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(cache.GetEntryCount(), 0u);

    cache.Trim();  // the first counted frame
    cache.GetSurfaces(out, VYK::kSurfaceKindCollision, o);
    EXPECT_EQ(cache.GetEntryCount(), 1u);
    // A hit answers what was stored, even after the object moved without telling the cache.
    o->m_ptPos = Point{2000, 1000, 0};
    cache.GetSurfaces(out, VYK::kSurfaceKindCollision, o);
    // 1100 is the old position 1000 plus the corner's 100. Code that moves an object by writing
    // its position has to remove the entry itself.
    EXPECT_EQ(out[0].corners[0], (Point{1100, 1000, 0}));
    // Removal makes the next read compute again.
    cache.Remove(o);
    cache.GetSurfaces(out, VYK::kSurfaceKindCollision, o);
    EXPECT_EQ(out[0].corners[0], (Point{2100, 1000, 0}));

    // Read in place: the stored list itself, the same on every read, and the scratch list untouched.
    WorldSurfaces scratch;
    // The reference points into the cache, so it must not be used once the entry is removed or the
    // cache cleared.
    const WorldSurfaces& stored = cache.ReadSurfaces(VYK::kSurfaceKindCollision, o, scratch);
    EXPECT_NE(&stored, &scratch);
    EXPECT_EQ(&cache.ReadSurfaces(VYK::kSurfaceKindCollision, o, scratch), &stored);
    EXPECT_EQ(stored[0].corners[0], (Point{2100, 1000, 0}));
    EXPECT_TRUE(scratch.empty());

    // Switched off: always computed, nothing stored; an in-place read lands in the scratch list.
    cache.Clear();
    VYK::Vars::const_ObjSurfaceCache.Set(0);
    cache.GetSurfaces(out, VYK::kSurfaceKindCollision, o);
    EXPECT_EQ(cache.GetEntryCount(), 0u);
    EXPECT_EQ(out[0].corners[0], (Point{2100, 1000, 0}));
    // Callers must read through the returned reference and not through scratch, because which list
    // it names depends on the switch.
    EXPECT_EQ(&cache.ReadSurfaces(VYK::kSurfaceKindCollision, o, scratch), &scratch);
    EXPECT_EQ(scratch.size(), 1u);
    EXPECT_EQ(cache.GetEntryCount(), 0u);
}

TEST_F(Surfaces, ChangingSurfaceFlagsForgetsTheEntry) {
    CollisionSurfaceCache& cache = CollisionSurfaceCache::Get();
    cache.Trim();
    GameObject* o = Crate(Point{1000, 1000, 0});
    WorldSurfaces out;
    cache.GetSurfaces(out, VYK::kSurfaceKindCollision, o);
    // Without an entry to begin with, the check for zero below would pass without proving
    // anything.
    ASSERT_EQ(cache.GetEntryCount(), 1u);
    // No Remove is called here: setting the flags drops the entry by itself.
    o->SetEnumFlags(VYK::efSurfaces);
    EXPECT_EQ(cache.GetEntryCount(), 0u);
}

TEST(SurfaceCacheTrim, TrimsByAge) {
    // Made-up addresses that serve only as keys and must never be followed. Adding 1 keeps the
    // first from being null.
    auto key = [](size_t i) { return reinterpret_cast<const GameObject*>(uintptr_t(i + 1) * 64); };
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, size_t>> ages;  // (age, count)
        // Counts are added up from the youngest bin, and the bin that takes the sum past 800 goes
        // along with everything older. With 300 entries each at 5, 15, 25 and 35 the sums are 300,
        // 600 and 900, so the cut falls at 25 and 600 stay.
        size_t kept;
    } cases[] = {
        {"999 entries: nothing to do", {{5000, 999}}, 999},
        {"1000 fresh: bin 0 alone passes 800, everything goes", {{0, 1000}}, 0},
        {"500 at 5 and 500 at 500: the young stay", {{5, 500}, {500, 500}}, 500},
        {"the cut at the bin that passes 800", {{5, 300}, {15, 300}, {25, 300}, {35, 300}}, 600},
        {"all older than the last bin's edge", {{25000, 600}, {26000, 600}}, 0},
    };
    for (const Case& c : cases) {
        CollisionSurfaceCache cache;
        // The counter must exceed the largest age in the table, 26000, so that every entry's frame
        // lies after the start.
        for (int i = 0; i < 30000; ++i) cache.Trim();  // frames to age entries against
        size_t n = 0;
        for (const auto& [age, count] : c.ages)
            for (size_t i = 0; i < count; ++i) cache.AddAgedEntry(key(n++), age);
        const uint32_t frame = cache.GetFrameCount();
        cache.Trim();
        EXPECT_EQ(cache.GetEntryCount(), c.kept) << c.what;
        // One call counts exactly one frame, whether it dropped everything or nothing.
        EXPECT_EQ(cache.GetFrameCount(), frame + 1) << c.what;
    }
}

}  // namespace
