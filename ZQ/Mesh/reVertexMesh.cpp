// Vertex-animated meshes: the bake, the mesh and animation loads, the kind's caches and factory,
// and the render object's clock and frame pair.
#include "ZQ/Mesh/reVertexMesh.h"

#include <cstring>

#include "QAR/crDebug.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Mesh/reStaticMesh.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Shader/reGrannyVF.h"

namespace ZQ {

namespace {

void PutVertexShort(uint8_t* p, int16_t v) { QAR::StoreLE16(p, uint16_t(v)); }

// Writes 8 bytes as a Short4: x, y and z scaled to fixed point, then a literal 1. Short4 is not
// normalised, so the shader receives w as exactly 1.0.
void PutFramePosition(uint8_t* p, const float* v) {
    for (int i = 0; i < 3; ++i) PutVertexShort(p + 2 * i, RoundToShort(v[i] * float(VertexMeshFormat::kPositionScale)));
    PutVertexShort(p + 6, 1);
}

// The format must hold exactly one %s, since the name is the only argument passed on. A null name
// prints as an empty string.
void LogVertexRefusal(const char* format, const char* name) {
    if (QAR::Cat::ZQ.IsEnabled()) QAR::DebugPrintf(format, name ? name : "");
}

}  // namespace

// Each output vertex carries both frames of its pair, so the vertex data grows with pairs times
// vertices: 3 frames of 4 vertices give 2 x 4 x 32 = 256 bytes. A stored vertex is 6 floats,
// position then normal.
void BakeVertexAnim(const VertexAnimData& anim, const std::vector<float>& uv, std::vector<uint8_t>& out) {
    const size_t vertices = anim.vertexCount;
    const int32_t pairs = anim.frameCount - 1;
    // The clamp matters because a frame count of 0 makes pairs -1, which would turn into a huge
    // size once cast to size_t.
    out.assign(size_t(pairs > 0 ? pairs : 0) * vertices * VertexMeshFormat::kStride, 0);
    if (out.empty()) return;  // no pair or no vertex: nothing to bake
    // With too few uvs or stored frames the output keeps its full size and stays all zero, so the
    // reads below never run past either array.
    if (uv.size() < vertices * 2 || anim.frames.size() < size_t(anim.StoredFrames()) * vertices * 6) return;
    uint8_t* p = out.data();
    for (int32_t k = 0; k < pairs; ++k) {
        // With 4 frames the pairs are 0-1, 1-2 and 2-3; when looped the last becomes 2-0, so frame
        // 3 is not read at all.
        const int32_t second = (k == pairs - 1 && anim.looped) ? 0 : k + 1;
        const float* a = &anim.frames[size_t(k) * vertices * 6];
        const float* b = &anim.frames[size_t(second) * vertices * 6];
        // p is not reset between pairs, so pair k starts at vertex k x vertices. SelectFrame
        // counts on that spacing when it sets the first vertex.
        for (size_t j = 0; j < vertices; ++j, p += VertexMeshFormat::kStride, a += 6, b += 6) {
            PutFramePosition(p, a);
            PutFramePosition(p + 8, b);
            QAR::StoreLE32(p + 16, PackNormalToColor(a + 3));
            QAR::StoreLE32(p + 20, PackNormalToColor(b + 3));
            // The uvs do not change over time, yet they are repeated in each pair because a draw
            // takes its whole vertex from a single stream.
            PutVertexShort(p + 24, RoundToShort(uv[j * 2] * float(VertexMeshFormat::kUVScale)));
            PutVertexShort(p + 26, RoundToShort(uv[j * 2 + 1] * float(VertexMeshFormat::kUVScale)));
            PutVertexShort(p + 28, 1);
            PutVertexShort(p + 30, 1);
        }
    }
}

// ---- VertexMesh and VertexMeshAnim --------------------------------------------------------------

IRenderObj* VertexMesh::CreateRenderObj() {
    auto* made = new VertexMeshRenderObj();
    made->SetMesh(this);
    return made;
}

// The file is read and checked into a local first, so a refused file leaves the mesh's members as
// they were. True means read and prepared, not yet drawable: IsUploaded and HasFailedUpload tell
// how the later step went.
bool VertexMesh::Load(QAR::ByteReader& reader, const char* name, MeshGeometry* geometry) {
    if (geometry) return false;  // vertex meshes have no CPU geometry form
    VertexMeshData data;
    const VertexReadResult result = ReadVertexMeshData(reader, data);
    if (result == VertexReadResult::BadHeader) LogVertexRefusal("[Load error] VertexMesh '%s' has bad header!\n", name);
    if (result == VertexReadResult::BadIndex) LogVertexRefusal("VertexMesh '%s' has an index out of range!\n", name);
    if (result == VertexReadResult::Truncated)
        LogVertexRefusal("VertexMesh '%s' is cut short or counts more than it holds!\n", name);
    if (result != VertexReadResult::Ok) return false;
    m_name = name ? name : "";
    m_uv = std::move(data.uv);
    // The count has to be taken before the next statement moves the indices away.
    m_indexCount = int32_t(data.indices.size());
    // Only indices go to the device from here, hence the empty vertex data and stride 0. The
    // vertices a draw uses belong to the animation.
    m_upload.Prepare({}, 0, std::move(data.indices), name);
    // The lambda's counted reference keeps the mesh alive until a queued step has run, even if
    // every other holder lets go first.
    QAR::RCPtr<VertexMesh> self(this);
    RunOrQueueDeviceStep([self] { (void)self->Upload(); });  // a failure is logged there and kept by the mesh
    return true;
}

// The buffer lists are looked up when the step runs, not when the load queued it, so the factory
// must still hold them at that moment.
bool VertexMesh::Upload() {
    return m_upload.Upload(VertexMeshFactory::GetVertexList(), VertexMeshFactory::GetIndexList(), "VertexMesh");
}

// Works only inside GetVertexAnim's lookup, which sets the current mesh. The mesh's uvs are copied
// into the baked vertices, so no pointer to the mesh is kept afterwards.
bool VertexMeshAnim::Load(QAR::ByteReader& reader, const char* name) {
    const VertexMesh* mesh = VertexMeshFactory::GetCurrentMesh();
    if (!mesh) return false;
    VertexAnimData data;
    const VertexReadResult result = ReadVertexAnimData(reader, data);
    if (result == VertexReadResult::BadHeader)
        LogVertexRefusal("[Load error] VertexMeshAnim '%s' has bad header!\n", name);
    if (result == VertexReadResult::BadCounts)
        LogVertexRefusal("VertexMeshAnim '%s' has fewer than 2 frames, no duration or no vertices!\n", name);
    if (result == VertexReadResult::Truncated)
        LogVertexRefusal("VertexMeshAnim '%s' is cut short or counts more frames than it holds!\n", name);
    if (result != VertexReadResult::Ok) return false;
    // Another vertex count would read uvs past the mesh's and draw past the pair.
    if (int64_t(data.vertexCount) != mesh->GetVertexCount()) {
        LogVertexRefusal("VertexMeshAnim '%s' does not have the vertex count of its mesh!\n", name);
        return false;
    }
    m_duration = data.duration;
    m_frameCount = data.frameCount;
    m_looped = data.looped;
    m_vertsPerFrame = data.vertexCount;
    // A bake larger than any vertex range is refused before it is made (a too-long animation).
    const uint64_t bakedBytes = uint64_t(data.frameCount - 1) * data.vertexCount * VertexMeshFormat::kStride;
    if (!MeshUpload::Fits("VertexMeshAnim", name, bakedBytes, 0)) return false;
    std::memcpy(m_sphere, data.sphere, sizeof m_sphere);
    std::vector<uint8_t> baked;
    // The vertex count check above guarantees that the uvs cover each vertex of the animation. The
    // bake must precede Prepare, which takes the finished bytes over.
    BakeVertexAnim(data, mesh->GetUV(), baked);
    m_upload.Prepare(std::move(baked), VertexMeshFormat::kStride, {}, name);
    QAR::RCPtr<VertexMeshAnim> self(this);
    RunOrQueueDeviceStep([self] { (void)self->Upload(); });  // a failure is logged there and kept by the mesh
    return true;
}

bool VertexMeshAnim::Upload() {
    return m_upload.Upload(VertexMeshFactory::GetVertexList(), VertexMeshFactory::GetIndexList(), "VertexMeshAnim");
}

// ---- caches, factory and entry points -----------------------------------------------------------

namespace {

// One shared instance serves the whole kind. current is a borrowed pointer, set only while
// GetVertexAnim performs its lookup under the resource lock.
struct VertexFactoryState {
    MeshKindDevice kind;
    VertexMeshCache* meshes = nullptr;
    VertexAnimCache* anims = nullptr;
    VertexMesh* current = nullptr;
};

VertexFactoryState& VertexFactory() {
    static VertexFactoryState state;
    return state;
}

// These offsets must match what BakeVertexAnim writes: positions at 0 and 8, packed normals at 16
// and 20, uv at 24, in a 32-byte vertex. Usage index 0 is the pair's first frame and index 1 its
// second, so a change here needs the same change in the bake and the shader.
constexpr D3D9::VertexElement kVertexLayout[] = {{0, 0, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::Position, 0},
                                                 {0, 8, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::Position, 1},
                                                 {0, 16, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 0},
                                                 {0, 20, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 1},
                                                 {0, 24, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::TexCoord, 0},
                                                 D3D9::kDeclEnd};

constexpr char kKeySeparator = '\n';

}  // namespace

bool VertexMeshCache::Load(const char* key, QAR::RCPtr<IMesh>& out, int32_t, int32_t) {
    return LoadKindFile<VertexMesh>(key, out);
}

// Only the part before the first newline names the file: "walk\nflag" loads "walk". The mesh part
// just keeps cache entries apart; the mesh itself reaches the load through the factory's current
// pointer. A key without a newline is used whole.
bool VertexAnimCache::Load(const char* key, QAR::RCPtr<IRenderAnim>& out, int32_t, int32_t) {
    const char* end = std::strchr(key, kKeySeparator);
    const std::string file(key, end ? size_t(end - key) : std::strlen(key));
    return LoadKindFile<VertexMeshAnim>(file.c_str(), out);
}

// Caches that already exist are kept on a repeated call, so their entries survive, while the
// device side is initialised again.
void VertexMeshFactory::Init(D3D9::IDevice* device, VertexBufferList& vertices, IndexBufferList& indices) {
    VertexFactoryState& f = VertexFactory();
    QAR::ScopedLock hold(GetMeshResourceLock());
    if (f.kind.declarations[0] && QAR::Cat::ZQ.IsEnabled())
        QAR::DebugPrintf("[Load error] VertexMeshFactory is singleton\n");
    if (!f.meshes) f.meshes = new VertexMeshCache();
    if (!f.anims) f.anims = new VertexAnimCache();
    const D3D9::VertexElement* layouts[1] = {kVertexLayout};
    f.kind.Init(device, vertices, indices, layouts, 1, "VertexMesh vertex declaration failed\n");
}

void VertexMeshFactory::Shutdown() {
    ProcessDeviceSteps(true);  // uploads still waiting run while the lists are there
    VertexFactoryState& f = VertexFactory();
    QAR::ScopedLock hold(GetMeshResourceLock());
    f.kind.Shutdown();
    delete f.meshes;
    f.meshes = nullptr;
    delete f.anims;
    f.anims = nullptr;
}

VertexMeshCache* VertexMeshFactory::GetMeshCache() { return VertexFactory().meshes; }
VertexAnimCache* VertexMeshFactory::GetAnimCache() { return VertexFactory().anims; }
D3D9::IVertexDeclaration* VertexMeshFactory::GetDeclaration() { return VertexFactory().kind.declarations[0]; }
VertexBufferList* VertexMeshFactory::GetVertexList() { return VertexFactory().kind.vertices; }
IndexBufferList* VertexMeshFactory::GetIndexList() { return VertexFactory().kind.indices; }
VertexMesh* VertexMeshFactory::GetCurrentMesh() { return VertexFactory().current; }

QAR::RCPtr<IMesh> GetVertexMesh(const char* name) {
    QAR::ScopedLock hold(GetMeshResourceLock());
    VertexMeshCache* cache = VertexMeshFactory::GetMeshCache();
    return cache ? QAR::Lookup<IMesh>(*cache, name) : QAR::RCPtr<IMesh>();
}

// The type check is what makes the static_cast below valid. A null mesh, another kind, an empty
// name or a factory without caches gives an empty pointer.
QAR::RCPtr<IRenderAnim> GetVertexAnim(IMesh* mesh, const char* name) {
    if (!mesh || mesh->GetType() != MeshKind::Vertex || !name || !*name) return {};
    QAR::ScopedLock hold(GetMeshResourceLock());
    VertexFactoryState& f = VertexFactory();
    if (!f.anims) return {};
    auto* vertexMesh = static_cast<VertexMesh*>(mesh);
    const std::string key = std::string(name) + kKeySeparator + vertexMesh->GetName();
    // On a cache miss the lookup runs VertexMeshAnim::Load, which reads this pointer. The lock
    // held above keeps another caller from swapping the mesh midway, and clearing it afterwards
    // stops a later load from baking against a stale mesh.
    f.current = vertexMesh;
    QAR::RCPtr<IRenderAnim> anim = QAR::Lookup<IRenderAnim>(*f.anims, key.c_str());
    f.current = nullptr;
    return anim;
}

void ReleaseVertexResources(QAR::RCPtr<IMesh>& mesh, QAR::RCPtr<IRenderAnim>& anim) {
    QAR::ScopedLock hold(GetMeshResourceLock());
    if (VertexMeshCache* cache = VertexMeshFactory::GetMeshCache(); cache && mesh) cache->Release(mesh);
    if (VertexAnimCache* cache = VertexMeshFactory::GetAnimCache(); cache && anim) cache->Release(anim);
}

// ---- VertexMeshRenderObj ------------------------------------------------------------------------

namespace {
const QAR::StrID& TweenFactorKey() {
    static const QAR::StrID key("TweenFactor");
    return key;
}
}  // namespace

// Null or a mesh of another kind is ignored and the previous mesh stays, whereas SetAnim accepts
// null to clear the animation. m_meshRef holds the reference; m_mesh is the same object, typed.
void VertexMeshRenderObj::SetMesh(IMesh* mesh) {
    if (!mesh || mesh->GetType() != MeshKind::Vertex) return;
    m_meshRef = mesh;
    m_mesh = static_cast<VertexMesh*>(mesh);
}

// Time 5000 with start 4200 puts the clock at 800. The clock may be negative or beyond the
// duration here, as SelectFrame wraps it.
void VertexMeshRenderObj::SetAnim(IRenderAnim* anim, int32_t timeMs, int32_t startMs) {
    if (anim && anim->GetType() != MeshKind::Vertex) return;
    m_animRef = anim;
    m_anim = static_cast<VertexMeshAnim*>(anim);
    m_lastTime = timeMs;
    m_clock = int32_t(int64_t(timeMs) - startMs);
}

void VertexMeshRenderObj::SetChannelAnim(int32_t channel, const void* channelRecord, IRenderAnim* anim, uint32_t timeMs,
                                         uint32_t, uint32_t) {
    if (channel != 0) return;
    const int32_t time = int32_t(timeMs);
    if (!channelRecord) return SetAnim(anim, time, time);
    const auto& record = *static_cast<const AnimChannelRecord*>(channelRecord);
    // Turns the record into a start time so that the clock equals record.start at speedTime. With
    // speedTime 1000 and start 250, SetAnim gets 750, and at time 1100 the clock is 350. Without a
    // record the clock begins at 0.
    SetAnim(anim, time, int32_t(int64_t(record.speedTime) - record.start));
}

// Only the time since the last call is scaled, so a speed change does not make the clock jump: 40
// ms at 50 percent adds 20. A negative speed runs it backwards.
void VertexMeshRenderObj::SetAnimTime(uint32_t timeMs) {
    const int32_t time = int32_t(timeMs);
    m_clock = int32_t(m_clock + int64_t(time - m_lastTime) * m_speed / 100);
    m_lastTime = time;
}

// With duration 1000, 5 frames and clock 2600, t is 600, k is 4 x 600 / 1000 = 2, a step is 250
// and the tween is (600 - 500) / 250 = 0.4. The draw then starts at vertex 2 x the mesh's vertex
// count.
void VertexMeshRenderObj::SelectFrame() {
    if (!m_anim || !m_mesh) return;
    const int32_t d = m_anim->GetDuration(), f = m_anim->GetFrameCount();
    m_clock %= d;
    // The remainder keeps the sign of the clock, so -100 in a duration of 1000 stays -100 and
    // becomes 900 here.
    if (m_clock < 0) m_clock += d;
    const int32_t t = m_clock;
    // In 64 bits, and never past the last pair (the load keeps f at 2 or more, d at 1 or more).
    int64_t k = int64_t(f - 1) * t / d;
    if (k > f - 2) k = f - 2;
    const int32_t half = CurrentFrameHalf();
    m_firstVertex[half] = int32_t(k) * m_mesh->GetVertexCount();
    const int32_t step = f > 1 ? d / (f - 1) : t;
    // A duration shorter than the number of pairs makes step 0; the tween is then 0 instead of a
    // division by zero.
    m_tween[half] = step > 0 ? float(t - step * int32_t(k)) / float(step) : 0.0f;
}

bool VertexMeshRenderObj::HasRefusedDeviceData() const {
    return (m_mesh && m_mesh->HasFailedUpload()) || (m_anim && m_anim->HasFailedUpload());
}

// Both halves must be on the device: indices from the mesh, vertices from the animation. False
// means nothing was queued for lack of data, while a full queue still returns true.
bool VertexMeshRenderObj::AddToQueue(IRenderQueue* queue) {
    if (!queue || !m_mesh || !m_anim || !m_mesh->IsUploaded() || !m_anim->IsUploaded()) return false;
    if (!m_mesh->GetIndexBuffer().GetDeviceBuffer() || !m_anim->GetBuffers().GetVertexBuffer().GetDeviceBuffer())
        return false;
    // The pair is chosen before the op is queued, because GetSortKey and GetVertexBuffer both
    // depend on the first vertex it sets.
    SelectFrame();
    StoreDrawWorld();
    (void)queue->Add(this, false);  // a full queue drops the op for this frame; nothing to undo
    return true;
}

// The bounds come from the animation, so they cover its movement rather than one pose, and they
// change when SetAnim does.
void VertexMeshRenderObj::GetLocalSphere(float out[4]) const {
    CopySphere(m_anim ? m_anim->GetSphere() : nullptr, out);
}

void VertexMeshRenderObj::GetLocalBox(float out[6]) const {
    BoxAroundSphere(m_anim ? m_anim->GetSphere() : nullptr, out);
}

// The vector's x weighs the pair's first frame and y the second: a tween of 0.4 sends (0.6, 0.4,
// 0, 0). A shader without the parameter is left alone.
void VertexMeshRenderObj::Render(Shader* shader, int32_t queuePass, int32_t) {
    if (!shader) return;
    SetObjectParams(shader, queuePass);
    const D3D9::EffectHandle tween = shader->GetParamHandle(TweenFactorKey(), ParamKind::Vector);
    if (tween && shader->GetEffect())
        (void)shader->GetEffect()->SetVector(tween,
                                             D3D9::Vec4{1.0f - GetTween(), GetTween(), 0.0f, 0.0f});  // checked by the effect
}

// The mesh's indices count from 0 within one frame, and the base vertex shifts them to the chosen
// pair: with 100 vertices and pair 2, index 5 reads vertex 205.
void VertexMeshRenderObj::GetVertexBuffer(VertexBuffer*& buffer, uint32_t& baseVertex) {
    buffer = m_anim ? &m_anim->GetBuffers().GetVertexBuffer() : nullptr;
    baseVertex = uint32_t(GetFirstVertex());
}

D3D9::IVertexDeclaration* VertexMeshRenderObj::GetVertexDecl(int32_t, bool) {
    return VertexMeshFactory::GetDeclaration();
}

// The first vertex is part of the key, so the same object can sort differently as its animation
// advances. Without both uploads the key is 0.
uint64_t VertexMeshRenderObj::GetSortKey() const {
    if (!m_mesh || !m_anim || !m_mesh->IsUploaded() || !m_anim->IsUploaded()) return 0;
    return SortKeyOf(m_anim->GetBuffers().GetVertexBuffer(), uint32_t(GetFirstVertex()), m_mesh->GetIndexBuffer());
}

}  // namespace ZQ
