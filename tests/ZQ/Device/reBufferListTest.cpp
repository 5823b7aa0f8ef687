// The chunked vertex and index lists on the recording device.
#include <gtest/gtest.h>

#include "DeviceFixture.h"
#include "ZQ/Device/reIndexBufferList.h"
#include "ZQ/Device/reVertexBufferList.h"
#include "support/LogCapture.h"

using namespace ZQ;
using namespace ZQTest;

namespace {

// Runs the chunked vertex and index lists against the recording device, whose counters show how
// many buffers were asked for and how many are alive. A list places a request in a chunk with
// room, opens another when none has, and gives a range too large to share a chunk of its own.
// Tests tell where a range landed by comparing its device buffer with that of a chunk, and its
// offset with the bytes used before it. The chunk size of 1 MiB is chosen by the test and passed
// to each list.
constexpr uint32_t kChunk = 1048576;

class BufferListTest : public DeviceTest {};

TEST_F(BufferListTest, VertexRequestsFitStrictlyAndStartOn32Bytes) {
    VertexBufferChunkedList list(kChunk);
    VertexBuffer a, b, almost;
    ASSERT_TRUE(list.Allocate(a, 10, 1, 2));
    // The first 10 bytes round up to 32, where this range starts; its own end at 42 rounds up to
    // 64, which is the used count checked below.
    ASSERT_TRUE(list.Allocate(b, 10, 1, 2));
    EXPECT_EQ(a.GetOffset(), 0);
    EXPECT_EQ(b.GetOffset(), 32);
    EXPECT_EQ(a.GetOwner(), nullptr);
    EXPECT_EQ(list.GetChunkUsed(0), 64u);
    EXPECT_EQ(list.GetChunk(0).GetCount(), kChunk);
    EXPECT_EQ(list.GetChunk(0).GetStride(), 1u);
    ASSERT_TRUE(list.Allocate(almost, kChunk - 1, 1, 2));  // the first chunk has bytes used
    EXPECT_EQ(list.GetChunkCount(), 2u);
    EXPECT_EQ(almost.GetDeviceBuffer(), list.GetChunk(1).GetDeviceBuffer());
    EXPECT_EQ(almost.GetOffset(), 0);
    // A count x stride past 32 bits is a request too large, not a small one.
    VertexBuffer huge;
    // 0x10000 x 0x10001 is 0x100010000; cut to 32 bits it would be 65,536 bytes, which the first
    // chunk could easily hold, so the product has to be formed in 64 bits.
    EXPECT_FALSE(list.Allocate(huge, 0x10000, 0x10001, 2));
    EXPECT_EQ(list.GetChunkCount(), 2u);
    list.ReleaseAll();
}

// A range a chunk cannot hold (a 50,000-vertex mesh) gets a chunk of exactly its size, which no
// later range shares; past the largest such chunk nothing is asked of the device.
TEST_F(BufferListTest, RangesLargerThanAChunkGetAChunkOfTheirOwn) {
    VertexBufferChunkedList vertices(kChunk);
    IndexBufferChunkedList indices(kChunk);
    VertexBuffer small, whole, big, after, tooBig;
    IndexBuffer manyIndices, fewIndices;
    ASSERT_TRUE(vertices.Allocate(small, 10, 1, 0));
    ASSERT_TRUE(vertices.Allocate(whole, kChunk, 1, 0));  // exactly a chunk: one of its own
    // 50,000 x 32 is 1,600,000 bytes, more than the 1,048,576 of a normal chunk.
    ASSERT_TRUE(vertices.Allocate(big, 50000, 32, 0));
    // Goes back to chunk 0 behind the first small range, although two chunks were opened since:
    // those two belong to one range each.
    ASSERT_TRUE(vertices.Allocate(after, 10, 1, 0));
    ASSERT_EQ(vertices.GetChunkCount(), 3u);
    EXPECT_EQ(whole.GetDeviceBuffer(), vertices.GetChunk(1).GetDeviceBuffer());
    EXPECT_EQ(whole.GetOffset(), 0);
    EXPECT_EQ(vertices.GetChunk(1).GetCount(), kChunk);
    EXPECT_EQ(big.GetDeviceBuffer(), vertices.GetChunk(2).GetDeviceBuffer());
    EXPECT_EQ(big.GetOffset(), 0);
    EXPECT_EQ(vertices.GetChunk(2).GetCount(), 50000u * 32);
    EXPECT_EQ(vertices.GetChunkUsed(2), 50000u * 32);
    EXPECT_EQ(after.GetDeviceBuffer(), vertices.GetChunk(0).GetDeviceBuffer());
    EXPECT_EQ(after.GetOffset(), 32);
    const uint64_t creates = control->Counters().creates;
    // One element more than a quarter of the limit, at 4 bytes each, lands just past the largest
    // own chunk. The unchanged create count proves the refusal comes before the device is asked.
    EXPECT_FALSE(vertices.Allocate(tooBig, uint32_t(ChunkBook::kMaxOwnChunkBytes / 4) + 1, 4, 0));
    EXPECT_EQ(control->Counters().creates, creates);
    EXPECT_FALSE(rd->HasResourceFailure());
    // Here the oversized range comes first, so chunk 0 is its own and the three indices after it
    // must open chunk 1.
    ASSERT_TRUE(indices.Allocate(manyIndices, kChunk, 0));  // 2 MB of indices
    ASSERT_TRUE(indices.Allocate(fewIndices, 3, 0));
    EXPECT_EQ(indices.GetChunkCount(), 2u);
    EXPECT_EQ(indices.GetChunk(0).GetCount(), kChunk);
    EXPECT_EQ(fewIndices.GetDeviceBuffer(), indices.GetChunk(1).GetDeviceBuffer());
    vertices.ReleaseAll();
    indices.ReleaseAll();
}

TEST_F(BufferListTest, IndexRequestsFollowEachOther) {
    IndexBufferChunkedList list(kChunk);
    IndexBuffer a, b;
    ASSERT_TRUE(list.Allocate(a, 3, 0));
    ASSERT_TRUE(list.Allocate(b, 3, 0));
    EXPECT_EQ(a.GetStart(), 0);
    // Starts are in bytes: three 16-bit indices take 6, and unlike vertex ranges the next one
    // follows without padding.
    EXPECT_EQ(b.GetStart(), 6);
    EXPECT_EQ(b.GetCount(), 3u);
    EXPECT_EQ(list.GetChunk(0).GetCount(), kChunk / 2);
    EXPECT_EQ(list.GetChunk(0).GetDeviceBuffer()->GetDesc().format, D3D9::Format::Index16);
    list.ReleaseAll();
}

TEST_F(BufferListTest, NoSixtyFirstChunkAndNoLogLine) {
    TestSupport::LogCapture log;
    // Chunks of 64 bytes make every request below fill or nearly fill one, so 60 requests reach
    // the limit of 60 chunks.
    VertexBufferChunkedList vertices(64);
    IndexBufferChunkedList indices(64);
    std::vector<VertexBuffer> vbs(61);
    std::vector<IndexBuffer> ibs(61);
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(vertices.Allocate(vbs[i], 40, 1, 0)) << i;  // rounded to 64: the chunk is full
        ASSERT_TRUE(indices.Allocate(ibs[i], 31, 0)) << i;      // 62 of 64 bytes
    }
    const uint64_t creates = control->Counters().creates;
    EXPECT_FALSE(vertices.Allocate(vbs[60], 1, 1, 0));
    // One index needs 2 bytes and 62 + 2 is exactly 64, yet it is refused: a range must stay
    // strictly below the chunk's end to share it, and no further chunk may be opened.
    EXPECT_FALSE(indices.Allocate(ibs[60], 1, 0));
    EXPECT_EQ(vertices.GetChunkCount(), 60u);
    EXPECT_EQ(indices.GetChunkCount(), 60u);
    EXPECT_EQ(control->Counters().creates, creates);
    vbs.clear();
    ibs.clear();
    vertices.ReleaseAll();
    indices.ReleaseAll();
    const std::string text = log.Text();
    EXPECT_EQ(text.find("unable to allocate"), std::string::npos) << text;
    EXPECT_EQ(text.find("Failed to allocate"), std::string::npos) << text;
    // The padding from 40 to 64 bytes counts as used, which is why no waste is reported.
    EXPECT_NE(text.find("VertexBufferChunkedList stats: 60 buffers, 0 wasted Kb"), std::string::npos) << text;
}

// A chunk the device refuses fails only the request that asked for it (a mesh, which draws its
// error mesh): the renderer's resource-failure flag, which would stop every frame, stays down, and
// a later request opens a chunk.
TEST_F(BufferListTest, RefusedChunksAreLoggedAndFailOnlyTheirRequest) {
    TestSupport::LogCapture log;
    // Matches the two creates made to fail below, one for each list.
    allowedRefusals = 2;
    VertexBufferChunkedList vertices(kChunk);
    IndexBufferChunkedList indices(kChunk);
    VertexBuffer vb, later;
    IndexBuffer ib, laterIndices;
    control->FailNthCreate(1, D3D9::Result::OutOfVideoMemory);
    EXPECT_FALSE(vertices.Allocate(vb, 1, 1, 0));
    // Armed again because one arming covers a single create; the later requests succeed without
    // any reset.
    control->FailNthCreate(1, D3D9::Result::OutOfVideoMemory);
    EXPECT_FALSE(indices.Allocate(ib, 1, 0));
    EXPECT_FALSE(rd->HasResourceFailure());
    // A refused chunk leaves no empty entry behind, so the next request starts again with the
    // first chunk.
    EXPECT_EQ(vertices.GetChunkCount() + indices.GetChunkCount(), 0u);
    EXPECT_TRUE(vertices.Allocate(later, 1, 1, 0));
    EXPECT_TRUE(indices.Allocate(laterIndices, 1, 0));
    vertices.ReleaseAll();
    indices.ReleaseAll();
    const std::string text = log.Text();
    for (const char* line :
         {"reVertexBufferList.cpp(", "Failed to allocate MANAGED  vertex buffer (1024 Kb)",
          "VertexBufferChunkedList: unable to allocate vertex buffer no.1 of size 1048576!", "reIndexBufferList.cpp(",
          "Failed to allocate MANAGED  index buffer (1024 Kb)",
          "IndexBufferChunkedList: unable to allocate index buffer no.1 of size 1048576!"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(BufferListTest, ReleaseAllReportsTheUnusedKilobytesAndKeepsTheCounters) {
    TestSupport::LogCapture log;
    // Taken before the lists exist, as the baseline that the live count must return to after
    // ReleaseAll.
    const uint64_t liveBefore = control->Counters().liveObjects;
    VertexBufferChunkedList vertices(kChunk);
    IndexBufferChunkedList indices(kChunk);
    {
        VertexBuffer a, b;
        IndexBuffer c;
        ASSERT_TRUE(vertices.Allocate(a, 1024, 10, 0));       // 10 KB
        // Cannot fit behind the 10 KB already used, so it opens chunk 1 and leaves less than a
        // kilobyte of it unused; the waste is 1024 - 10 = 1014 KB, all from chunk 0.
        ASSERT_TRUE(vertices.Allocate(b, kChunk - 1, 1, 0));  // a second chunk, nearly full
        // 51,200 indices of 2 bytes are 102,400 bytes, so 1024 - 100 = 924 KB of the index chunk
        // go unused.
        ASSERT_TRUE(indices.Allocate(c, 512 * 100, 0));      // 100 KB
    }
    vertices.ReleaseAll();
    indices.ReleaseAll();
    // The device buffers are gone after ReleaseAll, but the chunk count and used bytes can still
    // be read.
    EXPECT_EQ(vertices.GetChunkCount(), 2u);
    EXPECT_EQ(vertices.GetChunkUsed(0), 10240u);
    EXPECT_EQ(vertices.GetChunk(0).GetDeviceBuffer(), nullptr);
    EXPECT_EQ(control->Counters().liveObjects, liveBefore);
    const std::string text = log.Text();
    EXPECT_NE(text.find("VertexBufferChunkedList stats: 2 buffers, 1014 wasted Kb"), std::string::npos) << text;
    EXPECT_NE(text.find("IndexBufferChunkedList stats: 1 buffers, 924 wasted Kb"), std::string::npos) << text;
}

}  // namespace
