// Run-time mesh files built in memory for the mesh module's tests: models of any number of meshes
// in the plain, tangent-space, skinned or already-packed forms, written by the run-time's writer,
// the pack files made from them, and a fixture with the module up on the recording device.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "../Device/DeviceFixture.h"
#include "MeshFixture.h"
#include "Platform/Granny/grObject.h"
#include "Platform/Granny/grWriter.h"
#include "QAR/crBytes.h"
#include "ZQ/Mesh/reGrannyBinaryPack.h"
#include "ZQ/Mesh/reGrannyCore.h"
#include "ZQ/Mesh/reGrannyMesh.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Shader/reGrannyVF.h"
#include "support/NativeRoot.h"

namespace ZQTest {

using Granny::DataTypeDefinition;

// Read through extendedData together with a pointer to a ZQ::GrannyMaterialRecord, so the members
// here have to follow that record's layout in order and type. The kEndMember entry closes the
// list.
inline const DataTypeDefinition kGrMaterialType[] = {{Granny::kInt32Member, "Material index", 0},
                                                     {Granny::kInt32Member, "Wind", 0},
                                                     {Granny::kInt32Member, "MaxBonesPerVertex", 0},
                                                     {Granny::kEndMember, nullptr, 0}};
// Describes ZQ::GrannyPackedMeshRecord in the same way. The third value is the array width: Box is
// six floats in a row and Pad eight ints, while 0 marks a single value.
inline const DataTypeDefinition kGrPackedType[] = {{Granny::kInt32Member, "Version", 0},
                                                   {Granny::kStringMember, "Vertex format", 0},
                                                   {Granny::kReal32Member, "Box", 6},
                                                   {Granny::kInt32Member, "NumVertices", 0},
                                                   {Granny::kInt32Member, "NumIndices", 0},
                                                   {Granny::kInt32Member, "Pad", 8},
                                                   {Granny::kEndMember, nullptr, 0}};

// The first three kinds hold source vertices that still need packing. Packed writes vertices
// straight in a format's packed type and also attaches the packed record to the mesh.
enum class GrKind { Plain, TangentSpace, Skinned, Packed };

// One mesh of a model as a test describes it.
struct GrMeshSpec {
    GrKind kind = GrKind::Plain;
    int32_t vertices = 4;
    int32_t indices = 6;
    // Both bindings point to the same material. The list behind them holds two entries, so a
    // larger count would run past it.
    int materials = 1;  // 0, 1 or 2 bindings
    bool materialExtended = true;
    ZQ::GrannyMaterialRecord material;
    int32_t boneBindings = 0;
    const char* packedFormat = "NUV";  // GrKind::Packed
    // Also written into packed vertices when their format has a BoneIndices member.
    uint8_t boneIndex = 0;             // of every skinned vertex
    // With 4 vertices and a value of 4 the indices run from 4 to 7, all outside the mesh. The sum
    // is cut to 16 bits.
    uint16_t indexAdd = 0;             // added to every index (past the vertices when large)
};

// A model written by the run-time's writer; everything it points at lives in the object.
class GrModel {
public:
    // With more than one model, the models share one name, one skeleton and the same mesh list.
    explicit GrModel(std::string name, int models = 1) : m_name(std::move(name)), m_modelCount(models) {}

    // Call before the first Info, Bytes or Text: the build runs once, so a spec added later gets
    // no mesh, although Specs still lists it.
    GrModel& Add(const GrMeshSpec& spec) {
        m_specs.push_back(spec);
        return *this;
    }
    GrModel& Bones(std::vector<std::string> names) {
        m_boneNames = std::move(names);
        return *this;
    }

    // The result points into this object, which has to outlive it. A copy of the object made after
    // the build would still point into the original.
    const Granny::FileInfo& Info() {
        Build();
        return m_info;
    }
    // A failed write is recorded as a test failure without stopping the test, and whatever the
    // writer left in the buffer is returned.
    std::vector<uint8_t> Bytes() {
        std::vector<uint8_t> out;
        EXPECT_TRUE(Granny::WriteFile(Info(), out));
        return out;
    }
    std::string Text() {
        const std::vector<uint8_t> b = Bytes();
        return std::string(b.begin(), b.end());
    }
    // The packed vertices of mesh i as the pack's flat file holds them (packed meshes only).
    const std::vector<uint8_t>& PackedVertices(size_t i) { return m_vertexBytes[i]; }
    // Filled by the build, as the packed vertices are, so Info, Bytes or Text has to run first;
    // before that there is no element i.
    const std::vector<uint16_t>& Indices(size_t i) { return m_indices[i]; }
    const std::vector<GrMeshSpec>& Specs() const { return m_specs; }

    // Vertex i: position (0.1 i, 0.2 i, 1 + 0.05 i), normal (0, 0, 1), tangent (1, 0, 0), binormal
    // (0, -1, 0) (so N . (T x B) = -1), uv (0.01 i, 0.5).
    static void VertexFloats(int32_t i, float out[14]) {
        // Floats 0-2 are the position, 3-5 the normal, 6-8 the tangent, 9-11 the binormal and
        // 12-13 the uv. BuildVertices copies by these offsets, so a change of order here has to be
        // made there too. Vertex 2 gives position (0.2, 0.4, 1.1) and uv (0.02, 0.5).
        const float v[14] = {0.1f * float(i), 0.2f * float(i), 1.0f + 0.05f * float(i), 0, 0, 1, 1, 0, 0, 0, -1, 0,
                             0.01f * float(i), 0.5f};
        std::copy(v, v + 14, out);
    }

private:
    static const DataTypeDefinition* SourceType(GrKind kind) {
        const int32_t f = kind == GrKind::TangentSpace ? ZQ::GrannyVF_FindByName("TSUVS")
                          : kind == GrKind::Skinned    ? ZQ::GrannyVF_FindByName("SKINNUVS")
                                                       : ZQ::GrannyVF_FindByName("NUV");
        return ZQ::GrannyVF_Get(uint32_t(f)).sourceType;
    }

    // Sets both the bytes and the type that describes them, because the writer needs the two to
    // agree.
    void BuildVertices(const GrMeshSpec& s, std::vector<uint8_t>& bytes, const DataTypeDefinition*& type) {
        if (s.kind == GrKind::Packed) {
            const ZQ::GrannyVertexFormat& f = ZQ::GrannyVF_Get(uint32_t(ZQ::GrannyVF_FindByName(s.packedFormat)));
            type = f.packedType;
            bytes.assign(size_t(s.vertices) * f.packedStride, 0);
            // A recognisable pattern instead of real vertex values: 1, 8, 15 and so on, wrapping
            // at 256 (byte 36 is 253, byte 37 is 4). As 7 is odd, 256 bytes in a row are all
            // different, so a shifted or swapped copy shows up.
            for (size_t b = 0; b < bytes.size(); ++b) bytes[b] = uint8_t(b * 7 + 1);
            // The pattern would leave arbitrary bone indices, so these four bytes are overwritten
            // per vertex. A format without the member gives -1 and the loop ends at once.
            const int32_t boneAt = BoneOffset(type);
            for (int32_t v = 0; boneAt >= 0 && v < s.vertices; ++v)
                for (int k = 0; k < 4; ++k) bytes[size_t(v) * f.packedStride + uint32_t(boneAt) + k] = s.boneIndex;
            return;
        }
        type = SourceType(s.kind);
        // Taken from the type, but the copies below use fixed offsets and rely on the member order
        // of the three source formats.
        const uint32_t stride = uint32_t(Granny::GrannyGetTotalObjectSize(type));
        bytes.assign(size_t(s.vertices) * stride, 0);
        for (int32_t v = 0; v < s.vertices; ++v) {
            float f[14];
            VertexFloats(v, f);
            uint8_t* out = bytes.data() + size_t(v) * stride;
            if (s.kind == GrKind::Skinned) {  // position, weights, indices, normal, uv
                std::memcpy(out, f, 12);
                // Full weight on the first slot; the other three weights stay zero from the assign
                // above, so one bone moves the vertex.
                out[12] = 255;
                for (int k = 0; k < 4; ++k) out[16 + k] = s.boneIndex;
                std::memcpy(out + 20, f + 3, 12);
                std::memcpy(out + 32, f + 12, 8);
            } else if (s.kind == GrKind::TangentSpace) {
                // All 14 floats, since this layout is the same as that of VertexFloats.
                std::memcpy(out, f, 56);
            } else {
                std::memcpy(out, f, 24);
                // The uv follows the normal directly, so the tangent and binormal (floats 6-11)
                // are skipped.
                std::memcpy(out + 24, f + 12, 8);
            }
        }
    }

    // Walks the type's members with their computed offsets and returns the byte offset of
    // BoneIndices, or -1 if there is none.
    static int32_t BoneOffset(const DataTypeDefinition* type) {
        for (Granny::MemberLayout l(type); l.Valid(); l.Next())
            if (std::string(l.Member().name) == "BoneIndices") return int32_t(l.Offset());
        return -1;
    }

    // Works from the bottom up: bones, skeleton, meshes, models, then the file info. Each array is
    // filled completely before its data pointer is taken, as a later push into a vector could move
    // it.
    void Build() {
        if (m_built) return;
        m_built = true;
        for (size_t b = 0; b < m_boneNames.size(); ++b) {
            Granny::Bone bone;
            bone.name = m_boneNames[b].c_str();
            // Makes a single chain: bone 0 gets -1 and is the root, bone 1 hangs on 0, bone 2 on
            // 1.
            bone.parentIndex = int32_t(b) - 1;
            m_bones.push_back(bone);
        }
        m_skeleton = {"skeleton", int32_t(m_bones.size()), m_bones.empty() ? nullptr : m_bones.data()};
        for (const GrMeshSpec& s : m_specs) BuildMesh(s);
        for (auto& mesh : m_meshes) m_meshPointers.push_back(&mesh);
        for (int i = 0; i < m_modelCount; ++i) {
            Granny::Model model;
            model.name = m_name.c_str();
            model.skeleton = &m_skeleton;
            model.meshBindingCount = int32_t(m_meshPointers.size());
            model.meshBindings = m_meshPointers.data();
            m_models.push_back(model);
        }
        for (auto& model : m_models) m_modelPointers.push_back(&model);
        m_info.fromFileName = m_name.c_str();
        m_info.modelCount = int32_t(m_modelPointers.size());
        m_info.models = m_modelPointers.data();
        m_info.meshCount = int32_t(m_meshPointers.size());
        m_info.meshes = m_meshPointers.data();
    }

    // Adds one entry to each store and links them through the addresses of the newest entries.
    // Those links hold while further meshes are added, because a deque does not move its elements
    // when it grows at the end.
    void BuildMesh(const GrMeshSpec& s) {
        m_vertexBytes.emplace_back();
        const DataTypeDefinition* type = nullptr;
        BuildVertices(s, m_vertexBytes.back(), type);
        m_indices.emplace_back();
        // Six indices over four vertices give 0 1 2 3 0 1. The max keeps the remainder defined for
        // a mesh without vertices.
        for (int32_t k = 0; k < s.indices; ++k)
            m_indices.back().push_back(uint16_t(k % std::max(1, s.vertices) + s.indexAdd));
        m_vertexData.push_back({type, s.vertices, m_vertexBytes.back().data()});
        m_topologies.push_back({s.indices, m_indices.back().data()});
        m_materialRecords.push_back(s.material);
        m_materials.emplace_back();
        m_materials.back().name = "material";
        if (s.materialExtended) m_materials.back().extendedData = {kGrMaterialType, &m_materialRecords.back()};
        // Two pointers to the one material, enough for either binding count.
        m_materialLists.emplace_back(2, &m_materials.back());
        m_bindings.emplace_back(size_t(std::max(1, s.boneBindings)));
        // The count is read before this mesh is pushed, so names start at mesh0.
        m_names.push_back("mesh" + std::to_string(m_meshes.size()));
        Granny::Mesh mesh;
        mesh.name = m_names.back().c_str();
        mesh.primaryVertexData = &m_vertexData.back();
        mesh.primaryTopology = &m_topologies.back();
        mesh.materialBindingCount = s.materials;
        mesh.materialBindings = s.materials ? m_materialLists.back().data() : nullptr;
        mesh.boneBindingCount = s.boneBindings;
        mesh.boneBindings = s.boneBindings ? m_bindings.back().data() : nullptr;
        // The record repeats the spec's counts and format name. Its box is a fixed set of six
        // distinct values, not computed from the vertices, so a test can tell the components
        // apart.
        if (s.kind == GrKind::Packed) {
            ZQ::GrannyPackedMeshRecord record;
            record.vertexFormat = s.packedFormat;
            const float box[6] = {-1, -2, -3, 4, 5, 6};
            std::copy(box, box + 6, record.box);
            record.numVertices = s.vertices;
            record.numIndices = s.indices;
            m_packedRecords.push_back(record);
            mesh.extendedData = {kGrPackedType, &m_packedRecords.back()};
        }
        m_meshes.push_back(mesh);
    }

    std::string m_name;
    int m_modelCount;
    bool m_built = false;
    std::vector<GrMeshSpec> m_specs;
    std::vector<std::string> m_boneNames;
    std::vector<Granny::Bone> m_bones;
    Granny::Skeleton m_skeleton;
    // The stores from here to m_meshes are deques because the run-time structures keep raw
    // pointers to their elements; vectors would leave those dangling on growth.
    std::deque<std::vector<uint8_t>> m_vertexBytes;
    std::deque<std::vector<uint16_t>> m_indices;
    std::deque<Granny::VertexData> m_vertexData;
    std::deque<Granny::TriTopology> m_topologies;
    std::deque<ZQ::GrannyMaterialRecord> m_materialRecords;
    std::deque<Granny::Material> m_materials;
    std::deque<std::vector<const Granny::Material*>> m_materialLists;
    std::deque<std::vector<Granny::BoneBinding>> m_bindings;
    std::deque<std::string> m_names;
    std::deque<ZQ::GrannyPackedMeshRecord> m_packedRecords;
    std::deque<Granny::Mesh> m_meshes;
    // A vector, since the file info and models need a contiguous array of pointers; it is complete
    // before they take its address.
    std::vector<const Granny::Mesh*> m_meshPointers;
    std::deque<Granny::Model> m_models;
    std::vector<const Granny::Model*> m_modelPointers;
    Granny::FileInfo m_info;
};

// The pack files of packed models: flat vertex and index files with 32-byte aligned blocks, and
// the records file.
struct GrPackFiles {
    std::string vb, ib, gr2;

    // Models land in the three files in the order of the calls. If the record cannot be made, the
    // assertion leaves the function before any of the strings change.
    void Add(GrModel& model) {
        std::vector<uint8_t> records;
        // Info also builds the model, which the vertex and index reads below depend on.
        ASSERT_TRUE(Granny::AppendPackRecord(model.Info(), records));
        gr2.append(records.begin(), records.end());
        for (size_t i = 0; i < model.Specs().size(); ++i) {
            const auto& v = model.PackedVertices(i);
            vb.append(v.begin(), v.end());
            // Rounds the size up to the next multiple of 32 with zero bytes: 40 becomes 64, and 64
            // stays 64. The next mesh therefore starts on an aligned offset.
            vb.resize((vb.size() + 31) / 32 * 32, '\0');
            // Low byte first, whatever the host's byte order: 0x0102 is stored as 02 01.
            for (uint16_t index : model.Indices(i)) {
                ib.push_back(char(index & 0xFF));
                ib.push_back(char(index >> 8));
            }
            ib.resize((ib.size() + 31) / 32 * 32, '\0');
        }
    }
};

// The module up over lists of the test's own, a temporary root, and the device thread's steps.
class GrannyTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ZQ::GrannyInit(vertices, indices);
    }
    // Undoes SetUp in reverse. The module stops before the lists it was given are emptied, and the
    // lists are emptied before the base fixture is torn down, as they are members and live on past
    // this call.
    void TearDown() override {
        ZQ::GrannyShutdown();
        vertices.ReleaseAll();
        indices.ReleaseAll();
        DeviceTest::TearDown();
    }
    // Bytes taken from the vertex list.
    uint32_t VerticesTaken() const {
        uint32_t used = 0;
        for (uint32_t c = 0; c < vertices.GetChunkCount(); ++c) used += vertices.GetChunkUsed(c);
        return used;
    }
    // Loads the bytes as a mesh through a file of the root.
    bool LoadMesh(ZQ::GrannyMesh& mesh, const std::string& name, const std::string& bytes, int32_t flags,
                  int32_t copies = 1) {
        // The file goes to disk first so that the load passes through OpenGrannyFile by name. A
        // null block fails the test and returns false without touching the mesh.
        root.dir.Write(name, bytes);
        QAR::RCPtr<QAR::IBlock> block = ZQ::OpenGrannyFile(name.c_str());
        EXPECT_TRUE(block);
        return block && mesh.LoadFile(block.Get(), name.c_str(), flags, copies);
    }
    void WritePack(const GrPackFiles& pack) {
        root.dir.Write("meshes.vb.bin", pack.vb);
        root.dir.Write("meshes.ib.bin", pack.ib);
        root.dir.Write("meshes.gr2.bin", pack.gr2);
    }

    TestSupport::ScopedNativeRoot root;
    ZQ::VertexBufferChunkedList vertices{1 << 20};
    ZQ::IndexBufferChunkedList indices{1 << 20};
};

}  // namespace ZQTest
