#include "ZQ/Terrain/trTerrainVb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "ZQ/Device/reVars.h"
#include "ZQ/Terrain/trQuadTree.h"
#include "ZQ/Terrain/trTerrainGeometry.h"
#include "ZQ/Terrain/trTerrainRenderer.h"
#include "ZQ/Terrain/trTerrainService.h"
#include "tests/ZQ/Device/DeviceFixture.h"
#include "tests/ZQ/Device/FakeWorld.h"
#include "tests/ZQ/Terrain/FakeTerrainSource.h"

namespace {

using TerrainTest::FakeTerrainSource;
using ZQTest::ScopedVar;
namespace Vars = ZQ::Vars;
namespace TerrainVb = ZQ::TerrainVb;

using SlotPatch = std::pair<int32_t, int32_t>;  // column, row

// The bytes a device buffer holds.
template <class Buffer>
std::vector<uint8_t> VbBytes(Buffer* buffer) {
    if (!buffer || !buffer->GetDeviceBuffer()) return {};
    void* at = nullptr;
    const uint32_t size = buffer->GetDeviceBuffer()->GetDesc().size;
    if (D3D9::Failed(buffer->GetDeviceBuffer()->Lock(0, 0, at, D3D9::LockFlag::ReadOnly))) return {};
    std::vector<uint8_t> out(static_cast<uint8_t*>(at), static_cast<uint8_t*>(at) + size);
    (void)buffer->GetDeviceBuffer()->Unlock();
    return out;
}

std::vector<uint16_t> VbIndices(ZQ::IndexBuffer* buffer) {
    const std::vector<uint8_t> bytes = VbBytes(buffer);
    std::vector<uint16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

float VbFloatAt(const std::vector<uint8_t>& bytes, size_t offset) {
    float v = 0;
    std::memcpy(&v, &bytes[offset], 4);
    return v;
}

uint32_t VbU32At(const std::vector<uint8_t>& bytes, size_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

// A device, the variables the pool depends on, and the shared geometry made for a terrain of the
// test's size and released again at the end.
class TerrainVbTest : public ZQTest::DeviceTest {
protected:
    void TearDown() override {
        TerrainVb::Shutdown();
        DeviceTest::TearDown();
    }
    void Init(const FakeTerrainSource& source) {
        TerrainVb::Init(*rd, source.width / 16, source.height / 16);
    }
    std::set<SlotPatch> PatchesWithSlots(const FakeTerrainSource& source) const {
        std::set<SlotPatch> out;
        for (int32_t r = 0; r < source.height / 16; ++r)
            for (int32_t c = 0; c < source.width / 16; ++c)
                if (TerrainVb::FindSlot(c, r) >= 0) out.emplace(c, r);
        return out;
    }
    static void Update(const FakeTerrainSource& source, float x, float y) {
        const float at[2] = {x, y};
        ZQ::UpdatePatchVertexSlots(at, source);
    }

    ScopedVar<QAR::LuaFloat> lod2{Vars::zq_LOD2Distance, 0.0f};
    ScopedVar<QAR::LuaFloat> tolerance{Vars::zq_LODToleranceTerrain, 0.0f};
    ScopedVar<QAR::LuaInt> skirts{Vars::zq_LODSkirts, 0};
    ScopedVar<QAR::LuaInt> buildLOD{Vars::zq_BuildTerrainLOD, 0};
};

TEST_F(TerrainVbTest, TheStripCoversEveryQuadOfThePatchTwiceWithDegenerateJoins) {
    FakeTerrainSource source(33, 33);
    Init(source);
    const std::vector<uint16_t> strip = VbIndices(TerrainVb::GetPatchStrip());
    ASSERT_EQ(strip.size(), 574u);
    EXPECT_EQ(std::vector<uint16_t>(strip.begin(), strip.begin() + 4), (std::vector<uint16_t>{17, 0, 18, 1}));
    // The first row ends on 16, repeated; the second starts with 34, repeated.
    EXPECT_EQ(std::vector<uint16_t>(strip.begin() + 33, strip.begin() + 38),
              (std::vector<uint16_t>{16, 16, 34, 34, 17}));
    EXPECT_EQ(strip.back(), 271);
    // Every real triangle of the strip lies in one quad; each quad gets two.
    std::vector<int> perQuad(256, 0);
    int real = 0;
    for (size_t k = 2; k < strip.size(); ++k) {
        const int a = strip[k - 2], b = strip[k - 1], c = strip[k];
        if (a == b || b == c || a == c) continue;
        ++real;
        const int lo = std::min({a, b, c});
        ASSERT_LT(lo % 17, 16);
        ++perQuad[size_t((lo / 17) * 16 + lo % 17)];
    }
    EXPECT_EQ(real, 512);
    for (int q = 0; q < 256; ++q) EXPECT_EQ(perQuad[size_t(q)], 2) << q;
}

TEST_F(TerrainVbTest, SharedGridsListsAndDeclarations) {
    FakeTerrainSource source(33, 33);
    Init(source);
    const std::vector<uint8_t> grid = VbBytes(TerrainVb::GetPatchGrid());
    ASSERT_EQ(grid.size(), 289u * 16);
    const size_t v = (3 * 17 + 5) * 16;  // row 3, column 5
    EXPECT_EQ(VbFloatAt(grid, v), 10.0f);
    EXPECT_EQ(VbFloatAt(grid, v + 4), 6.0f);
    EXPECT_EQ(VbFloatAt(grid, v + 8), 5.0f / 16);
    EXPECT_EQ(VbFloatAt(grid, v + 12), 3.0f / 16);
    const std::vector<uint8_t> positions = VbBytes(TerrainVb::GetPatchPositions());
    ASSERT_EQ(positions.size(), 289u * 8);
    EXPECT_EQ(VbFloatAt(positions, (16 * 17 + 16) * 8), 32.0f);

    // Coarse patch 6 is x index 2, y index 1 (Morton order); its vertex at row 1, column 2.
    const std::vector<uint8_t> coarse = VbBytes(TerrainVb::GetCoarseGrid());
    ASSERT_EQ(coarse.size(), 400u * 16);
    const size_t cv = (25 * 6 + 5 * 1 + 2) * 16;
    EXPECT_EQ(VbFloatAt(coarse, cv), 64.0f + 16.0f);
    EXPECT_EQ(VbFloatAt(coarse, cv + 4), 32.0f + 8.0f);
    EXPECT_EQ(VbFloatAt(coarse, cv + 8), 0.0f);
    const std::vector<uint16_t> list = VbIndices(TerrainVb::GetCoarseList());
    ASSERT_EQ(list.size(), 1536u);
    EXPECT_EQ(std::vector<uint16_t>(list.begin() + 6, list.begin() + 12),
              (std::vector<uint16_t>{6, 1, 7, 7, 1, 2}));  // the second quad of the first patch
    EXPECT_EQ(list.back(), 25 * 15 + 5 * 3 + 3 + 1);

    const std::pair<ZQ::TerrainDeclaration, uint32_t> declarations[] = {
        {ZQ::TerrainDeclaration::PatchWithUV, 3}, {ZQ::TerrainDeclaration::Patch, 2},
        {ZQ::TerrainDeclaration::LODBlock, 2}};
    for (const auto& [which, elements] : declarations) {
        D3D9::IVertexDeclaration* d = TerrainVb::GetDeclaration(which);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->GetElementCount(), elements);
        EXPECT_EQ(d->GetElements()[elements - 1].type, D3D9::DeclType::Color);
    }
    EXPECT_EQ(TerrainVb::GetSharedBufferBytes(), 289u * 16 + 289 * 8 + 400 * 16 + 574 * 2 + 1536 * 2 + 289 * 4);
}

// A near patch draws from the shared grid on stream 0 and its slot on stream 1, a block from its
// own buffer and the LOD list.
TEST_F(TerrainVbTest, PassesBindTheSharedStreamsTheSlotAndTheBlocks) {
    FakeTerrainSource source(33, 33);
    Init(source);
    Update(source, 10, 10);
    ASSERT_EQ(TerrainVb::CreateLODBuffers(1), 5776u + 3888);
    control->SetLogging(true);
    rd->BeginScene();
    const auto draw = [this](bool block = false) {
        if (block)
            rd->DrawIndexed(D3D9::PrimitiveType::TriangleList, 0, 1, 361, 648);
        else
            rd->DrawIndexed(D3D9::PrimitiveType::TriangleStrip, 0, 1, 289, 572);
        return control->Draws().back();
    };
    ASSERT_TRUE(TerrainVb::SetPatchDeclaration(ZQ::TerrainDeclaration::PatchWithUV));
    ASSERT_TRUE(TerrainVb::SetPatchVertices(0, 0));
    EXPECT_FALSE(TerrainVb::SetPatchVertices(1, 1));  // no slot: the one slot serves (0, 0)
    TerrainVb::ActivatePatchStrip();
    D3D9::DrawRecord near = draw();
    EXPECT_EQ(near.declaration, control->IdOf(TerrainVb::GetDeclaration(ZQ::TerrainDeclaration::PatchWithUV)));
    EXPECT_EQ(near.indexBuffer, control->IdOf(TerrainVb::GetPatchStrip()->GetDeviceBuffer()));
    ASSERT_EQ(near.streams.size(), 2u);
    EXPECT_EQ(near.streams[0].buffer, control->IdOf(TerrainVb::GetPatchGrid()->GetDeviceBuffer()));
    EXPECT_EQ(near.streams[0].stride, 16u);
    EXPECT_EQ(near.streams[1].buffer, control->IdOf(TerrainVb::GetSlotBuffer(0, 0)->GetDeviceBuffer()));
    EXPECT_EQ(near.streams[1].stride, 4u);

    ASSERT_TRUE(TerrainVb::SetPatchDeclaration(ZQ::TerrainDeclaration::Patch));
    EXPECT_EQ(draw().streams[0].buffer, control->IdOf(TerrainVb::GetPatchPositions()->GetDeviceBuffer()));

    ASSERT_TRUE(TerrainVb::SetPatchDeclaration(ZQ::TerrainDeclaration::LODBlock));
    ASSERT_TRUE(TerrainVb::ActivateLODBlock(0));
    const D3D9::DrawRecord block = draw(true);
    rd->EndScene();
    ASSERT_EQ(block.streams.size(), 1u);
    EXPECT_EQ(block.streams[0].buffer, control->IdOf(TerrainVb::GetLODBlock(0)->GetDeviceBuffer()));
    EXPECT_EQ(block.streams[0].stride, 16u);
    EXPECT_EQ(block.indexBuffer, control->IdOf(TerrainVb::GetLODList()->GetDeviceBuffer()));
}

TEST_F(TerrainVbTest, SlotRangeAndCountFollowTheDistancesAndStayWithinTheTerrain) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float lod2, tolerance;
        int32_t samples;
        int32_t range, count;
    } const cases[] = {
        {0, 0, 33, 32, 1},            // one slot
        {200, 0, 321, 232, 337},      // J = 15
        {150, 50, 321, 232, 337},     // the tolerance adds to the distance
        {1.0e9f, 0, 33, 1000000032, 4},  // never more slots than patches
        {-1000, 0, 33, 32, 1},        // never less than one patch of range
        {nan, 0, 33, 32, 1},
        {3.0e38f, 3.0e38f, 33, 2147483647, 4},  // saturates
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lod2);
        Vars::zq_LOD2Distance.Set(c.lod2);
        Vars::zq_LODToleranceTerrain.Set(c.tolerance);
        FakeTerrainSource source(c.samples, c.samples);
        Init(source);
        EXPECT_EQ(TerrainVb::GetSlotRange(), c.range);
        ASSERT_EQ(TerrainVb::GetSlotCount(), c.count);
        for (int32_t s = 0; s < c.count; ++s) {
            EXPECT_EQ(TerrainVb::GetSlot(s).key, -1);
            ASSERT_NE(TerrainVb::GetSlot(s).vb.GetDeviceBuffer(), nullptr);
            EXPECT_EQ(TerrainVb::GetSlot(s).vb.GetDeviceBuffer()->GetDesc().pool, D3D9::Pool::Default);
        }
        TerrainVb::Shutdown();
    }
}

TEST_F(TerrainVbTest, TheChooserGivesFreeSlotsFirstThenTheFarthest) {
    Vars::zq_LOD2Distance.Set(32.0f);  // R = 64 m: 13 slots
    FakeTerrainSource source(257, 33);  // 16 x 2 patches
    Init(source);
    ASSERT_EQ(TerrainVb::GetSlotCount(), 13);
    Update(source, 0, 0);
    std::set<SlotPatch> first;
    for (int32_t c = 0; c < 4; ++c) first.insert({c, 0}), first.insert({c, 1});
    EXPECT_EQ(PatchesWithSlots(source), first);  // 8 of 13: five stay free

    // 12 patches enter: the five free slots, then the four of the group 136 m away, then three of
    // the four of the group 72 m away.
    Update(source, 200, 0);
    const std::set<SlotPatch> now = PatchesWithSlots(source);
    for (int32_t c = 4; c < 10; ++c) EXPECT_TRUE(now.count({c, 0}) && now.count({c, 1})) << c;
    int32_t kept = 0;
    for (const SlotPatch& p : now) {
        EXPECT_GE(p.first, 2) << "a slot of the farthest group survived";
        kept += p.first < 4 ? 1 : 0;
    }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(now.size(), 13u);
}

TEST_F(TerrainVbTest, AnExhaustedPoolLeavesTheRestOfTheFrameWithoutSlots) {
    Vars::zq_LOD2Distance.Set(32.0f);
    FakeTerrainSource source(257, 257);
    Init(source);
    Update(source, 128, 128);
    // Row-major over the candidate rectangle (columns and rows 1 to 7): 13 patches get slots.
    std::set<SlotPatch> expected = {{1, 3}, {2, 3}};
    for (int32_t c = 2; c <= 5; ++c) expected.insert({c, 1});
    for (int32_t c = 1; c <= 7; ++c) expected.insert({c, 2});
    EXPECT_EQ(PatchesWithSlots(source), expected);
    EXPECT_EQ(TerrainVb::GetSlotBuffer(3, 3), nullptr);
    // The next frame from the same point changes nothing: every slot serves a patch in range.
    Update(source, 128, 128);
    EXPECT_EQ(PatchesWithSlots(source), expected);
}

TEST_F(TerrainVbTest, AReferencePointThatIsNoNumberAssignsNothing) {
    FakeTerrainSource source(65, 65);
    Init(source);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& [x, y] : {std::pair{nan, 10.0f}, std::pair{10.0f, inf}, std::pair{-inf, -inf}}) {
        Update(source, x, y);
        EXPECT_TRUE(PatchesWithSlots(source).empty());
    }
    Update(source, 3.0e38f, -3.0e38f);  // far off the map: nothing in range
    EXPECT_TRUE(PatchesWithSlots(source).empty());
    Update(source, 10, 10);
    EXPECT_EQ(PatchesWithSlots(source), (std::set<SlotPatch>{{0, 0}}));
}

// A terrain wider than its patches (40 samples: 2 patches and 7 spare samples) shows which
// neighbours the edge vertices read.
TEST_F(TerrainVbTest, EdgeVerticesUseTheirOwnHeightForMissingNeighbours) {
    FakeTerrainSource source(40, 40, 1000);
    source.Height(31, 0) = 1200;  // left of the last column's top vertex
    source.Height(32, 1) = 1200;  // below it
    source.Height(33, 0) = 5000;  // right of it, beyond the last patch: not read
    source.Height(32, 33) = 5000; // below the last row: not read
    source.Height(7, 4) = 1100, source.Height(7, 6) = 900, source.Height(6, 5) = 800, source.Height(8, 5) = 1000;
    uint8_t bytes[289 * 4];

    struct Case {
        int32_t column, row, i, j;
        uint8_t expected[4];
    } const cases[] = {
        // dx = 2, dy = -2: inv = 1 / sqrt(12)
        {1, 0, 0, 16, {3, 54, 201, 232}},
        // the last row's bottom vertex of the last column: up is 1000, down its own; flat
        {1, 1, 16, 16, {3, 128, 128, 232}},
        // inside: dx = -2, dy = 2
        {0, 0, 5, 7, {3, 201, 54, 232}},
        // the first column's first vertex: left is its own height, right is 1000: flat
        {0, 0, 0, 0, {3, 128, 128, 232}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.column << "," << c.row << " vertex " << c.i << "," << c.j);
        ZQ::MakePatchSlotVertices(source, c.column, c.row, 2, 2, bytes);
        const uint8_t* v = bytes + (c.i * 17 + c.j) * 4;
        EXPECT_EQ((std::vector<uint8_t>(v, v + 4)), (std::vector<uint8_t>(c.expected, c.expected + 4)));
    }
}

// The builder asks which slot a patch holds while the device thread hands slots out.
TEST_F(TerrainVbTest, ASlotCanBeLookedUpFromAnotherThreadWhileTheSlotsMove) {
    Vars::zq_LOD2Distance.Set(32.0f);
    FakeTerrainSource source(257, 257);
    Init(source);
    std::atomic<bool> done{false};
    // Every answer is no slot or one of the pool's 13 (a scan over all patches is no snapshot:
    // a slot moved during it may be counted twice, so only single answers are checked).
    std::atomic<int32_t> outside{0};
    std::thread builder([&] {
        while (!done.load())
            for (int32_t r = 0; r < 16; ++r)
                for (int32_t c = 0; c < 16; ++c) {
                    const int32_t slot = TerrainVb::FindSlot(c, r);
                    if (slot < -1 || slot >= 13) outside.fetch_add(1);
                }
    });
    for (int32_t frame = 0; frame < 200; ++frame) Update(source, float(frame * 2), float(frame));
    done.store(true);
    builder.join();
    EXPECT_EQ(outside.load(), 0);
    EXPECT_EQ(PatchesWithSlots(source).size(), 13u);
}

// A side of whole patches (32 samples: no closing sample) gives the last vertices no sample of
// their own: they repeat the last one rather than read past the map.
TEST_F(TerrainVbTest, ASideOfWholePatchesReadsOnlyItsOwnSamples) {
    FakeTerrainSource source(32, 32, 1000);
    source.Height(31, 31) = 0x0A0B;
    uint8_t slot[289 * 4];
    ZQ::MakePatchSlotVertices(source, 1, 1, 2, 2, slot);
    EXPECT_EQ(slot[(16 * 17 + 16) * 4], 0x0A);
    EXPECT_EQ(slot[(16 * 17 + 16) * 4 + 3], 0x0B);
    uint8_t block[361 * 16];
    ZQ::MakeLODBlockVertices(source, 0, 0, 2, 2, 2, block);
    EXPECT_EQ(VbFloatAt(std::vector<uint8_t>(block, block + sizeof block), (17 * 19 + 17) * 16 + 8),
              float(0x0A0B) * 0.003921569f);
}

TEST_F(TerrainVbTest, AFilledSlotHoldsThePatchVerticesAndIsRefilledWhenInvalid) {
    Vars::zq_LOD2Distance.Set(32.0f);  // a slot for each of the four patches
    FakeTerrainSource source(33, 33, 1000);
    source.Height(20, 3) = 0x1234;
    Init(source);
    Update(source, 40, 10);  // patch (1, 0)
    ZQ::VertexBuffer* vb = TerrainVb::GetSlotBuffer(1, 0);
    ASSERT_NE(vb, nullptr);
    uint8_t expected[289 * 4];
    ZQ::MakePatchSlotVertices(source, 1, 0, 2, 2, expected);
    std::vector<uint8_t> bytes = VbBytes(vb);
    ASSERT_EQ(bytes.size(), sizeof expected);
    EXPECT_EQ(0, std::memcmp(bytes.data(), expected, sizeof expected));
    EXPECT_EQ(bytes[(3 * 17 + 4) * 4], 0x12);
    EXPECT_EQ(bytes[(3 * 17 + 4) * 4 + 3], 0x34);

    // A new height shows only once the slot is invalidated.
    source.Height(20, 3) = 0x0102;
    Update(source, 40, 10);
    EXPECT_EQ(VbBytes(vb)[(3 * 17 + 4) * 4], 0x12);
    TerrainVb::InvalidateSlot(1, 0);
    EXPECT_FALSE(TerrainVb::GetSlot(TerrainVb::FindSlot(1, 0)).valid);
    Update(source, 40, 10);
    EXPECT_EQ(VbBytes(vb)[(3 * 17 + 4) * 4], 0x01);
    EXPECT_TRUE(TerrainVb::GetSlot(TerrainVb::FindSlot(1, 0)).valid);
}

TEST_F(TerrainVbTest, SlotsAreEmptyAfterALossAndFilledAgainAfterTheReset) {
    Vars::zq_LOD2Distance.Set(32.0f);
    FakeTerrainSource source(129, 129, 1000);
    for (int32_t x = 0; x < 129; ++x) source.Height(x, 40) = uint16_t(2000 + x);
    Init(source);
    Update(source, 64, 64);
    const std::set<SlotPatch> before = PatchesWithSlots(source);
    ASSERT_EQ(before.size(), 13u);

    // Between the loss and the reset no slot is handed out or filled: the buffers are gone.
    TerrainVb::ReleaseSlotBuffers();
    EXPECT_TRUE(PatchesWithSlots(source).empty());
    Update(source, 64, 64);
    EXPECT_TRUE(PatchesWithSlots(source).empty());
    EXPECT_EQ(control->Counters().refusals, 0u);
    ASSERT_TRUE(TerrainVb::CreateSlotBuffers());
    Update(source, 64, 64);
    EXPECT_EQ(PatchesWithSlots(source), before);

    ASSERT_TRUE(rd->Reset());  // refused while a DEFAULT buffer lived
    for (int32_t s = 0; s < TerrainVb::GetSlotCount(); ++s) {
        EXPECT_EQ(TerrainVb::GetSlot(s).key, -1);
        EXPECT_NE(TerrainVb::GetSlot(s).vb.GetDeviceBuffer(), nullptr);
    }
    EXPECT_TRUE(PatchesWithSlots(source).empty());

    Update(source, 64, 64);
    EXPECT_EQ(PatchesWithSlots(source), before);
    for (const SlotPatch& p : before) {
        uint8_t expected[289 * 4];
        ZQ::MakePatchSlotVertices(source, p.first, p.second, 8, 8, expected);
        const std::vector<uint8_t> bytes = VbBytes(TerrainVb::GetSlotBuffer(p.first, p.second));
        ASSERT_EQ(bytes.size(), sizeof expected);
        EXPECT_EQ(0, std::memcmp(bytes.data(), expected, sizeof expected)) << p.first << "," << p.second;
    }
}

TEST_F(TerrainVbTest, SkirtsHangTheOuterRingBelowTheBlock) {
    Vars::zq_LODSkirts.Set(2);
    FakeTerrainSource source(65, 65, 1000);
    source.Height(4, 0) = 1255, source.Height(5, 0) = 1255;
    Init(source);
    ASSERT_EQ(TerrainVb::CreateLODBuffers(3), 3u * 5776 + 3888);
    TerrainVb::BuildLODBlock(1, 0, 0, 2, source);
    const std::vector<uint8_t> block = VbBytes(TerrainVb::GetLODBlock(1));
    ASSERT_EQ(block.size(), 361u * 16);
    const auto at = [](int32_t l, int32_t j) { return size_t((l + 1) * 19 + (j + 1)) * 16; };
    // The ring repeats the edge samples 200 units lower.
    EXPECT_EQ(VbFloatAt(block, at(-1, -1)), 0.0f);
    EXPECT_EQ(VbFloatAt(block, at(-1, -1) + 8), 800 * 0.003921569f);
    EXPECT_EQ(VbFloatAt(block, at(17, 5) + 8), 800 * 0.003921569f);
    EXPECT_EQ(VbFloatAt(block, at(16, 16) + 8), 1000 * 0.003921569f);
    // Vertex (0, 2) of a 2-patch block is sample column 4, 8 m from the corner.
    EXPECT_EQ(VbFloatAt(block, at(0, 2)), 8.0f);
    EXPECT_EQ(VbFloatAt(block, at(3, 0) + 4), 12.0f);
    EXPECT_EQ(VbFloatAt(block, at(0, 2) + 8), 1255 * 0.003921569f);
    EXPECT_EQ(VbFloatAt(block, at(-1, 2) + 8), 1055 * 0.003921569f);
    // Flat ground: x = y = 128, z = 255. The normals read the samples next to the vertex, not the
    // next vertex: the bump's edge at sample 5 leans the vertices at samples 4 and 6 apart.
    EXPECT_EQ(VbU32At(block, at(16, 16) + 12), 0x008080FFu);
    EXPECT_EQ(VbU32At(block, at(0, 3) + 12) >> 24, 0u);
    EXPECT_GT((VbU32At(block, at(0, 3) + 12) >> 16) & 0xFF, 128u);
    EXPECT_LT((VbU32At(block, at(0, 2) + 12) >> 16) & 0xFF, 128u);

    const std::vector<uint16_t> list = VbIndices(TerrainVb::GetLODList());
    ASSERT_EQ(list.size(), 1944u);
    EXPECT_EQ(std::vector<uint16_t>(list.begin(), list.begin() + 6), (std::vector<uint16_t>{0, 1, 19, 19, 1, 20}));
    EXPECT_EQ(list.back(), 360);

    EXPECT_TRUE(TerrainVb::ActivateLODBlock(1));
    EXPECT_FALSE(TerrainVb::ActivateLODBlock(3));
    EXPECT_FALSE(TerrainVb::ActivateLODBlock(-1));
    TerrainVb::ReleaseLOD();
    EXPECT_EQ(TerrainVb::GetLODBlockCount(), 0);
}

// ---- the terrain renderer's geometry half ----

class TerrainRendererGeometryTest : public TerrainVbTest {
protected:
    // The height of a LOD block's corner vertex (0, 0), in units.
    static float CornerHeight(int32_t index) {
        const std::vector<uint8_t> block = VbBytes(TerrainVb::GetLODBlock(index));
        return block.empty() ? -1.0f : std::round(VbFloatAt(block, (19 + 1) * 16 + 8) / 0.003921569f);
    }
};

TEST_F(TerrainRendererGeometryTest, LODBasesNumberTheBlocksBySizeThenRowMajor) {
    FakeTerrainSource source(513, 257);  // 32 x 16 patches
    ZQ::TerrainQuadTree quadTree(source);
    ZQ::TerrainGeometry renderer(source, *rd, quadTree);
    EXPECT_EQ(renderer.GetLODBase(16), 0);
    EXPECT_EQ(renderer.GetLODBase(8), 2);
    EXPECT_EQ(renderer.GetLODBase(4), 10);
    EXPECT_EQ(renderer.GetLODBase(2), 42);
    EXPECT_EQ(renderer.GetLODBase(3), -1);
    EXPECT_EQ(renderer.GetLODTableSize(), 170);
    EXPECT_EQ(renderer.GetLODIndex(6, 4, 2), 2 * 16 + 3 + 42);
    EXPECT_EQ(renderer.GetLODIndex(16, 0, 16), 1);
    EXPECT_EQ(renderer.GetLODIndex(0, 0, 1), -1);
    EXPECT_EQ(renderer.GetLODBytes(), 0u);  // zq.BuildTerrainLOD is off
    EXPECT_EQ(TerrainVb::GetLODBlockCount(), 0);
}

TEST_F(TerrainRendererGeometryTest, BlocksAreBuiltInTheirTableOrder) {
    Vars::zq_BuildTerrainLOD.Set(1);
    FakeTerrainSource source(65, 65);  // 4 x 4 patches: one 4-block, four 2-blocks
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c) source.Height(16 * c, 16 * r) = uint16_t(100 * (r * 4 + c) + 100);
    ZQ::TerrainQuadTree quadTree(source);
    ZQ::TerrainGeometry renderer(source, *rd, quadTree);
    ASSERT_EQ(renderer.GetLODTableSize(), 5);
    EXPECT_EQ(renderer.GetLODBytes(), 5u * 5776 + 3888);
    EXPECT_EQ(CornerHeight(0), 100);  // the 4-block at (0, 0)
    EXPECT_EQ(CornerHeight(1), 100);  // 2-blocks: (0, 0), (2, 0), (0, 2), (2, 2)
    EXPECT_EQ(CornerHeight(2), 300);
    EXPECT_EQ(CornerHeight(3), 900);
    EXPECT_EQ(CornerHeight(4), 1100);
    EXPECT_EQ(renderer.GetLODIndex(2, 2, 2), 4);
}

TEST_F(TerrainRendererGeometryTest, InvalidatePatchesTouchesTheGrownBoxAndItsBlocks) {
    Vars::zq_BuildTerrainLOD.Set(1);
    Vars::zq_LOD2Distance.Set(200.0f);
    FakeTerrainSource source(129, 129, 1000);  // 8 x 8 patches
    ZQ::TerrainQuadTree quadTree(source);
    ZQ::TerrainGeometry renderer(source, *rd, quadTree);
    Update(source, 128, 128);
    ASSERT_EQ(PatchesWithSlots(source).size(), 64u);

    // Samples 16 and 17 on x, 0 on y: grown by two samples, patches 0 and 1 of row 0.
    source.Height(32, 0) = 3000;  // the corner of the 2-block at column 2, row 0
    renderer.InvalidatePatches(FakeTerrainSource::Box(3300, 0, 3400, 100));
    std::set<SlotPatch> invalid;
    for (const SlotPatch& p : PatchesWithSlots(source))
        if (!TerrainVb::GetSlot(TerrainVb::FindSlot(p.first, p.second)).valid) invalid.insert(p);
    EXPECT_EQ(invalid, (std::set<SlotPatch>{{0, 0}, {1, 0}}));
    // The box lies in the first 2-, 4- and 8-block only: the block at column 2 keeps its old corner.
    const int32_t block = renderer.GetLODIndex(2, 0, 2);
    EXPECT_EQ(CornerHeight(block), 1000);
    renderer.InvalidatePatches(FakeTerrainSource::Box(6400, 0, 6500, 100));
    EXPECT_EQ(CornerHeight(block), 3000);
    Update(source, 128, 128);
    for (const SlotPatch& p : invalid) EXPECT_TRUE(TerrainVb::GetSlot(TerrainVb::FindSlot(p.first, p.second)).valid);
}

TEST_F(TerrainRendererGeometryTest, TheLastRendererLeavesNoDeviceObject) {
    Vars::zq_BuildTerrainLOD.Set(1);
    const uint64_t live = control->Counters().liveObjects;
    FakeTerrainSource source(65, 65);
    ZQ::TerrainQuadTree quadTree(source);
    {
        auto first = std::make_unique<ZQ::TerrainGeometry>(source, *rd, quadTree);
        ZQ::VertexBuffer* grid = TerrainVb::GetPatchGrid();
        auto second = std::make_unique<ZQ::TerrainGeometry>(source, *rd, quadTree);
        EXPECT_EQ(TerrainVb::GetPatchGrid(), grid);  // made once
        EXPECT_EQ(ZQ::TerrainGeometry::GetLiveCount(), 2);
        first.reset();
        EXPECT_TRUE(TerrainVb::IsInitialised());
        EXPECT_GT(control->Counters().liveObjects, live);
    }
    EXPECT_EQ(ZQ::TerrainGeometry::GetLiveCount(), 0);
    EXPECT_FALSE(TerrainVb::IsInitialised());
    EXPECT_EQ(control->Counters().liveObjects, live);
    ASSERT_TRUE(rd->Reset());  // and no callback of the pool is left to run
    EXPECT_EQ(TerrainVb::GetSlotCount(), 0);
}

TEST_F(TerrainRendererGeometryTest, ABuildAskedFromAnotherThreadRunsAtTheNextSetUp) {
    Vars::zq_BuildTerrainLOD.Set(1);
    FakeTerrainSource source(33, 33, 1000);
    ZQ::TerrainService service(ZQ::TerrainServiceHooks{[](VYK::GameObject*, uint32_t, int32_t, int32_t, uint32_t) {},
                                                       [] { return 90; }, [] { return int64_t(0); }, {}, {}, {}});
    service.SetTerrain(&source);
    ASSERT_NE(service.GetTerrain()->GetRenderer(), nullptr);
    ASSERT_EQ(TerrainVb::GetLODBlockCount(), 1);
    EXPECT_EQ(CornerHeight(0), 1000);

    source.Height(0, 0) = 1500;
    std::thread logic([&service] { service.BuildLOD(); });
    logic.join();
    EXPECT_EQ(CornerHeight(0), 1000);  // nothing touched the device off its thread
    EXPECT_EQ(control->Counters().violations, 0u);
    const float camera[3] = {16, 16, 30};
    service.UpdatePatchVertexSlots(camera);
    EXPECT_EQ(CornerHeight(0), 1500);
    EXPECT_NE(TerrainVb::GetSlotBuffer(0, 0), nullptr);
    service.SetTerrain(nullptr);
    EXPECT_FALSE(TerrainVb::IsInitialised());
}

}  // namespace
