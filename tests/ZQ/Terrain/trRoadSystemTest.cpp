// Road drawing on the recording device over fake road records: the shared index buffers and the
// segment pool, the render object's sort key, geometry and queueing, the bytes of a straight
// piece, texture repeats, the rows blended into a crossroad, transition pieces built from their
// end, and a build made off the device thread landing with its origin in the same frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/ZQ/Device/DeviceFixture.h"
#include "tests/ZQ/Scene/RecordingQueue.h"
#include "tests/ZQ/Terrain/RoadRecordsFake.h"
#include "ZQ/Device/reVertexBuffer.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Terrain/trTerrainService.h"
#include "ZQ/Terrain/trRoadSystem.h"

namespace RoadRenderTests {

using namespace ZQ;
using QAR::Point;
using ZQTest::IntVarScope;

using RoadTestRecords::Crossroad;
using RoadTestRecords::FakeRoadRecords;
using RoadTestRecords::Input;
using RoadTestRecords::Piece;

// The device-free tests pass a record input to BuildRoadGeometry, mostly through this helper, and
// look at the vertices it writes, three to a row over 20 rows for a piece. The device tests create
// render objects over a fake record table and read their segments back, taking this helper's
// output as the expected bytes. InitRoadRendering must succeed before a road can be made. A
// changed road is marked dirty and updated; if the update ran on another thread, the buffer fills
// and then the road commit must follow before the change is drawn. Records and vertices use
// integers at 100 to the metre, origins and bounds are floats in metres.
std::vector<RoadVertex> BuiltVertices(const RoadMeshInput& in, const FakeRoadRecords& records) {
    RoadMesh mesh;
    BuildRoadGeometry(in, records, mesh);
    return std::vector<RoadVertex>(mesh.vertices, mesh.vertices + kRoadVertexCount);
}

// ---- without a device -------------------------------------------------------------------------

TEST(RoadIndices, PiecesAndCrossroadsShareOnePattern) {
    std::vector<uint16_t> piece, cross;
    BuildRoadIndices(kRoadRows, piece);
    BuildRoadIndices(3, cross);
    // Two neighbouring rows enclose two quads, which take 12 indices: 20 rows give 19 * 12 = 228,
    // and the 3 rows of a crossroad give 2 * 12 = 24.
    ASSERT_EQ(piece.size(), kRoadIndexCount);
    ASSERT_EQ(cross.size(), kCrossroadIndexCount);
    // Vertices 0 to 2 are row 0 and 3 to 5 are row 1. The quads are cut along the diagonals 1-3
    // and 2-4, and both triangles of a quad keep the same winding.
    const std::vector<uint16_t> firstQuads = {0, 1, 3, 1, 4, 3, 1, 2, 4, 2, 5, 4};
    EXPECT_EQ(std::vector<uint16_t>(piece.begin(), piece.begin() + 12), firstQuads);
    // The numbering does not depend on the row count, so a crossroad's list is simply the start of
    // a piece's list.
    EXPECT_EQ(std::vector<uint16_t>(cross.begin(), cross.begin() + 24), std::vector<uint16_t>(piece.begin(), piece.begin() + 24));
    // The last quad joins rows 18 and 19: vertices 55, 56, 58, 59.
    EXPECT_EQ(std::vector<uint16_t>(piece.end() - 6, piece.end()), (std::vector<uint16_t>{55, 56, 58, 56, 59, 58}));
}

// Each component maps from -1..1 to one byte, with x in the high byte, y in the middle and z in
// the low one: -1 gives 0, 0 gives 0x80 and 1 gives 0xFF. Values outside that range are clamped
// first, since an overflow would spill into the neighbouring component.
TEST(RoadPack, DirectionsBecomeColours) {
    EXPECT_EQ(PackRoadDirection(1, 0, 0), 0xFF8080u);
    EXPECT_EQ(PackRoadDirection(0, -1, 0), 0x800080u);
    EXPECT_EQ(PackRoadDirection(0, 0, 1), 0x8080FFu);
    EXPECT_EQ(PackRoadDirection(-1, -1, -1), 0u);
    // A steep direction stays in its byte.
    EXPECT_EQ(PackRoadDirection(0, 0, 3), 0x8080FFu);
    EXPECT_EQ(PackRoadDirection(0, 0, -3), 0x808000u);
}

// In the expected rows u runs along the road, 1000 to one texture repeat, and v runs from 0 at the
// left edge to 1000 at the right. The across direction points from left to right, so for a road
// heading east it is (0, -1, 0), packed as 0x800080.
TEST(RoadGeometry, AStraightPieceOnFlatGround) {
    FakeRoadRecords records;
    const std::vector<RoadVertex> v = BuiltVertices(Input(Piece({0, 0, 0}, {3000, 0, 0}, 1200, 1000)), records);
    // The origin is the middle, 15 m east; every row spans 6 m either side of the centre line.
    const RoadVertex first[3] = {{-1500, 600, 0, 1, 0, 0, 0xFF8080, 0x800080},
                                 {-1500, 0, 0, 1, 0, 500, 0xFF8080, 0x800080},
                                 {-1500, -600, 0, 1, 0, 1000, 0xFF8080, 0x800080}};
    const RoadVertex last[3] = {{1500, 600, 0, 1, 3000, 0, 0xFF8080, 0x800080},
                                {1500, 0, 0, 1, 3000, 500, 0xFF8080, 0x800080},
                                {1500, -600, 0, 1, 3000, 1000, 0xFF8080, 0x800080}};
    EXPECT_EQ(std::memcmp(&v[0], first, sizeof(first)), 0) << v[0].x << " " << v[0].y << " " << v[0].u;
    // 30 m with a 10 m tile: three repeats, the last row at v = 3 (within the unevenness of the
    // integer samples: row 0 advances by its own step, the last step is never taken).
    EXPECT_NEAR(v[57].u, 3000, 6);
    RoadVertex end[3] = {v[57], v[58], v[59]};
    // The last row's u is only close to 3000, so it is set to the exact value here; the remaining
    // fields can then be compared byte for byte.
    for (RoadVertex& e : end) e.u = 3000;
    EXPECT_EQ(std::memcmp(end, last, sizeof(last)), 0) << v[57].x << " " << v[57].y;
    // Rows step evenly along the curve.
    for (int i = 1; i < 20; ++i) EXPECT_GT(v[3 * i].x, v[3 * (i - 1)].x) << i;
}

// The repeat count is length over tile rounded to the nearest whole number, and never below 1:
// 3400 / 1000 gives 3, 3600 / 1000 gives 4, and 300 / 1000 would round to 0 but gives 1. A tile of
// zero or less also gives a single repeat instead of dividing by it.
TEST(RoadGeometry, TextureRepeatsAreWholeAndAtLeastOne) {
    FakeRoadRecords records;
    const struct {
        int32_t length, tile;
        int32_t repeats;
    } cases[] = {{6400, 1000, 6}, {300, 1000, 1}, {3000, 0, 1}, {3000, -5, 1}, {3400, 1000, 3}, {3600, 1000, 4}};
    for (const auto& c : cases) {
        const std::vector<RoadVertex> v = BuiltVertices(Input(Piece({0, 0, 0}, {c.length, 0, 0}, 1200, c.tile)), records);
        EXPECT_NEAR(v[57].u, 1000 * c.repeats, 6) << c.length << " / " << c.tile;
        EXPECT_EQ(v[0].u, 0);
    }
}

TEST(RoadGeometry, TheTerrainLiftsTheEdges) {
    FakeRoadRecords records;
    // The ground rises by 1 for every 10 units east and has a step of 50 north of the centre line,
    // so slope along the road and difference across it can be told apart.
    records.terrain = [](int32_t x, int32_t y) { return 100 + x / 10 + (y > 0 ? 50 : 0); };
    RoadRecordView piece = Piece({0, 0, 100}, {3000, 0, 400});
    // The origin is moved from the middle of the piece to its start, which puts row 0 at x = 0 and
    // makes the height subtracted from each vertex 100.
    piece.visualPos = {0, 0, 100};
    const std::vector<RoadVertex> v = BuiltVertices(Input(piece), records);
    // The left edge (north) stands 50 higher than the right, relative to the origin's height.
    EXPECT_EQ(v[0].z, 100 + 50 - 100);
    EXPECT_EQ(v[2].z, 100 - 100);
    // At x = 3000 the terrain is 100 + 300 high and the right edge lies south of the step, so 300
    // remains after the origin's 100 is taken off.
    EXPECT_EQ(v[59].z, 100 + 300 - 100);
}

TEST(RoadGeometry, FarPointsClampToSixteenBits) {
    FakeRoadRecords records;
    RoadRecordView piece = Piece({0, 0, 0}, {40000, 0, 0});
    // With the origin at the start the far end lies 40000 units away, beyond a signed 16-bit
    // coordinate. From the middle it would be only 20000 and nothing would clamp.
    piece.visualPos = {0, 0, 0};
    RoadMesh mesh;
    BuildRoadGeometry(Input(piece), records, mesh);
    // The builder reports the clamping in the mesh and still fills it: the coordinate stops at
    // 32767 instead of wrapping to a negative value.
    EXPECT_TRUE(mesh.clamped);
    EXPECT_EQ(mesh.vertices[57].x, 32767);
    EXPECT_EQ(mesh.vertices[0].x, 0);
}

// A piece whose start meets a crossroad: rows 0, 1 and 2 blend from the crossroad's corners on its
// side (f 0, 1/3, 2/3); row 3 is its own cross-section.
TEST(RoadGeometry, RowsBlendIntoACrossroad) {
    FakeRoadRecords records;
    RoadMeshInput in = Input(Piece({0, 0, 0}, {5700, 0, 0}, 1200, 1000));
    in.self.visualPos = {0, 0, 0};
    // A link takes two parts, the neighbour's index here and its record in ends; an index of -1
    // stands for no neighbour. Slot 0 is the piece's start and slot 1 its end.
    in.self.endIndex[0] = 7;
    in.ends[0] = Crossroad({0, 0, 0}, 2000);
    const std::vector<RoadVertex> v = BuiltVertices(in, records);
    // The arm leaves eastwards: the corners on its side are (1000, 1000) on the left, (1000, -1000)
    // on the right.
    EXPECT_EQ(v[0].x, 1000);
    EXPECT_EQ(v[0].y, 1000);
    EXPECT_EQ(v[2].x, 1000);
    EXPECT_EQ(v[2].y, -1000);
    // Rows 1 and 2 lie a third and two thirds of the way from the corners to their own edges.
    for (int row : {1, 2}) {
        // A row's own centre lies 5700 / 19 = 300 units further for each row. Row 1 blends x to
        // 2/3 * 1000 + 1/3 * 300 = 767 and y to 2/3 * 1000 + 1/3 * 600 = 867; row 2 gives 733 for
        // both.
        const float f = float(row) / 3.0f;
        const float cx = float(5700 * row) / 19.0f;
        EXPECT_NEAR(v[3 * row].x, (1 - f) * 1000 + f * cx, 2) << row;
        EXPECT_NEAR(v[3 * row].y, (1 - f) * 1000 + f * 600, 2) << row;
        EXPECT_NEAR(v[3 * row + 2].y, (1 - f) * -1000 + f * -600, 2) << row;
    }
    // Vertices 9 and 11 are the edges of row 3, the first row at the full half width of 600 with
    // no share of the corners.
    EXPECT_EQ(v[9].y, 600);
    EXPECT_EQ(v[11].y, -600);
    // The other end, unlinked, is its own cross-section.
    EXPECT_EQ(v[57].y, 600);

    // A piece that ends at the crossroad, arriving from the west: its last row lies on the
    // corners of the west side, the left one north.
    RoadMeshInput arriving = Input(Piece({-5700, 0, 0}, {0, 0, 0}, 1200, 1000));
    // The piece still heads east, so left stays north, but the corners it meets are now at x =
    // -1000. The blend is mirrored: rows 17 to 19 take part and row 16 is the first one free of
    // it.
    arriving.self.visualPos = {0, 0, 0};
    arriving.self.endIndex[1] = 7;
    arriving.ends[1] = Crossroad({0, 0, 0}, 2000);
    const std::vector<RoadVertex> w = BuiltVertices(arriving, records);
    EXPECT_EQ(w[57].x, -1000);
    EXPECT_EQ(w[57].y, 1000);
    EXPECT_EQ(w[59].x, -1000);
    EXPECT_EQ(w[59].y, -1000);
    EXPECT_EQ(w[48].y, 600) << "row 16 is its own cross-section";
}

// The direction decides which end is row 0, and with it the left and right edges and the packed
// directions. The start neighbour is asked first: if it is idle the piece is reversed, otherwise
// it runs forward. With no start neighbour, an end neighbour that is not idle reverses it and an
// idle one leaves it forward.
TEST(RoadGeometry, ATransitionPieceIsBuiltFromItsEndTowardsTheIdleRoad) {
    FakeRoadRecords records;
    RoadMeshInput in = Input(Piece({0, 0, 0}, {3000, 0, 0}));
    in.self.stateTransition = true;
    in.self.endIndex[0] = 3;
    in.ends[0] = Piece({-3000, 0, 0}, {0, 0, 0});
    in.ends[0].stateIdle = true;
    const std::vector<RoadVertex> reversed = BuiltVertices(in, records);
    EXPECT_EQ(reversed[1].x, 1500) << "row 0 at the piece's end";
    EXPECT_EQ(reversed[58].x, -1500);
    EXPECT_EQ(reversed[0].y, -600) << "heading west, the left edge is south";
    EXPECT_EQ(reversed[0].along, PackRoadDirection(-1, 0, 0));
    // Next to a road that is not idle the piece runs its own way.
    in.ends[0].stateIdle = false;
    const std::vector<RoadVertex> forward = BuiltVertices(in, records);
    EXPECT_EQ(forward[1].x, -1500);
    // Without a start neighbour, an end neighbour that is not idle turns it.
    in.ends[0] = RoadRecordView{};
    // Clearing the index removes the start link, so that the end neighbour set below decides the
    // direction.
    in.self.endIndex[0] = -1;
    in.self.endIndex[1] = 4;
    in.ends[1] = Piece({3000, 0, 0}, {6000, 0, 0});
    EXPECT_EQ(BuiltVertices(in, records)[1].x, 1500);
    in.ends[1].stateIdle = true;
    EXPECT_EQ(BuiltVertices(in, records)[1].x, -1500);
}

TEST(RoadGeometry, ACrossroadIsAThreeByThreeGridWithRadiusSeven) {
    FakeRoadRecords records;
    // The constant ground height of 250 differs from the record's own z of 999, which shows which
    // of the two reaches the vertices.
    records.terrain = [](int32_t, int32_t) { return 250; };
    for (int32_t side : {600, 2000, 9000}) {
        RoadMesh mesh;
        BuildRoadGeometry(Input(Crossroad({10000, 20000, 999}, side)), records, mesh);
        EXPECT_FLOAT_EQ(mesh.radius, 7.0f) << side;
        // Whatever its size, its box is the one round that sphere.
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(mesh.boundsMin[i], -7.0f) << side << " " << i;
            EXPECT_FLOAT_EQ(mesh.boundsMax[i], 7.0f) << side << " " << i;
        }
        // A crossroad's origin has height 0, unlike a piece's, so its vertices carry the terrain
        // height unreduced: 250 here.
        EXPECT_FLOAT_EQ(mesh.origin[2], 0.0f);
        const int32_t h = side / 2;
        EXPECT_EQ(mesh.vertices[0].x, -h);
        EXPECT_EQ(mesh.vertices[0].y, -h);
        EXPECT_EQ(mesh.vertices[0].z, 250);
        EXPECT_EQ(mesh.vertices[8].x, h);
        EXPECT_EQ(mesh.vertices[8].y, h);
        EXPECT_EQ(mesh.vertices[4].x, 0);
        // Vertex 5 is row 1, column 2: u grows with the row and v with the column, so it is
        // halfway along u and at the far end of v.
        EXPECT_EQ(mesh.vertices[5].u, 500);
        EXPECT_EQ(mesh.vertices[5].v, 1000);
        EXPECT_EQ(mesh.vertices[3].x, 0) << "rows run from C0 towards C1";
        EXPECT_EQ(mesh.vertices[3].y, -h);
        EXPECT_EQ(mesh.vertices[1].y, 0) << "columns run from the C0-C1 edge to the C3-C2 edge";
        EXPECT_EQ(mesh.vertices[0].along, PackRoadDirection(1, 0, 0));
        EXPECT_EQ(mesh.vertices[0].across, PackRoadDirection(0, 1, 0));
        EXPECT_EQ(mesh.vertices[9].x, 0) << "the rest of the segment is left empty";
    }
}

// ---- on the recording device ------------------------------------------------------------------

class RoadDeviceTest : public ZQTest::DeviceTest {
protected:
    // The base sets up the device first. Releasing the road system then makes each test start
    // uninitialised, whatever an earlier one left behind.
    void SetUp() override {
        DeviceTest::SetUp();
        ReleaseRoadRendering();
    }
    // The order matters: the roads go first, while the pool that owns their segments still exists;
    // then fills still queued by builds on other threads run while there are buffers to write to;
    // the road system is released next and the device goes last.
    void TearDown() override {
        made.clear();
        ProcessBufferFills(true);
        ReleaseRoadRendering();
        DeviceTest::TearDown();
    }
    // The record must be in the table before the object is created, because creation already reads
    // it and builds the mesh. The object is owned by made, and the returned pointer is good until
    // its entry is erased. When creation is refused the result is null and made is unchanged,
    // though the record stays in the table.
    RoadRenderObj* Make(int32_t index, const RoadRecordView& view) {
        records.records[index] = Input(view);
        IRenderObj* obj = CreateRoadRenderObj(records, FakeRoadRecords::Object(index), index);
        if (!obj) return nullptr;
        made.emplace_back(static_cast<RoadRenderObj*>(obj));
        return made.back().get();
    }
    // Copies out what the buffer holds at this moment, so a fill that is still queued does not
    // show yet. If the lock fails, the result is all zero vertices.
    std::vector<RoadVertex> Segment(const RoadRenderObj& road) {
        VertexBuffer* buffer = nullptr;
        uint32_t base = 0;
        const_cast<RoadRenderObj&>(road).GetVertexBuffer(buffer, base);
        std::vector<RoadVertex> out(kRoadVertexCount);
        // This lock mode keeps the existing contents, which a discarding lock would not promise.
        const void* in = buffer->Lock(0, kRoadVertexCount, LockMode::NoOverwrite);
        if (in) std::memcpy(out.data(), in, sizeof(RoadVertex) * kRoadVertexCount);
        buffer->Unlock();
        return out;
    }

    // Declared before made, so it is destroyed after the roads, whose destructors write to their
    // record's link.
    FakeRoadRecords records;
    std::vector<std::unique_ptr<RoadRenderObj>> made;
};

TEST_F(RoadDeviceTest, TheSharedIndexBuffersHold228And24Indices) {
    // The pool takes its size from this variable at initialisation, so it has to be lowered before
    // InitRoadRendering; two segments are enough here.
    IntVarScope few(Vars::zq_MaxRoadElements, 2);
    ASSERT_TRUE(InitRoadRendering());
    RoadRenderObj* piece = Make(0, Piece({0, 0, 0}, {3000, 0, 0}));
    RoadRenderObj* cross = Make(1, Crossroad({0, 0, 0}, 1200));
    ASSERT_TRUE(piece && cross);
    const struct {
        RoadRenderObj* road;
        uint32_t vertices, indices;
    } cases[] = {{piece, 60, 228}, {cross, 9, 24}};
    for (const auto& c : cases) {
        // The start is preset to a wrong value, so the check for 0 below passes only if
        // GetGeometry really writes it.
        uint32_t vertexCount = 0, start = 9, count = 0;
        IndexBuffer* indices = nullptr;
        D3D9::PrimitiveType type{};
        c.road->GetGeometry(vertexCount, indices, start, count, type);
        EXPECT_EQ(vertexCount, c.vertices);
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(count, c.indices);
        EXPECT_EQ(type, D3D9::PrimitiveType::TriangleList);
        ASSERT_NE(indices, nullptr);
        EXPECT_EQ(indices->GetCount(), c.indices);
        std::vector<uint16_t> expected;
        BuildRoadIndices(c.indices == 228 ? 20 : 3, expected);
        const auto* held = static_cast<const uint16_t*>(indices->Lock(0, c.indices, LockMode::NoOverwrite));
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(std::vector<uint16_t>(held, held + c.indices), expected);
        indices->Unlock();
        EXPECT_NE(c.road->GetVertexDecl(0, false), nullptr);
    }
    EXPECT_EQ(piece->GetTypeId(), 0x119F5C93);
    EXPECT_EQ(piece->GetOpCount(), 1u);
    // A road is its own single render operation, and GetOp gives it back even for an index beyond
    // the count.
    EXPECT_EQ(piece->GetOp(5), static_cast<IRenderOp*>(piece));
    EXPECT_TRUE(piece->IsShadowExcluded());
    EXPECT_FALSE(piece->CastsShadow());
    EXPECT_TRUE(piece->ReceivesShadow());
    EXPECT_EQ(piece->GetOpacity(), 1.0f);
    EXPECT_FALSE(piece->IsTranslucent());
}

TEST_F(RoadDeviceTest, The501stRoadGetsNoRenderObject) {
    // The test depends on the default limit, so it stops here if that has changed.
    ASSERT_EQ(Vars::zq_MaxRoadElements.Get(), 500);
    ASSERT_TRUE(InitRoadRendering());
    EXPECT_EQ(GetRoadSegmentCount(), 500u);
    for (int32_t i = 0; i < 500; ++i) ASSERT_NE(Make(i, Piece({0, 100 * i, 0}, {3000, 100 * i, 0})), nullptr) << i;
    EXPECT_EQ(made.front()->GetSegment(), 499) << "the free list is a stack filled from segment 0";
    EXPECT_EQ(made.back()->GetSegment(), 0);
    // The pool does not grow: with all 500 segments taken, creation gives null and the segment
    // count stays as it was.
    EXPECT_EQ(Make(500, Piece({0, -100, 0}, {3000, -100, 0})), nullptr);
    EXPECT_EQ(GetRoadSegmentCount(), 500u);
    // A road that goes gives its segment to the next.
    const int32_t freed = made[17]->GetSegment();
    // Roads took segments from 499 downwards, so entry 17 holds 482. Erasing it puts 482 on top of
    // the free stack, where the next road finds it.
    made.erase(made.begin() + 17);
    RoadRenderObj* next = Make(501, Piece({0, -200, 0}, {3000, -200, 0}));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->GetSegment(), freed);
}

TEST_F(RoadDeviceTest, NothingIsMadeBeforeInitOrWhenTheDeclarationFails) {
    EXPECT_EQ(Make(0, Piece({0, 0, 0}, {3000, 0, 0})), nullptr);
    // The next create call on the device is refused. Initialisation then fails as a whole, and
    // creating a road keeps giving null, just as before the attempt.
    control->FailNthCreate(1, D3D9::Result::OutOfVideoMemory);
    allowedRefusals = 1;
    EXPECT_FALSE(InitRoadRendering());
    EXPECT_FALSE(IsRoadRenderingReady());
    EXPECT_EQ(Make(0, Piece({0, 0, 0}, {3000, 0, 0})), nullptr);
}

// The key is a sum of ranks: 10 for a road base, 2 for a road that is not permanent and 1 for a
// crossroad. A crossroad in a non-permanent road base therefore gets 10 + 2 + 1 = 13.
TEST_F(RoadDeviceTest, SortKeysRankClassPermanenceAndKind) {
    IntVarScope few(Vars::zq_MaxRoadElements, 8);
    ASSERT_TRUE(InitRoadRendering());
    const struct {
        bool roadBase, permanent, crossroad;
        uint64_t key;
    } cases[] = {{false, true, false, 0}, {false, true, true, 1},  {false, false, false, 2}, {false, false, true, 3},
                 {true, true, false, 10}, {true, false, false, 12}, {true, false, true, 13}};
    int32_t index = 0;
    for (const auto& c : cases) {
        RoadRecordView view = c.crossroad ? Crossroad({0, 0, 0}, 1200) : Piece({0, 0, 0}, {3000, 0, 0});
        view.roadBase = c.roadBase;
        view.permanent = c.permanent;
        RoadRenderObj* road = Make(index, view);
        ASSERT_NE(road, nullptr);
        EXPECT_EQ(road->GetSortKey(), c.key) << index;
        // Creation also stores the object in its record, the link that the destructor clears
        // again.
        EXPECT_EQ(records.GetRecordRenderObj(index), road);
        ++index;
    }
    made.clear();
    EXPECT_EQ(records.GetRecordRenderObj(0), nullptr) << "the destructor clears the record's link";
}

TEST_F(RoadDeviceTest, TheDeviceBuildWritesTheSegmentAndTheSphere) {
    IntVarScope few(Vars::zq_MaxRoadElements, 2);
    ASSERT_TRUE(InitRoadRendering());
    RoadRenderObj* road = Make(0, Piece({0, 0, 0}, {3000, 0, 0}));
    ASSERT_NE(road, nullptr);
    EXPECT_TRUE(road->IsBuilt());
    const std::vector<RoadVertex> held = Segment(*road);
    const std::vector<RoadVertex> expected = BuiltVertices(Input(Piece({0, 0, 0}, {3000, 0, 0})), records);
    EXPECT_EQ(std::memcmp(held.data(), expected.data(), sizeof(RoadVertex) * kRoadVertexCount), 0);
    float sphere[4], box[6], drawn[3];
    road->GetLocalSphere(sphere);
    road->GetLocalBox(box);
    road->GetDrawnOrigin(drawn);
    EXPECT_FLOAT_EQ(drawn[0], 15.0f);
    EXPECT_FLOAT_EQ(box[0], -15.0f);
    EXPECT_FLOAT_EQ(box[4], 6.0f);
    // The radius is half the diagonal of the 30 m by 12 m footprint plus 3 m: sqrt(1044) / 2 + 3
    // is about 19.16.
    EXPECT_NEAR(sphere[3], std::sqrt(30.0f * 30.0f + 12.0f * 12.0f) / 2 + 3.0f, 1e-4);
    EXPECT_EQ(sphere[0], 0.0f);
}

TEST_F(RoadDeviceTest, RenderRoadsOffBuildsButQueuesNothing) {
    IntVarScope few(Vars::zq_MaxRoadElements, 2);
    ASSERT_TRUE(InitRoadRendering());
    RoadRenderObj* road = Make(0, Piece({0, 0, 0}, {3000, 0, 0}));
    ASSERT_NE(road, nullptr);
    ZQTest::RecordingQueue queue;
    {
        IntVarScope off(Vars::zq_RenderRoads, 0);
        // Switched off, the road still reports success and adds no operation. The variable is read
        // at each call, so the same object is queued again once the scope ends.
        EXPECT_TRUE(road->AddToQueue(&queue));
        EXPECT_TRUE(queue.ops.empty());
        EXPECT_TRUE(road->IsBuilt());
    }
    EXPECT_TRUE(road->AddToQueue(&queue));
    ASSERT_EQ(queue.ops.size(), 1u);
    EXPECT_EQ(queue.ops[0], static_cast<IRenderOp*>(road));
}

TEST_F(RoadDeviceTest, UpdateRebuildsDirtyMeshesUnlessALockIsPending) {
    IntVarScope few(Vars::zq_MaxRoadElements, 2);
    ASSERT_TRUE(InitRoadRendering());
    RoadRenderObj* road = Make(0, Piece({0, 0, 0}, {3000, 0, 0}));
    ASSERT_NE(road, nullptr);
    // Creation has already read the record for the first build, so the count is taken afterwards
    // and later reads are measured against it.
    const int readsAtMaking = records.reads;
    road->Update(0);
    EXPECT_EQ(records.reads, readsAtMaking) << "a clean mesh is not rebuilt";
    RoadMeshInput& held = records.records[0];
    held.self = Piece({0, 0, 0}, {0, 3000, 0});
    // The flag is set after the new view is assigned, since the assignment replaces the flags as
    // well.
    held.self.flags |= RoadFlag::MeshDirty;
    records.lockPending = true;
    road->Update(0);
    EXPECT_TRUE(records.IsMeshDirty(0)) << "skipped while a script holds the roads";
    EXPECT_EQ(Segment(*road)[0].x, -1500);
    records.lockPending = false;
    road->Update(0);
    EXPECT_FALSE(records.IsMeshDirty(0));
    // Heading north, the left edge is west of the centre line, so the first vertex moves from x =
    // -1500 to x = -600.
    EXPECT_EQ(Segment(*road)[0].x, -600) << "the piece now runs north";
    // A lock held by another thread leaves the mesh dirty too.
    held.self.flags |= RoadFlag::MeshDirty;
    std::unique_lock<QAR::CriticalSection> hold(RoadLock());
    // The update has to come from a second thread to meet a lock it does not own. It gives up
    // instead of waiting: join runs while the lock is still held, so a blocking update would hang
    // the test here.
    std::thread other([road] { road->Update(0); });
    other.join();
    hold.unlock();
    ProcessBufferFills(true);
    EXPECT_TRUE(records.IsMeshDirty(0));
}

// Built off the device thread, the vertices wait with the frame's buffer fills and the drawn
// origin waits for the commit after them: both change in the same frame.
TEST_F(RoadDeviceTest, AnOffDeviceBuildLandsWithItsOriginInTheSameFrame) {
    IntVarScope few(Vars::zq_MaxRoadElements, 2);
    ASSERT_TRUE(InitRoadRendering());
    RoadRenderObj* road = Make(0, Piece({0, 0, 0}, {3000, 0, 0}));
    ASSERT_NE(road, nullptr);
    RoadMeshInput& held = records.records[0];
    held.self = Piece({10000, 0, 0}, {13000, 600, 0});
    held.self.flags |= RoadFlag::MeshDirty;
    // Joining at once means the build is finished before the checks, so whatever is still old
    // below is waiting for the frame and not for the thread.
    std::thread builder([road] { road->Update(0); });
    builder.join();
    float drawn[3], built[3];
    road->GetDrawnOrigin(drawn);
    road->GetBuiltOrigin(built);
    EXPECT_FLOAT_EQ(drawn[0], 15.0f) << "the old origin draws until the commit";
    // The new piece runs from x = 10000 to 13000, so its middle is 11500 units or 115 m; the
    // middle of y from 0 to 600 gives the 3 m checked after the commit.
    EXPECT_FLOAT_EQ(built[0], 115.0f);
    EXPECT_EQ(Segment(*road)[0].x, -1500) << "the old vertices stay until the fills run";
    // The frame set-up: the queued fills, then the terrain's road step.
    ProcessBufferFills(true);
    // The fills come before this step. The other way round, the old vertices would be drawn at the
    // new origin, 100 m from their place.
    TerrainService terrain{TerrainServiceHooks{}};
    terrain.UpdateRoads();
    road->GetDrawnOrigin(drawn);
    EXPECT_FLOAT_EQ(drawn[0], 115.0f);
    EXPECT_FLOAT_EQ(drawn[1], 3.0f);
    const std::vector<RoadVertex> expected = BuiltVertices(held, records);
    EXPECT_EQ(std::memcmp(Segment(*road).data(), expected.data(), sizeof(RoadVertex) * kRoadVertexCount), 0);
    EXPECT_EQ(GetRoadRenderObjCount(), 1u);
}

// The material source is a plain function pointer and cannot capture a test's locals, so the
// materials reach it through these globals.
Material* g_idleMaterial = nullptr;
Material* g_transitionMaterial = nullptr;
Material* FakeRoadMaterial(const char* state) {
    // Copied into a string so that the comparisons look at the text and not at the pointer.
    const std::string name = state;
    return name == "idle" ? g_idleMaterial : name == "transition" ? g_transitionMaterial : nullptr;
}

TEST_F(RoadDeviceTest, TheRoadEntitysMaterialsGiveTheTransitionVariantAndThePassOneMaterial) {
    IntVarScope few(Vars::zq_MaxRoadElements, 2);
    Material idle, transition;
    transition.key.desc.extras = QAR::StrID("|DETAIL");
    g_idleMaterial = &idle;
    g_transitionMaterial = &transition;
    // The source must be set before initialisation, which fetches the transition material and
    // appends its variant to the extras already there.
    SetRoadStateMaterialSource(&FakeRoadMaterial);
    ASSERT_TRUE(InitRoadRendering());
    EXPECT_STREQ(transition.key.desc.extras.c_str(), "|DETAIL|TRANSITION");
    EXPECT_EQ(GetRoadMaterial(), nullptr) << "looked up by the first road";
    RoadRenderObj* road = Make(0, Piece({0, 0, 0}, {3000, 0, 0}));
    ASSERT_NE(road, nullptr);
    EXPECT_EQ(GetRoadMaterial(), &idle);
    // A material with flag 0x400 sets the object's flag 0x10; another clears it.
    Material flagged;
    flagged.flags |= 0x400;
    road->SetMaterials(&flagged);
    EXPECT_NE(road->GetRenderFlags() & 0x10u, 0u);
    EXPECT_EQ(road->GetMaterial(), &flagged);
    road->SetMaterials(&idle);
    EXPECT_EQ(road->GetRenderFlags() & 0x10u, 0u);
    // The materials are locals of this test, so the roads and the road system's own pointer are
    // dropped before they leave scope; TearDown would run too late for that.
    made.clear();
    ReleaseRoadRendering();
    EXPECT_EQ(GetRoadMaterial(), nullptr);
    SetRoadStateMaterialSource(nullptr);
}

TEST_F(RoadDeviceTest, DetachedRoadsKeepDrawingAndStopReading) {
    IntVarScope few(Vars::zq_MaxRoadElements, 2);
    ASSERT_TRUE(InitRoadRendering());
    RoadRenderObj* road = Make(0, Piece({0, 0, 0}, {3000, 0, 0}));
    ASSERT_NE(road, nullptr);
    DetachRoadRenderObjs(records);
    // The dirty flag would normally make Update read the record and rebuild. After detaching, the
    // read count stays the same and the road keeps the mesh it has.
    records.records[0].self.flags |= RoadFlag::MeshDirty;
    const int reads = records.reads;
    road->Update(0);
    EXPECT_EQ(records.reads, reads);
    EXPECT_TRUE(road->IsBuilt());
    made.clear();
    // An attached road would have cleared this link in its destructor. A detached one must not
    // write there, because the records may be gone before the road is.
    EXPECT_EQ(records.GetRecordRenderObj(0), road) << "a detached road leaves the gone records alone";
}

}  // namespace RoadRenderTests
