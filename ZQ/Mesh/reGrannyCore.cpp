// The run-time mesh module: start-up and shutdown, the two caches, the pack-first lookups, the
// grass builder's geometry, the statistics line and the per-thread readers.
#include "ZQ/Mesh/reGrannyCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/Granny/grStats.h"
#include "QAR/crError.h"
#include "QAR/fsFileSystem.h"
#include "ZQ/Mesh/reGrannyBinaryPack.h"
#include "ZQ/Mesh/reGrannyMesh.h"
#include "ZQ/Mesh/reEntity.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Shader/reGrannyVF.h"

namespace ZQ {

namespace {

// The two buffer lists are borrowed from whoever calls GrannyInit. The caches and the statistics
// sender are owned here, made with new in GrannyInit and deleted in GrannyShutdown. The animation
// loaders are a plain copy that shutdown leaves in place.
struct Module {
    VertexBufferList* vertices = nullptr;
    IndexBufferList* indices = nullptr;
    GrannyAnimCache* anims = nullptr;
    GrannyMeshCache* meshes = nullptr;
    GrannyStatsSender* stats = nullptr;
    GrannyAnimLoaders animLoaders;
};

// The record is built on first use, so SetGrannyAnimLoaders works even when it is called before
// GrannyInit.
Module& TheModule() {
    static Module module;
    return module;
}

// The reader map: each loading thread reads through its own block.
struct Readers {
    std::recursive_mutex lock;
    // The map holds a counted reference, so a block lives until its thread closes the reader, even
    // if the opener has let go of it.
    std::map<std::thread::id, QAR::RCPtr<QAR::IBlock>> streams;
};

Readers& TheReaders() {
    static Readers readers;
    return readers;
}

constexpr int kReadFailureLine = 31;

// The reader argument is ignored and the calling thread's id finds the block, so reads must come
// from the thread that called MakeGrannyReader. Any other thread has no entry and gets the
// BlockError path. The answer is the full count or 0, not a partial length.
int32_t ReadCallback(Granny::FileReader*, uint32_t position, uint32_t count, void* buffer) {
    QAR::RCPtr<QAR::IBlock> stream;
    {
        Readers& r = TheReaders();
        // The lock covers just the copy of the reference. The read itself runs outside it, so
        // threads do not wait for each other's file access, and the copied reference keeps the
        // block alive meanwhile.
        std::lock_guard<std::recursive_mutex> hold(r.lock);
        auto it = r.streams.find(std::this_thread::get_id());
        if (it != r.streams.end()) stream = it->second;
    }
    const QAR::ErrorCat err = stream ? stream->Read(position, buffer, count) : QAR::ErrorCat(QAR::Err::BlockError);
    if (err) {
        (void)QAR::TraceError(err, "ZQ/Mesh/reGrannyCore.cpp", kReadFailureLine);  // the trace is the report
        return 0;  // nothing of a failed read reaches the run-time
    }
    return int32_t(count);
}

void CloseCallback(Granny::FileReader*) {
    Readers& r = TheReaders();
    std::lock_guard<std::recursive_mutex> hold(r.lock);
    // Erasing a missing key does nothing, so a second close on the same thread is harmless.
    r.streams.erase(std::this_thread::get_id());
}

// The output is assigned only after a full load. On failure it keeps what it held, and the
// half-made mesh is dropped with the local reference.
bool LoadMeshFile(const char* name, QAR::RCPtr<GrannyMesh>& out, int32_t flags, int32_t instanceCount) {
    QAR::RCPtr<QAR::IBlock> stream = OpenGrannyFile(name);
    if (!stream) return false;
    QAR::RCPtr<GrannyMesh> mesh(new GrannyMesh());
    if (!mesh->LoadFile(stream.Get(), name, flags, instanceCount)) return false;
    out = mesh;
    return true;
}

// Vertex record of the geometry from one run-time vertex of the formats with a plain record.
void FillRecord(const float* v, bool tangentSpace, float* r) {
    std::copy(v, v + 3, r + MeshGeometry::kPosition);
    // The plain layout is eight floats: position at 0, normal at 3, UV at 6.
    if (!tangentSpace) {
        std::copy(v + 3, v + 6, r + MeshGeometry::kNormal);
        std::copy(v + 6, v + 8, r + MeshGeometry::kUV);
        return;
    }
    // The tangent-space layout is fourteen floats: position at 0, n at 3, t at 6, b at 9 and UV at
    // 12. Here n serves only to find the sign below and is not copied itself.
    const float *n = v + 3, *t = v + 6, *b = v + 9;
    const float cross[3] = {t[1] * b[2] - t[2] * b[1], t[2] * b[0] - t[0] * b[2], t[0] * b[1] - t[1] * b[0]};
    const float dot = n[0] * cross[0] + n[1] * cross[1] + n[2] * cross[2];
    std::copy(t, t + 3, r + MeshGeometry::kTangent);
    // The sign is the handedness of the frame. With t = (1,0,0) and b = (0,1,0) the cross product
    // is (0,0,1), so n = (0,0,1) gives 1 and n = (0,0,-1) gives -1. A degenerate frame with dot 0
    // counts as 1.
    r[MeshGeometry::kTangent + 3] = dot <= -0.00001f ? -1.0f : 1.0f;
    std::copy(b, b + 3, r + MeshGeometry::kTangentFrame);
    std::copy(v + 12, v + 14, r + MeshGeometry::kUV);
}

// The mesh must have been loaded with CpuCopies, since the vertices and indices come from those
// vectors. Both refusals stand before the first write to the output, which is how it stays
// untouched on false.
bool FillGeometry(const GrannyMesh& mesh, MeshGeometry& out) {
    if (mesh.GetSubMeshCount() != 1) return false;
    const GrannyMesh::SubMesh& sub = mesh.GetSubMesh(0);
    const std::string format = GrannyVF_Get(uint32_t(sub.formatIndex)).name;
    if (format != "NUV" && format != "NUVS" && format != "TSUVS") return false;
    const bool tangentSpace = format == "TSUVS";
    const uint32_t stride = GrannyVF_Get(uint32_t(sub.formatIndex)).sourceStride;
    out.vertexCount = sub.vertexCount;
    out.indexCount = sub.indexCount;
    out.tangentFrame = tangentSpace ? 1 : 0;
    // Starting from zeros gives a defined value to the fields that FillRecord does not write for
    // the format at hand.
    out.vertices.assign(size_t(sub.vertexCount) * MeshGeometry::kFloatsPerVertex, 0.0f);
    for (int32_t i = 0; i < sub.vertexCount; ++i) {
        float v[14];
        // At most 56 bytes, fourteen floats, are taken from a vertex. With a shorter stride the
        // tail of v stays unset, so FillRecord must read no further than the format reaches.
        std::memcpy(v, sub.cpuVertices.data() + size_t(i) * stride, std::min<size_t>(sizeof v, stride));
        FillRecord(v, tangentSpace, &out.vertices[size_t(i) * MeshGeometry::kFloatsPerVertex]);
    }
    out.indices = sub.cpuIndices;
    const float* sphere = mesh.GetSphere();
    std::copy(sphere, sphere + 3, out.centre);
    out.radius = sphere[3];
    return true;
}

}  // namespace

// ---- caches -----------------------------------------------------------------------------------------

bool GrannyMeshCache::Load(const char* key, QAR::RCPtr<IMesh>& out, int32_t, int32_t) {
    QAR::RCPtr<GrannyMesh> mesh;
    // The two integers of the call are unused. The settings come from the members, so
    // SetLoadSettings and the lookup that leads here must happen under one hold of the
    // mesh-resource lock, or another thread's settings could slip in between.
    if (!LoadMeshFile(key, mesh, m_flags, m_instanceCount)) return false;
    out = QAR::RCPtr<IMesh>(mesh.Get());
    return true;
}

bool GrannyMeshCache::LoadGeometry(const char* name, MeshGeometry& out) {
    QAR::RCPtr<GrannyMesh> mesh;
    // The mesh lives just for this call. FillGeometry copies what it needs before the local
    // reference ends.
    return LoadMeshFile(name, mesh, m_flags, m_instanceCount) && FillGeometry(*mesh, out);
}

bool GrannyAnimCache::Load(const char* key, QAR::RCPtr<IRenderAnim>& out, int32_t, int32_t) {
    const GrannyAnimLoaders& loaders = GetGrannyAnimLoaders();
    // Until the animation module has installed its loader, every load is refused before a file is
    // opened.
    if (!loaders.loadFile) return false;
    QAR::RCPtr<QAR::IBlock> stream = OpenGrannyFile(key);
    return stream && loaders.loadFile(stream.Get(), key, out);
}

void SetGrannyAnimLoaders(const GrannyAnimLoaders& loaders) { TheModule().animLoaders = loaders; }
const GrannyAnimLoaders& GetGrannyAnimLoaders() { return TheModule().animLoaders; }

// ---- statistics ---------------------------------------------------------------------------------------

int GrannyStatsSender::WriteStatsText(int32_t frames, int32_t detail, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    // Terminating the buffer first means that the early exits below still leave a valid empty
    // string.
    buffer[0] = '\0';
    if (detail <= 0) return 0;
    Granny::Stats* stats = Granny::GrannyCaptureCurrentStats(frames);
    if (!stats) return 0;
    int written = std::snprintf(buffer, size_t(size), "Granny: %d allocs, %d KB\n", stats->allocationCount,
                                int(stats->allocatedBytes / 1024));
    // snprintf answers the length it wanted, so a result of size or more means the text was cut,
    // and the whole size is reported. With size 64 and a first line of 40, 24 bytes remain. If the
    // second line wants 90, the answer is 64.
    if (written < 0 || written >= size) written = size;
    else {
        const int second = std::snprintf(buffer + written, size_t(size - written),
                                         "Granny: %d inst, %d max inst/model, %d bones, %d max bones/model\n",
                                         stats->instanceCount, stats->maxInstancesPerModel, stats->boneCount,
                                         stats->maxBonesPerModel);
        written = (second < 0 || second >= size - written) ? size : written + second;
    }
    Granny::GrannyFreeStats(stats);
    return written;
}

int GrannyStatsSender::WriteStats(char* buffer, int size, float, bool flag) {
    // The flag becomes the detail level, so false yields an empty string and 0. The elapsed time
    // is not used.
    return WriteStatsText(1, flag ? 1 : 0, buffer, size);
}

// ---- module -------------------------------------------------------------------------------------------

void GrannyInit(VertexBufferList& vertices, IndexBufferList& indices) {
    Module& m = TheModule();
    m.vertices = &vertices;
    m.indices = &indices;
    // The null checks let a repeated call replace the lists while keeping the caches and the
    // sender that already exist.
    if (!m.anims) m.anims = new GrannyAnimCache();
    if (!m.meshes) m.meshes = new GrannyMeshCache();
    m.meshes->SetLoadSettings(-1, 1);
    if (!m.stats) m.stats = new GrannyStatsSender();
    // This must precede the first mesh load, because GrannyMesh looks up its vertex format and
    // takes its declaration from these tables.
    GrannyVF_Init();
    // The entity render data asks for "gr2" meshes and animations through these.
    SetStateMeshLoader("gr2", [](const char* file, int32_t copies) {
        QAR::RCPtr<IMesh> mesh;
        return GetGrannyMesh(file, mesh, copies) ? mesh : QAR::RCPtr<IMesh>();
    });
    SetStateAnimLoader("gr2", [](const char* file, IMesh*) {
        QAR::RCPtr<IRenderAnim> anim;
        return GetGrannyAnim(file, anim) ? anim : QAR::RCPtr<IRenderAnim>();
    });
}

void GrannyShutdown() {
    // Uploads still waiting run while the lists are there.
    ProcessDeviceSteps(true);
    Module& m = TheModule();
    GrannyVF_Release();
    delete m.stats;
    m.stats = nullptr;
    {
        // Lookups take the same lock, so each one either finishes before the caches go or finds a
        // null cache and answers false.
        QAR::ScopedLock hold(GetMeshResourceLock());
        delete m.meshes;
        m.meshes = nullptr;
        delete m.anims;
        m.anims = nullptr;
    }
    GrannyBinaryPack::Release();
    SetStateMeshLoader("gr2", nullptr);
    SetStateAnimLoader("gr2", nullptr);
    m.vertices = nullptr;
    m.indices = nullptr;
}

VertexBufferList* GrannyGetVertexBufferList() { return TheModule().vertices; }
IndexBufferList* GrannyGetIndexBufferList() { return TheModule().indices; }
GrannyMeshCache* GetGrannyMeshCache() { return TheModule().meshes; }
GrannyAnimCache* GetGrannyAnimCache() { return TheModule().anims; }

bool GetGrannyMesh(const char* name, QAR::RCPtr<IMesh>& out, int32_t instanceCount) {
    // The pack is asked before the lock is taken, and a hit there ignores instanceCount.
    if (GrannyBinaryPack::FindMesh(name, out)) return true;
    QAR::ScopedLock hold(GetMeshResourceLock());
    GrannyMeshCache* cache = GetGrannyMeshCache();
    if (!cache) return false;
    // The settings are members of the cache, so they are set again for each lookup.
    // LoadGrannyGeometry leaves different ones behind.
    cache->SetLoadSettings(GrannyLoad::GpuBuffers, instanceCount);
    return cache->Get(name, out);
}

bool GetGrannyAnim(const char* name, QAR::RCPtr<IRenderAnim>& out) {
    if (GrannyBinaryPack::FindAnim(name, out)) return true;
    QAR::ScopedLock hold(GetMeshResourceLock());
    GrannyAnimCache* cache = GetGrannyAnimCache();
    return cache && cache->Get(name, out);
}

bool IsGrannyMeshLoaded(const char* name) {
    QAR::RCPtr<IMesh> found;
    if (GrannyBinaryPack::FindMesh(name, found)) return true;
    QAR::ScopedLock hold(GetMeshResourceLock());
    GrannyMeshCache* cache = GetGrannyMeshCache();
    return cache && cache->Contains(name);
}

bool IsGrannyAnimLoaded(const char* name) {
    QAR::RCPtr<IRenderAnim> found;
    if (GrannyBinaryPack::FindAnim(name, found)) return true;
    QAR::ScopedLock hold(GetMeshResourceLock());
    GrannyAnimCache* cache = GetGrannyAnimCache();
    return cache && cache->Contains(name);
}

void ReleaseGrannyResources(QAR::RCPtr<IMesh>& mesh, QAR::RCPtr<IRenderAnim>& anim) {
    QAR::ScopedLock hold(GetMeshResourceLock());
    // After shutdown the caches are null, and the references then simply stay with the caller.
    if (GrannyMeshCache* cache = GetGrannyMeshCache()) cache->Release(mesh);
    if (GrannyAnimCache* cache = GetGrannyAnimCache()) cache->Release(anim);
}

bool LoadGrannyGeometry(const char* name, MeshGeometry& out) {
    QAR::ScopedLock hold(GetMeshResourceLock());
    GrannyMeshCache* cache = GetGrannyMeshCache();
    if (!cache) return false;
    // The pack is passed over because its meshes carry no CPU copies. Without the GpuBuffers flag
    // no upload is prepared or queued.
    cache->SetLoadSettings(GrannyLoad::CpuCopies, 1);
    return cache->LoadGeometry(name, out);
}

IMesh* GrannyGetMesh::GetMesh(const char* name) {
    QAR::RCPtr<IMesh> mesh;
    if (!GetGrannyMesh(name, mesh, 1)) return nullptr;
    return mesh.Get();  // the pack or the cache keeps it
}

// ---- readers ------------------------------------------------------------------------------------------

void MakeGrannyReader(Granny::FileReader& reader, QAR::IBlock* stream) {
    Readers& r = TheReaders();
    std::lock_guard<std::recursive_mutex> hold(r.lock);
    reader.read = ReadCallback;
    reader.close = CloseCallback;
    reader.user = nullptr;
    // An entry already there for this thread is replaced and its block released, so a thread can
    // have one open reader at a time.
    r.streams[std::this_thread::get_id()] = QAR::RCPtr<QAR::IBlock>(stream);
}

size_t GrannyReaderCount() {
    Readers& r = TheReaders();
    std::lock_guard<std::recursive_mutex> hold(r.lock);
    return r.streams.size();
}

QAR::RCPtr<QAR::IBlock> OpenGrannyFile(const char* name) {
    if (!name || !*name || !QAR::FSExists(name)) return {};
    QAR::RCPtr<QAR::IBlock> block;
    // FSOpen answers an error, so a true result means failure.
    if (QAR::FSOpen(block, name, QAR::OpenSharedRead)) return {};
    return block;
}

}  // namespace ZQ
