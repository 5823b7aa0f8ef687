// The realm's road system over road objects built in code and a real terrain: records taken and
// reused, shapes read from the script member "RoadSpline" with terrain heights, pieces linked at
// their ends, crossroads sorted and fitted to their arms, unlinking, the road lock, the queries
// and the road surfaces; objects that are no road of this system get the neutral answers.
#include "VYK/World/geRoadSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "VYK/App/appEngine.h"
#include "VYK/App/appRoadRender.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "World/RoadTestSupport.h"
#include "World/geEntityTestSupport.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using RoadTest::Straight;
using VYK::GameObject;

Point Pt(int32_t x, int32_t y, int32_t z = NoZ) { return Point{x, y, z}; }

class RoadSystemTest : public ObjectTest::WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        VYK::RegisterPointType(L);
        RoadTest::MakeRoadClasses();
        ObjectTest::MakeClass("Tree");
        // A slope: every 200-unit sample 7 higher eastwards and 3 higher northwards.
        ASSERT_TRUE(terrain.Allocate(49, 49));
        const VYK::TerrainSizes& s = terrain.GetSizes();
        for (int32_t j = 0; j < s.h; ++j)
            for (int32_t i = 0; i < s.w; ++i) {
                const uint16_t h = uint16_t(100 + 7 * i + 3 * j);
                terrain.GetHeightMap()[size_t(j) * size_t(s.w) + size_t(i)] = h;
                terrain.GetVisibleHeightMap()[size_t(j) * size_t(s.w) + size_t(i)] = h;
            }
        realm.terrain = [this](const Point& p) { return int32_t(VYK::SampleTerrainHeight(terrain, p)); };
        realm.roadSystem = roads.get();
    }
    void TearDown() override {
        WorldFixture::TearDown();  // the roads go first, giving their records back
        realm.roadSystem = nullptr;
        roads.reset();
    }

    int32_t Ground(const Point& p) { return int32_t(VYK::SampleTerrainHeight(terrain, p)); }
    // The road's record index.
    static int32_t Index(GameObject* road) { return road->Ex()->m_UserDataEx[0]; }
    void Release(GameObject* road) {
        VYK::DestroyGameObject(road, true);
        map.CollectGarbage();
    }
    GameObject* Piece(const std::vector<Point>& points, const char* cls = "Road") {
        GameObject* road = Make(cls, points.front());
        RoadTest::SetRoadSpline(L, road, points);
        return road;
    }
    GameObject* Cross(const Point& center, const char* cls = "Crossroad") { return Make(cls, center); }
    std::vector<GameObject*> Neighbours(GameObject* road) {
        GameObject* out[4] = {};
        const int n = roads->GetNeighbours(road, out);
        return std::vector<GameObject*>(out, out + n);
    }
    std::vector<Point> Points(GameObject* road) {
        Point out[4];
        roads->GetPoints(road, out);
        return std::vector<Point>(out, out + 4);
    }

    VYK::TerrainModel terrain;
    std::unique_ptr<VYK::IRoadSystem> roads{VYK::CreateRoadSystem()};
};

TEST_F(RoadSystemTest, RecordsAreTakenInOrderAndReusedLastReleasedFirst) {
    GameObject* road[6] = {};
    for (int i = 0; i < 6; ++i) {
        road[i] = Make("Road", {100 * i, 100, NoZ});
        EXPECT_EQ(Index(road[i]), i);
        EXPECT_FALSE(road[i]->SharesDefaultEx());
    }
    Release(road[3]);
    Release(road[5]);
    EXPECT_EQ(Index(Make("Road", {10, 10, NoZ})), 5);
    EXPECT_EQ(Index(Make("Road", {20, 10, NoZ})), 3);
    EXPECT_EQ(Index(Make("Road", {30, 10, NoZ})), 6);
}

// Objects that are no road, roads of another system and roads whose user word a script overwrote
// all get the neutral answers, and nothing is read through their word.
TEST_F(RoadSystemTest, ObjectsThatAreNoRoadsOfThisSystemGetNeutralAnswers) {
    GameObject* own = Piece(Straight(Pt(1000, 1000), Pt(3000, 1000)));
    roads->Update();
    std::unique_ptr<VYK::IRoadSystem> other(VYK::CreateRoadSystem());
    realm.roadSystem = other.get();
    GameObject* foreign = Piece(Straight(Pt(1000, 2000), Pt(3000, 2000)));
    realm.roadSystem = roads.get();
    GameObject* stale = Piece(Straight(Pt(1000, 3000), Pt(3000, 3000)));
    stale->Ex()->m_UserDataEx[0] = 1000;  // a script's value
    GameObject* swapped = Piece(Straight(Pt(1000, 4000), Pt(3000, 4000)));
    swapped->Ex()->m_UserDataEx[0] = Index(own);
    GameObject* tree = Make("Tree", {10, 10, NoZ});
    roads->AddRoad(tree);
    roads->AddRoad(nullptr);
    roads->ReleaseRoad(tree);
    EXPECT_TRUE(tree->SharesDefaultEx());

    for (GameObject* o : {tree, foreign, stale, swapped, static_cast<GameObject*>(nullptr)}) {
        EXPECT_FALSE(roads->IsCrossroad(o));
        EXPECT_EQ(roads->GetNeighbours(o, nullptr), 0);
        EXPECT_EQ(roads->GetLength(o), 0);
        EXPECT_EQ(roads->GetPointAt(o, 2048), VYK::kInvalidPos);
        int32_t t = -7;
        EXPECT_EQ(roads->GetClosestPoint(o, Pt(2000, 1000), &t, 5), QAR::OriginPoint);
        GameObject* start = own;
        GameObject* end = own;
        roads->GetEndNeighbours(o, &start, &end);
        EXPECT_EQ(start, nullptr);
        EXPECT_EQ(end, nullptr);
        QAR::Box box{Pt(1, 2, 3), Pt(4, 5, 6)};
        uint32_t kinds = 0;
        roads->GetSurfaceBox(o, box, kinds);
        EXPECT_EQ(kinds, 0x10000u);
        EXPECT_EQ(box.min, Pt(1, 2, 3));
        std::vector<VYK::Entity::Surface> surfaces(3);
        roads->GetSurfaces(o, 16, surfaces);
        EXPECT_TRUE(surfaces.empty());
        Point points[4] = {Pt(9, 9), Pt(9, 9), Pt(9, 9), Pt(9, 9)};
        roads->GetPoints(o, points);
        EXPECT_EQ(points[0], Pt(9, 9));
    }
    // The own road still answers, and the word of the foreign one gave nothing back here.
    EXPECT_NEAR(roads->GetLength(own), 2000, 2);
    roads->ReleaseRoad(foreign);
    EXPECT_EQ(Index(Make("Road", {30, 10, NoZ})), 3);
    Release(foreign);  // while its own system lives
}

// The first four points of "RoadSpline" become the control points; those without height stand on
// the terrain. Fewer points, or something else among them, leave a piece without shape.
TEST_F(RoadSystemTest, ShapesAreReadFromTheScriptWithTerrainHeights) {
    const std::vector<Point> four{Pt(1000, 1000, 777), Pt(2000, 1000), Pt(3000, 1400), Pt(4000, 1000)};
    std::vector<Point> five = four;
    five.push_back(Pt(5000, 5000));
    // A piece without shape lies at the origin, on the terrain; one never read has no height.
    const std::vector<Point> shapeless(4, Pt(0, 0, Ground(Pt(0, 0))));
    const std::vector<Point> unread(4, QAR::OriginPoint);
    std::vector<Point> grounded = four;
    for (size_t i = 1; i < 4; ++i) grounded[i].z = Ground(grounded[i]);
    struct Case {
        const char* name;
        std::vector<Point> spline;
        bool write;  // false: the table has no member
        std::vector<Point> expected;
    } cases[] = {
        {"four points", four, true, grounded},
        {"five points", five, true, grounded},
        {"three points", {four.begin(), four.begin() + 3}, true, shapeless},
        {"no member", {}, false, shapeless},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameObject* road = Make("Road", Pt(1000, 1000));
        RoadTest::SetRoadSpline(L, road, {Pt(1, 1), Pt(2, 2), Pt(3, 3), Pt(4, 4)});
        roads->UpdateShape(road);  // a reused record's shape must not survive a bad member
        if (c.write)
            RoadTest::SetRoadSpline(L, road, c.spline);
        else
            Run("for k, t in pairs(__cobjectToCObject) do t.RoadSpline = nil end");
        roads->UpdateShape(road);
        EXPECT_EQ(Points(road), c.expected);
        Release(road);
    }
    GameObject* mixed = Make("Road", Pt(1000, 1000));
    RoadTest::SetRoadSpline(L, mixed, four);
    Run("for k, t in pairs(__cobjectToCObject) do t.RoadSpline[2] = 5 end");
    roads->UpdateShape(mixed);
    EXPECT_EQ(Points(mixed), shapeless);

    // Crossroads keep their corners, and so does a road at the invalid position.
    GameObject* cross = Cross(Pt(8000, 8000));
    RoadTest::SetRoadSpline(L, cross, four);
    roads->UpdateShape(cross);
    EXPECT_EQ(Points(cross), unread);
    GameObject* unplaced = Make("Road");
    RoadTest::SetRoadSpline(L, unplaced, four);
    roads->UpdateShape(unplaced);
    EXPECT_EQ(Points(unplaced), unread);
}

// Each piece links an end to the one piece that ends there, never to several, and only to pieces
// of the road classes that agree with it on gofPermanent.
TEST_F(RoadSystemTest, PieceEndsLinkToTheOnePieceThere) {
    struct PieceAt {
        Point from, to;
        const char* cls;
        bool permanent;
    };
    struct Case {
        const char* name;
        std::vector<PieceAt> pieces;
        std::vector<std::pair<int, int>> ends;  // per piece: start and end neighbour, -1 for none
    } cases[] = {
        {"a chain",
         {{Pt(1000, 1000), Pt(3000, 1000), "Road", false}, {Pt(3000, 1000), Pt(5000, 1000), "Road", false},
          {Pt(5000, 1000), Pt(5000, 3000), "Road", false}},
         {{-1, 1}, {0, 2}, {1, -1}}},
        {"a start touching two pieces",
         {{Pt(3000, 3000), Pt(5000, 3000), "Road", false}, {Pt(3000, 3000), Pt(3000, 5000), "Road", false},
          {Pt(1000, 3000), Pt(3000, 3000), "Road", false}},
         {{-1, -1}, {-1, -1}, {-1, -1}}},
        {"permanent beside non-permanent",
         {{Pt(1000, 1000), Pt(3000, 1000), "Road", true}, {Pt(3000, 1000), Pt(5000, 1000), "Road", false}},
         {{-1, -1}, {-1, -1}}},
        {"both permanent",
         {{Pt(1000, 1000), Pt(3000, 1000), "Road", true}, {Pt(3000, 1000), Pt(5000, 1000), "Road", true}},
         {{-1, 1}, {0, -1}}},
        // Only the pieces found must be of the road tree.
        {"a class outside the road tree",
         {{Pt(1000, 1000), Pt(3000, 1000), "Road", false}, {Pt(3000, 1000), Pt(5000, 1000), "Track", false}},
         {{-1, -1}, {0, -1}}},
        {"a piece whose ends coincide",
         {{Pt(1000, 1000), Pt(3000, 1000), "Road", false}, {Pt(3000, 1000), Pt(3000, 1000), "Road", false}},
         {{-1, -1}, {-1, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<GameObject*> made;
        for (const PieceAt& s : c.pieces) {
            made.push_back(Piece(Straight(s.from, s.to), s.cls));
            if (s.permanent) made.back()->SetFlags(VYK::gofPermanent);
        }
        roads->Update();
        auto object = [&](int i) { return i < 0 ? nullptr : made[size_t(i)]; };
        for (size_t i = 0; i < made.size(); ++i) {
            GameObject *start = nullptr, *end = nullptr;
            roads->GetEndNeighbours(made[i], &start, &end);
            EXPECT_EQ(start, object(c.ends[i].first)) << "piece " << i;
            EXPECT_EQ(end, object(c.ends[i].second)) << "piece " << i;
        }
        for (GameObject* o : made) Release(o);
    }
}

TEST_F(RoadSystemTest, APieceWithoutLinksStillHasTwoLinkSlots) {
    GameObject* road = Piece(Straight(Pt(1000, 1000), Pt(3000, 1000)));
    roads->Update();
    EXPECT_EQ(roads->GetNeighbours(road, nullptr), 2);
    EXPECT_TRUE(Neighbours(road).empty());
    EXPECT_FALSE(roads->IsCrossroad(road));
    EXPECT_NEAR(roads->GetLength(road), 2000, 2);
    const Point half = roads->GetPointAt(road, 2048);
    EXPECT_NEAR(half.x, 2000, 1);
    EXPECT_EQ(half.y, 1000);
    EXPECT_FALSE(half.HasZ());
    int32_t t = 0;
    const Point closest = roads->GetClosestPoint(road, Pt(2500, 1700), &t, 32);
    EXPECT_NEAR(closest.x, 2500, 2);
    EXPECT_EQ(closest.y, 1000);
    EXPECT_NEAR(t, 3072, 8);
}

// Arms at 0, 90 and 180 degrees: the order starts after the empty half (the arm at 180 degrees)
// and goes clockwise; the corners are where the edges of neighbouring arms meet. A "Road_T" turns
// its corners one further.
TEST_F(RoadSystemTest, CrossroadArmsAreSortedAndTheCornersFitted) {
    const Point c = Pt(4000, 4000);
    struct Case {
        const char* cls;
        int first;  // the corner of the plain crossroad that comes first
    } cases[] = {{"Crossroad", 0}, {"Road_T", 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cls);
        GameObject* east = Piece(Straight(c, Pt(7000, 4000)));
        GameObject* north = Piece(Straight(c, Pt(4000, 7000)));
        GameObject* west = Piece(Straight(Pt(1000, 4000), c));  // ends at the crossroad
        GameObject* cross = Cross(c, k.cls);
        roads->Update();
        EXPECT_TRUE(roads->IsCrossroad(cross));
        EXPECT_EQ(roads->GetNeighbours(cross, nullptr), 3);
        EXPECT_EQ(Neighbours(cross), (std::vector<GameObject*>{west, north, east}));
        GameObject *start = nullptr, *end = nullptr;
        roads->GetEndNeighbours(cross, &start, &end);
        EXPECT_EQ(start, nullptr);
        roads->GetEndNeighbours(east, &start, &end);
        EXPECT_EQ(start, cross);
        roads->GetEndNeighbours(west, &start, &end);
        EXPECT_EQ(end, cross);

        const Point rect[4] = {Pt(3400, 4600), Pt(4600, 4600), Pt(4600, 3400), Pt(3400, 3400)};
        const std::vector<Point> corners = Points(cross);
        for (int i = 0; i < 4; ++i) {
            const Point& want = rect[(k.first + i) % 4];
            EXPECT_NEAR(corners[size_t(i)].x, want.x, 1) << "corner " << i;
            EXPECT_NEAR(corners[size_t(i)].y, want.y, 1) << "corner " << i;
            EXPECT_EQ(corners[size_t(i)].z, Ground(corners[size_t(i)])) << "corner " << i;
        }
        // The pieces' drawn geometry starts where they leave the crossroad: half a width along.
        std::vector<VYK::Entity::Surface> bands;
        roads->GetSurfaces(east, 16, bands);
        ASSERT_FALSE(bands.empty());
        EXPECT_NEAR(bands[0].corners[0].x, 4600, 2);
        roads->GetSurfaces(west, 16, bands);
        ASSERT_FALSE(bands.empty());
        EXPECT_NEAR(bands.back().corners[2].x, 3400, 2);
        for (GameObject* o : {east, north, west, cross}) Release(o);
    }
}

TEST_F(RoadSystemTest, ACrossroadTouchedByMoreThanFourPiecesHasNoArms) {
    const Point c = Pt(4000, 4000);
    const Point far[5] = {Pt(7000, 4000), Pt(4000, 7000), Pt(1000, 4000), Pt(4000, 1000), Pt(6000, 6000)};
    for (int n : {4, 5}) {
        SCOPED_TRACE(n);
        std::vector<GameObject*> made;
        for (int i = 0; i < n; ++i) made.push_back(Piece(Straight(c, far[i])));
        GameObject* cross = Cross(c);
        roads->Update();
        EXPECT_EQ(roads->GetNeighbours(cross, nullptr), n == 5 ? 0 : 4);
        // The pieces still end at the crossroad.
        GameObject *start = nullptr, *end = nullptr;
        roads->GetEndNeighbours(made[0], &start, &end);
        EXPECT_EQ(start, cross);
        made.push_back(cross);
        for (GameObject* o : made) Release(o);
    }
}

TEST_F(RoadSystemTest, RemovingARoadUnlinksItsNeighbours) {
    const Point c = Pt(4000, 4000);
    GameObject* east = Piece(Straight(c, Pt(7000, 4000)));
    GameObject* north = Piece(Straight(c, Pt(4000, 7000)));
    GameObject* cross = Cross(c);
    GameObject* next = Piece(Straight(Pt(7000, 4000), Pt(9000, 4000)));
    roads->Update();
    ASSERT_EQ(Neighbours(east), (std::vector<GameObject*>{cross, next}));

    Release(next);
    EXPECT_EQ(Neighbours(east), (std::vector<GameObject*>{cross}));  // at once, before any rebuild
    Release(north);
    EXPECT_EQ(Neighbours(cross), (std::vector<GameObject*>{east}));
    roads->Update();
    EXPECT_EQ(Neighbours(cross), (std::vector<GameObject*>{east}));
    EXPECT_EQ(Neighbours(east), (std::vector<GameObject*>{cross}));
}

// A change marked on a road at the invalid position is dropped: placed again, it is not re-read.
TEST_F(RoadSystemTest, MarkChangedIsIgnoredAtTheInvalidPosition) {
    const std::vector<Point> before = Straight(Pt(1000, 1000, 500), Pt(3000, 1000, 500));
    const std::vector<Point> after = Straight(Pt(1000, 2000, 600), Pt(3000, 2000, 600));
    for (bool placed : {true, false}) {
        SCOPED_TRACE(placed);
        GameObject* road = Piece(before);
        roads->Update();
        RoadTest::SetRoadSpline(L, road, after);
        if (!placed) road->DetachFromMap();
        roads->MarkChanged(road);
        if (!placed) road->SetPosNow(Pt(1000, 1000));
        roads->Update();
        EXPECT_EQ(Points(road), placed ? after : before);
        Release(road);
    }
}

// Two bands 150 wide on either side of the centre line, from half the width minus 50 inwards, 50
// above the terrain; any other kind has none.
TEST_F(RoadSystemTest, PieceSurfacesAreTwoBandsOnTheTerrain) {
    auto entity = EntityTest::MakeSingle("narrow");
    entity->states[0].sizeWidth = 800;
    VYK::StaticClassData& narrow = ObjectTest::MakeClass("NarrowRoad");
    narrow.enumflags = 1 | VYK::efRoad;
    narrow.entity = entity.get();
    struct Case {
        const char* cls;
        std::set<int32_t> offsets;
        int32_t halfWidth;
    } cases[] = {{"Road", {550, 400, -400, -550}, 600}, {"NarrowRoad", {350, 200, -200, -350}, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        GameObject* road = Piece(Straight(Pt(1000, 3000), Pt(4000, 3000)), c.cls);
        road->m_state = 0;
        roads->Update();
        std::vector<VYK::Entity::Surface> bands;
        roads->GetSurfaces(road, 16, bands);
        ASSERT_EQ(bands.size(), 32u);
        std::set<int32_t> seen;
        for (const VYK::Entity::Surface& t : bands)
            for (const Point& p : t.corners) {
                seen.insert(p.y - 3000);
                EXPECT_GE(p.x, 1000);
                EXPECT_LE(p.x, 4000);
                EXPECT_EQ(p.z, Ground(p) + 50);
            }
        EXPECT_EQ(seen, c.offsets);
        // The first quad of the first band, as its two triangles.
        EXPECT_EQ(bands[0].corners[0].y - 3000, *seen.rbegin());
        EXPECT_EQ(bands[0].corners[1].y - 3000, *std::next(seen.rbegin()));

        for (int kind : {-1, 0, 13, 14, 15, 17}) {
            roads->GetSurfaces(road, kind, bands);
            EXPECT_TRUE(bands.empty()) << kind;
        }
        QAR::Box box;
        uint32_t kinds = 0;
        roads->GetSurfaceBox(road, box, kinds);
        EXPECT_EQ(kinds, 0x10000u);
        EXPECT_EQ(box.min.x, -c.halfWidth);
        EXPECT_EQ(box.min.y, -c.halfWidth);
        EXPECT_EQ(box.max.x, 3001 + c.halfWidth);
        EXPECT_EQ(box.max.y, 1 + c.halfWidth);
        Release(road);
    }
    narrow.entity = nullptr;
}

// A crossroad without arms is a square turned with the x axis; its surfaces are four bands 150
// wide along its sides, two sides per pass, on the corner heights.
TEST_F(RoadSystemTest, CrossroadSurfacesAreFourBandsAlongTheSides) {
    GameObject* cross = Cross(Pt(4000, 4000));
    roads->Update();
    const std::vector<Point> c = Points(cross);
    ASSERT_EQ(c[0].x, 3400);
    ASSERT_EQ(c[0].y, 4600);
    ASSERT_EQ(c[2].x, 4600);
    ASSERT_EQ(c[2].y, 3400);
    std::vector<VYK::Entity::Surface> bands;
    roads->GetSurfaces(cross, 16, bands);
    ASSERT_EQ(bands.size(), 8u);
    const int32_t z = c[0].z;
    const Point first[4][3] = {
        {Pt(3400, 4600, z), Pt(3550, 4600, z), Pt(3550, 3400, z)},
        {Pt(3400, 4600, z), Pt(3550, 3400, z), Pt(3400, 3400, z)},
        {Pt(4600, 4600, z), Pt(4600, 3400, z), Pt(4450, 3400, z)},
        {Pt(4600, 4600, z), Pt(4450, 3400, z), Pt(4450, 4600, z)},
    };
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(bands[size_t(i)].corners[k], first[i][k]) << i << "," << k;
    // The second pass runs along the other two sides.
    for (size_t i = 4; i < 8; ++i)
        for (const Point& p : bands[i].corners) {
            EXPECT_TRUE(p.y >= 4450 || p.y <= 3550) << i;
            EXPECT_EQ(p.z, z);
        }
}

// Scripts hold the road lock across changes; the frame builder sees a pending lock only once the
// renderer has moved past the frame after the last release.
TEST_F(RoadSystemTest, TheRoadLockIsPendingAfterTheFrameOfTheLastRelease) {
    VYK::NullRenderEngine engine;
    VYK::RenderEngine* previous = VYK::SetRenderEngine(&engine);
    // The game's road systems count the renderer's frames.
    std::unique_ptr<VYK::IRoadSystem> drawn(VYK::CreateDrawnRoadSystem());
    struct Step {
        int action;  // 1 lock, 0 release, -1 none
        uint32_t frame;
        bool pending;
    } steps[] = {
        {-1, 0, false}, {1, 0, false}, {-1, 1, true}, {0, 1, false}, {1, 2, false},
        // A nested release keeps the lock but moves the frame on; a stray release is ignored.
        {-1, 3, true},  {1, 3, true},  {0, 4, false}, {-1, 6, true}, {0, 6, false}, {0, 7, false},
    };
    for (const Step& s : steps) {
        engine.Handover().SyncPresentedFrames(s.frame);
        if (s.action >= 0) drawn->Lock(s.action == 1);
        EXPECT_EQ(drawn->IsLockPending(), s.pending) << "action " << s.action << " at frame " << s.frame;
    }
    VYK::SetRenderEngine(previous);
}

}  // namespace
