// Skinned meshes: packing into the two GPU layouts, the mesh and animation loads, the kind's caches
// and factory, and the render object's clock, bone map and palette.
#include "ZQ/Mesh/reSkinMesh.h"

#include <cmath>
#include <cstring>
#include <string>

#include "QAR/crDebug.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Mesh/reStaticMesh.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Shader/reGrannyVF.h"

namespace ZQ {

namespace {

// The cast to unsigned keeps the bit pattern, so -1 is stored as the bytes FF FF and a signed
// short read gets it back.
void PutSkinShort(uint8_t* p, int16_t v) { QAR::StoreLE16(p, uint16_t(v)); }

// Writes n shorts back to back, 2 * n bytes from p, each value rounded after scaling. The caller
// picks p and n so that the run ends where the next field of the vertex begins.
void PutScaled(uint8_t* p, const float* v, int n, float scale) {
    for (int i = 0; i < n; ++i) PutSkinShort(p + 2 * i, RoundToShort(v[i] * scale));
}

// Weights are truncated, not rounded; file values outside 16 bits saturate.
int16_t TruncToShort(float v) {
    // NaN fails both range tests below and would reach the cast, whose result is undefined for it,
    // so it is taken out first.
    if (std::isnan(v)) return 0;
    if (v <= -32768.0f) return -32768;
    if (v >= 32767.0f) return 32767;
    return int16_t(v);
}

void PutWeights(uint8_t* p, const float w[4]) {
    for (int i = 0; i < 4; ++i) PutSkinShort(p + 2 * i, TruncToShort(w[i] * SkinLayout::kWeightScale));
}

// Bone names and track names both pass through here at load, so "Spine" in a mesh file meets
// "SPINE" in an animation file. Just the letters A to Z change; other bytes stay as they are,
// whatever the locale.
std::string LowerName(const std::string& name) {
    std::string out = name;
    for (char& c : out) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// The format must hold exactly one %s. A null name prints as an empty string.
void LogSkinRefusal(const char* format, const char* name) {
    if (QAR::Cat::ZQ.IsEnabled()) QAR::DebugPrintf(format, name ? name : "");
}

BoneRows RowsOf(const float matrix[16]) {
    BoneRows rows;
    ThreeRowsOf(matrix, rows.r);
    return rows;
}

// A singular offset matrix has no bind matrix; the identity keeps the bone where it is.
BoneRows InverseRowsOf(const float matrix[16]) {
    D3D9::Matrix m, inverse;
    std::memcpy(m.m, matrix, sizeof m.m);
    if (!D3D9::MatrixInverse(inverse, m)) return BoneRows();
    return RowsOf(&inverse.m[0][0]);
}

}  // namespace

// A bone takes three rows of the palette, so the stored byte is the number of its first row: index
// times 3. The largest index that fits a byte this way is 85 (255). The order is that of a D3D
// colour, whose red, green, blue and alpha reach the shader as x, y, z and w: bones 1, 2, 3, 4
// become 0x0C030609, which reads back as 3, 6, 9, 12.
uint32_t PackBoneIndices(const uint8_t b[4]) {
    return uint32_t(uint8_t(b[0] * 3)) << 16 | uint32_t(uint8_t(b[1] * 3)) << 8 | uint32_t(uint8_t(b[2] * 3)) |
           uint32_t(uint8_t(b[3] * 3)) << 24;
}

// Writes one vertex at fixed byte offsets that must agree with kSkinLayoutA and kSkinLayoutB
// below; moving a field here means moving it there too. Format 2 takes the second layout and any
// other value the first. Position and texture coordinate sit at the same place in both, so they
// are written before the split.
void PackSkinVertex(const SkinFileVertex& v, uint32_t format, uint8_t* out) {
    int16_t sway[2];
    StaticSway(v.position, sway);
    PutScaled(out, v.position, 3, SkinLayout::kPositionScale);
    PutScaled(out + 8, v.uv, 2, SkinLayout::kUVScale);
    if (format != 2) {
        // The position is declared as four shorts, and in this layout the fourth is a constant 1.
        // The other layout uses the same slot for the first sway value.
        PutSkinShort(out + 6, 1);
        QAR::StoreLE32(out + 12, PackNormalToColor(v.normal));
        QAR::StoreLE32(out + 16, PackBoneIndices(v.bones));
        PutWeights(out + 20, v.weights);
        PutSkinShort(out + 28, sway[0]);
        PutSkinShort(out + 30, sway[1]);
        return;
    }
    PutSkinShort(out + 6, sway[0]);
    QAR::StoreLE32(out + 12, PackBoneIndices(v.bones));
    PutWeights(out + 16, v.weights);
    PutScaled(out + 24, v.tangent, 4, SkinLayout::kTangentScale);
    PutScaled(out + 32, v.frame, 3, SkinLayout::kTangentScale);
    // The frame vector fills three of the four shorts declared at offset 32; the second sway value
    // takes the fourth.
    PutSkinShort(out + 38, sway[1]);
}

// The stride is chosen by the same format test as in PackSkinVertex, because a vertex of the
// longer layout would run over its neighbour at the shorter stride. A mesh without vertices gives
// an empty array, and the loop then takes no address in it.
void PackSkinVertices(const SkinMeshData& data, std::vector<uint8_t>& out) {
    const uint32_t stride = data.format == 2 ? SkinLayout::kStrideB : SkinLayout::kStrideA;
    out.assign(data.vertices.size() * stride, 0);
    for (size_t i = 0; i < data.vertices.size(); ++i) PackSkinVertex(data.vertices[i], data.format, &out[i * stride]);
}

// Product b * a of two matrices of three rows and four columns, whose missing fourth row counts as
// 0 0 0 1. A point goes through a first and then b, so the order of the arguments matters: with a
// moving by 2 along x, and b doubling and then moving by 5, the origin lands at 2 * 2 + 5 = 9.
BoneRows ComposeBoneRows(const BoneRows& b, const BoneRows& a) {
    BoneRows out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            // The implied fourth row of a adds b's translation to the last column and nothing to
            // the other three.
            float sum = c == 3 ? b.r[r * 4 + 3] : 0.0f;
            for (int k = 0; k < 3; ++k) sum += b.r[r * 4 + k] * a.r[k * 4 + c];
            out.r[r * 4 + c] = sum;
        }
    return out;
}

// ---- SkinMesh -----------------------------------------------------------------------------------

IRenderObj* SkinMesh::CreateRenderObj() {
    // SetMesh is used rather than setting the members, so the kind check and the bone map handling
    // apply here as well. Without an animation the map stays invalid and the palette is the
    // identity.
    auto* made = new SkinMeshRenderObj();
    made->SetMesh(this);
    return made;
}

// Linear search through the names as Load lowered them. The first match wins, and -1 means the
// mesh has no such bone.
int32_t SkinMesh::FindBone(QAR::StrID name) const {
    for (size_t i = 0; i < m_bones.size(); ++i)
        if (m_bones[i].name == name) return int32_t(i);
    return -1;
}

// Reads the whole file into a local record first, so a refused file leaves the mesh's members
// untouched. On success the data is packed for the GPU and the upload is run or queued. A true
// result therefore means that the file was good, not that the buffers exist; IsUploaded tells
// that.
bool SkinMesh::Load(QAR::ByteReader& reader, const char* name, MeshGeometry* geometry) {
    if (geometry) return false;  // skinned meshes have no CPU geometry form
    SkinMeshData data;
    switch (ReadSkinMeshData(reader, data)) {
    case SkinReadResult::Ok: break;
    case SkinReadResult::BadHeader: LogSkinRefusal("[Load error] SkinMesh '%s' has bad header!\n", name); return false;
    case SkinReadResult::BadFormat: LogSkinRefusal("SkinMesh '%s' has an unknown vertex format!\n", name); return false;
    case SkinReadResult::TooManyBones: LogSkinRefusal("SkinMesh '%s' has more than 70 bones!\n", name); return false;
    case SkinReadResult::BadBone:
        LogSkinRefusal("SkinMesh '%s' weights a bone it does not have!\n", name);
        return false;
    case SkinReadResult::BadIndex: LogSkinRefusal("SkinMesh '%s' has an index out of range!\n", name); return false;
    case SkinReadResult::MissingArray:
        LogSkinRefusal("SkinMesh '%s' counts vertices or indices it does not hold!\n", name);
        return false;
    default: LogSkinRefusal("SkinMesh '%s' is cut short or counts more than it holds!\n", name); return false;
    }
    // The counts are taken before the index array is moved into the upload below.
    m_vertexCount = int32_t(data.vertices.size());
    m_indexCount = int32_t(data.indices.size());
    m_reserved = data.reserved;
    m_format = data.format;
    m_bones.resize(data.bones.size());
    for (size_t i = 0; i < data.bones.size(); ++i) {
        const SkinBoneRecord& record = data.bones[i];
        Bone& bone = m_bones[i];
        bone.name = QAR::StrID(std::string_view(LowerName(record.name)));
        bone.parent = record.parent;
        bone.offset = RowsOf(record.matrix);
        // The inverse is worked out once here because GetBoneMatrix needs it to take the offset
        // back out of a palette entry.
        bone.bind = InverseRowsOf(record.matrix);
        bone.extra = record.extra;
    }
    std::vector<uint8_t> packed;
    PackSkinVertices(data, packed);
    m_upload.Prepare(std::move(packed), m_format == 2 ? SkinLayout::kStrideB : SkinLayout::kStrideA,
                     std::move(data.indices), name);
    // The step may run after Load has returned, so it holds its own reference to keep the mesh
    // alive until then.
    QAR::RCPtr<SkinMesh> self(this);
    RunOrQueueDeviceStep([self] { (void)self->Upload(); });  // a failure is logged there and kept by the mesh
    return true;
}

// The shared lists are fetched when the step runs, not when the mesh is loaded. That is why the
// factory's Shutdown runs the waiting steps before it lets go of the lists.
bool SkinMesh::Upload() {
    return m_upload.Upload(SkinMeshFactory::GetVertexList(), SkinMeshFactory::GetIndexList(), "SkinMesh");
}

// ---- SkinMeshAnim -------------------------------------------------------------------------------

bool SkinMeshAnim::Load(QAR::ByteReader& reader, const char* name) {
    // As with the mesh, the file is read into a local record and the members change after it was
    // accepted.
    SkinAnimData data;
    switch (ReadSkinAnimData(reader, data)) {
    case SkinAnimReadResult::Ok: break;
    case SkinAnimReadResult::BadHeader:
        LogSkinRefusal("[Load error] SkinMeshAnim '%s' has bad header!\n", name);
        return false;
    // UpdatePose relies on this refusal: it takes a remainder by the duration and reads at least
    // one key frame without testing either again.
    case SkinAnimReadResult::BadCounts:
        LogSkinRefusal("SkinMeshAnim '%s' has no frames, tracks or duration!\n", name);
        return false;
    default: LogSkinRefusal("SkinMeshAnim '%s' is cut short or counts more than it holds!\n", name); return false;
    }
    m_name = name ? name : "";
    m_duration = data.duration;
    m_frameCount = data.frameCount;
    m_trackCount = data.trackCount;
    std::memcpy(m_sphere, data.sphere, sizeof m_sphere);
    m_keys = std::move(data.keys);
    m_trackNames.clear();
    // The order must stay that of the file: the position of a name in this list is the track
    // number that FindTrack returns and GetKey is asked for.
    for (const SkinBoneRecord& track : data.tracks) m_trackNames.emplace_back(std::string_view(LowerName(track.name)));
    return true;
}

void SkinMeshAnim::ReportTooFewTracks(int32_t bones) const {
    // Every object of the mesh finds the same mismatch: the file is named once.
    if (m_reportedTooFewTracks.exchange(true)) return;
    if (QAR::Cat::ZQ.IsEnabled())
        QAR::DebugPrintf("SkinMeshAnim '%s' has %d tracks for a mesh of %d bones: not animated!\n", m_name.c_str(),
                         int(m_trackCount), int(bones));
}

int32_t SkinMeshAnim::FindTrack(QAR::StrID name) const {
    for (size_t i = 0; i < m_trackNames.size(); ++i)
        if (m_trackNames[i] == name) return int32_t(i);
    return -1;
}

// Applies the same rules as BuildBoneMap without building anything or writing to the log. There
// must be at least as many tracks as bones, and with named tracks each bone must find its name.
// Extra tracks do no harm: 32 tracks can drive 30 bones, but 28 cannot.
bool SkinMeshAnim::IsCompatible(const IMesh* mesh) const {
    if (!mesh || mesh->GetType() != MeshKind::Skin) return false;
    const auto* skin = static_cast<const SkinMesh*>(mesh);
    if (m_trackCount < skin->GetBoneCount()) return false;
    if (!HasTrackNames()) return true;
    for (int32_t i = 0; i < skin->GetBoneCount(); ++i)
        if (FindTrack(skin->GetBone(i).name) < 0) return false;
    return true;
}

// ---- caches, factory and entry points -----------------------------------------------------------

namespace {

// The device side of this mesh kind and its two caches. Init creates the caches and Shutdown
// deletes them, both under the mesh resource lock, so code that uses a cache has to hold that lock
// too.
struct SkinFactoryState {
    MeshKindDevice kind;
    SkinMeshCache* meshes = nullptr;
    SkinAnimCache* anims = nullptr;
};

// A static inside the function is built on first use, so the order in which global objects are
// constructed does not matter.
SkinFactoryState& SkinFactory() {
    static SkinFactoryState state;
    return state;
}

// Layout for every format but 2. The first colour is the normal and the second the bone rows,
// followed by the weights and the sway pair, 32 bytes in total.
constexpr D3D9::VertexElement kSkinLayoutA[] = {{0, 0, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::Position, 0},
                                                {0, 8, D3D9::DeclType::Short2, 0, D3D9::DeclUsage::TexCoord, 0},
                                                {0, 12, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 0},
                                                {0, 16, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 1},
                                                {0, 20, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::TexCoord, 1},
                                                {0, 28, D3D9::DeclType::Short2, 0, D3D9::DeclUsage::TexCoord, 2},
                                                D3D9::kDeclEnd};
// Layout for format 2, 40 bytes. Here the first colour carries the bone rows, not the normal, so a
// shader written for one layout misreads the other. The last two elements are the tangent and the
// frame vector, the latter with a sway value as its fourth component.
constexpr D3D9::VertexElement kSkinLayoutB[] = {{0, 0, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::Position, 0},
                                                {0, 8, D3D9::DeclType::Short2, 0, D3D9::DeclUsage::TexCoord, 0},
                                                {0, 12, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 0},
                                                {0, 16, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::TexCoord, 1},
                                                {0, 24, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::TexCoord, 2},
                                                {0, 32, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::TexCoord, 3},
                                                D3D9::kDeclEnd};

}  // namespace

bool SkinMeshCache::Load(const char* key, QAR::RCPtr<IMesh>& out, int32_t, int32_t) {
    return LoadKindFile<SkinMesh>(key, out);
}

bool SkinAnimCache::Load(const char* key, QAR::RCPtr<IRenderAnim>& out, int32_t, int32_t) {
    return LoadKindFile<SkinMeshAnim>(key, out);
}

// A second call logs a line and still goes on to set up the device side again. Caches that are
// already there are kept with their contents.
void SkinMeshFactory::Init(D3D9::IDevice* device, VertexBufferList& vertices, IndexBufferList& indices) {
    SkinFactoryState& f = SkinFactory();
    QAR::ScopedLock hold(GetMeshResourceLock());
    if (f.kind.declarations[0] && QAR::Cat::ZQ.IsEnabled()) QAR::DebugPrintf("SkinMeshFactory is singleton\n");
    if (!f.meshes) f.meshes = new SkinMeshCache();
    if (!f.anims) f.anims = new SkinAnimCache();
    // The order is relied on by GetDeclaration, which takes 0 for the first layout and 1 for the
    // second.
    const D3D9::VertexElement* layouts[2] = {kSkinLayoutA, kSkinLayoutB};
    f.kind.Init(device, vertices, indices, layouts, 2);
}

// The waiting steps come first because their uploads ask the factory for its lists. They run
// before this function takes the resource lock.
void SkinMeshFactory::Shutdown() {
    ProcessDeviceSteps(true);  // uploads still waiting run while the lists are there
    SkinFactoryState& f = SkinFactory();
    QAR::ScopedLock hold(GetMeshResourceLock());
    f.kind.Shutdown();
    delete f.meshes;
    // With the pointer nulled, later lookups return an empty pointer instead of reaching a deleted
    // cache, and a new Init creates a fresh one.
    f.meshes = nullptr;
    delete f.anims;
    f.anims = nullptr;
}

SkinMeshCache* SkinMeshFactory::GetMeshCache() { return SkinFactory().meshes; }
SkinAnimCache* SkinMeshFactory::GetAnimCache() { return SkinFactory().anims; }
D3D9::IVertexDeclaration* SkinMeshFactory::GetDeclaration(bool layoutB) {
    return SkinFactory().kind.declarations[layoutB ? 1 : 0];
}
VertexBufferList* SkinMeshFactory::GetVertexList() { return SkinFactory().kind.vertices; }
IndexBufferList* SkinMeshFactory::GetIndexList() { return SkinFactory().kind.indices; }

// The lock covers both fetching the cache pointer and the lookup, so Shutdown cannot delete the
// cache in between. Before Init and after Shutdown the result is empty.
QAR::RCPtr<IMesh> GetSkinMesh(const char* name) {
    QAR::ScopedLock hold(GetMeshResourceLock());
    SkinMeshCache* cache = SkinMeshFactory::GetMeshCache();
    return cache ? QAR::Lookup<IMesh>(*cache, name) : QAR::RCPtr<IMesh>();
}

QAR::RCPtr<IRenderAnim> GetSkinAnim(const char* name) {
    QAR::ScopedLock hold(GetMeshResourceLock());
    SkinAnimCache* cache = SkinMeshFactory::GetAnimCache();
    return cache ? QAR::Lookup<IRenderAnim>(*cache, name) : QAR::RCPtr<IRenderAnim>();
}

// Either pointer may be empty, and each is handled on its own. Once the caches are gone, the
// pointers are left as the caller passed them.
void ReleaseSkinResources(QAR::RCPtr<IMesh>& mesh, QAR::RCPtr<IRenderAnim>& anim) {
    QAR::ScopedLock hold(GetMeshResourceLock());
    if (SkinMeshCache* cache = SkinMeshFactory::GetMeshCache(); cache && mesh) cache->Release(mesh);
    if (SkinAnimCache* cache = SkinMeshFactory::GetAnimCache(); cache && anim) cache->Release(anim);
}

// ---- SkinMeshRenderObj --------------------------------------------------------------------------

SkinMeshRenderObj::SkinMeshRenderObj() {
    // Identity rows leave the vertices where the mesh file put them, so an object that has not
    // been animated yet is drawn in its rest shape. Each bone fills three consecutive rows, hence
    // the step of 3.
    const BoneRows identity;
    for (int32_t b = 0; b < kMaxBones; ++b) std::memcpy(&m_palette[b * 3], identity.r, sizeof identity.r);
}

SkinMeshRenderObj::~SkinMeshRenderObj() = default;

// A mesh of another kind is ignored and the present one stays, which is what makes the cast below
// valid. Null takes the mesh away. The map depends on both mesh and animation and is rebuilt for
// the new pair.
void SkinMeshRenderObj::SetMesh(IMesh* mesh) {
    if (mesh && mesh->GetType() != MeshKind::Skin) return;
    m_meshRef = mesh;
    m_mesh = static_cast<SkinMesh*>(mesh);
    RebuildBoneMap();
}

// Starts, restarts or clears the animation; channels other than 0 and animations of another kind
// are ignored. The clock is worked out from the record, so an object set up late joins at the
// right phase. With a null animation UpdatePose does nothing and the palette keeps its last pose.
void SkinMeshRenderObj::SetChannelAnim(int32_t channel, const void* channelRecord, IRenderAnim* anim, uint32_t timeMs,
                                       uint32_t, uint32_t) {
    if (channel != 0 || (anim && anim->GetType() != MeshKind::Skin)) return;
    auto* next = static_cast<SkinMeshAnim*>(anim);
    AnimChannelRecord record;
    if (channelRecord)
        record = *static_cast<const AnimChannelRecord*>(channelRecord);
    else
        record.speedTime = int32_t(timeMs);  // no record: play from the start now
    const int64_t duration = next ? next->GetDuration() : 0;
    const bool reverse = next && (record.flags & AnimChannelRecord::kReverse);
    // The sums below are done in 64 bits, since a start phase times 100 can overflow 32.
    const int64_t time = int32_t(timeMs);
    int64_t clock;
    if (record.speed == 0) {
        // A stopped channel stands at its start phase (the phase formula divides by the speed).
        clock = reverse ? duration - 1 - record.start : record.start;
    } else {
        // c is the time at which the clock reads zero. Forward at speed 100 with start 200 and
        // speedTime 1000, c is 800, so at time 1500 the clock is 700: the start phase plus 500
        // elapsed.
        const int64_t c = reverse ? (duration - record.start) * 100 / record.speed + record.speedTime
                                  : record.speedTime - int64_t(record.start) * 100 / record.speed;
        clock = time - c;
        // Mirrors the clock for reverse play. With duration 1000, start 200, speed 100 and
        // speedTime 1000, c is 1800; at time 1000 the clock goes from -800 to 1799, which
        // UpdatePose wraps to 799, and at time 1500 it wraps to 299.
        if (reverse) clock = duration - clock - 1;
    }
    m_playFlags = record.flags;
    m_clock = int32_t(clock);
    // SetAnimTime measures its next step from here; a stale value would add the time already
    // counted above once more.
    m_lastTime = int32_t(time);
    // The map depends on the animation and not on the clock, so restarting the same animation
    // skips the name search.
    if (next != m_anim) {
        m_animRef = anim;
        m_anim = next;
        RebuildBoneMap();
    }
}

// Advances the clock by the time since the last call, scaled by the speed in percent: 40 ms at
// speed 50 adds 20. The clock may leave the range of the animation here; UpdatePose wraps or holds
// it. The palette does not change until then.
void SkinMeshRenderObj::SetAnimTime(uint32_t timeMs) {
    const int32_t time = int32_t(timeMs);
    m_clock = int32_t(m_clock + int64_t(time - m_lastTime) * m_speed / 100);
    m_lastTime = time;
}

// Needs both a mesh and an animation, which RebuildBoneMap checks. The count stays 0 until every
// bone has its track, so a failed build leaves no half-filled map in use.
bool SkinMeshRenderObj::BuildBoneMap() {
    m_mapCount = 0;
    const int32_t bones = m_mesh->GetBoneCount();
    if (m_anim->GetTrackCount() < bones) {
        m_anim->ReportTooFewTracks(bones);
        return false;
    }
    for (int32_t i = 0; i < bones; ++i) {
        // Without names in the file, bone i simply takes track i; the count test above makes sure
        // that track exists.
        const int32_t track = m_anim->HasTrackNames() ? m_anim->FindTrack(m_mesh->GetBone(i).name) : i;
        if (track < 0) return false;
        m_map[i] = MapEntry{track, i, m_mesh->GetBone(i).parent};
    }
    m_mapCount = bones;
    return true;
}

// The old map is dropped first, since its track and bone numbers belong to the former pair.
// Lacking a mesh or an animation is a normal state while an object is being set up and is not
// logged.
void SkinMeshRenderObj::RebuildBoneMap() {
    m_mapValid = false;
    m_mapCount = 0;
    if (!m_mesh || !m_anim) return;
    m_mapValid = BuildBoneMap();
    if (!m_mapValid && QAR::Cat::ZQ.IsEnabled()) QAR::DebugPrintf("Mesh can not use '%s' animation!\n", "");
}

// Turns the clock into a palette: bring the clock into range, find the two keys around it, blend
// them, and put each bone's offset in front. Without a valid map the palette stays as it was.
void SkinMeshRenderObj::UpdatePose() {
    if (!m_anim || !m_mapValid) return;
    const int32_t duration = m_anim->GetDuration();
    // Has to come before the wrap. With duration 1000, a clock of 1200 is held at 999, while the
    // remainder alone would jump back to 200. The speed decides which end counts as the last one.
    if (m_playFlags & AnimChannelRecord::kHoldAtEnd) {
        if (m_speed >= 1 && m_clock >= duration)
            m_clock = duration - 1;
        else if (m_speed <= 0 && m_clock < 0)
            m_clock = 0;
    }
    m_clock %= duration;
    // The remainder keeps the sign of the clock in C++: -300 with duration 1000 stays -300 and
    // becomes 700 here.
    if (m_clock < 0) m_clock += duration;
    // In 64 bits: the product of frames and clock overflows 32 bits for long animations and would
    // pick a key past the array.
    const int32_t frames = m_anim->GetFrameCount();
    // The keys are spread evenly over the duration with the last one at its end. With 11 frames,
    // duration 1000 and clock 250, p is 2.5: keys 2 and 3 are blended half and half.
    const float p = float(int64_t(frames - 1) * m_clock) / float(duration);
    int32_t f = int32_t(std::floor(p));
    if (f < 0) f = 0;
    if (f > frames - 1) f = frames - 1;
    const float w = p - float(f);
    // At the last key there is no next one, so it is blended with itself. An animation of a single
    // frame gives a fixed pose this way.
    const int32_t g = f + 1 < frames ? f + 1 : f;
    for (int32_t e = 0; e < m_mapCount; ++e) {
        const MapEntry& entry = m_map[e];
        const float* a = m_anim->GetKey(f, entry.track);
        const float* b = m_anim->GetKey(g, entry.track);
        BoneRows key;
        // The matrix numbers are blended one by one, not as rotations. Halfway between two keys 90
        // degrees apart, a turned axis is about 0.71 long instead of 1.
        for (uint32_t i = 0; i < SkinMeshFormat::kKeyFloats; ++i) key.r[i] = a[i] + (b[i] - a[i]) * w;
        // The offset applies to a vertex first and the key second. No parent is multiplied in, so
        // each key has to hold the bone's full placement in the model rather than one relative to
        // its parent.
        const BoneRows bone = ComposeBoneRows(key, m_mesh->GetBone(entry.bone).offset);
        std::memcpy(&m_palette[entry.bone * 3], bone.r, sizeof bone.r);
    }
}

// A palette entry is key * offset, so multiplying by the inverse of the offset leaves the key:
// where the bone itself stands. Before any animation the entry is the identity and the result is
// the bone's rest placement. A missing mesh or an index out of range gives the identity.
BoneRows SkinMeshRenderObj::GetBoneMatrix(int32_t index) const {
    if (!m_mesh || index < 0 || index >= m_mesh->GetBoneCount()) return BoneRows();
    BoneRows bone;
    std::memcpy(bone.r, &m_palette[index * 3], sizeof bone.r);
    return ComposeBoneRows(bone, m_mesh->GetBone(index).bind);
}

void SkinMeshRenderObj::GetBoneTransform(int32_t index, D3D9::Matrix& out) const {
    const BoneRows rows = GetBoneMatrix(index);
    MatrixOfThreeRows(rows.r, &out.m[0][0]);
}

// The upload may still be waiting for the device thread, so the object stays out of the queue
// until its buffers exist. False means that nothing was queued for that reason, or for want of a
// mesh or a queue.
bool SkinMeshRenderObj::AddToQueue(IRenderQueue* queue) {
    if (!queue || !m_mesh || !m_mesh->IsUploaded() || !m_mesh->GetBuffers().GetIndexBuffer().GetDeviceBuffer())
        return false;
    StoreDrawWorld();
    (void)queue->Add(this, false);  // a full queue drops the op for this frame; nothing to undo
    return true;
}

// The bounds come from the animation and not from the mesh. They are one sphere for its whole
// length, so they change with the animation and not with the clock.
void SkinMeshRenderObj::GetLocalSphere(float out[4]) const { CopySphere(m_anim ? m_anim->GetSphere() : nullptr, out); }

void SkinMeshRenderObj::GetLocalBox(float out[6]) const {
    BoxAroundSphere(m_anim ? m_anim->GetSphere() : nullptr, out);
}

// Sends the palette as the last UpdatePose left it; the pose for the present clock must have been
// built before. The count passed is in bones, not in rows.
void SkinMeshRenderObj::Render(Shader* shader, int32_t queuePass, int32_t) {
    if (!shader) return;
    SetObjectParams(shader, queuePass);
    // The palette goes to the effect's "Skeleton" array when it has one.
    if (m_mesh) shader->SetSkeleton(m_palette, uint32_t(m_mesh->GetBoneCount()));
}

void SkinMeshRenderObj::GetVertexBuffer(VertexBuffer*& buffer, uint32_t& baseVertex) {
    buffer = m_mesh ? &m_mesh->GetBuffers().GetVertexBuffer() : nullptr;
    // The vertex buffer belongs to this mesh alone, so its vertices start at 0.
    baseVertex = 0;
}

D3D9::IVertexDeclaration* SkinMeshRenderObj::GetVertexDecl(int32_t, bool) {
    // The layout follows the mesh's vertices: the tangent-frame layout over the 32-byte vertices
    // would read past the buffer.
    return SkinMeshFactory::GetDeclaration(m_mesh && m_mesh->GetFormat() == 2);
}

// Without uploaded buffers there is nothing to build a key from, and 0 is returned.
uint64_t SkinMeshRenderObj::GetSortKey() const {
    if (!m_mesh || !m_mesh->IsUploaded()) return 0;
    return SortKeyOf(m_mesh->GetBuffers().GetVertexBuffer(), 0, m_mesh->GetBuffers().GetIndexBuffer());
}

}  // namespace ZQ
