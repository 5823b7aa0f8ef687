// Run-time meshes: the model checks with their messages, the copies of instancing method 0, the
// packed form, what a failed load leaves, the file a rigid or skinned mesh keeps, the in-place
// cursors and the materials' shader keys.
#include <gtest/gtest.h>

#include <thread>

#include "GrannyMeshFixture.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Shader/reMaterial.h"
#include "support/LogCapture.h"

namespace {

using namespace ZQTest;
using ZQ::GrannyLoad::CpuCopies;
using ZQ::GrannyLoad::GpuBuffers;

// The tests describe meshes with GrMeshDesc, collect them in a GrModel and load its bytes, either
// on the test's own thread, which is the device thread, or on a second one. On the device thread a
// good load takes its buffer ranges at once; elsewhere it queues a step that ProcessDeviceSteps
// must run before the mesh counts as uploaded. VerticesTaken tells how many vertex bytes have been
// handed out, and so whether a refused model stopped early enough. The instancing method is a
// global variable that is set for a scope, both for loads and for material setup. The in-place
// test bypasses streams and walks pack records with shared cursors instead.
class GrannyMeshTest : public GrannyTest {};

// Each damaged model is refused with its own message.
TEST_F(GrannyMeshTest, RefusedModelsSayWhy) {
    struct Case {
        const char* what;
        int models;
        int meshes;
        GrMeshDesc desc;
        const char* message;
    };
    // Each description departs from a loadable mesh in one point, so that one check alone can
    // refuse it.
    GrMeshDesc twoMaterials, bare, badIndex, bones, boneIndex, packedBoneIndex;
    twoMaterials.materials = 2;
    bare.materialExtended = false;
    badIndex.indexAdd = 1;  // indices 1 .. 4 of a 4-vertex mesh: only the last is past the end
    bones.kind = GrKind::Skinned;
    // One more than the 85 bones a skinned mesh may bind.
    bones.boneBindings = 86;
    boneIndex.kind = GrKind::Skinned;
    boneIndex.boneBindings = 2;
    // Two bindings allow the indices 0 and 1, so 2 is the first one out of range.
    boneIndex.boneIndex = 2;
    packedBoneIndex.kind = GrKind::Packed;
    packedBoneIndex.packedFormat = "SKINNUVS";
    packedBoneIndex.boneBindings = 2;
    packedBoneIndex.boneIndex = 6;  // packed indices are three times the bone: bone 2 of 2
    const Case cases[] = {
        {"two models", 2, 1, GrMeshDesc(), "GrannyMesh::Load(m.gr2) - multiple models per file!"},
        {"65 meshes", 1, 65, GrMeshDesc(), "GrannyMesh::Load(m.gr2) - too many (65>64) meshes in a model!"},
        {"no mesh", 1, 0, GrMeshDesc(), "GrannyMesh::Load(m.gr2) - no mesh found inside the file!"},
        {"two materials", 1, 1, twoMaterials, "GrannyMesh::Load(m.gr2) - multiple materials (2) per mesh (mesh0)!"},
        {"bare material", 1, 1, bare,
         "GrannyMesh::Load(m.gr2) - material for mesh (mesh0) don't contain extended data! Preprocess mesh first!"},
        {"index past the vertices", 1, 1, badIndex, "GrannyMesh::Load(m.gr2) - an index of mesh 'mesh0' is past its 4 vertices!"},
        {"86 bones", 1, 1, bones, "GrannyMesh::Load(m.gr2) - too many bones (86>85) in skinned mesh 'mesh0'!"},
        {"bone index past the binding", 1, 1, boneIndex,
         "GrannyMesh::Load(m.gr2) - a vertex of mesh 'mesh0' names a bone past its 2 bones!"},
        {"packed bone index past the binding", 1, 1, packedBoneIndex,
         "GrannyMesh::Load(m.gr2) - a vertex of mesh 'mesh0' names a bone past its 2 bones!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GrModel model("m.gr2", c.models);
        // The case's mesh count is made of equal copies; 65 of them are one more than a model may
        // have.
        for (int i = 0; i < c.meshes; ++i) model.Add(c.desc);
        // A new capture for each case keeps a message of an earlier case from satisfying this one.
        TestSupport::LogCapture log;
        QAR::RCPtr<ZQ::GrannyMesh> mesh(new ZQ::GrannyMesh());
        EXPECT_FALSE(LoadMesh(*mesh, "m.gr2", model.Text(), GpuBuffers));
        // A refused mesh is left empty: no submeshes, no vertices and no file held, even where the
        // fault lies in the data of a mesh and not in the counts.
        EXPECT_EQ(mesh->GetSubMeshCount(), 0);
        EXPECT_EQ(mesh->GetVertexCount(), 0);
        EXPECT_FALSE(mesh->KeepsFile());
        EXPECT_NE(log.Text().find(c.message), std::string::npos) << c.message;
    }
    EXPECT_EQ(ZQ::GrannyReaderCount(), 0u);
    // None of the refused models reached the point where vertex ranges are taken.
    EXPECT_EQ(VerticesTaken(), 0u);
}

TEST_F(GrannyMeshTest, SixtyFourMeshesLoadAndAMeshWithoutMaterialTakesZeros) {
    GrModel model("m.gr2");
    GrMeshDesc none;
    // A mesh without a material is accepted, unlike one with two or with one lacking its extended
    // data. The other 63 meshes use material 3, so a zero in the first one cannot have come from
    // them.
    none.materials = 0;
    model.Add(none);
    GrMeshDesc other;
    other.material = {3, 0, 0};
    for (int i = 1; i < 64; ++i) model.Add(other);
    QAR::RCPtr<ZQ::GrannyMesh> mesh(new ZQ::GrannyMesh());
    ASSERT_TRUE(LoadMesh(*mesh, "m.gr2", model.Text(), GpuBuffers));
    ASSERT_EQ(mesh->GetSubMeshCount(), 64);
    EXPECT_EQ(mesh->GetVertexCount(), 64 * 4);
    // Each mesh has 6 indices, which make 2 triangles.
    EXPECT_EQ(mesh->GetTriangleCount(), 64 * 2);
    const ZQ::GrannyMesh::SubMesh& first = mesh->GetSubMesh(0);
    EXPECT_EQ(first.materialIndex, 0);
    EXPECT_EQ(first.windKind, 0);
    EXPECT_EQ(first.maxBonesPerVertex, 0);
    EXPECT_EQ(mesh->GetSubMesh(1).materialIndex, 3);
    EXPECT_TRUE(mesh->IsUploaded());  // loaded on the device thread: uploaded at once
    EXPECT_EQ(VerticesTaken(), 64u * 4u * 16u);  // bytes of 16-byte NUV vertices
    EXPECT_EQ(mesh->GetType(), ZQ::MeshKind::Granny);
    EXPECT_TRUE(mesh->IsStatic());
}

// Method 0 bakes copies for meshes up to 511 vertices; a larger mesh in the model takes one copy.
TEST_F(GrannyMeshTest, InstancingMethodZeroCopies) {
    // The method has to be set before the load, because the load bakes the copies into the
    // buffers.
    IntVarScope method(ZQ::Vars::zq_InstancingMethod, 0);
    {
        GrModel big("big.gr2");
        GrMeshDesc desc;
        desc.vertices = 512;
        // The 4-vertex mesh would qualify for copies by itself. The copy count holds for the whole
        // model, though, so the 512-vertex mesh brings it down from the 8 asked for to 1.
        big.Add(GrMeshDesc()).Add(desc);
        QAR::RCPtr<ZQ::GrannyMesh> mesh(new ZQ::GrannyMesh());
        ASSERT_TRUE(LoadMesh(*mesh, "big.gr2", big.Text(), GpuBuffers, 8));
        EXPECT_EQ(mesh->GetInstanceCount(), 1);
        EXPECT_EQ(mesh->GetSubMesh(1).GetVertexBuffer().GetCount(), 512u);
    }
    GrModel small("small.gr2");
    GrMeshDesc desc;
    // 511 is the largest size that is still copied; 8 copies make 4088 vertices.
    desc.vertices = 511;
    desc.indices = 9;
    small.Add(desc);
    QAR::RCPtr<ZQ::GrannyMesh> mesh(new ZQ::GrannyMesh());
    ASSERT_TRUE(LoadMesh(*mesh, "small.gr2", small.Text(), GpuBuffers, 8));
    EXPECT_EQ(mesh->GetInstanceCount(), 8);
    ZQ::GrannyMesh::SubMesh& sub = mesh->GetSubMesh(0);
    EXPECT_EQ(sub.GetVertexBuffer().GetCount(), 511u * 8u);
    ZQ::IndexBuffer& ib = sub.GetIndexBuffer();
    ASSERT_EQ(ib.GetCount(), 9u * 8u);
    // The buffer is locked only to read back what the load wrote.
    const auto* p = static_cast<const uint8_t*>(ib.Lock(0, ib.GetCount(), ZQ::LockMode::NoOverwrite));
    ASSERT_NE(p, nullptr);
    // The indices of copy k are shifted by k * 511 so that they point at its own vertices: copy 7
    // starts at index 3577.
    for (uint32_t k = 0; k < 8; ++k)
        for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(QAR::LoadLE16(p + 2 * (k * 9 + i)), i + k * 511);
    ib.Unlock();
    // Each copy's vertices carry the copy's index in the format's slot.
    const ZQ::GrannyVertexFormat& f = ZQ::GrannyVF_Get(uint32_t(sub.formatIndex));
    const auto* v = static_cast<const uint8_t*>(sub.GetVertexBuffer().Lock(0, 511 * 8, ZQ::LockMode::NoOverwrite));
    ASSERT_NE(v, nullptr);
    // Vertex 3 of copy 5 is vertex 511 * 5 + 3 = 2558 of the buffer, and its slot must hold 5.
    EXPECT_EQ(QAR::LoadLE16(v + size_t(511 * 5 + 3) * f.packedStride + uint32_t(f.instanceIndexOffset)), 5u);
    sub.GetVertexBuffer().Unlock();
}

// Packed skinned vertices hold three times the bone's index: the last bone of two is 3.
TEST_F(GrannyMeshTest, PackedSkinnedVerticesIndexTheirBonesByThree) {
    GrModel model("ps.gr2");
    GrMeshDesc desc;
    desc.kind = GrKind::Packed;
    desc.packedFormat = "SKINNUVS";
    desc.boneBindings = 2;
    // This is the accepted side of the bone check: 3 / 3 is bone 1, the last of two, while the
    // refused model above uses 6, which is bone 2.
    desc.boneIndex = 3;
    model.Add(desc);
    QAR::RCPtr<ZQ::GrannyMesh> mesh(new ZQ::GrannyMesh());
    EXPECT_TRUE(LoadMesh(*mesh, "ps.gr2", model.Text(), GpuBuffers));
}

TEST_F(GrannyMeshTest, PackedMeshWithCpuCopiesFailsBeforeABufferIsTaken) {
    GrModel model("p.gr2");
    GrMeshDesc packed;
    packed.kind = GrKind::Packed;
    model.Add(packed);
    TestSupport::LogCapture log;
    QAR::RCPtr<ZQ::GrannyMesh> mesh(new ZQ::GrannyMesh());
    // CPU copies would need unpacked vertices, which a packed mesh does not offer. The GPU flag is
    // set as well to show that the refusal comes before that part of the load begins.
    EXPECT_FALSE(LoadMesh(*mesh, "p.gr2", model.Text(), CpuCopies | GpuBuffers));
    EXPECT_EQ(VerticesTaken(), 0u);
    EXPECT_NE(log.Text().find("trying to load compressed mesh into RAM - FAILED!"), std::string::npos);
    // Without the copies the stored bytes are taken as they are.
    QAR::RCPtr<ZQ::GrannyMesh> again(new ZQ::GrannyMesh());
    ASSERT_TRUE(LoadMesh(*again, "p.gr2", model.Text(), GpuBuffers));
    // The buffer must equal the file's packed bytes exactly, so nothing is converted on the way.
    EXPECT_EQ(VertexRangeBytes(again->GetSubMesh(0).GetVertexBuffer()), model.PackedVertices(0));
    EXPECT_FLOAT_EQ(again->GetBox()[0], -1.0f);
    EXPECT_FLOAT_EQ(again->GetBox()[5], 6.0f);
}

// Off the device thread a load queues one device step; a failed one queues nothing and takes no
// range, even when it fails at its last submesh.
TEST_F(GrannyMeshTest, FailureLeavesNothingQueued) {
    GrModel good("good.gr2"), bad("bad.gr2");
    GrMeshDesc badIndex;
    // Indices 100 and up are far past the 4 vertices. The damaged mesh is added second, so the
    // first submesh has already passed its checks when the load fails.
    badIndex.indexAdd = 100;
    good.Add(GrMeshDesc()).Add(GrMeshDesc());
    bad.Add(GrMeshDesc()).Add(badIndex);
    root.dir.Write("good.gr2", good.Text());
    root.dir.Write("bad.gr2", bad.Text());
    QAR::RCPtr<ZQ::GrannyMesh> a(new ZQ::GrannyMesh()), b(new ZQ::GrannyMesh());
    bool okA = false, okB = true;
    // The count is compared with its value before the loads, so steps queued earlier do not
    // matter.
    const uint32_t before = ZQ::GetQueuedDeviceStepCount();
    // The bad file goes first: anything it left in the queue would be counted together with the
    // good file's step.
    std::thread loader([&] {
        okB = b->LoadFile(ZQ::OpenGrannyFile("bad.gr2").Get(), "bad.gr2", GpuBuffers, 1);
        okA = a->LoadFile(ZQ::OpenGrannyFile("good.gr2").Get(), "good.gr2", GpuBuffers, 1);
    });
    loader.join();
    EXPECT_FALSE(okB);
    EXPECT_TRUE(okA);
    // One step covers both submeshes of the good model; the bad one adds none.
    EXPECT_EQ(ZQ::GetQueuedDeviceStepCount(), before + 1);
    EXPECT_FALSE(a->IsUploaded());
    // The good mesh has no range yet either, since ranges are taken by the queued step and not by
    // the load.
    EXPECT_EQ(VerticesTaken(), 0u);
    ZQ::ProcessDeviceSteps(true);
    EXPECT_TRUE(a->IsUploaded());
    // Two submeshes of 4 vertices at 16 bytes make 128 bytes, all of them from the good model.
    EXPECT_EQ(VerticesTaken(), 2u * 4u * 16u);
}

// A range refused on the device thread after a load off it names what was refused, the mesh's own
// counts and the mesh, although the rigid mesh freed its file when the load returned.
TEST_F(GrannyMeshTest, RefusedUploadNamesTheRefusedRangeAndTheMesh) {
    struct Case {
        uint32_t failingCreate;  // 1: the vertex chunk, 2: the index chunk
        const char* line;
    };
    const Case cases[] = {
        {1, "GrannyMesh::Load(refused.gr2) - can not allocate 4 vertices for mesh 'mesh0'!"},
        {2, "GrannyMesh::Load(refused.gr2) - can not allocate 6 indices for mesh 'mesh0'!"},
    };
    GrModel model("refused.gr2");
    model.Add(GrMeshDesc());
    root.dir.Write("refused.gr2", model.Text());
    allowedRefusals = 2;  // the two creations the cases refuse
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TestSupport::LogCapture log;
        QAR::RCPtr<ZQ::GrannyMesh> mesh(new ZQ::GrannyMesh());
        bool ok = false;
        std::thread loader(
            [&] { ok = mesh->LoadFile(ZQ::OpenGrannyFile("refused.gr2").Get(), "refused.gr2", GpuBuffers, 1); });
        loader.join();
        // The load itself succeeds, since it has not asked the device for anything yet; the
        // refusal shows only when the step runs.
        ASSERT_TRUE(ok);
        EXPECT_FALSE(mesh->KeepsFile());
        // The failure is armed after the load and just before the step, so the creations counted
        // are those of this step.
        control->FailNthCreate(c.failingCreate, D3D9::Result::OutOfVideoMemory);
        ZQ::ProcessDeviceSteps(true);
        // Zero disarms the failure, so it cannot hit a creation of the next case.
        control->FailNthCreate(0, D3D9::Result::Ok);
        EXPECT_TRUE(mesh->HasFailedUpload());
        const std::string text = log.Text();
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        // Only the refused kind may be named: a vertex refusal must not report indices as well,
        // nor the other way round.
        EXPECT_EQ(text.find(c.failingCreate == 1 ? "indices for mesh" : "vertices for mesh"), std::string::npos)
            << text;
        // Both pools are emptied so that the next case starts without chunks. With one left over,
        // the step might find room in it, and the second creation would no longer be the index
        // chunk.
        vertices.ReleaseAll();
        indices.ReleaseAll();
    }
}

TEST_F(GrannyMeshTest, RigidMeshFreesItsFileSkinnedKeepsIt) {
    GrModel rigid("r.gr2");
    // Having a bone does not make the mesh keep its file: it is still a rigid mesh.
    rigid.Add(GrMeshDesc()).Bones({"Root"});
    QAR::RCPtr<ZQ::GrannyMesh> r(new ZQ::GrannyMesh());
    ASSERT_TRUE(LoadMesh(*r, "r.gr2", rigid.Text(), GpuBuffers));
    EXPECT_FALSE(r->KeepsFile());
    EXPECT_EQ(r->GetModel(), nullptr);
    // The name has to outlive the file, so the mesh cannot rely on the file's own string for it.
    EXPECT_STREQ(r->GetName(), "r.gr2");

    GrModel skinned("s.gr2");
    GrMeshDesc desc;
    desc.kind = GrKind::Skinned;
    desc.boneBindings = 2;
    desc.boneIndex = 1;
    desc.material.maxBonesPerVertex = 2;
    // The model has three bones while the mesh binds two; the bone count and the ids below follow
    // the model.
    skinned.Add(desc).Bones({"Root", "Bip01_GrannyRootBone", "Hand"});
    QAR::RCPtr<ZQ::GrannyMesh> s(new ZQ::GrannyMesh());
    ASSERT_TRUE(LoadMesh(*s, "s.gr2", skinned.Text(), GpuBuffers));
    EXPECT_TRUE(s->KeepsFile());
    ASSERT_NE(s->GetModel(), nullptr);
    EXPECT_EQ(s->GetBoneCount(), 3);
    ASSERT_EQ(s->GetBoneIds().size(), 3u);
    // Bone ids are stored in lower case, so code that looks a bone up by id has to use that form.
    EXPECT_STREQ(s->GetBoneIds()[1].c_str(), "bip01_grannyrootbone");
    EXPECT_TRUE(s->HasRootBone());
    EXPECT_FALSE(s->IsStatic());
    // Keeping the file does not keep the reader: its entry is gone once the load returns.
    EXPECT_EQ(ZQ::GrannyReaderCount(), 0u);
}

// Two meshes of 100 and 10 NUV vertices lie at vertex bytes 0 and 1600; the cursors end at 1760
// (1600 + 160, a multiple of 32) and at index bytes 608 and 672.
TEST_F(GrannyMeshTest, InplaceCursorsRunOnAcrossMeshes) {
    GrModel first("a.gr2"), second("b.gr2");
    GrMeshDesc hundred, ten;
    hundred.kind = ten.kind = GrKind::Packed;
    hundred.vertices = 100;
    hundred.indices = 300;
    ten.vertices = 10;
    ten.indices = 30;
    first.Add(hundred);
    second.Add(ten);
    GrPackFiles pack;
    pack.Add(first);
    pack.Add(second);
    // 10 vertices of 16 bytes follow the 1600 bytes of the first mesh and end at 1760, which needs
    // no padding.
    ASSERT_EQ(pack.vb.size(), 1760u);
    // One record object serves both loads. The buffers and their sizes are set once, the cursors
    // start at 0, and only data and size change from mesh to mesh.
    ZQ::GrannyInplaceRecord record;
    record.vertices = reinterpret_cast<const uint8_t*>(pack.vb.data());
    record.vertexBytes = uint32_t(pack.vb.size());
    record.indices = reinterpret_cast<const uint8_t*>(pack.ib.data());
    record.indexBytes = uint32_t(pack.ib.size());
    std::vector<uint8_t> records(pack.gr2.begin(), pack.gr2.end());
    // Each pack record is a 4-byte little-endian length followed by that many bytes.
    const uint32_t n0 = QAR::LoadLE32(records.data());
    QAR::RCPtr<ZQ::GrannyMesh> a(new ZQ::GrannyMesh()), b(new ZQ::GrannyMesh());
    record.data = records.data() + 4;
    record.size = n0;
    // The load moves the cursors on in the caller's record. The next mesh finds its bytes only
    // through them, so meshes have to be loaded in pack order.
    ASSERT_TRUE(a->LoadInplace(record));
    EXPECT_EQ(record.vertexCursor, 1600u);
    // 300 indices of 2 bytes take 600 bytes, rounded up to 608, the next multiple of 32. The
    // second mesh adds 60, and 668 rounds up to 672.
    EXPECT_EQ(record.indexCursor, 608u);
    // The second length stands at 4 + n0, so its data begins 4 bytes later, at 8 + n0.
    record.data = records.data() + 8 + n0;
    record.size = QAR::LoadLE32(records.data() + 4 + n0);
    ASSERT_TRUE(b->LoadInplace(record));
    EXPECT_EQ(record.vertexCursor, 1760u);
    EXPECT_EQ(record.indexCursor, 672u);
    // Each submesh remembers where its bytes begin, that is, the cursor as it stood before the
    // load moved it.
    EXPECT_EQ(a->GetSubMesh(0).inplaceVertexOffset, 0u);
    EXPECT_EQ(b->GetSubMesh(0).inplaceVertexOffset, 1600u);
    EXPECT_EQ(b->GetSubMesh(0).inplaceIndexOffset, 608u);
    EXPECT_STREQ(b->GetName(), "b.gr2");
    EXPECT_FALSE(b->IsUploaded());  // nothing draws before the ranges are attached
}

TEST_F(GrannyMeshTest, MaterialKeysPerMethodAndWater) {
    GrModel model("k.gr2");
    GrMeshDesc rigid, skinned;
    rigid.material = {0, 0, 0};
    skinned.kind = GrKind::Skinned;
    skinned.boneBindings = 1;
    skinned.material = {1, 0, 3};
    model.Add(rigid).Add(skinned);
    QAR::RCPtr<ZQ::GrannyMesh> mesh(new ZQ::GrannyMesh());
    ASSERT_TRUE(LoadMesh(*mesh, "k.gr2", model.Text(), GpuBuffers));
    // The key holds the format index plus one from bit 7 up. For the skinned mesh the bones per
    // vertex, 3 here, are added from bit 12.
    const uint32_t rigidFormat = uint32_t(mesh->GetSubMesh(0).formatIndex + 1) << 7;
    const uint32_t skinFormat = (uint32_t(mesh->GetSubMesh(1).formatIndex + 1) << 7) | (3u << 12);
    struct Case {
        int32_t method;
        int32_t instances;
        uint32_t rigid, skinned;
    };
    // From bit 24 up the key holds the number of instances less one.
    const uint32_t limit = uint32_t(ZQ::GetCurrentInstanceLimit() - 1) << 24;
    // Method 1 puts the current limit into the rigid key whatever the material asks for, and
    // method 2 a fixed 1. Both leave the skinned key without instances. Method 0 takes the
    // material's own count for both kinds, so 6 instances are stored as 5 and a single one as 0.
    const Case cases[] = {
        {1, 1, rigidFormat | limit, skinFormat},
        {2, 1, rigidFormat | (1u << 24), skinFormat},
        {0, 1, rigidFormat, skinFormat},
        {0, 6, rigidFormat | (5u << 24), skinFormat | (5u << 24)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // The mesh is loaded once; the method is read again by each SetupMaterials call, so
        // changing it here is enough.
        IntVarScope method(ZQ::Vars::zq_InstancingMethod, c.method);
        // The materials are new in each round, because one that already names a shader keeps it
        // and its key would not be built again.
        ZQ::Material materials[2];
        for (auto& m : materials) m.instanceCount = c.instances;
        EXPECT_TRUE(mesh->SetupMaterials(materials, 2));
        EXPECT_STREQ(materials[0].key.file.c_str(), "shaders/zq/MeshShader.fx");
        EXPECT_EQ(materials[0].key.desc.geometry, c.rigid);
        EXPECT_EQ(materials[1].key.desc.geometry, c.skinned);
    }
    ZQ::Material water[2];
    // The flag alone picks the water shader, and its geometry part stays 0: neither format nor
    // instances go into that key.
    water[0].flags |= ZQ::kWaterMaterialFlag;
    water[1].key.file = QAR::StrID("shaders/own.fx");
    EXPECT_TRUE(mesh->SetupMaterials(water, 2));
    EXPECT_STREQ(water[0].key.file.c_str(), "shaders/zq/GrannyWaterObj.fx");
    EXPECT_EQ(water[0].key.desc.geometry, 0u);
    EXPECT_STREQ(water[1].key.file.c_str(), "shaders/own.fx");  // a material with a shader keeps it
    EXPECT_EQ(water[1].key.desc.geometry, 0u);
}

}  // namespace
