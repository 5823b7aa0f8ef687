// Static meshes: the packing of file vertices into the two GPU layouts, the load and its upload
// step, the cache and factory of the kind, and the render object.
#include "ZQ/Mesh/reStaticMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "QAR/crDebug.h"
#include "QAR/crSystem.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Shader/reMaterial.h"

namespace ZQ {

namespace {

using namespace StaticLayout;

constexpr uint32_t kMaxIndexed = 65536;  // vertices 16-bit indices can address
// Must stay a power of two, because StaticSway wraps its table index with & (kSwaySteps - 1).
constexpr int kSwaySteps = 512;

// sin and cos of 2 pi i / 512.
struct SwayTable {
    float sine[kSwaySteps], cosine[kSwaySteps];
    SwayTable() {
        for (int i = 0; i < kSwaySteps; ++i) {
            const double a = 2.0 * 3.14159265358979323846 * i / kSwaySteps;
            sine[i] = float(std::sin(a));
            cosine[i] = float(std::cos(a));
        }
    }
};

const SwayTable& Sway() {
    static const SwayTable table;
    return table;
}

// Rounds to the nearest integer inside [lo, hi]; a value that is not a number gives 0. File values
// are outside input, so nothing here may overflow.
int32_t RoundClamped(float v, int32_t lo, int32_t hi) {
    // Handled first because a NaN fails both range tests below and would reach lround, whose
    // result for it is unspecified.
    if (std::isnan(v)) return 0;
    // The limits are tested before the conversion, since a float outside the integer's range has
    // no defined integer value.
    if (v <= float(lo)) return lo;
    if (v >= float(hi)) return hi;
    return int32_t(std::lround(v));
}

int16_t ToShort(float v) { return RoundToShort(v); }

void PutShort(uint8_t* p, int16_t v) { QAR::StoreLE16(p, uint16_t(v)); }

void PutShort4(uint8_t* p, int16_t a, int16_t b, int16_t c, int16_t d) {
    PutShort(p, a);
    PutShort(p + 2, b);
    PutShort(p + 4, c);
    PutShort(p + 6, d);
}

// Clamping limits the reach of a layout: at position scale 300 a coordinate of 1.5 is stored as
// 450, and one beyond about 109.2 sticks at 32767. w is stored unscaled.
void PutScaled3(uint8_t* p, const float* v, float scale, int16_t w) {
    PutShort4(p, ToShort(v[0] * scale), ToShort(v[1] * scale), ToShort(v[2] * scale), w);
}

// u, v and then the second uv or the two words given.
void PutUV(uint8_t* p, const float* fileVertex, const StaticMeshFormat::Layout& l, int16_t z, int16_t w) {
    const float* uv = fileVertex + l.uv;
    // A second uv takes the place of both z and w, so whatever the caller passed there is lost. In
    // layout B this includes the copy index.
    if (l.uv2 >= 0) {
        const float* uv2 = fileVertex + l.uv2;
        z = ToShort(uv2[0] * kUVScale);
        w = ToShort(uv2[1] * kUVScale);
    }
    PutShort4(p, ToShort(uv[0] * kUVScale), ToShort(uv[1] * kUVScale), z, w);
}

std::atomic<int32_t> g_instanceSetting{1};

}  // namespace

int16_t RoundToShort(float v) { return int16_t(RoundClamped(v, -32768, 32767)); }

// Lowers the count until the copies fit: 4 copies of 30000 vertices make 120000, 3 make 90000, and
// 2 make 60000, which is within 65536. It stops at 1 even when a single copy has more vertices
// than that.
int32_t ClampStaticCopies(int32_t copies, uint32_t vertexCount) {
    if (copies < 1) copies = 1;
    while (copies > 1 && uint64_t(copies) * vertexCount > kMaxIndexed) --copies;
    return copies;
}

void StaticSway(const float p[3], int16_t out[2]) {
    // The factor is 512 / (4 pi), so one turn of the table spans an x + y of about 12.57. An x + y
    // of 3.1416 gives step 128, where the sine is 1 and the cosine about 0, and z = 2 then yields
    // (4096, 0). The mask also wraps negative steps: -1 becomes 511.
    const int32_t i = RoundClamped((p[0] + p[1]) * 40.7436638f, -(1 << 30), 1 << 30) & (kSwaySteps - 1);
    out[0] = ToShort(Sway().sine[i] * p[2] * 2048.0f);
    out[1] = ToShort(Sway().cosine[i] * p[2] * 2048.0f);
}

void PackStaticVertex(const float* v, uint32_t format, int16_t copy, uint8_t* out) {
    const StaticMeshFormat::Layout l = StaticMeshFormat::LayoutOf(format);
    int16_t sway[2];
    StaticSway(v, sway);
    if (l.normal >= 0) {  // layout A
        PutScaled3(out, v, kPositionScale, copy);
        QAR::StoreLE32(out + 8, PackNormalToColor(v + l.normal));
        PutUV(out + 12, v, l, 1, 1);
        PutShort(out + 20, sway[0]);
        PutShort(out + 22, sway[1]);
        return;
    }
    // Tangents fill the end of layout B, so the sway is split: its first word rides with the
    // position and its second with the frame vector, while the copy index moves to the fourth uv
    // word.
    PutScaled3(out, v, kPositionScale, sway[0]);
    PutUV(out + 8, v, l, 1, copy);
    const float* t = v + l.tangent;
    PutShort4(out + 16, ToShort(t[0] * kTangentScale), ToShort(t[1] * kTangentScale), ToShort(t[2] * kTangentScale),
              ToShort(t[3] * kTangentScale));
    PutScaled3(out + 24, v + l.frame, kTangentScale, sway[1]);
}

// Writes whole copies one after the other, so vertex i of copy c is vertex c * vertexCount + i,
// which the index offsets in StaticMesh::Load rely on. With 100 vertices and stride 24, vertex 5
// of copy 1 starts at byte 105 * 24 = 2520.
void PackStaticVertices(const StaticMeshData& data, int32_t copies, std::vector<uint8_t>& out) {
    const uint32_t floats = StaticMeshFormat::FloatsOf(data.format);
    const uint32_t stride = StaticMeshFormat::LayoutOf(data.format).normal >= 0 ? kStrideA : kStrideB;
    out.resize(size_t(copies) * data.vertexCount * stride);
    uint8_t* p = out.data();
    for (int32_t c = 0; c < copies; ++c)
        for (uint32_t i = 0; i < data.vertexCount; ++i, p += stride)
            PackStaticVertex(&data.vertices[size_t(i) * floats], data.format, int16_t(c), p);
}

int32_t GetStaticMeshInstanceSetting() { return g_instanceSetting.load(std::memory_order_relaxed); }
void SetStaticMeshInstanceSetting(int32_t copies) { g_instanceSetting.store(copies, std::memory_order_relaxed); }

// ---- StaticMesh ---------------------------------------------------------------------------------

IRenderObj* StaticMesh::CreateRenderObj() {
    auto* made = new StaticMeshRenderObj();
    made->SetMesh(this);
    return made;
}

namespace {

// The file's refusals the renderer's category reports, one line each naming the file.
void LogRefusal(MeshReadResult result, const char* name, uint32_t version) {
    if (!QAR::Cat::ZQ.IsEnabled()) return;
    switch (result) {
    case MeshReadResult::Truncated:
        QAR::DebugPrintf("StaticMesh '%s' is cut short or counts more than it holds!\n", name);
        break;
    case MeshReadResult::BadHeader: QAR::DebugPrintf("[Load error] StaticMesh '%s' has bad header!\n", name); break;
    case MeshReadResult::BadVersion:
        QAR::DebugPrintf("StaticMesh '%s' has incorrect version %d (must be %d)!\n", name, int(version),
                         int(StaticMeshFormat::kVersion));
        break;
    case MeshReadResult::BadFormat: QAR::DebugPrintf("StaticMesh '%s' has an unknown vertex format!\n", name); break;
    case MeshReadResult::BadIndex: QAR::DebugPrintf("StaticMesh '%s' has an index out of range!\n", name); break;
    case MeshReadResult::MissingArray:
        QAR::DebugPrintf("StaticMesh '%s' counts vertices or indices it does not hold!\n", name);
        break;
    default: break;
    }
}

// A sphere below 0.1 squared counts as missing: it is grown about the origin over the vertices.
void FitSphere(const StaticMeshData& data, float sphere[4]) {
    // Squaring puts the limit near a radius of 0.316: 0.3 gives 0.09 and is refitted, 0.32 gives
    // 0.1024 and is kept. A NaN radius fails the comparison and is refitted too.
    if (sphere[3] * sphere[3] >= 0.1f) return;
    sphere[0] = sphere[1] = sphere[2] = sphere[3] = 0.0f;
    const uint32_t floats = StaticMeshFormat::FloatsOf(data.format);
    for (uint32_t i = 0; i < data.vertexCount; ++i) {
        const float* p = &data.vertices[size_t(i) * floats];
        const float d2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
        // Growth under 0.001 in squared distance is ignored, so the sphere may fall short of a
        // vertex by that much. After (3, 4, 0) sets radius 5, a squared distance of 25.0005 leaves
        // it.
        if (d2 >= sphere[3] * sphere[3] + 0.001f) sphere[3] = std::sqrt(d2);
    }
}

}  // namespace

// Runs in one of two modes. With geometry it fills the CPU data and returns before any packing,
// leaving one copy and nothing to upload. Without it the vertices are packed and the upload step
// is run or queued. True means that the file was accepted, not that the mesh can be drawn yet.
bool StaticMesh::Load(QAR::ByteReader& reader, const char* name, MeshGeometry* geometry) {
    StaticMeshData data;
    uint32_t version = 0;
    const MeshReadResult result = ReadStaticMeshData(reader, data, version);
    if (result != MeshReadResult::Ok) {
        LogRefusal(result, name ? name : "", version);
        return false;
    }
    std::memcpy(m_sphere, data.bounds.centre, sizeof data.bounds.centre);
    m_sphere[3] = data.bounds.radius;
    std::memcpy(m_box, data.bounds.boxMin, sizeof data.bounds.boxMin);
    std::memcpy(m_box + 3, data.bounds.boxMax, sizeof data.bounds.boxMax);
    // Comes before FillGeometry, which works out its radius from m_sphere.
    FitSphere(data, m_sphere);
    m_format = data.format;
    m_vertexCount = int32_t(data.vertexCount);
    m_indexCount = int32_t(data.indexCount);
    // These are the formats LayoutOf gives no normal, so the stride chosen from this flag for
    // m_upload matches the one PackStaticVertices picks by the normal offset.
    m_hasTangents = (data.format == 2 || data.format == 5) ? 1 : 0;
    if (geometry) {
        FillGeometry(data, *geometry);
        return true;
    }
    // Format 5 puts its second uv where layout B would hold the copy index, so its copies could
    // not be told apart and it is limited to one.
    m_instanceCount = ClampStaticCopies(data.format == 5 ? 1 : GetStaticMeshInstanceSetting(), data.vertexCount);
    std::vector<uint8_t> packedVertices;
    PackStaticVertices(data, m_instanceCount, packedVertices);
    std::vector<uint16_t> packedIndices(size_t(m_instanceCount) * data.indexCount);
    // Index 7 of copy 2 in a mesh of 100 vertices becomes 207. The cast loses nothing: the reader
    // has checked that an index is below vertexCount, and with more than one copy the clamp above
    // holds copies times vertices to 65536, so the highest result is 65535.
    for (int32_t c = 0; c < m_instanceCount; ++c)
        for (uint32_t i = 0; i < data.indexCount; ++i)
            packedIndices[size_t(c) * data.indexCount + i] = uint16_t(data.indices[i] + uint32_t(c) * data.vertexCount);
    // Without indices nothing is drawn, so nothing is uploaded either.
    if (packedIndices.empty()) packedVertices.clear();
    m_upload.Prepare(std::move(packedVertices), m_hasTangents ? kStrideB : kStrideA, std::move(packedIndices), name);
    // The step holds its own reference, so the mesh is still there when a queued step runs even if
    // the caller has let go of it.
    QAR::RCPtr<StaticMesh> self(this);
    RunOrQueueDeviceStep([self] { (void)self->Upload(); });  // a failure is logged there and kept by the mesh
    return true;
}

void StaticMesh::FillGeometry(const StaticMeshData& data, MeshGeometry& out) const {
    out.vertexCount = int32_t(data.vertexCount);
    out.indexCount = int32_t(data.indexCount);
    const StaticMeshFormat::Layout l = StaticMeshFormat::LayoutOf(data.format);
    const uint32_t floats = StaticMeshFormat::FloatsOf(data.format);
    // Formats 3 and 5 pass on their counts, indices and radius without vertices, so a user of the
    // result must not take vertexCount as the size of vertices.
    if (data.format == 1 || data.format == 2) {
        out.tangentFrame = data.format == 2 ? 1 : 0;
        // Zeroed first so that attributes the format lacks read as 0: the tangents of format 1,
        // the normals of format 2.
        out.vertices.assign(size_t(data.vertexCount) * MeshGeometry::kFloatsPerVertex, 0.0f);
        for (uint32_t i = 0; i < data.vertexCount; ++i) {
            const float* v = &data.vertices[size_t(i) * floats];
            float* r = &out.vertices[size_t(i) * MeshGeometry::kFloatsPerVertex];
            std::copy(v, v + 3, r + MeshGeometry::kPosition);
            if (l.normal >= 0) std::copy(v + l.normal, v + l.normal + 3, r + MeshGeometry::kNormal);
            if (l.tangent >= 0) std::copy(v + l.tangent, v + l.tangent + 4, r + MeshGeometry::kTangent);
            if (l.frame >= 0) std::copy(v + l.frame, v + l.frame + 3, r + MeshGeometry::kTangentFrame);
            std::copy(v + l.uv, v + l.uv + 2, r + MeshGeometry::kUV);
        }
    }
    out.centre[0] = out.centre[1] = out.centre[2] = 0.0f;
    // With the centre moved to the origin, the old centre's distance is added so that the new
    // sphere encloses the old one. Centre (3, 0, 4) with radius 2 gives 5 + 2 = 7.
    out.radius =
        std::sqrt(m_sphere[0] * m_sphere[0] + m_sphere[1] * m_sphere[1] + m_sphere[2] * m_sphere[2]) + m_sphere[3];
    out.indices = data.indices;
}

bool StaticMesh::Upload() {
    return m_upload.Upload(StaticMeshFactory::GetVertexList(), StaticMeshFactory::GetIndexList(), "StaticMesh");
}

// ---- cache, factory and entry points --------------------------------------------------------------

namespace {

// Common path of the cached load and the geometry load. The pointer decides the mode of
// StaticMesh::Load: null packs for the GPU, anything else fills the CPU geometry.
bool LoadStaticMeshFile(const char* name, QAR::RCPtr<IMesh>& out, MeshGeometry* geometry) {
    return LoadResourceFile<IMesh>(
        name, out, [] { return new StaticMesh(); },
        [&](IMesh& mesh, QAR::ByteReader& reader) { return mesh.Load(reader, name, geometry); });
}

constexpr uint32_t kMaxInstanceRows = 5;

struct FactoryState {
    MeshKindDevice kind;
    StaticMeshCache* cache = nullptr;
    // Instanced declarations by layout and count of instance rows.
    D3D9::IVertexDeclaration* instanced[2][kMaxInstanceRows + 1] = {};
};

FactoryState& Factory() {
    static FactoryState state;
    return state;
}

// The offsets mirror the layout A branch of PackStaticVertex, as those of kLayoutB mirror its
// other branch. A change to one side needs the same change in the other.
constexpr D3D9::VertexElement kLayoutA[] = {{0, 0, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::Position, 0},
                                            {0, 8, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 0},
                                            {0, 12, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::TexCoord, 0},
                                            {0, 20, D3D9::DeclType::Short2, 0, D3D9::DeclUsage::TexCoord, 1},
                                            D3D9::kDeclEnd};
constexpr D3D9::VertexElement kLayoutB[] = {{0, 0, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::Position, 0},
                                            {0, 8, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::TexCoord, 0},
                                            {0, 16, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::TexCoord, 1},
                                            {0, 24, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::TexCoord, 2},
                                            D3D9::kDeclEnd};

}  // namespace

// Both integers are ignored: the copy count reaches the load through the instance setting.
bool StaticMeshCache::Load(const char* key, QAR::RCPtr<IMesh>& out, int32_t, int32_t) {
    return LoadStaticMeshFile(key, out, nullptr);
}

bool StaticMeshCache::LoadGeometry(const char* name, MeshGeometry& out) {
    QAR::RCPtr<IMesh> mesh;
    return LoadStaticMeshFile(name, mesh, &out);
}

void StaticMeshFactory::Init(D3D9::IDevice* device, VertexBufferList& vertices, IndexBufferList& indices) {
    FactoryState& f = Factory();
    QAR::ScopedLock hold(GetMeshResourceLock());
    if (!f.cache) f.cache = new StaticMeshCache();
    const D3D9::VertexElement* layouts[2] = {kLayoutA, kLayoutB};
    f.kind.Init(device, vertices, indices, layouts, 2);
}

void StaticMeshFactory::Shutdown() {
    // Uploads still waiting run while the lists are there.
    ProcessDeviceSteps(true);
    FactoryState& f = Factory();
    QAR::ScopedLock hold(GetMeshResourceLock());
    f.kind.Shutdown();
    for (auto& layout : f.instanced)
        for (D3D9::IVertexDeclaration*& d : layout) {
            if (d) (void)d->Release();  // the factory held the only reference
            d = nullptr;
        }
    delete f.cache;
    f.cache = nullptr;
}

StaticMeshCache* StaticMeshFactory::GetCache() { return Factory().cache; }
D3D9::IVertexDeclaration* StaticMeshFactory::GetDeclaration(bool layoutB) {
    return Factory().kind.declarations[layoutB ? 1 : 0];
}
D3D9::IVertexDeclaration* StaticMeshFactory::GetInstancedDeclaration(bool layoutB, uint32_t k) {
    FactoryState& f = Factory();
    if (k > kMaxInstanceRows || !f.kind.device) return nullptr;
    // A reference to the slot, so the creation below fills the cache in place. A refused one is
    // put back to null and is tried again at the next call.
    D3D9::IVertexDeclaration*& d = f.instanced[layoutB ? 1 : 0][k];
    if (d) return d;
    const D3D9::VertexElement* layout = layoutB ? kLayoutB : kLayoutA;
    D3D9::VertexElement elements[8 + kMaxInstanceRows + 1];
    uint32_t n = 0;
    while (layout[n].stream != D3D9::kDeclEnd.stream) {
        elements[n] = layout[n];
        ++n;
    }
    // Row j lies 16 * j bytes into stream 1. With k = 4 the offsets 0, 16, 32 and 48 go to
    // TEXCOORD7 down to 4. Even k = 5 ends at TEXCOORD3, clear of the 0 to 2 that layout B uses.
    for (uint32_t j = 0; j < k; ++j)
        elements[n++] = {1, uint16_t(16 * j), D3D9::DeclType::Float4, 0, D3D9::DeclUsage::TexCoord, uint8_t(7 - j)};
    elements[n] = D3D9::kDeclEnd;
    if (D3D9::Failed(ZQ_CHECK(f.kind.device->CreateVertexDeclaration(elements, d)))) d = nullptr;
    return d;
}

VertexBufferList* StaticMeshFactory::GetVertexList() { return Factory().kind.vertices; }
IndexBufferList* StaticMeshFactory::GetIndexList() { return Factory().kind.indices; }

QAR::RCPtr<IMesh> GetStaticMesh(const char* name, int32_t copies) {
    QAR::ScopedLock hold(GetMeshResourceLock());
    StaticMeshCache* cache = StaticMeshFactory::GetCache();
    if (!cache) return {};
    // Put in place for this lookup and set back to 1 below, so that a later load outside this
    // function makes one copy. The setting is read during a load, so a mesh loaded earlier keeps
    // the copy count it was packed with.
    SetStaticMeshInstanceSetting(copies);
    QAR::RCPtr<IMesh> mesh = QAR::Lookup<IMesh>(*cache, name);
    SetStaticMeshInstanceSetting(1);
    return mesh;
}

void ReleaseStaticMesh(QAR::RCPtr<IMesh>& mesh) {
    QAR::ScopedLock hold(GetMeshResourceLock());
    if (StaticMeshCache* cache = StaticMeshFactory::GetCache()) cache->Release(mesh);
}

bool LoadStaticMeshGeometry(const char* name, MeshGeometry& out) {
    QAR::ScopedLock hold(GetMeshResourceLock());
    StaticMeshCache* cache = StaticMeshFactory::GetCache();
    return cache && cache->LoadGeometry(name, out);
}

// ---- StaticMeshRenderObj ------------------------------------------------------------------------

namespace {
const QAR::StrID& TexOffsetKey() {
    static const QAR::StrID key("TexOffset");
    return key;
}
}  // namespace

StaticMeshRenderObj::StaticMeshRenderObj() { AddInstanceData(TexOffsetKey(), ParamKind::Float, &m_texOffset, 1); }
StaticMeshRenderObj::~StaticMeshRenderObj() = default;

void StaticMeshRenderObj::SetMesh(IMesh* mesh) {
    // Null or a mesh of another kind leaves the current one in place. The type test is also what
    // makes the static_cast below valid.
    if (!mesh || mesh->GetType() != MeshKind::Static) return;
    m_meshRef = mesh;
    m_mesh = static_cast<StaticMesh*>(mesh);
}

void StaticMeshRenderObj::SetAnimTime(uint32_t) { UpdateTexOffset(int64_t(QAR::GetTimeMs())); }

void StaticMeshRenderObj::UpdateTexOffset(int64_t clockMs) {
    const int64_t period = m_material ? m_material->scrollPeriod : 0;
    if (period <= 0) return;
    int64_t t = std::max<int64_t>(clockMs, 0);
    // The remainder is taken on integers, so a clock that has run long loses no precision. With
    // period 2000, clock 5000 gives an offset of 0.5; a clock equal to the period is not wrapped
    // and gives 1.
    if (t > period) t %= period;
    m_texOffset = float(t) / float(period);
}

bool StaticMeshRenderObj::AddToQueue(IRenderQueue* queue) {
    if (!queue || !m_mesh || !m_mesh->IsUploaded() || !m_mesh->GetIndexBuffer().GetDeviceBuffer()) return false;
    // Done before the op is queued, because AddInstance and WriteInstanceRows read the matrix
    // through GetDrawWorld.
    StoreDrawWorld();
    (void)queue->Add(this, false);  // a full queue drops the op for this frame; nothing to undo
    return true;
}

void StaticMeshRenderObj::GetLocalSphere(float out[4]) const {
    CopySphere(m_mesh ? m_mesh->GetSphere() : nullptr, out);
}

void StaticMeshRenderObj::GetLocalBox(float out[6]) const {
    for (int i = 0; i < 6; ++i) out[i] = m_mesh ? m_mesh->GetBox()[i] : 0.0f;
}

void StaticMeshRenderObj::Render(Shader* shader, int32_t queuePass, int32_t) {
    if (!shader) return;
    SetObjectParams(shader, queuePass);
}

void StaticMeshRenderObj::AddInstance(Shader* shader, int32_t queuePass) {
    if (!shader) return;
    // A full instance array is flushed by the queue before it adds more; nothing to do here.
    (void)shader->AddInstanceTransform(GetDrawWorld(), m_instanceData, m_instanceDataCount, SlotOf(queuePass));
}

void StaticMeshRenderObj::GetVertexBuffer(VertexBuffer*& buffer, uint32_t& baseVertex) {
    buffer = m_mesh ? &m_mesh->GetVertexBuffer() : nullptr;
    baseVertex = 0;
}

void StaticMeshRenderObj::WriteInstanceRows(void* destination, uint32_t rows) {
    float out[4 * 4] = {};
    rows = std::min(rows, 4u);
    const D3D9::Matrix world = GetDrawWorld();
    // Transposes the matrix and drops its fourth column. The translation in m[3] ends up as the
    // last float of the three rows: for (5, 6, 7), out[3] is 5, out[7] is 6 and out[11] is 7.
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t c = 0; c < 4; ++c) out[r * 4 + c] = world.m[c][r];
    out[12] = m_texOffset;
    // The stream may sit at any byte; the rows are built aside and copied.
    std::memcpy(destination, out, rows * 4 * sizeof(float));
}

void StaticMeshRenderObj::BeginInstances(Shader* shader, int32_t queuePass, int32_t) {
    if (shader) SetObjectParams(shader, queuePass);
}

D3D9::IVertexDeclaration* StaticMeshRenderObj::GetVertexDecl(int32_t pass, bool instanced) {
    // Copies (methods 0 and 1) carry their copy index in the vertices; the instance stream adds
    // the rows the instanced shader reads.
    if (!instanced || Vars::zq_InstancingMethod.Get() != 2) return StaticMeshFactory::GetDeclaration(HasNormalMap());
    const Shader* shader = GetInstancedShader(pass);
    if (!shader) return nullptr;
    // Clamped while still signed, so a negative stride gives 0 rows and not a huge unsigned
    // number. The top of 5 is the most GetInstancedDeclaration accepts.
    return StaticMeshFactory::GetInstancedDeclaration(HasNormalMap(), uint32_t(std::clamp(shader->GetInstanceStride(), 0, 5)));
}

uint64_t StaticMeshRenderObj::GetSortKey() const {
    if (!m_mesh || !m_mesh->IsUploaded()) return 0;
    return SortKeyOf(m_mesh->GetVertexBuffer(), 0, m_mesh->GetIndexBuffer());
}

}  // namespace ZQ
