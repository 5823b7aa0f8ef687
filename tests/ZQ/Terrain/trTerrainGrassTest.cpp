// The grass renderer on the recording device: density, the block frame, slots filling and
// recycling, hiding, dirty blocks, resizing, device loss, and material groups.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "FakeTerrainSource.h"
#include "GrassFixture.h"

namespace {

using namespace GrassTest;
using ZQ::GrassRenderer;
using ZQ::GrassSlot;

// The expected value repeats the mix in 32-bit unsigned arithmetic, so the product wraps for large
// entries. For u = 1 the shifts all give 0 and the hash is 1; the final % 4096 keeps results
// within 0 to 4095.
TEST(GrassDensityHash, FollowsTheMixOfShiftedEntry) {
    for (uint32_t u : {1u, 0x12345678u, 0xFFFFFFFFu, 0x80000001u}) {
        const uint32_t expected = (((((u >> 7) * (u >> 3)) ^ (u >> 6)) >> 5) ^ u) % 4096u;
        EXPECT_EQ(GrassRenderer::DensityHash(u), expected) << u;
    }
}

TEST(GrassFrame, SmallBlockGetsTheTenMetreCube) {
    // Instances within a 10 m square, heights 1 m apart: E = 1000 units.
    const float lo[3] = {100, 200, 500}, hi[3] = {900, 1000, 600};
    const ZQ::GrassFrame f = GrassRenderer::MakeFrame(lo, hi, true);
    // The widest extent is 800 units, yet the edge comes out as 1000 units, or 10 m: 119.9 / 10 =
    // 11.99. The centre is the minimum in metres plus half the edge, so x gives 1 + 5, y gives 2 +
    // 5 and z gives 5 + 5.
    EXPECT_FLOAT_EQ(f.scale, 11.99f);
    EXPECT_FLOAT_EQ(f.centre[0], 6.0f);
    EXPECT_FLOAT_EQ(f.centre[1], 7.0f);
    EXPECT_FLOAT_EQ(f.centre[2], 10.0f);
    // A wide block: the largest extent counts, each axis from its own minimum.
    const float wideHi[3] = {3100, 1000, 600};
    const ZQ::GrassFrame w = GrassRenderer::MakeFrame(lo, wideHi, true);
    // Here x spans 3000 units, so the edge is 30 m on all axes, and y is centred at 2 + 15 = 17
    // although its own extent is still 800.
    EXPECT_FLOAT_EQ(w.scale, 119.9f / 30.0f);
    EXPECT_FLOAT_EQ(w.centre[1], 17.0f);
}

TEST_F(GrassRendererTest, DensityLeavesOutTheHighestHashAtFullDensity) {
    uint32_t top = 1;
    while (GrassRenderer::DensityHash(top) != 4095u) ++top;
    // The hash of 1 is 1, so this search stops at once and low is entry 1.
    uint32_t low = 1;
    while (GrassRenderer::DensityHash(low) > 100u) ++low;
    // These entries are picked for their hash and hold no position packed by Entry, so unpacking
    // is replaced to turn any number into a usable instance.
    source->unpack = [](uint32_t entry) { return Instance(uint8_t(0), int32_t(entry & 0x7FF), 500); };
    Make(4, 64, 64);
    source->grass[{0, 0}] = {top};
    grass->BuildBlock(0, 0, 10.0f);
    EXPECT_EQ(UsedSlots(), 0) << "no entry kept, nothing built";

    // The first build took no slot, so the same block can be built again without a release. The 4
    // vertices are one quad, from low; top adds none.
    source->grass[{0, 0}] = {top, low};
    grass->BuildBlock(0, 0, 10.0f);
    ASSERT_EQ(UsedSlots(), 1);
    EXPECT_EQ(grass->GetSlots()[0]->usedVertices, 4);

    // A built block is refreshed rather than read again, so it must be released before a new
    // density can show. The hash of low is 1, below 81, so one slot is filled again.
    grass->ReleaseBlock(0, 0, false);
    ZQTest::IntVarScope density(ZQ::Vars::zq_GrassDensity, 2);  // threshold 81: low (<= 100) may go
    grass->BuildBlock(0, 0, 10.0f);
    const bool lowKept = GrassRenderer::DensityHash(low) < 81u;
    EXPECT_EQ(UsedSlots(), lowKept ? 1 : 0);
}

// Class 7 is not among the loaded classes. Its entry must be skipped without ending the walk,
// since the valid entry after it still has to add its quad of 4 vertices.
TEST_F(GrassRendererTest, EntriesOfUnknownClassesAreDropped) {
    Make(2, 64, 64);
    source->grass[{0, 0}] = {Entry(10, 10, 7), Entry(20, 20, 0)};
    grass->BuildBlock(0, 0, 10.0f);
    ASSERT_EQ(UsedSlots(), 1);
    EXPECT_EQ(grass->GetSlots()[0]->usedVertices, 4);
}

TEST_F(GrassRendererTest, BlockIsFiledOnceInItsCellAndRefreshedAfterwards) {
    Make(2, 64, 64);
    source->grass[{1, 0}] = {Entry(10, 10, 0), Entry(100, 100, 1)};
    grass->BuildBlock(1, 0, 10.0f);
    // Held by reference, so the later checks see the hiding and the refresh on the same slot.
    const GrassSlot& slot = *grass->GetSlots()[0];
    ASSERT_FALSE(slot.free);
    EXPECT_EQ(slot.bx, 1);
    // Two classes of two materials: two runs, two objects.
    ASSERT_EQ(slot.renderObjects.size(), 2u);
    // A quad takes 4 vertices and 6 indices, so the first run ends at index 6, where the second
    // starts, and the second ends at vertex 8. The cell counts objects, not slots.
    EXPECT_EQ(quadTree->CellSize(1, 0), 2u);
    EXPECT_EQ(slot.renderObjects[0]->GetIndexEnd(), 6);
    EXPECT_EQ(slot.renderObjects[1]->GetFirstIndex(), 6);
    EXPECT_EQ(slot.renderObjects[1]->GetVertexEnd(), 8);

    // Hidden beyond the range, shown again by the next build without rebuilding.
    grass->HideBlocks(0, 0, 2);
    EXPECT_TRUE(slot.hidden);
    EXPECT_TRUE(slot.renderObjects[0]->GetRenderFlags() & ZQ::RenderFlag::Hidden);
    // The number of reads so far is kept, because the next build may clear the hidden state and
    // pass on the distance of 20 but must not read the source again.
    const int32_t copies = source->grassCopies;
    grass->BuildBlock(1, 0, 20.0f);
    EXPECT_FALSE(slot.hidden);
    EXPECT_FALSE(slot.renderObjects[0]->GetRenderFlags() & ZQ::RenderFlag::Hidden);
    EXPECT_EQ(source->grassCopies, copies) << "a built block is not read again";
    EXPECT_FLOAT_EQ(slot.renderObjects[0]->IRenderOp::GetDistance(), 20.0f);
}

// The arguments are the lowest x and y of a square and its side in blocks. (1, 0, 1) and (0, 1, 1)
// touch neither built block, while (1, 1, 1) covers block (1, 1) alone, so a range one block too
// wide would show.
TEST_F(GrassRendererTest, HideBlocksKeepsToItsSquare) {
    Make(3, 64, 64);
    source->grass[{0, 0}] = {Entry(10, 10, 0)};
    source->grass[{1, 1}] = {Entry(10, 10, 0)};
    grass->BuildBlock(0, 0, 1.0f);
    grass->BuildBlock(1, 1, 1.0f);
    grass->HideBlocks(1, 0, 1);
    grass->HideBlocks(0, 1, 1);
    for (const auto& slot : grass->GetSlots()) EXPECT_FALSE(slot->hidden);
    grass->HideBlocks(1, 1, 1);
    EXPECT_FALSE(grass->GetSlots()[0]->hidden);
    EXPECT_TRUE(grass->GetSlots()[1]->hidden);
}

TEST_F(GrassRendererTest, SlotFillingMidGroupSplitsTheRunAtTheLastWholeInstance) {
    // 1 KB: 42 vertices; a quad of 4 fits ten times (40 + 4 would reach the last place).
    Make(2, 1, 64);
    std::vector<uint32_t> entries;
    for (int i = 0; i < 12; ++i) entries.push_back(Entry(uint32_t(10 + 5 * i), 10, 0));
    source->grass[{0, 0}] = entries;
    grass->BuildBlock(0, 0, 10.0f);
    const GrassSlot& first = *grass->GetSlots()[0];
    const GrassSlot& second = *grass->GetSlots()[1];
    ASSERT_FALSE(second.free);
    // A vertex takes 24 bytes, so 1024 / 24 leaves 42 whole places. Twelve quads need 48: ten go
    // into the first slot and two, or 8 vertices, into the second.
    EXPECT_EQ(first.usedVertices, 40);
    EXPECT_EQ(second.usedVertices, 8);
    // Both slots carry both objects: the first ends at instance ten, the second starts at eleven.
    ASSERT_EQ(first.renderObjects.size(), 2u);
    // Either slot leads to all objects of the block. The slot an object refers to says whose
    // buffers it draws from, and its ranges count from the start of that slot: 10 * 6 = 60 indices
    // in the first, 2 * 6 = 12 in the second.
    EXPECT_EQ(first.renderObjects, second.renderObjects);
    EXPECT_EQ(&first.renderObjects[0]->GetSlot(), &first);
    EXPECT_EQ(first.renderObjects[0]->GetVertexEnd(), 40);
    EXPECT_EQ(first.renderObjects[0]->GetIndexEnd(), 60);
    EXPECT_EQ(&first.renderObjects[1]->GetSlot(), &second);
    EXPECT_EQ(first.renderObjects[1]->GetFirstIndex(), 0);
    EXPECT_EQ(first.renderObjects[1]->GetIndexEnd(), 12);
}

// Twenty-five quads split as 10, 10 and 5 over three slots, and the three resulting objects are
// listed in all three slots. A release therefore meets nine references to three objects and must
// drop each object once.
TEST_F(GrassRendererTest, ThreeSlotBlockCarriesTheUnionBoxAndReleasesEachObjectOnce) {
    Make(3, 1, 64);
    std::vector<uint32_t> entries;
    for (int i = 0; i < 25; ++i) entries.push_back(Entry(uint32_t(8 * i), uint32_t(4 * i), 0));
    source->grass[{0, 0}] = entries;
    grass->BuildBlock(0, 0, 10.0f);
    const auto& slots = grass->GetSlots();
    for (const auto& slot : slots) ASSERT_FALSE(slot->free);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(slots[size_t(i)]->renderObjects.size(), 3u);
        for (int a = 0; a < 3; ++a) {
            // A slot that kept the box of its own instances alone would differ from the last one,
            // since positions advance with the entries.
            EXPECT_FLOAT_EQ(slots[size_t(i)]->boxMin[a], slots[2]->boxMin[a]);
            EXPECT_FLOAT_EQ(slots[size_t(i)]->boxMax[a], slots[2]->boxMax[a]);
        }
    }
    // The union box spans the first and last instance of the block.
    EXPECT_LT(slots[2]->boxMin[0], -50.0f);
    EXPECT_GT(slots[2]->boxMax[0], 50.0f);
    EXPECT_EQ(quadTree->CellSize(0, 0), 3u) << "each object filed once";
    float sphere[4];
    slots[0]->renderObjects[0]->GetLocalSphere(sphere);
    // The first object holds ten instances, yet its sphere has the radius of the whole block.
    EXPECT_FLOAT_EQ(sphere[3], slots[2]->radius);

    grass->ReleaseBlock(0, 0, false);
    for (const auto& slot : slots) {
        EXPECT_TRUE(slot->free);
        EXPECT_TRUE(slot->renderObjects.empty());
    }
    EXPECT_EQ(quadTree->CellSize(0, 0), 0u);
}

TEST_F(GrassRendererTest, SlotsUsedThisFrameAreNeverRecycled) {
    Make(1, 64, 64);
    source->grass[{0, 0}] = {Entry(10, 10, 0)};
    source->grass[{1, 0}] = {Entry(10, 10, 0)};
    grass->BuildBlock(0, 0, 1.0f);
    // The single slot carries this frame's stamp, so the build gives up and leaves block (0, 0) as
    // it is. Taking the slot would replace vertices already meant for drawing in this frame.
    grass->BuildBlock(1, 0, 1.0f);
    EXPECT_EQ(grass->GetSlots()[0]->bx, 0) << "the only slot drew this frame";
    EXPECT_EQ(grass->AcquireSlot(), nullptr);

    // One frame later the slot may change owner. Its old object has to leave cell (0, 0) as well,
    // or the tree would keep an object whose slot now serves block (1, 0).
    ZQ::SetRenderFrameNumber(frame + 1);
    grass->BuildBlock(1, 0, 1.0f);
    EXPECT_EQ(grass->GetSlots()[0]->bx, 1) << "tried again on the next walk";
    EXPECT_EQ(quadTree->CellSize(0, 0), 0u);
    EXPECT_EQ(quadTree->CellSize(1, 0), 1u);
}

TEST_F(GrassRendererTest, LeastRecentlyUsedSlotGoesFirst) {
    Make(3, 64, 64);
    for (int b = 0; b < 4; ++b) source->grass[{b, 0}] = {Entry(10, 10, 0)};
    // The slots fill in order: blocks 0 and 1 at the starting frame, block 2 one frame later.
    // Block 3 is later found in slot 1, where block 1 was.
    grass->BuildBlock(0, 0, 1.0f);
    grass->BuildBlock(1, 0, 1.0f);
    ZQ::SetRenderFrameNumber(frame + 1);
    grass->BuildBlock(2, 0, 1.0f);
    ZQ::SetRenderFrameNumber(frame + 5);
    grass->BuildBlock(0, 0, 1.0f);  // refreshed: young again
    grass->BuildBlock(3, 0, 1.0f);
    // Block 1 (age 5) went, not block 2 (age 4) nor block 0 (just used).
    std::set<int32_t> served;
    for (const auto& slot : grass->GetSlots()) served.insert(slot->bx);
    EXPECT_EQ(served, (std::set<int32_t>{0, 2, 3}));
    EXPECT_EQ(grass->GetSlots()[1]->bx, 3);

    // The stamps follow what the culling queued.
    ZQ::SetRenderFrameNumber(frame + 9);
    // Slot 2 was stamped at frame + 1 by its build. Queuing its object at frame + 8 counts as use
    // too, and ResizeSlots picks that up although no size has changed.
    grass->GetSlots()[2]->renderObjects[0]->SetLastQueuedFrame(frame + 8);
    grass->ResizeSlots();
    EXPECT_EQ(grass->GetSlots()[2]->lastUsed, frame + 8);
}

TEST_F(GrassRendererTest, DirtyBlocksAreReleasedInListOrder) {
    Make(2, 64, 64);
    source->grass[{0, 0}] = {Entry(10, 10, 0)};
    source->grass[{1, 0}] = {Entry(10, 10, 0)};
    grass->BuildBlock(0, 0, 1.0f);
    grass->BuildBlock(1, 0, 1.0f);
    // Block (5, 5) was never built, so its release must do nothing. The list has to end up empty,
    // or the next call would release the same blocks again after they had been rebuilt.
    source->dirtyGrass = {{1, 0}, {5, 5}};
    grass->ProcessDirtyBlocks();
    EXPECT_TRUE(source->dirtyGrass.empty());
    EXPECT_FALSE(grass->GetSlots()[0]->free);
    EXPECT_TRUE(grass->GetSlots()[1]->free);
    EXPECT_EQ(quadTree->CellSize(1, 0), 0u);
}

TEST_F(GrassRendererTest, ResizeDropsAllGrassAndRebuildsThePool) {
    Make(2, 64, 64);
    int32_t cleared = 0;
    ZQ::GetGrassHooks().clearFrameData = [&] { ++cleared; };
    source->grass[{0, 0}] = {Entry(10, 10, 0)};
    grass->BuildBlock(0, 0, 1.0f);
    grass->ResizeSlots();
    EXPECT_EQ(cleared, 0) << "sizes unchanged";
    ZQTest::IntVarScope bigger(ZQ::Vars::zq_GrassVertexBufferSize, 2000);  // counts as 1536
    ZQTest::IntVarScope more(ZQ::Vars::zq_MaxGrassSlots, 3);
    grass->ResizeSlots();
    EXPECT_EQ(cleared, 1);
    ASSERT_EQ(grass->GetSlots().size(), 3u);
    for (const auto& slot : grass->GetSlots()) {
        EXPECT_TRUE(slot->free);
        // 1536 * 1024 / 24 = 65536, as many vertices as a 16-bit index can name; 2000 taken as it
        // stands would give over 85000.
        EXPECT_EQ(slot->maxVertices, 65536);
        EXPECT_EQ(slot->vertexBuffer.GetCount(), 65536u);
    }
    EXPECT_EQ(quadTree->CellSize(0, 0), 0u);
    // The scratch memory must grow with the slots, as it has to hold the vertices of a full one at
    // 24 bytes each.
    EXPECT_EQ(grass->GetScratch().vertices.size(), size_t(65536) * 24);
}

TEST_F(GrassRendererTest, LossReleasesEverythingAndResetMakesTheBuffersAgain) {
    Make(2, 64, 64);
    source->grass[{0, 0}] = {Entry(10, 10, 0)};
    grass->BuildBlock(0, 0, 1.0f);
    // The slots survive the loss, but their buffers go. The blocks must be freed too: one still
    // marked as built would be refreshed after the reset, not filled again, and would draw from
    // empty buffers.
    grass->OnLostDevice();
    for (const auto& slot : grass->GetSlots()) {
        EXPECT_TRUE(slot->free);
        EXPECT_FALSE(slot->buffersCreated);
        EXPECT_EQ(slot->vertexBuffer.GetDeviceBuffer(), nullptr);
    }
    EXPECT_EQ(quadTree->CellSize(0, 0), 0u);
    EXPECT_TRUE(grass->OnResetDevice(2));
    for (const auto& slot : grass->GetSlots()) {
        EXPECT_TRUE(slot->buffersCreated);
        EXPECT_NE(slot->vertexBuffer.GetDeviceBuffer(), nullptr);
        EXPECT_NE(slot->indexBuffer.GetDeviceBuffer(), nullptr);
    }
    grass->BuildBlock(0, 0, 1.0f);
    EXPECT_EQ(quadTree->CellSize(0, 0), 1u) << "the next walk builds the block again";
}

TEST_F(GrassRendererTest, BuildsFillTheSlotBuffers) {
    Make(1, 64, 64);
    source->grass[{0, 0}] = {Entry(10, 10, 0)};
    grass->BuildBlock(0, 0, 1.0f);
    GrassSlot& slot = *grass->GetSlots()[0];
    const auto* bytes = static_cast<const uint8_t*>(slot.vertexBuffer.Lock(0, 4, ZQ::LockMode::NoOverwrite));
    ASSERT_NE(bytes, nullptr);
    // Four vertices of 24 bytes make 96. Comparing with the scratch memory checks the copy itself,
    // whatever the values are.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 96),
              std::vector<uint8_t>(grass->GetScratch().vertices.begin(), grass->GetScratch().vertices.begin() + 96));
    slot.vertexBuffer.Unlock();
    const auto* indices = static_cast<const uint16_t*>(slot.indexBuffer.Lock(0, 6, ZQ::LockMode::NoOverwrite));
    ASSERT_NE(indices, nullptr);
    // Two triangles share the diagonal from vertex 0 to vertex 2.
    EXPECT_EQ(std::vector<uint16_t>(indices, indices + 6), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    slot.indexBuffer.Unlock();
}

// One change to a default material, and whether it still matches an unchanged one. The change is a
// plain function pointer, to which the table's lambdas convert because they capture nothing.
struct GroupCase {
    const char* name;
    void (*change)(ZQ::Material&);
    bool sameGroup;
};

TEST(GrassGroups, MaterialsMatchOnMapsAndDrawingFlags) {
    const GroupCase cases[] = {
        {"equal", [](ZQ::Material&) {}, true},
        {"diffuse", [](ZQ::Material& m) { m.textures[ZQ::ShaderTexture::Diffuse] = 7; }, false},
        {"normal map", [](ZQ::Material& m) { m.textures[ZQ::ShaderTexture::Normal] = 7; }, false},
        {"gloss map", [](ZQ::Material& m) { m.textures[ZQ::ShaderTexture::Gloss] = 7; }, true},
        {"double-sided", [](ZQ::Material& m) { m.flags ^= 0x1; }, false},
        {"flag 0x2", [](ZQ::Material& m) { m.flags ^= 0x2; }, false},
        {"translucent", [](ZQ::Material& m) { m.flags ^= 0x4; }, true},
        {"flag 0x8", [](ZQ::Material& m) { m.flags ^= 0x8; }, false},
        {"terrain shade", [](ZQ::Material& m) { m.flags ^= 0x40; }, false},
        {"casts shadow", [](ZQ::Material& m) { m.flags ^= 0x200; }, false},
        {"receives shadow", [](ZQ::Material& m) { m.flags ^= 0x400; }, true},
        {"opacity", [](ZQ::Material& m) { m.opacity = 50; }, true},
        {"blend mode", [](ZQ::Material& m) { m.blendMode = 4; }, false},
    };
    for (const GroupCase& c : cases) {
        ZQ::Material a, b;
        // The flag cases flip a bit rather than set it, so the two materials differ whatever the
        // default is.
        c.change(b);
        EXPECT_EQ(GrassRenderer::MaterialsMatch(a, b), c.sameGroup) << c.name;
    }
}

// The flags are made equal before Make, so the second class finds the group of the first. Their
// two quads then form one unbroken run, drawn by one object instead of two.
TEST_F(GrassRendererTest, ClassesShareTheGroupOfAMatchingMaterial) {
    materials[1].flags = materials[0].flags;
    Make(1, 64, 64);
    EXPECT_EQ(grass->GetGroupCount(), 1);
    EXPECT_EQ(grass->GetGroupOf(0), 0);
    EXPECT_EQ(grass->GetGroupOf(1), 0);
    source->grass[{0, 0}] = {Entry(10, 10, 0), Entry(100, 100, 1)};
    grass->BuildBlock(0, 0, 1.0f);
    EXPECT_EQ(grass->GetSlots()[0]->renderObjects.size(), 1u) << "one run for one group";
}

TEST_F(GrassRendererTest, NoSlotsOrNoMeshLeaveTheBlockUnbuilt) {
    // With an empty pool there is no slot to acquire, and the build has to stop before it files
    // anything in the tree.
    Make(0, 64, 64);
    source->grass[{0, 0}] = {Entry(10, 10, 0)};
    grass->BuildBlock(0, 0, 1.0f);
    EXPECT_EQ(quadTree->CellSize(0, 0), 0u);
    grass.reset();
    // A class without geometry counts 0 for the mesh radius: nothing is built, nothing taken.
    withGeometry = false;
    Make(1, 64, 64);
    grass->BuildBlock(0, 0, 1.0f);
    EXPECT_TRUE(grass->GetSlots()[0]->free);
    grass.reset();
    // Classes without a material have no group: their entries are kept and draw nothing.
    ZQ::GetGrassHooks().loadClasses = [](std::vector<ZQ::GrassClassSetup>& out) {
        ZQ::GrassClassSetup setup;
        setup.geometry = std::make_unique<ZQ::MeshGeometry>(QuadGeometry());
        // The setup owns its geometry through a unique_ptr, so it has to be moved. Its material is
        // left unset, which is the case wanted here.
        out.push_back(std::move(setup));
    };
    Make(1, 64, 64);
    EXPECT_EQ(grass->GetGroupCount(), 0);
    grass->BuildBlock(0, 0, 1.0f);
    // Entries without a group add no vertices, so a block with nothing to draw must not keep the
    // slot.
    EXPECT_TRUE(grass->GetSlots()[0]->free);
}

}  // namespace
