// Static meshes: the file checks, the packing of both layouts, copies, the sphere, geometry
// output, the upload on the device thread and the render object.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "MeshFixture.h"
#include "tests/ZQ/Device/MathsExpect.h"
#include "tests/ZQ/Scene/RecordingQueue.h"
#include "QAR/crDebug.h"
#include "ZQ/Shader/reMaterial.h"
#include "support/LogCapture.h"

using namespace ZQ;
using namespace ZQTest;

namespace {

int16_t ShortAt(const std::vector<uint8_t>& bytes, size_t at) { return int16_t(QAR::LoadLE16(&bytes[at])); }

TEST_F(StaticMeshTest, RefusedHeadersSayWhy) {
    StaticMeshData d = MakeMeshData(1, 3, 3);
    std::string v2 = FileOf(d);
    // Byte 4 is the low byte of the version, which has to be 3.
    v2[4] = 2;
    MeshExtraData x = ExtraDataOf(d);
    std::string extraV2 = ExtraFileOf(x);
    extraV2[4] = 2;  // the extra-data magic with another version is read as a plain file
    std::string format4 = FileOf(d);
    // Byte 16 is the low byte of the format. The formats packed in these tests are 1, 2, 3 and 5;
    // 4 is refused.
    format4[16] = 4;
    const std::string cut = FileOf(d).substr(0, 40);
    TestSupport::LogCapture log;
    EXPECT_FALSE(Load("v2.smsh", v2));
    EXPECT_FALSE(Load("extra2.smsh", extraV2));
    EXPECT_FALSE(Load("format4.smsh", format4));
    EXPECT_FALSE(Load("cut.smsh", cut));
    const std::string text = log.Text();
    EXPECT_NE(text.find("StaticMesh 'cut.smsh' is cut short or counts more than it holds!"), std::string::npos) << text;
    EXPECT_NE(text.find("StaticMesh 'v2.smsh' has incorrect version 2 (must be 3)!"), std::string::npos) << text;
    EXPECT_NE(text.find("[Load error] StaticMesh 'extra2.smsh' has bad header!"), std::string::npos) << text;
    EXPECT_NE(text.find("StaticMesh 'format4.smsh' has an unknown vertex format!"), std::string::npos) << text;
    // A refused mesh leaves no entry behind, so a later request for the name would read the file
    // again.
    EXPECT_EQ(StaticMeshFactory::GetCache()->Size(), 0u);
}

TEST_F(StaticMeshTest, ASmallSphereIsGrownAboutTheOriginAndALargerOneKept) {
    StaticMeshData d = MakeMeshData(1, 4, 3);
    d.bounds.centre[0] = 7.0f;
    d.bounds.radius = 0.3f;  // 0.09 squared: counts as missing
    QAR::RCPtr<IMesh> small = Load("small.smsh", FileOf(d));
    // 0.4 squared is 0.16, enough for the file's own sphere to stand. Nothing else differs between
    // the two files.
    d.bounds.radius = 0.4f;
    QAR::RCPtr<IMesh> kept = Load("kept.smsh", FileOf(d));
    ASSERT_TRUE(small && kept);
    const float* s = AsStatic(small)->GetSphere();
    // The file's centre of 7 is given up together with its radius: the new sphere sits at the
    // origin and reaches to the farthest vertex, a radius of about 1.33.
    EXPECT_EQ(s[0], 0.0f);
    const float far[3] = {0.3f, 0.6f, 1.15f};  // the last vertex is the farthest
    EXPECT_FLOAT_EQ(s[3], std::sqrt(far[0] * far[0] + far[1] * far[1] + far[2] * far[2]));
    EXPECT_EQ(AsStatic(kept)->GetSphere()[0], 7.0f);
    EXPECT_EQ(AsStatic(kept)->GetSphere()[3], 0.4f);
}

TEST_F(StaticMeshTest, CopiesCarryTheirIndexAndOffsetTheirIndices) {
    QAR::RCPtr<IMesh> mesh = Load("copies.smsh", FileOf(MakeMeshData(2, 10, 12)), 3);
    ASSERT_TRUE(mesh);
    StaticMesh* m = AsStatic(mesh);
    ASSERT_TRUE(m->IsUploaded());
    EXPECT_EQ(m->GetInstanceCount(), 3);
    // The mesh reports one copy, 10 vertices and 12 / 3 = 4 triangles, while its buffers hold
    // three copies: 30 vertices and 36 indices.
    EXPECT_EQ(m->GetVertexCount(), 10);
    EXPECT_EQ(m->GetTriangleCount(), 4);
    EXPECT_TRUE(m->HasTangents());
    EXPECT_EQ(GetStaticMeshInstanceSetting(), 1);  // set back after the request
    const std::vector<uint8_t> bytes = VertexBytes(m);
    ASSERT_EQ(bytes.size(), 30u * StaticLayout::kStrideB);
    // Byte 14 of each 32-byte vertex carries the number of its copy, so vertices 0 to 9 read 0, 10
    // to 19 read 1 and 20 to 29 read 2.
    for (int v = 0; v < 30; ++v) EXPECT_EQ(ShortAt(bytes, size_t(v) * 32 + 14), v / 10) << v;  // TEXCOORD0.w
    const std::vector<uint16_t> ib = IndexValues(m);
    ASSERT_EQ(ib.size(), 36u);
    for (int k = 0; k < 12; ++k) {
        // Each copy's indices are moved on by the 10 vertices of the copies before it, so one draw
        // over several copies reaches each copy's own vertices.
        EXPECT_EQ(ib[12 + k], ib[k] + 10) << k;
        EXPECT_EQ(ib[24 + k], ib[k] + 20) << k;
    }
}

TEST_F(StaticMeshTest, FormatFiveHoldsOneCopyAndCopiesStopAtSixteenBits) {
    QAR::RCPtr<IMesh> five = Load("five.smsh", FileOf(MakeMeshData(5, 10, 12)), 3);
    ASSERT_TRUE(five);
    // Format 5 uses for its second texture coordinates the words where format 2 keeps the copy
    // number, so its vertices could not tell copies apart. The three asked for become one.
    EXPECT_EQ(five->GetInstanceCount(), 1);
    EXPECT_EQ(AsStatic(five)->GetVertexBuffer().GetCount(), 10u);
    // 16-bit indices reach 65536 vertices, so 30000 vertices fit twice (60000) but not three times
    // (90000). The result is never below one, even when a single copy is too large or none was
    // asked for, and 4 x 16384 = 65536 still fits exactly.
    EXPECT_EQ(ClampStaticCopies(3, 30000), 2);  // 3 x 30000 > 65536
    EXPECT_EQ(ClampStaticCopies(3, 70000), 1);
    EXPECT_EQ(ClampStaticCopies(0, 10), 1);
    EXPECT_EQ(ClampStaticCopies(4, 16384), 4);
}

TEST(StaticMeshPacking, SwayAtTheOriginPointsAlongY) {
    const float p[3] = {0.0f, 0.0f, 1.5f};
    int16_t sway[2];
    StaticSway(p, sway);
    // x + y = 0 gives angle 0, whose sine is 0 and cosine 1. The height scales the result: 1.5 x
    // 2048 = 3072.
    EXPECT_EQ(sway[0], 0);
    EXPECT_EQ(sway[1], 3072);
    const float quarter[3] = {float(M_PI / 2), float(M_PI / 2), 1.0f};  // (x + y) 128 / pi = 128: a quarter turn
    StaticSway(quarter, sway);
    EXPECT_EQ(sway[0], 2048);
    EXPECT_EQ(sway[1], 0);
}

// One vertex, every byte, per format: the layout and the words format and copy choose.
TEST(StaticMeshPacking, OneVertexPerLayout) {
    struct Case {
        uint32_t format;
        std::vector<int> words;  // the 16-bit words of the packed vertex; the colour as two words
    };
    // Vertex 2 of MakeMeshData: (0.2, 0.4, 1.1); sway index round(0.6 x 40.74) = 24.
    const int16_t swayX = int16_t(std::lround(std::sin(2 * M_PI * 24 / 512) * 1.1f * 2048));
    // The angle is 24 of 512 steps round the circle. The vertex's height of 1.1 scales sine and
    // cosine before the factor of 2048.
    const int16_t swayY = int16_t(std::lround(std::cos(2 * M_PI * 24 / 512) * 1.1f * 2048));
    // Static positions are scaled by 300 (0.2 gives 60) and texture coordinates by 5000 (0.02
    // gives 100). The colour 0x008080FF is stored low word first. Formats 1 and 3 fill 12 words
    // and formats 2 and 5 fill 16; the copy number 2 stands in word 3 of the short layout and word
    // 7 of format 2.
    const Case cases[] = {
        {1, {60, 120, 330, 2, 0x80FF, 0x0080, 100, 2500, 1, 1, swayX, swayY}},
        {3, {60, 120, 330, 2, 0x80FF, 0x0080, 100, 2500, 1250, 3750, swayX, swayY}},
        {2, {60, 120, 330, swayX, 100, 2500, 1, 2, 1000, 0, 0, -1000, 0, 1000, 0, swayY}},
        {5, {60, 120, 330, swayX, 100, 2500, 1250, 3750, 1000, 0, 0, -1000, 0, 1000, 0, swayY}},
    };
    for (const Case& c : cases) {
        const StaticMeshData d = MakeMeshData(c.format, 3, 3);
        uint8_t out[32] = {};
        // The floats per vertex depend on the format, so the start of vertex 2 is found with
        // FloatsOf. The output has room for the longer layout.
        PackStaticVertex(&d.vertices[2 * StaticMeshFormat::FloatsOf(c.format)], c.format, 2, out);
        for (size_t w = 0; w < c.words.size(); ++w)
            EXPECT_EQ(QAR::LoadLE16(out + 2 * w), uint16_t(c.words[w])) << "format " << c.format << " word " << w;
    }
    const float up[3] = {0.0f, 0.0f, 1.0f}, down[3] = {-1.0f, 0.0f, -1.0f};
    // x goes to bits 16 to 23, y to 8 to 15 and z to the lowest byte. A component of -1 gives
    // 0x00, 0 gives 0x80 and 1 gives 0xFF.
    EXPECT_EQ(PackNormalToColor(up), 0x8080FFu);
    EXPECT_EQ(PackNormalToColor(down), 0x008000u);
}

TEST(StaticMeshPacking, OutlandishValuesSaturate) {
    StaticMeshData d = MakeMeshData(2, 1, 0);
    // Scaled values beyond 16 bits stop at the nearest end of the range, and a NaN, which no
    // comparison would catch, becomes 0. A direct conversion of such floats to an integer is
    // undefined.
    d.vertices[0] = 1e30f;
    d.vertices[1] = -1e30f;
    d.vertices[2] = std::nanf("");
    uint8_t out[32] = {};
    PackStaticVertex(d.vertices.data(), 2, 0, out);
    EXPECT_EQ(int16_t(QAR::LoadLE16(out)), 32767);
    EXPECT_EQ(int16_t(QAR::LoadLE16(out + 2)), -32768);
    EXPECT_EQ(int16_t(QAR::LoadLE16(out + 4)), 0);
}

// Every cut of a good file of each form is refused, on a loading thread, with nothing queued for
// the device.
TEST_F(StaticMeshTest, EveryTruncationIsRefusedWithNothingQueued) {
    const StaticMeshData d = MakeMeshData(2, 5, 6);
    const std::string files[] = {FileOf(d), ExtraFileOf(ExtraDataOf(d))};
    std::thread loader([&] {
        for (const std::string& file : files) {
            for (size_t cut = 0; cut < file.size(); ++cut) {
                // Each cut loads into a mesh of its own, which is released on this thread. If a
                // failed load had queued anything, the count after the join would be above 2.
                QAR::RCPtr<StaticMesh> mesh(new StaticMesh());
                QAR::ByteReader reader(file.data(), cut);
                EXPECT_FALSE(mesh->Load(reader, "cut", nullptr)) << cut;
            }
            QAR::RCPtr<StaticMesh> whole(new StaticMesh());
            QAR::ByteReader reader(file.data(), file.size());
            EXPECT_TRUE(whole->Load(reader, "whole", nullptr));
        }
    });
    loader.join();
    EXPECT_EQ(GetQueuedDeviceStepCount(), 2u);  // only the two whole files wait
    ProcessDeviceQueues();
    EXPECT_EQ(GetQueuedDeviceStepCount(), 0u);
}

TEST_F(StaticMeshTest, ExtraDataIsCheckedAndAssembled) {
    StaticMeshData d = MakeMeshData(1, 4, 6);
    MeshExtraData good = ExtraDataOf(d);
    // Clearing the flags leaves the arrays in the record but marks them absent. The mesh must
    // still load, with zeros in their place.
    good.flags &= ~(ExtraFlag::Normals | ExtraFlag::UV);  // absent normals and uvs read as zero
    QAR::RCPtr<IMesh> mesh = Load("good.smsh", ExtraFileOf(good));
    ASSERT_TRUE(mesh);
    const std::vector<uint8_t> bytes = VertexBytes(AsStatic(mesh));
    // The second vertex is read, 24 bytes in, because its u is not 0 in the source data; 0 here
    // shows that the absent array was not used.
    EXPECT_EQ(QAR::LoadLE32(&bytes[24 + 8]), 0x808080u);  // normal (0, 0, 0)
    EXPECT_EQ(ShortAt(bytes, 24 + 12), 0);                // u

    // Each case spoils the record, or the bytes written of it (offset 8 is the block's vertex
    // count, 60 the bone count).
    struct Case {
        const char* name;
        void (*spoil)(MeshExtraData&);
        // Offset 0 means that no byte is patched, so a case can spoil the record, the written
        // bytes or both.
        size_t patchAt;
        uint8_t patch;
    };
    // 0x10001 cut to 16 bits would be 1, a valid vertex, so it has to be refused before it is
    // narrowed. Index 4 is the first outside four vertices. The patch at 8 + 3 sets the top byte
    // of the vertex count, which makes it over a thousand million.
    const Case cases[] = {
        {"indices without their flag", [](MeshExtraData& x) { x.flags &= ~ExtraFlag::Indices; }, 0, 0},
        {"vertices without positions", [](MeshExtraData& x) { x.flags &= ~ExtraFlag::Positions; }, 0, 0},
        {"an index above 16 bits", [](MeshExtraData& x) { x.indices[1] = 0x10001; }, 0, 0},
        {"an index at the vertex count", [](MeshExtraData& x) { x.indices[5] = 4; }, 0, 0},
        {"more vertices than the arrays hold", [](MeshExtraData&) {}, 8 + 3, 0x40},
        {"bones past the end", [](MeshExtraData& x) { x.flags |= ExtraFlag::Bones; }, 60, 200},
    };
    for (const Case& c : cases) {
        // Each case spoils a new record made from d, so the faults do not add up.
        MeshExtraData x = ExtraDataOf(d);
        c.spoil(x);
        std::vector<uint8_t> bytes;
        WriteMeshExtraData(x, bytes);
        if (c.patchAt) bytes[c.patchAt] = c.patch;
        QAR::RCPtr<StaticMesh> m(new StaticMesh());
        QAR::ByteReader reader(bytes.data(), bytes.size());
        EXPECT_FALSE(m->Load(reader, c.name, nullptr)) << c.name;
    }
    // Nothing waits for the device: the refusals queued no step, and good.smsh was uploaded before
    // its bytes were read above.
    EXPECT_EQ(GetQueuedDeviceStepCount(), 0u);
}

// With more vertices than 16 bits count, a 32-bit index past 65535 is still inside the mesh: it
// is refused rather than cut to another vertex.
TEST(StaticMeshFile, A32BitIndexAboveSixteenBitsIsRefusedNotCut) {
    MeshExtraData x;
    // 65538 vertices make both indices tried below, 65535 and 65537, lie inside the mesh. The
    // check against the vertex count passes them both, so only the 16-bit limit can refuse the
    // second.
    x.vertexCount = 0x10002;
    x.indexCount = 3;
    x.flags = ExtraFlag::Positions | ExtraFlag::Indices;
    // Positions and indices are the only arrays flagged, and zeros will do because only the result
    // of the read is compared.
    x.positions.assign(size_t(x.vertexCount) * 3, 0.0f);
    for (uint32_t last : {0xFFFFu, 0x10001u}) {
        x.indices = {0, 1, last};
        std::vector<uint8_t> bytes;
        WriteMeshExtraData(x, bytes);
        QAR::ByteReader reader(bytes.data(), bytes.size());
        StaticMeshData data;
        uint32_t version = 0;
        EXPECT_EQ(ReadStaticMeshData(reader, data, version),
                  last > 0xFFFF ? MeshReadResult::BadIndex : MeshReadResult::Ok) << last;
    }
}

TEST_F(StaticMeshTest, PlainFileIndicesAndCountsAreChecked) {
    StaticMeshData d = MakeMeshData(1, 4, 6);
    d.indices[2] = 4;
    EXPECT_FALSE(Load("index.smsh", FileOf(d)));
    d = MakeMeshData(1, 4, 6);
    std::string huge = FileOf(d);
    // The vertex count at offset 8 becomes 0xFFFFFFFF. It has to be refused against the bytes
    // present before memory is reserved for it.
    huge[8] = char(0xFF), huge[9] = char(0xFF), huge[10] = char(0xFF), huge[11] = char(0xFF);  // 4G vertices
    EXPECT_FALSE(Load("huge.smsh", huge));
}

TEST_F(StaticMeshTest, GeometryOutputFillsRecordsWithoutDeviceBuffers) {
    StaticMeshData d = MakeMeshData(2, 3, 3);
    d.bounds.centre[0] = 3.0f;
    d.bounds.centre[1] = 4.0f;
    d.bounds.radius = 1.0f;
    root.dir.Write("geo.smsh", FileOf(d));
    root.dir.Write("geo3.smsh", FileOf(MakeMeshData(3, 3, 3)));
    // Taken before the geometry is read; finding the same number afterwards shows that no device
    // buffer was used.
    const uint32_t chunks = vertices.GetChunkCount();
    MeshGeometry g;
    ASSERT_TRUE(LoadStaticMeshGeometry("geo.smsh", g));
    EXPECT_EQ(g.vertexCount, 3);
    EXPECT_EQ(g.indexCount, 3);
    EXPECT_EQ(g.tangentFrame, 1);
    // Three vertices of 15 floats each, so vertex 1 starts at 15. The values are the file's own
    // floats (0.1, not 30), without the scaling that the device layouts apply.
    ASSERT_EQ(g.vertices.size(), 45u);
    EXPECT_FLOAT_EQ(g.vertices[15 + MeshGeometry::kPosition], 0.1f);
    EXPECT_EQ(g.vertices[15 + MeshGeometry::kTangent + 3], -1.0f);
    EXPECT_EQ(g.vertices[15 + MeshGeometry::kTangentFrame + 1], 1.0f);
    EXPECT_FLOAT_EQ(g.vertices[15 + MeshGeometry::kUV], 0.01f);
    EXPECT_FLOAT_EQ(g.radius, 6.0f);  // |(3, 4, 0)| + 1
    EXPECT_EQ(g.indices, d.indices);
    MeshGeometry g3;
    ASSERT_TRUE(LoadStaticMeshGeometry("geo3.smsh", g3));
    // A mesh of format 3 yields a successful call with no vertices, so a caller has to look at the
    // arrays and not only at the result.
    EXPECT_TRUE(g3.vertices.empty());
    EXPECT_EQ(vertices.GetChunkCount(), chunks);
    EXPECT_EQ(StaticMeshFactory::GetCache()->Size(), 0u);
    EXPECT_FALSE(LoadStaticMeshGeometry("absent.smsh", g3));
}

// A load on another thread makes no device call; its bytes appear at the next set-up; its last
// reference dropped off the device thread deletes it at the set-up after.
TEST_F(StaticMeshTest, ALoadOffTheDeviceThreadUploadsAtTheSetUp) {
    root.dir.Write("far.smsh", FileOf(MakeMeshData(1, 6, 6)));
    QAR::RCPtr<IMesh> mesh;
    std::thread loader([&] { mesh = GetStaticMesh("far.smsh", 2); });
    loader.join();
    ASSERT_TRUE(mesh);
    // The device control counts no violation, so the load and the making of its two copies stayed
    // clear of the device.
    EXPECT_EQ(control->Counters().violations, 0u);
    EXPECT_FALSE(mesh->IsUploaded());
    EXPECT_EQ(vertices.GetChunkCount(), 0u);
    StaticMeshRenderObj* obj = static_cast<StaticMeshRenderObj*>(mesh->CreateRenderObj());
    // The buffers are not filled yet, so the object declines to be queued. No queue is passed
    // because nothing should reach one.
    EXPECT_FALSE(obj->AddToQueue(nullptr));
    ProcessDeviceQueues();
    ASSERT_TRUE(mesh->IsUploaded());
    const std::vector<uint8_t> bytes = VertexBytes(AsStatic(mesh));
    ASSERT_EQ(bytes.size(), 12u * 24);
    // Vertex 6 is the first of the second copy, and byte 6 is the word that holds the copy number
    // in the 24-byte layout.
    EXPECT_EQ(ShortAt(bytes, 6 * 24 + 6), 1);  // the second copy
    // The render object has to go before the release, or its hold on the mesh would keep the mesh
    // alive and no deletion would be queued.
    delete obj;

    D3D9::IVertexBuffer* chunk = vertices.GetChunk(0).GetDeviceBuffer();
    // AddRef returns the new count, so one less is the count before the call; the Release that
    // follows restores it. The same reading is taken after the deletion to compare.
    const uint32_t held = chunk->AddRef() - 1;
    (void)chunk->Release();
    std::thread dropper([&] { ReleaseStaticMesh(mesh); });  // the cache was the last holder
    dropper.join();
    EXPECT_FALSE(mesh);
    EXPECT_EQ(StaticMeshFactory::GetCache()->Size(), 0u);
    // The mesh left the cache at once, but its deletion waits as one step, because giving back its
    // buffer ranges is work for the device thread.
    EXPECT_EQ(GetQueuedDeviceStepCount(), 1u);
    EXPECT_EQ(control->Counters().violations, 0u);
    ProcessDeviceQueues();
    EXPECT_EQ(GetQueuedDeviceStepCount(), 0u);
    EXPECT_EQ(chunk->AddRef() - 1, held - 1);  // the mesh's handle let go of the chunk
    (void)chunk->Release();
}

// The device refusing the mesh's chunk fails that mesh alone: it is named, and the renderer's
// resource-failure flag (which would stop every frame) stays down.
TEST_F(StaticMeshTest, AFailedUploadTakesNoRangeNamesTheFileAndLeavesTheFramesGoing) {
    root.dir.Write("fail.smsh", FileOf(MakeMeshData(1, 6, 6)));
    // The next creation of a device buffer fails, once. The call with 0 after the load switches
    // this off, and allowedRefusals tells the fixture to expect one refusal.
    control->FailNthCreate(1, D3D9::Result::OutOfVideoMemory);
    allowedRefusals = 1;
    TestSupport::LogCapture log;
    QAR::RCPtr<IMesh> mesh = GetStaticMesh("fail.smsh", 1);
    control->FailNthCreate(0, D3D9::Result::Ok);
    ASSERT_TRUE(mesh);  // the load stands; the mesh stays empty
    StaticMesh* m = AsStatic(mesh);
    EXPECT_TRUE(m->HasFailedUpload());
    EXPECT_FALSE(m->IsUploaded());
    EXPECT_FALSE(rd->HasResourceFailure());
    EXPECT_EQ(m->GetVertexBuffer().GetDeviceBuffer(), nullptr);
    // The index buffer is empty too, so a failed vertex range leaves no half-uploaded mesh that a
    // draw could take for complete.
    EXPECT_EQ(m->GetIndexBuffer().GetDeviceBuffer(), nullptr);
    EXPECT_EQ(vertices.GetChunkCount(), 0u);
    EXPECT_EQ(indices.GetChunkCount(), 0u);
    // The bytes prepared for the upload are let go on failure as well; the mesh keeps no copy to
    // try again with.
    EXPECT_TRUE(m->GetPendingVertices().empty());
    const std::string text = log.Text();
    EXPECT_NE(text.find("Failed to allocate MANAGED  vertex buffer"), std::string::npos) << text;
    EXPECT_NE(text.find("StaticMesh 'fail.smsh': Failed to allocate MANAGED WRITEONLY vertex buffer"), std::string::npos)
        << text;
}

TEST_F(StaticMeshTest, RenderObjectDrawsOneCopyWithItsOwnOp) {
    QAR::RCPtr<IMesh> mesh = Load("obj.smsh", FileOf(MakeMeshData(1, 6, 9)), 2);
    ASSERT_TRUE(mesh);
    std::unique_ptr<StaticMeshRenderObj> obj(static_cast<StaticMeshRenderObj*>(mesh->CreateRenderObj()));
    EXPECT_EQ(obj->GetTypeId(), 40365);
    EXPECT_EQ(obj->GetOpCount(), 1u);
    EXPECT_EQ(obj->GetOp(0), static_cast<IRenderOp*>(obj.get()));
    EXPECT_EQ(obj->GetMaxInstances(), 2);
    // start and type begin with values the object must not return, so the checks below show that
    // GetGeometry wrote them.
    uint32_t vertexCount = 0, start = 9, indexCount = 0;
    IndexBuffer* ib = nullptr;
    D3D9::PrimitiveType type = D3D9::PrimitiveType::PointList;
    obj->GetGeometry(vertexCount, ib, start, indexCount, type);
    EXPECT_EQ(vertexCount, 6u);
    // 9 and not 18: the buffer holds two copies, but the object draws only itself.
    EXPECT_EQ(indexCount, 9u);  // one copy
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(ib, &AsStatic(mesh)->GetIndexBuffer());
    EXPECT_EQ(type, D3D9::PrimitiveType::TriangleList);
    EXPECT_NE(obj->GetSortKey(), 0u);

    Material plain, normalMapped;
    normalMapped.textures[ShaderTexture::Normal] = 5;
    obj->SetMaterials(&plain);
    // The mesh is the same in both calls, so it is the material's normal texture that selects the
    // declaration.
    EXPECT_EQ(obj->GetVertexDecl(0, false), StaticMeshFactory::GetDeclaration(false));
    obj->SetMaterials(&normalMapped);
    EXPECT_EQ(obj->GetVertexDecl(0, false), StaticMeshFactory::GetDeclaration(true));
    EXPECT_NE(StaticMeshFactory::GetDeclaration(true), StaticMeshFactory::GetDeclaration(false));
    EXPECT_TRUE(obj->GetAlphaTest());  // flags 0xA: bits 1 and 3
    EXPECT_TRUE(obj->GetTranslucentFirst());
    normalMapped.textures[ShaderTexture::Normal] = kNoTexture;

    // The object already holds this material, and the change shows without another SetMaterials,
    // so it reads the material as it stands. An opacity of 50 is a visibility of 0.5, which also
    // makes it translucent.
    normalMapped.opacity = 50;
    EXPECT_FLOAT_EQ(obj->GetVisibility(), 0.5f);
    EXPECT_TRUE(obj->IsTranslucent());
    obj->SetMaterials(&plain);
    EXPECT_FALSE(obj->IsTranslucent());

    float sphere[4];
    obj->GetLocalSphere(sphere);
    EXPECT_EQ(sphere[3], 5.0f);
    // Another kind's mesh is ignored.
    struct OtherMesh final : IMesh {
        // A type other than the static one, so that SetMesh has to turn the mesh away by asking
        // its type.
        int32_t GetType() const override { return MeshKind::Skin; }
        IRenderObj* CreateRenderObj() override { return nullptr; }
        int32_t GetVertexCount() const override { return 0; }
        int32_t GetTriangleCount() const override { return 0; }
        bool IsStatic() const override { return false; }
    };
    QAR::RCPtr<IMesh> other(new OtherMesh());
    obj->SetMesh(other.Get());
    // The refusal leaves the old mesh in place and takes no reference on the other one, whose
    // count stays 1.
    EXPECT_EQ(obj->GetMesh(), AsStatic(mesh));
    EXPECT_EQ(other->GetRefCount(), 1);
}

// The device draws a frame while the building thread places the objects of the next one: the draw
// takes the placement queued for its own frame, and the next frame's once the hand-over turns.
TEST_F(StaticMeshTest, TheDrawTakesThePlacementQueuedForItsFrame) {
    QAR::RCPtr<IMesh> mesh = Load("obj.smsh", FileOf(MakeMeshData(1, 6, 9)), 1);
    ASSERT_TRUE(mesh);
    std::unique_ptr<IRenderObj> obj(mesh->CreateRenderObj());
    RecordingQueue queue;
    obj->GetTransform().SetPosition(1, 2, 3);
    ASSERT_TRUE(obj->AddToQueue(&queue));
    // The matrix is copied now because the builder is about to move the same transform.
    const D3D9::Matrix drawn = obj->GetTransform().ToMatrix();
    D3D9::Matrix next;
    std::thread builder([&] {
        obj->GetTransform().SetPosition(7, 8, 9);
        next = obj->GetTransform().ToMatrix();
        EXPECT_TRUE(obj->AddToQueue(&queue));
    });
    builder.join();
    // The transform already holds the new position, yet the draw still gets the old one:
    // AddToQueue stores the placement per frame, and the builder's call wrote to the other frame's
    // place.
    ExpectMatrixNear(obj->GetDrawWorld(), drawn);
    const int32_t index = GetRenderFrameIndex();
    // There are two frame places, 0 and 1, so 1 - index selects the other one. The index is shared
    // by the whole program and is set back at the end for the tests that follow.
    SetRenderFrameIndex(1 - index);
    ExpectMatrixNear(obj->GetDrawWorld(), next);
    SetRenderFrameIndex(index);
}

TEST_F(StaticMeshTest, TexOffsetFollowsTheScrollPeriod) {
    StaticMeshRenderObj obj;
    Material m;
    obj.SetMaterials(&m);
    const InstanceDataEntry* e = obj.GetInstanceData();
    ASSERT_EQ(obj.GetInstanceDataCount(), 1u);
    EXPECT_EQ(e[0].key, QAR::StrID("TexOffset"));
    EXPECT_EQ(e[0].kind, ParamKind::Float);
    obj.UpdateTexOffset(2500);
    EXPECT_EQ(obj.GetTexOffset(), 0.0f);  // period 0: unchanged
    m.scrollPeriod = 1000;
    obj.UpdateTexOffset(2500);
    // The offset runs down from 1 as the period passes: 2500 is 500 into a period of 1000, giving
    // 1 - 0.5 = 0.5, and 1000 is at its start, giving 1. A negative time gives 0.
    EXPECT_FLOAT_EQ(obj.GetTexOffset(), 0.5f);
    obj.UpdateTexOffset(1000);
    EXPECT_FLOAT_EQ(obj.GetTexOffset(), 1.0f);
    obj.UpdateTexOffset(-20);
    EXPECT_FLOAT_EQ(obj.GetTexOffset(), 0.0f);
    // With the period back at 0 the update leaves the offset alone, so the 0 from the call before
    // stands.
    m.scrollPeriod = 0;
    obj.UpdateTexOffset(2700);
    EXPECT_FLOAT_EQ(obj.GetTexOffset(), 0.0f);
}

TEST_F(StaticMeshTest, CacheSharesOneMeshPerName) {
    root.dir.Write("shared.smsh", FileOf(MakeMeshData(1, 3, 3)));
    QAR::RCPtr<IMesh> a = GetStaticMesh("shared.smsh", 1);
    QAR::RCPtr<IMesh> b = GetStaticMesh("shared.smsh", 1);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.Get(), b.Get());
    // a, b and the cache hold one reference each.
    EXPECT_EQ(a->GetRefCount(), 3);
    // The file system finds the file whatever the case; the cache keeps the names apart.
    QAR::RCPtr<IMesh> c = GetStaticMesh("Shared.smsh", 1);
    ASSERT_TRUE(c);
    EXPECT_NE(c.Get(), a.Get());
    EXPECT_FALSE(GetStaticMesh("", 1));
}

}  // namespace
