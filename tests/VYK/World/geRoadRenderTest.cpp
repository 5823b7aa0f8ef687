// The road system's side of road drawing, over road objects built in code and the recording
// device: each record's four data floats, the render object made for a road and the copy of its
// record it builds from, the band cells, render objects that outlive their road system, and a
// rebuild on the frame thread racing a script's edits (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "VYK/App/appRoadRender.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geRoadSystem.h"
#include "World/RoadTestSupport.h"
#include "World/geEntityTestSupport.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Terrain/trRoadSystem.h"
#include "tests/ZQ/Device/DeviceFixture.h"

namespace RoadRenderSideTests {

using QAR::NoZ;
using QAR::Point;
using RoadTest::Straight;
using VYK::GameObject;

class RoadRenderSideTest : public ObjectTest::WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        VYK::RegisterPointType(L);
        RoadTest::MakeRoadClasses();
        ObjectTest::MakeClass("Tree");
        realm.terrain = [](const Point&) { return 100; };
        realm.roadSystem = roads.get();
    }
    void TearDown() override {
        made.clear();
        if (rd) ZQ::ProcessBufferFills(true);
        ZQ::ReleaseRoadRendering();
        rd.reset();
        adapter.reset();
        WorldFixture::TearDown();
        realm.roadSystem = nullptr;
        roads.reset();
    }
    // A recording device with the roads' shared resources.
    void OpenDevice(int32_t segments) {
        adapter = std::make_unique<ZQTest::AdapterScope>(ZQTest::Profile("sm3"));
        rd = std::make_unique<ZQ::RenderDevice>();
        ASSERT_TRUE(rd->Init(ZQTest::SetupOf()));
        maxRoads = std::make_unique<ZQTest::IntVarScope>(ZQ::Vars::zq_MaxRoadElements, segments);
        ASSERT_TRUE(ZQ::InitRoadRendering());
    }
    GameObject* Piece(const std::vector<Point>& points, const char* cls = "Road") {
        GameObject* road = Make(cls, points.front());
        RoadTest::SetRoadSpline(L, road, points);
        return road;
    }
    ZQ::RoadRenderObj* Render(GameObject* road) {
        ZQ::IRenderObj* obj = VYK::CreateRoadRenderObj(*roads, road);
        if (!obj) return nullptr;
        made.emplace_back(static_cast<ZQ::RoadRenderObj*>(obj));
        return made.back().get();
    }
    ZQ::IRoadRecords& Records() { return *roads->GetRenderRecords(); }
    static int32_t Index(GameObject* road) { return road->Ex()->m_UserDataEx[0]; }

    std::unique_ptr<VYK::IRoadSystem> roads{VYK::CreateRoadSystem()};
    std::unique_ptr<ZQTest::AdapterScope> adapter;
    std::unique_ptr<ZQ::RenderDevice> rd;
    std::unique_ptr<ZQTest::IntVarScope> maxRoads;
    std::vector<std::unique_ptr<ZQ::RoadRenderObj>> made;
};

TEST_F(RoadRenderSideTest, EveryRecordKeepsFourDataFloats) {
    GameObject* a = Piece(Straight({0, 0, NoZ}, {3000, 0, NoZ}));
    GameObject* b = Piece(Straight({0, 1000, NoZ}, {3000, 1000, NoZ}));
    float* da = roads->GetRecordData(a);
    float* db = roads->GetRecordData(b);
    ASSERT_TRUE(da && db);
    EXPECT_NE(da, db);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(da[i], 0.0f);
    da[2] = 2.5f;
    roads->Update();
    EXPECT_EQ(roads->GetRecordData(a)[2], 2.5f) << "the road system never touches them";
    EXPECT_EQ(roads->GetRecordData(Make("Tree", {10, 10, NoZ})), nullptr);
}

TEST_F(RoadRenderSideTest, NoRenderObjectWithoutRoadRendering) {
    GameObject* a = Piece(Straight({0, 0, NoZ}, {3000, 0, NoZ}));
    roads->Update();
    EXPECT_EQ(VYK::CreateRoadRenderObj(*roads, a), nullptr);
    EXPECT_EQ(VYK::CreateRoadRenderObj(*roads, Make("Tree", {10, 10, NoZ})), nullptr);
}

// The copy a render object builds from: the record, its linked neighbours, the object's size,
// position, class and permanence; taking it clears the mesh-dirty flag.
TEST_F(RoadRenderSideTest, TheRecordCopyCarriesNeighboursAndClearsMeshDirty) {
    GameObject* a = Piece(Straight({0, 0, NoZ}, {3000, 0, NoZ}));
    GameObject* b = Piece(Straight({3000, 0, NoZ}, {6000, 0, NoZ}));
    roads->Update();
    ZQ::IRoadRecords& records = Records();
    std::lock_guard<QAR::CriticalSection> guard(ZQ::RoadLock());
    EXPECT_TRUE(records.IsMeshDirty(Index(a)));
    ZQ::RoadMeshInput in;
    EXPECT_FALSE(records.ReadRecord(Index(a), b, true, in)) << "the record holds another object";
    ASSERT_TRUE(records.ReadRecord(Index(a), a, true, in));
    EXPECT_FALSE(records.IsMeshDirty(Index(a)));
    EXPECT_TRUE(records.IsMeshDirty(Index(b)));
    EXPECT_EQ(in.index, Index(a));
    EXPECT_TRUE(in.self.present);
    EXPECT_FALSE(in.self.IsCrossroad());
    EXPECT_EQ(in.self.points[3], (Point{3000, 0, 100}));
    EXPECT_EQ(in.self.endIndex[1], Index(b));
    EXPECT_EQ(in.self.sizeWidth, 1200);
    EXPECT_EQ(in.self.sizeHeight, 1200);
    EXPECT_TRUE(in.self.roadBase);
    EXPECT_FALSE(in.self.permanent);
    EXPECT_EQ(in.self.visualPos.x, 0);
    EXPECT_FALSE(in.ends[0].present);
    EXPECT_TRUE(in.ends[1].present);
    EXPECT_EQ(in.ends[1].points[0], (Point{3000, 0, 100}));
    EXPECT_EQ(records.SampleTerrainHeight(50, 50), 100);
    roads->MarkChanged(a);
    roads->Update();
    EXPECT_TRUE(records.IsMeshDirty(Index(a))) << "a rebuilt road is dirty again";
}

TEST_F(RoadRenderSideTest, TheRenderObjectDrawsItsRoadAndItsRecordPointsBack) {
    OpenDevice(4);
    GameObject* a = Piece(Straight({0, 0, NoZ}, {3000, 0, NoZ}));
    GameObject* cross = Make("Crossroad", {6000, 0, NoZ});
    roads->Update();
    ZQ::RoadRenderObj* piece = Render(a);
    ZQ::RoadRenderObj* crossroad = Render(cross);
    ASSERT_TRUE(piece && crossroad);
    EXPECT_TRUE(piece->IsBuilt());
    EXPECT_FALSE(piece->IsCrossroad());
    EXPECT_TRUE(crossroad->IsCrossroad());
    EXPECT_EQ(piece->GetSortKey(), 12u) << "a non-permanent road piece";
    EXPECT_EQ(crossroad->GetSortKey(), 13u);
    EXPECT_EQ(Records().GetRecordRenderObj(Index(a)), piece);
    EXPECT_FALSE(Records().IsMeshDirty(Index(a)));
    float sphere[4];
    crossroad->GetLocalSphere(sphere);
    EXPECT_EQ(sphere[3], 7.0f);
    made.erase(made.begin());
    EXPECT_EQ(Records().GetRecordRenderObj(Index(a)), nullptr);
}

TEST_F(RoadRenderSideTest, BandCellsFollowTheRecordsCurve) {
    GameObject* a = Piece(Straight({0, 0, NoZ}, {3000, 0, NoZ}));
    roads->Update();
    roads->CollectBandCells(Index(a));
    const std::vector<QAR::BandCell> cells = VYK::GetRoadBandCells();
    ASSERT_FALSE(cells.empty());
    // The cells' corners lie under the 12-m band along the curve, on the 200-unit grid.
    for (const QAR::BandCell& c : cells) {
        EXPECT_EQ(c.x % 200, 0);
        EXPECT_GE(c.y, -800);
        EXPECT_LE(c.y, 600);
        EXPECT_GE(c.x, -800);
        EXPECT_LE(c.x, 3600);
    }
    // Another call holds the new record's cells only; a record that does not exist has none.
    roads->CollectBandCells(Index(a));
    EXPECT_EQ(VYK::GetRoadBandCells().size(), cells.size());
    roads->CollectBandCells(99);
    EXPECT_TRUE(VYK::GetRoadBandCells().empty());
}

TEST_F(RoadRenderSideTest, RenderObjectsOutliveTheirRoadSystem) {
    OpenDevice(2);
    GameObject* a = Piece(Straight({0, 0, NoZ}, {3000, 0, NoZ}));
    roads->Update();
    ZQ::RoadRenderObj* piece = Render(a);
    ASSERT_NE(piece, nullptr);
    // The road goes, then its realm's road system, while the render object waits in the collector.
    VYK::DestroyGameObject(a, true);
    map.CollectGarbage();
    realm.roadSystem = nullptr;
    roads.reset();
    piece->Update(0);  // reads nothing of the gone system
    EXPECT_TRUE(piece->IsBuilt());
    made.clear();
}

// A script edits and rebuilds the roads on its thread while the frame thread rebuilds their meshes:
// every rebuild copies under the road lock or waits for a later frame.
TEST_F(RoadRenderSideTest, AFrameRebuildRacesAScriptsUpdate) {
    OpenDevice(2);
    GameObject* a = Piece(Straight({0, 0, NoZ}, {3000, 0, NoZ}));
    GameObject* b = Piece(Straight({3000, 0, NoZ}, {6000, 0, NoZ}));
    roads->Update();
    ZQ::RoadRenderObj* first = Render(a);
    ZQ::RoadRenderObj* second = Render(b);
    ASSERT_TRUE(first && second);
    std::atomic<bool> stop{false};
    std::thread frame([&] {
        while (!stop.load()) {
            first->Update(0);
            second->Update(0);
        }
    });
    for (int i = 0; i < 200; ++i) {
        roads->MarkChanged(i % 2 ? a : b);
        roads->Update();
    }
    stop.store(true);
    frame.join();
    ZQ::ProcessBufferFills(true);
    ZQ::CommitRoadRenderOrigins();
    // Whatever the frame thread met, a last rebuild on the device brings both up to date.
    first->Update(0);
    second->Update(0);
    EXPECT_FALSE(Records().IsMeshDirty(Index(a)));
    EXPECT_FALSE(Records().IsMeshDirty(Index(b)));
}

}  // namespace RoadRenderSideTests
