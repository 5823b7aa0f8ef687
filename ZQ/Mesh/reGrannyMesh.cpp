// Run-time meshes: the model's checks, the load of a file's model into packed submeshes with its
// upload step, the in-place set-up over the binary pack's shared buffers, and the materials' keys.
#include "ZQ/Mesh/reGrannyMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/Granny/grObject.h"
#include "QAR/crDebug.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Mesh/reGrannyCore.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Shader/reGrannyVF.h"
#include "ZQ/Shader/reMaterial.h"

namespace ZQ {

namespace {

using Granny::DataTypeDefinition;

// The program's descriptions of the two extended records (members found by name in the file's).
const DataTypeDefinition kMaterialRecordType[] = {{Granny::kInt32Member, "Material index", 0},
                                                  {Granny::kInt32Member, "Wind", 0},
                                                  {Granny::kInt32Member, "MaxBonesPerVertex", 0},
                                                  {Granny::kEndMember, nullptr, 0}};
// The conversion writes straight into a GrannyPackedMeshRecord by this description, so the members
// here must match that struct in order, type and array length. Change both together.
const DataTypeDefinition kPackedMeshRecordType[] = {{Granny::kInt32Member, "Version", 0},
                                                    {Granny::kStringMember, "Vertex format", 0},
                                                    {Granny::kReal32Member, "Box", 6},
                                                    {Granny::kInt32Member, "NumVertices", 0},
                                                    {Granny::kInt32Member, "NumIndices", 0},
                                                    {Granny::kInt32Member, "Pad", 8},
                                                    {Granny::kEndMember, nullptr, 0}};

constexpr uint32_t kIndexLimit = 65536;  // vertices 16-bit indices address
// PlaceInplace rounds both cursors up to this step, so it must agree with the layout of the pack's
// files.
constexpr uint32_t kPackAlignment = 32;  // every block of the pack's flat files starts on it

std::atomic<GrannyRenderObjFactory> g_renderObjFactory{nullptr};

// Null strings are undefined for %s and for std::string, so names from a file pass through here
// first.
const char* Safe(const char* text) { return text ? text : ""; }

const Granny::Model* FirstModel(const Granny::FileInfo* info) {
    return info && info->modelCount > 0 && info->models ? info->models[0] : nullptr;
}

// The index is checked only at the upper end. Load, SetupSubMesh and LoadInplace use the result
// without a null check, relying on ValidateModel having found every binding present.
const Granny::Mesh* BindingOf(const Granny::Model* model, int32_t i) {
    return model && model->meshBindings && i < model->meshBindingCount ? model->meshBindings[i] : nullptr;
}

const Granny::Material* MaterialOf(const Granny::Mesh& mesh) {
    return mesh.materialBindingCount == 1 && mesh.materialBindings ? mesh.materialBindings[0] : nullptr;
}

// Negative counts become 0 here. Later code casts the count to unsigned, where -1 would turn into
// a huge size.
int32_t VertexCountOf(const Granny::Mesh& mesh) {
    return mesh.primaryVertexData ? std::max(0, mesh.primaryVertexData->vertexCount) : 0;
}

// A topology without 16-bit indices counts as 0 indices, so such a mesh loads with vertices but no
// triangles.
int32_t IndexCountOf(const Granny::Mesh& mesh) {
    return mesh.primaryTopology && mesh.primaryTopology->indices16 ? std::max(0, mesh.primaryTopology->indexCount) : 0;
}

// A mesh without a material, or one whose material has no extended data, gets the record's default
// values.
GrannyMaterialRecord ReadMaterialRecord(const Granny::Mesh& mesh) {
    GrannyMaterialRecord record;
    const Granny::Material* material = MaterialOf(mesh);
    if (material && material->extendedData.type)
        (void)Granny::GrannyConvertSingleObject(material->extendedData.type, material->extendedData.object,
                                                kMaterialRecordType, &record);  // members it lacks stay 0
    return record;
}

// False when the mesh has no extended data (the record keeps its presets).
bool ReadPackedRecord(const Granny::Mesh& mesh, GrannyPackedMeshRecord& record) {
    if (!mesh.extendedData.type) return false;
    return Granny::GrannyConvertSingleObject(mesh.extendedData.type, mesh.extendedData.object, kPackedMeshRecordType,
                                             &record);
}

// Where "BoneIndices" lies in a vertex of the description; -1 when it has none.
int32_t BoneIndexOffset(const DataTypeDefinition* type) {
    // Both the name and the type must match. A "BoneIndices" member that is not made of bytes is
    // passed over, and the vertex then counts as unskinned.
    for (Granny::MemberLayout l(type); l.Valid(); l.Next())
        if (Granny::NameEqualNoCase(l.Member().name, "BoneIndices") && l.Member().type == Granny::kUInt8Member)
            return int32_t(l.Offset());
    return -1;
}

// Every bone index of every vertex below the binding's bone count. Packed vertices hold each index
// times 3 (the first of the bone's three registers), so there the bound is three times the count.
bool BoneIndicesInRange(const uint8_t* vertices, uint32_t count, uint32_t stride, int32_t offset, int32_t bones,
                        bool packed) {
    if (offset < 0) return true;
    // With 10 bones the bound is 10 for source vertices and 30 for packed ones, where bone 9 is
    // stored as 27. The test compares with the bound and does not ask for multiples of 3.
    const int32_t bound = packed ? bones * 3 : bones;
    // All four index bytes of a vertex are tested, whatever their weights, so unused slots must
    // hold an index in range too. With 0 bones any vertex that has indices is refused.
    for (uint32_t v = 0; v < count; ++v)
        for (uint32_t k = 0; k < 4; ++k)
            if (int32_t(vertices[size_t(v) * stride + uint32_t(offset) + k]) >= bound) return false;
    return true;
}

bool IndicesBelow(const uint16_t* indices, uint32_t count, uint32_t vertexCount) {
    for (uint32_t i = 0; i < count; ++i)
        if (indices[i] >= vertexCount) return false;
    return true;
}

// The pack's indices are read byte by byte as little-endian values, so they need no alignment and
// do not depend on the host's byte order.
bool IndicesBelow(const uint8_t* bytes, uint32_t count, uint32_t vertexCount) {
    for (uint32_t i = 0; i < count; ++i)
        if (QAR::LoadLE16(bytes + size_t(i) * 2) >= vertexCount) return false;
    return true;
}

// For a step of 32, 100 becomes 131 / 32 * 32 = 128, while 96 stays 96. The 64-bit type keeps the
// addition from wrapping for sums of 32-bit sizes.
uint64_t RoundUp(uint64_t value, uint64_t step) { return (value + step - 1) / step * step; }

// The box holds the minimum in 0 to 2 and the maximum in 3 to 5. The first call overwrites it,
// since merging would mix in whatever was there before.
void MergeBox(float box[6], const float min[3], const float max[3], bool first) {
    for (int k = 0; k < 3; ++k) {
        box[k] = first ? min[k] : std::min(box[k], min[k]);
        box[3 + k] = first ? max[k] : std::max(box[3 + k], max[k]);
    }
}

// The match is a substring in lower case, so the caller must lower the name first, as TakeBones
// does.
bool ContainsRootBone(const std::string& lower) { return lower.find("grannyrootbone") != std::string::npos; }

}  // namespace

void SetGrannyRenderObjFactory(GrannyRenderObjFactory factory) { g_renderObjFactory.store(factory); }

GrannyMesh::~GrannyMesh() { Clear(); }

IRenderObj* GrannyMesh::CreateRenderObj() {
    // The pointer is read once, so the test and the call see the same factory even if another
    // thread replaces it. Without a factory the answer is null.
    const GrannyRenderObjFactory make = g_renderObjFactory.load();
    return make ? make(this) : nullptr;
}

const char* GrannyMesh::GetName() const { return m_name.c_str(); }

bool GrannyMesh::IsUploaded() const {
    // An in-place mesh has no upload of its own and is ready once AttachInplace has run. The
    // acquire pairs with the release store there, so a thread that sees true also sees the
    // attached buffers.
    if (m_inplace) return m_attached.load(std::memory_order_acquire);
    // Without this test an empty or cleared mesh would pass the loop and count as uploaded.
    if (m_subMeshes.empty()) return false;
    for (const auto& sub : m_subMeshes)
        if (!sub->upload.IsUploaded()) return false;
    return true;
}

bool GrannyMesh::HasFailedUpload() const {
    for (const auto& sub : m_subMeshes)
        if (sub->upload.HasFailed()) return true;
    return false;
}

bool GrannyMesh::HoldsDeviceData() const {
    for (const auto& sub : m_subMeshes)
        if (sub->upload.HoldsDeviceData() || sub->instanceBuffer.GetDeviceBuffer()) return true;
    return false;
}

// Brings the mesh back to an empty state before a new load, after a failed one and on destruction.
// The name and the bounds are not reset.
void GrannyMesh::Clear() {
    m_boneIds.clear();
    m_boneCount = 0;
    m_hasRootBone = false;
    if (m_file) Granny::GrannyFreeFile(m_file);
    m_file = nullptr;
    if (m_ownedInfo) Granny::GrannyFreeFileInfo(m_ownedInfo);
    m_ownedInfo = nullptr;
    // m_fileInfo is an alias of the file's info, of m_ownedInfo or of the caller's record, so it
    // is dropped without being freed.
    m_fileInfo = nullptr;
    m_model = nullptr;
    m_subMeshes.clear();
    m_totalVertices = 0;
    m_totalTriangles = 0;
    m_inplace = false;
    m_attached.store(false, std::memory_order_release);
    // The pack's bytes go last, because m_ownedInfo was built over them and had to be freed while
    // they were still there.
    m_packData.reset();
}

// ---- checks ---------------------------------------------------------------------------------------

bool GrannyMesh::ValidateModel(const Granny::FileInfo* info, const char* name) {
    name = Safe(name);
    const Granny::Model* model = FirstModel(info);
    // The same message also covers a missing info and a file without a model.
    if (!info || info->modelCount != 1 || !model) {
        QAR_LOG_ERROR(QAR::Cat::GrMesh, "GrannyMesh::Load(%s) - multiple models per file!", name);
        return false;
    }
    const int32_t count = model->meshBindingCount;
    // The upper limit is tested before the loop below, so the loop runs over a bounded count.
    if (count > GrannyLimits::kMaxMeshes) {
        QAR_LOG_ERROR(QAR::Cat::GrMesh, "GrannyMesh::Load(%s) - too many (%d>%d) meshes in a model!", name, count,
                      GrannyLimits::kMaxMeshes);
        return false;
    }
    if (count < 1 || !model->meshBindings) {
        QAR_LOG_ERROR(QAR::Cat::GrMesh, "GrannyMesh::Load(%s) - no mesh found inside the file!", name);
        return false;
    }
    // After this loop every binding is known to be present, which later code relies on when it
    // dereferences them.
    for (int32_t i = 0; i < count; ++i) {
        const Granny::Mesh* mesh = BindingOf(model, i);
        if (!mesh) {
            QAR_LOG_ERROR(QAR::Cat::GrMesh, "GrannyMesh::Load(%s) - no mesh found inside the file!", name);
            return false;
        }
        if (mesh->materialBindingCount > 1) {
            QAR_LOG_ERROR(QAR::Cat::GrMesh, "GrannyMesh::Load(%s) - multiple materials (%d) per mesh (%s)!", name,
                          mesh->materialBindingCount, Safe(mesh->name));
            return false;
        }
        // A mesh without a material is accepted. One with a material must have extended data,
        // because the material index, wind kind and bones per vertex are read from it.
        if (mesh->materialBindingCount == 1) {
            const Granny::Material* material = MaterialOf(*mesh);
            if (!material || !material->extendedData.type) {
                QAR_LOG_ERROR(QAR::Cat::GrMesh,
                              "GrannyMesh::Load(%s) - material for mesh (%s) don't contain extended data! Preprocess "
                              "mesh first!",
                              name, Safe(mesh->name));
                return false;
            }
        }
        // This logs but does not refuse. The mesh goes on with the 0 indices that IndexCountOf
        // reports.
        if (mesh->primaryTopology && !mesh->primaryTopology->indices16 && mesh->primaryTopology->indexCount > 0)
            QAR_LOG_ERROR(QAR::Cat::GrMesh, "GrannyMesh::Load(%s) - no 16-bit indices found for mesh '%s'!", name,
                          Safe(mesh->name));
    }
    return true;
}

// The checks every submesh passes before it is attached: its indices address its own vertices, and
// a skinned binding stays within what the skinning can index.
bool GrannyMesh::CheckSubMesh(const SubMesh& sub, const char* name, const uint16_t* indices, const uint8_t* indexBytes,
                              const uint8_t* vertices, const DataTypeDefinition* vertexType, uint32_t stride,
                              bool packed) const {
    const char* meshName = sub.sourceMesh ? Safe(sub.sourceMesh->name) : "";
    // Skinning is judged here by the vertex layout having bone indices, not by the material's
    // maxBonesPerVertex.
    const bool skinned = BoneIndexOffset(vertexType) >= 0;
    if (skinned && sub.boneBindingCount > GrannyLimits::kMaxSkinnedBones) {
        QAR_LOG_ERROR(QAR::Cat::GrMesh, "GrannyMesh::Load(%s) - too many bones (%d>%d) in skinned mesh '%s'!", name,
                      sub.boneBindingCount, GrannyLimits::kMaxSkinnedBones, meshName);
        return false;
    }
    const uint32_t vertexCount = uint32_t(sub.vertexCount), indexCount = uint32_t(sub.indexCount);
    // One of the two index sources is used: the file load passes 16-bit values, the in-place load
    // passes raw bytes. Both may be null when indexCount is 0, since the loop then reads nothing.
    const bool indicesOk = indices ? IndicesBelow(indices, indexCount, vertexCount)
                                   : IndicesBelow(indexBytes, indexCount, vertexCount);
    if (!indicesOk) {
        QAR_LOG_ERROR(QAR::Cat::GrMesh, "GrannyMesh::Load(%s) - an index of mesh '%s' is past its %d vertices!", name,
                      meshName, sub.vertexCount);
        return false;
    }
    if (skinned && !BoneIndicesInRange(vertices, vertexCount, stride, BoneIndexOffset(vertexType), sub.boneBindingCount,
                                       packed)) {
        QAR_LOG_ERROR(QAR::Cat::GrMesh, "GrannyMesh::Load(%s) - a vertex of mesh '%s' names a bone past its %d bones!",
                      name, meshName, sub.boneBindingCount);
        return false;
    }
    return true;
}

// ---- file load ------------------------------------------------------------------------------------

bool GrannyMesh::SetupSubMesh(SubMesh& sub, const Granny::Mesh& mesh, const char* name, bool packed,
                              int32_t instanceCount) {
    sub.sourceMesh = &mesh;
    // The name is copied because Upload may run after ForgetFile has cleared sourceMesh, and it
    // still needs the name for its messages.
    sub.meshName = Safe(mesh.name);
    const GrannyMaterialRecord material = ReadMaterialRecord(mesh);
    sub.maxBonesPerVertex = material.maxBonesPerVertex;
    sub.materialIndex = material.materialIndex;
    sub.windKind = material.wind;
    const Granny::VertexData* data = mesh.primaryVertexData;
    const DataTypeDefinition* vertexType = data ? data->vertexType : nullptr;
    if (packed) {
        GrannyPackedMeshRecord record;
        (void)ReadPackedRecord(mesh, record);  // a record without members keeps its presets
        sub.formatIndex = GrannyVF_FindByName(record.vertexFormat);
        if (sub.formatIndex < 0) {
            QAR_LOG_ERROR(QAR::Cat::GrMesh, "GrannyMesh::Load(%s) - can not locate the right vertex format by its name '%s'!",
                          name, Safe(record.vertexFormat));
            return false;
        }
        // The packed bytes are copied as they are: they must be vertices of the format.
        if (!vertexType || uint32_t(Granny::GrannyGetTotalObjectSize(vertexType)) !=
                               GrannyVF_Get(uint32_t(sub.formatIndex)).packedStride) {
            QAR_LOG_ERROR(QAR::Cat::GrMesh, "GrannyMesh::Load(%s) - packed vertices of mesh '%s' are not of format '%s'!",
                          name, Safe(mesh.name), Safe(record.vertexFormat));
            return false;
        }
        // Load adds the submesh before calling this, so a size of 1 means the first one. Its
        // record's box serves the whole mesh, and the boxes of later records are ignored.
        if (m_subMeshes.size() == 1) std::memcpy(m_box, record.box, sizeof m_box);
    } else {
        // Bit 2 asks for a format that suits wind and bit 1 for one that suits several copies. A
        // mesh with wind and 4 copies needs 3, a still mesh with one copy needs 0.
        const uint32_t required = (sub.windKind != 0 ? 2u : 0u) | (instanceCount > 1 ? 1u : 0u);
        sub.formatIndex = GrannyVF_FindByVertexType(vertexType, required);
        if (sub.formatIndex < 0) {
            QAR_LOG_ERROR(QAR::Cat::GrMesh, "GrannyMesh::Load(%s) - unable to find appropriate vertex format for mesh '%s'!",
                          name, Safe(mesh.name));
            return false;
        }
    }
    sub.declaration = GrannyVF_GetDecl(uint32_t(sub.formatIndex));
    sub.vertexCount = VertexCountOf(mesh);
    sub.indexCount = IndexCountOf(mesh);
    sub.boneBindingCount = std::max(0, mesh.boneBindingCount);
    const GrannyVertexFormat& format = GrannyVF_Get(uint32_t(sub.formatIndex));
    const uint32_t stride = packed ? format.packedStride : format.sourceStride;
    // A count above 0 implies that data is not null, because VertexCountOf answers 0 without it.
    if (sub.vertexCount > 0 && !data->vertices) {
        QAR_LOG_ERROR(QAR::Cat::GrMesh, "GrannyMesh::Load(%s) - mesh '%s' has no vertices!", name, Safe(mesh.name));
        return false;
    }
    // The topology is touched only when there are indices, as it may be missing otherwise.
    if (!CheckSubMesh(sub, name, sub.indexCount ? mesh.primaryTopology->indices16 : nullptr, nullptr,
                      static_cast<const uint8_t*>(data ? data->vertices : nullptr), vertexType, stride, packed))
        return false;
    // Totals grow after the checks have passed. Three indices make a triangle and a remainder is
    // dropped, so 10 indices count as 3.
    m_totalVertices += sub.vertexCount;
    m_totalTriangles += sub.indexCount / 3;
    if (!packed) {
        float lo[3], hi[3];
        if (GrannyVertexBounds(mesh, lo, hi)) MergeBox(m_box, lo, hi, m_subMeshes.size() == 1);
    }
    return true;
}

// The box must be complete before this runs, and FillSubMesh must come after it, because packing
// positions uses the offset and scale set here.
void GrannyMesh::FinishBounds() {
    const float lo[3] = {m_box[0], m_box[1], m_box[2]}, hi[3] = {m_box[3], m_box[4], m_box[5]};
    const GrannyQuantization q = GrannyVF_ComputeQuantization(lo, hi);
    m_dequantisation = q.dequantisation;
    std::memcpy(m_quantisation, q.record, sizeof m_quantisation);
    std::memcpy(m_packOffset, q.offset, sizeof m_packOffset);
    m_packScale = q.scale;
    float d2 = 0;
    // The sphere's centre is the middle of the box and its radius half the diagonal. A box with
    // half sizes 1, 2 and 2 gives a squared sum of 9 and a radius of 3.
    for (int k = 0; k < 3; ++k) {
        m_sphere[k] = (lo[k] + hi[k]) / 2;
        d2 += (hi[k] - m_sphere[k]) * (hi[k] - m_sphere[k]);
    }
    m_sphere[3] = std::sqrt(d2);
}

// Reads the vertices and indices through sourceMesh, so it must run while the file is still held.
void GrannyMesh::FillSubMesh(SubMesh& sub, int32_t flags, int32_t copies, bool packed) {
    const Granny::Mesh& mesh = *sub.sourceMesh;
    const GrannyVertexFormat& format = GrannyVF_Get(uint32_t(sub.formatIndex));
    const uint32_t vertexCount = uint32_t(sub.vertexCount), indexCount = uint32_t(sub.indexCount);
    const uint8_t* source = vertexCount ? static_cast<const uint8_t*>(mesh.primaryVertexData->vertices) : nullptr;
    const uint16_t* indices = indexCount ? mesh.primaryTopology->indices16 : nullptr;
    // The CPU vertices keep the source layout and are stored once, whatever the number of copies.
    // Load refuses this flag for packed meshes, so sourceStride fits the data here.
    if (flags & GrannyLoad::CpuCopies) {
        sub.cpuVertices.assign(source, source + size_t(vertexCount) * format.sourceStride);
        sub.cpuIndices.assign(indices, indices + indexCount);
    }
    if (!(flags & GrannyLoad::GpuBuffers)) return;
    const size_t stride = format.packedStride;
    std::vector<uint8_t> block(size_t(vertexCount) * stride * uint32_t(copies));
    if (packed) {
        for (int32_t c = 0; c < copies && vertexCount; ++c) {
            uint8_t* copy = block.data() + size_t(c) * vertexCount * stride;
            std::memcpy(copy, source, size_t(vertexCount) * stride);
            // Each copy of the packed bytes is stamped with its own number, so its vertices can
            // tell which instance they belong to. Formats with a negative offset have no place for
            // the number and are left as copied.
            if (copies > 1 && format.instanceIndexOffset >= 0)
                for (uint32_t v = 0; v < vertexCount; ++v)
                    QAR::StoreLE16(copy + v * stride + uint32_t(format.instanceIndexOffset), uint16_t(c));
        }
    } else if (vertexCount) {
        GrannyVF_PackVertices(uint32_t(sub.formatIndex), block.data(), source, vertexCount, m_packOffset, m_packScale,
                              uint32_t(copies), sub.windKind);
    }
    std::vector<uint16_t> packedIndices(size_t(indexCount) * uint32_t(copies));
    for (int32_t c = 0; c < copies; ++c)
        for (uint32_t i = 0; i < indexCount; ++i)
            packedIndices[size_t(c) * indexCount + i] = uint16_t(indices[i] + uint32_t(c) * vertexCount);
    // The vectors are moved into the upload, which needs its own data because the device step may
    // run after the file is gone.
    sub.upload.Prepare(std::move(block), format.packedStride, std::move(packedIndices), m_name.c_str());
}

void GrannyMesh::TakeBones(const Granny::Model* model) {
    const Granny::Skeleton* skeleton = model ? model->skeleton : nullptr;
    m_boneCount = skeleton && skeleton->bones ? std::max(0, skeleton->boneCount) : 0;
    m_boneIds.clear();
    m_hasRootBone = false;
    for (int32_t b = 0; b < m_boneCount; ++b) {
        // A bone without a name becomes an empty string rather than being skipped, so a position
        // in m_boneIds stays the bone's index in the skeleton.
        std::string lower = Safe(skeleton->bones[b].name);
        // Only A to Z are lowered, independent of the locale.
        for (char& c : lower) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (!m_hasRootBone && ContainsRootBone(lower)) m_hasRootBone = true;
        m_boneIds.emplace_back(std::string_view(lower));
    }
}

// Returns once the data is prepared. The upload may still be waiting in the device queue, so
// callers ask IsUploaded before drawing. Every failure after validation also leaves through Fail,
// which empties the mesh.
bool GrannyMesh::Load(const Granny::FileInfo* info, const char* name, int32_t flags, int32_t instanceCount) {
    name = Safe(name);
    if (!ValidateModel(info, name)) return Fail();
    m_name = name;
    m_fileInfo = info;
    m_model = FirstModel(info);
    const int32_t count = m_model->meshBindingCount;
    m_totalVertices = m_totalTriangles = 0;
    // The first binding decides for the whole model. If it has extended data, every submesh is
    // handled as packed.
    const bool packed = BindingOf(m_model, 0)->extendedData.type != nullptr;
    if (packed && (flags & GrannyLoad::CpuCopies)) {
        QAR_LOG_ERROR(QAR::Cat::GrMesh,
                      "GrannyMesh::Load(%s) - trying to load compressed mesh into RAM - FAILED! Set that mesh to "
                      "uncompressed export in its art settings and export it again!",
                      name);
        return Fail();
    }
    const bool method0 = Vars::zq_InstancingMethod.Get() == 0;
    instanceCount = std::max(1, instanceCount);
    // All submeshes share one copy count, so one that is too large sets it to 1 for the model and
    // ends the loop. By the second test, 20000 vertices pass with 3 copies (60000) and fail with 4
    // (80000).
    for (int32_t i = 0; i < count && instanceCount > 1; ++i) {
        const int32_t vertices = VertexCountOf(*BindingOf(m_model, i));
        // Copies must stay within what 16-bit indices address.
        if ((method0 && vertices > GrannyLimits::kMaxInstancedVertices) ||
            uint64_t(vertices) * uint64_t(instanceCount) > kIndexLimit)
            instanceCount = 1;
    }
    m_instanceCount = instanceCount;
    for (int32_t i = 0; i < count; ++i) {
        // Submeshes are held by pointer, so their addresses stay put while the vector grows.
        m_subMeshes.push_back(std::make_unique<SubMesh>());
        if (!SetupSubMesh(*m_subMeshes.back(), *BindingOf(m_model, i), name, packed, instanceCount)) return Fail();
    }
    FinishBounds();
    // Only instancing method 0 repeats the geometry in the buffers. Under the other methods the
    // buffers hold it once, while m_instanceCount still keeps the number.
    const int32_t copies = method0 ? instanceCount : 1;
    for (auto& sub : m_subMeshes) FillSubMesh(*sub, flags, copies, packed);
    TakeBones(m_model);
    if (flags & GrannyLoad::GpuBuffers) {
        // The captured reference keeps the mesh alive until the queued step has run. The mesh must
        // therefore be heap-made and already held by a counted reference, as in LoadMeshFile.
        QAR::RCPtr<GrannyMesh> self(this);
        RunOrQueueDeviceStep([self] { self->Upload(); });
    }
    return true;
}

bool GrannyMesh::Fail() {
    Clear();
    return false;
}

// Runs as a device step and fetches the lists at that moment, not at load time. A refused submesh
// is logged and the others are still tried.
void GrannyMesh::Upload() {
    VertexBufferList* vertices = GrannyGetVertexBufferList();
    IndexBufferList* indices = GrannyGetIndexBufferList();
    for (auto& sub : m_subMeshes) {
        if (sub->upload.Upload(vertices, indices, "GrannyMesh")) continue;
        const char* meshName = sub->meshName.c_str();
        if (sub->upload.IndicesRefused())
            QAR_LOG_ERROR(QAR::Cat::GrMesh, "GrannyMesh::Load(%s) - can not allocate %d indices for mesh '%s'!",
                          GetName(), sub->indexCount, meshName);
        else
            QAR_LOG_ERROR(QAR::Cat::GrMesh, "GrannyMesh::Load(%s) - can not allocate %d vertices for mesh '%s'!",
                          GetName(), sub->vertexCount, meshName);
    }
}

bool GrannyMesh::LoadFile(QAR::IBlock* stream, const char* name, int32_t flags, int32_t instanceCount) {
    Granny::FileReader reader;
    MakeGrannyReader(reader, stream);
    Granny::File* file = Granny::GrannyReadEntireFileFromReader(&reader);
    bool ok = false;
    if (file) {
        // Clearing must come before m_file is set, or it would free the file that was just read.
        Clear();
        m_file = file;
        ok = Load(Granny::GrannyGetFileInfo(file), name, flags, instanceCount);
        bool skinned = false;
        // One submesh with bones per vertex is enough to keep the file. An unskinned mesh has
        // everything copied by now and lets it go.
        for (const auto& sub : m_subMeshes) skinned = skinned || sub->maxBonesPerVertex != 0;
        if (ok && !skinned) ForgetFile();
    }
    // The close must run on this thread and also after a failed read, or the thread's entry and
    // its block reference would stay in the reader map.
    if (reader.close) reader.close(&reader);
    return ok;
}

// The pointers into the file are cleared before it is freed. Names, counts, bone ids and prepared
// buffers are the mesh's own and remain.
void GrannyMesh::ForgetFile() {
    for (auto& sub : m_subMeshes) sub->sourceMesh = nullptr;
    m_model = nullptr;
    m_fileInfo = nullptr;
    if (m_file) Granny::GrannyFreeFile(m_file);
    m_file = nullptr;
}

// ---- in place -------------------------------------------------------------------------------------

bool GrannyMesh::LoadInplace(GrannyInplaceRecord& record) {
    Clear();
    m_ownedInfo = Granny::GrannyRebasePointers(Granny::GrannyFileInfoType, record.data, record.size, record.data, true);
    if (!m_ownedInfo) {
        QAR_LOG_ERROR(QAR::Cat::Debug, "Failed to rebase pointers of granny mesh!");
        return false;
    }
    // From here the mesh shares ownership of the pack's bytes, which the info and every sourceMesh
    // depend on.
    m_packData = record.owner;
    m_fileInfo = m_ownedInfo;
    const char* name = Safe(m_fileInfo->fromFileName);
    m_name = name;
    if (!ValidateModel(m_fileInfo, name)) return Fail();
    m_model = FirstModel(m_fileInfo);
    const int32_t count = m_model->meshBindingCount;
    // One record per binding, kept past the loop because the first one's box is needed afterwards.
    std::vector<GrannyPackedMeshRecord> records(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const Granny::Mesh& mesh = *BindingOf(m_model, i);
        m_subMeshes.push_back(std::make_unique<SubMesh>());
        SubMesh& sub = *m_subMeshes.back();
        sub.sourceMesh = &mesh;
        const GrannyMaterialRecord material = ReadMaterialRecord(mesh);
        sub.maxBonesPerVertex = material.maxBonesPerVertex;
        sub.materialIndex = material.materialIndex;
        sub.windKind = material.wind;
        (void)ReadPackedRecord(mesh, records[size_t(i)]);  // without one the format name is empty and refused
        sub.formatIndex = GrannyVF_FindByName(records[size_t(i)].vertexFormat);
        if (sub.formatIndex < 0) {
            QAR_LOG_ERROR(QAR::Cat::GrMesh, "GrannyMesh::Load(%s) - can not locate the right vertex format by its name '%s'!",
                          name, Safe(records[size_t(i)].vertexFormat));
            return Fail();
        }
        sub.declaration = GrannyVF_GetDecl(uint32_t(sub.formatIndex));
        // The counts come from the packed record, since the vertices and indices lie in the pack's
        // shared buffers and not in the mesh's own data.
        sub.vertexCount = std::max(0, records[size_t(i)].numVertices);
        sub.indexCount = std::max(0, records[size_t(i)].numIndices);
        sub.boneBindingCount = std::max(0, mesh.boneBindingCount);
        m_totalVertices += sub.vertexCount;
        m_totalTriangles += sub.indexCount / 3;
    }
    // ValidateModel has refused models without bindings, so there is a first record.
    std::memcpy(m_box, records[0].box, sizeof m_box);
    FinishBounds();
    // The cursors run over every submesh of the record, so the next record starts where this one's
    // blocks end even when one of them is refused below.
    bool ok = true;
    // The call stands left of && so that it runs for every submesh. With ok first, a refusal would
    // stop the later ones from moving the cursors.
    for (auto& sub : m_subMeshes) ok = PlaceInplace(*sub, record, name) && ok;
    if (!ok) return Fail();
    TakeBones(m_model);
    if (m_boneCount == 0) m_model = nullptr;
    // Set last, so AttachInplace ignores a mesh whose set-up failed.
    m_inplace = true;
    return true;
}

bool GrannyMesh::PlaceInplace(SubMesh& sub, GrannyInplaceRecord& record, const char* name) {
    const GrannyVertexFormat& format = GrannyVF_Get(uint32_t(sub.formatIndex));
    // The products are formed in 64 bits, so a large count from the record cannot wrap into a
    // small size that passes the check below.
    const uint64_t vertexBytes = uint64_t(uint32_t(sub.vertexCount)) * format.packedStride;
    const uint64_t indexBytes = uint64_t(uint32_t(sub.indexCount)) * 2;
    const uint64_t vertexAt = record.vertexCursor, indexAt = record.indexCursor;
    // The cursors move before anything is checked. From 64, a block of 200 bytes ends at 264 and
    // the next starts at 288. A value too large for 32 bits is held at the maximum, so later
    // blocks land past the end instead of wrapping to the start.
    record.vertexCursor = uint32_t(std::min<uint64_t>(RoundUp(vertexAt + vertexBytes, kPackAlignment), UINT32_MAX));
    record.indexCursor = uint32_t(std::min<uint64_t>(RoundUp(indexAt + indexBytes, kPackAlignment), UINT32_MAX));
    sub.inplaceVertexOffset = uint32_t(vertexAt);
    sub.inplaceIndexOffset = uint32_t(indexAt);
    // The unrounded end is compared, so the last block of a buffer needs no padding after it.
    if (vertexAt + vertexBytes > record.vertexBytes || indexAt + indexBytes > record.indexBytes ||
        (vertexBytes && !record.vertices) || (indexBytes && !record.indices)) {
        QAR_LOG_ERROR(QAR::Cat::GrMesh, "GrannyMesh::Load(%s) - mesh '%s' lies past the end of the pack's buffers!", name,
                      sub.sourceMesh ? Safe(sub.sourceMesh->name) : "");
        return false;
    }
    return CheckSubMesh(sub, name, nullptr, record.indices ? record.indices + indexAt : nullptr,
                        record.vertices ? record.vertices + vertexAt : nullptr, format.packedType, format.packedStride,
                        true);
}

// Points each submesh at its part of the shared device buffers by the byte offsets PlaceInplace
// recorded. The shared buffers must already have been created.
void GrannyMesh::AttachInplace(const VertexBuffer& sharedVertices, const IndexBuffer& sharedIndices) {
    if (!m_inplace) return;
    for (auto& sub : m_subMeshes) {
        const uint32_t stride = GrannyVF_Get(uint32_t(sub->formatIndex)).packedStride;
        sub->GetVertexBuffer().Attach(sharedVertices.GetDeviceBuffer(), int32_t(sub->inplaceVertexOffset),
                                      uint32_t(sub->vertexCount), stride);
        sub->GetIndexBuffer().Attach(sharedIndices.GetDeviceBuffer(), int32_t(sub->inplaceIndexOffset),
                                     uint32_t(sub->indexCount));
    }
    // Stored after every submesh is attached, so no thread sees the mesh as ready with a buffer
    // still missing.
    m_attached.store(true, std::memory_order_release);
}

// ---- materials ------------------------------------------------------------------------------------

uint32_t GrannyMesh::ShaderKeyBits(const SubMesh& sub, const Material& material) const {
    // The index is stored plus 1, so format 0 still sets a bit and differs from a key without a
    // format.
    uint32_t bits = uint32_t(sub.formatIndex + 1) << ShaderGeometry::FormatShift;
    bits |= uint32_t(sub.maxBonesPerVertex) << 12;
    const int32_t method = Vars::zq_InstancingMethod.Get();
    // Methods 1 and 2 add instance bits for unskinned submeshes only. Method 0 takes the
    // material's count less 1, so 4 copies store 3. In every other case the field stays 0.
    if (method == 1 && sub.maxBonesPerVertex == 0)
        bits |= uint32_t(GetCurrentInstanceLimit() - 1) << ShaderGeometry::MaxInstShift;
    else if (method == 2 && sub.maxBonesPerVertex == 0)
        bits |= 1u << ShaderGeometry::MaxInstShift;
    else if (method == 0 && material.instanceCount > 1)
        bits |= uint32_t(material.instanceCount - 1) << ShaderGeometry::MaxInstShift;
    return bits;
}

bool GrannyMesh::SetupMaterials(Material* materials, int32_t count) {
    static const QAR::StrID water("shaders/zq/GrannyWaterObj.fx"), mesh("shaders/zq/MeshShader.fx");
    for (const auto& sub : m_subMeshes) {
        // A submesh whose index lies outside the array is passed over, and with a null array all
        // of them are. The answer is still true.
        if (!materials || sub->materialIndex < 0 || sub->materialIndex >= count) continue;
        Material& material = materials[sub->materialIndex];
        // A material that already has a shader keeps its key as it is.
        if (material.HasShader()) continue;
        // Water gets its own shader file and no geometry bits from the mesh.
        if (material.flags & kWaterMaterialFlag) {
            material.key.file = water;
            continue;
        }
        material.key.file = mesh;
        // The bits are added to the ones already in the key, so settings made by the caller are
        // kept.
        material.key.desc.geometry |= ShaderKeyBits(*sub, material);
    }
    return true;
}

}  // namespace ZQ
