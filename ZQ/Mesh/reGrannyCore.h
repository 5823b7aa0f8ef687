// The entry to the animation run-time's meshes and animations: start-up and shutdown, the two caches
// that load them file by file, the lookups that try the binary pack first, the CPU geometry the
// grass builder reads, the statistics line, and the readers through which the run-time reads
// files over the program's own blocks (one per thread, so several threads may load at once).
#pragma once

#include <cstdint>

#include "Platform/Granny/grFile.h"
#include "QAR/crRefCounted.h"
#include "QAR/crStats.h"
#include "ZQ/Mesh/reMesh.h"

namespace QAR {
class IBlock;
}

namespace ZQ {

class IndexBufferList;
class VertexBufferList;

class GrannyMeshCache final : public MeshCache {
public:
    // The settings of the next load: flags (GrannyLoad bits; -1 both) and copies.
    void SetLoadSettings(int32_t flags, int32_t instanceCount) {
        m_flags = flags;
        m_instanceCount = instanceCount;
    }
    int32_t GetLoadFlags() const { return m_flags; }
    int32_t GetLoadInstanceCount() const { return m_instanceCount; }
    // The CPU geometry of a file of one submesh in the formats "NUV", "NUVS" or "TSUVS"; the output
    // is untouched (and the answer false) for any other file. Nothing is cached.
    bool LoadGeometry(const char* name, MeshGeometry& out) override;

protected:
    bool Load(const char* key, QAR::RCPtr<IMesh>& out, int32_t a, int32_t b) override;

private:
    int32_t m_flags = -1;
    int32_t m_instanceCount = 1;
};

class GrannyAnimCache final : public RenderAnimCache {
protected:
    bool Load(const char* key, QAR::RCPtr<IRenderAnim>& out, int32_t a, int32_t b) override;
};

// The animation kind's loaders, installed by the animation module: a run-time file over a block,
// and one record of the animation pack in place (the record must outlive the animation).
struct GrannyAnimLoaders {
    bool (*loadFile)(QAR::IBlock* stream, const char* name, QAR::RCPtr<IRenderAnim>& out) = nullptr;
    bool (*loadInplace)(const void* data, uint32_t size, QAR::RCPtr<IRenderAnim>& out) = nullptr;
};
void SetGrannyAnimLoaders(const GrannyAnimLoaders& loaders);
const GrannyAnimLoaders& GetGrannyAnimLoaders();

// The statistics line of the run-time (order key 950).
class GrannyStatsSender final : public QAR::StatsSender {
public:
    static constexpr int32_t kOrder = 950;
    GrannyStatsSender() : QAR::StatsSender(kOrder) {}
    // Nothing at a detail level below 1; else the allocations line and the instances line.
    int WriteStatsText(int32_t frames, int32_t detail, char* buffer, int size);
    int WriteStats(char* buffer, int size, float secondsSinceLast, bool flag) override;
    const char* GetName() const override { return "Granny"; }
};

// Device thread, from the engine's Init and teardown: the lists are kept for the mesh loader, the
// caches and the statistics sender made, the vertex formats' declarations made (and released),
// and the entity render data's "gr2" loaders installed (and taken away).
void GrannyInit(VertexBufferList& vertices, IndexBufferList& indices);
void GrannyShutdown();
VertexBufferList* GrannyGetVertexBufferList();
IndexBufferList* GrannyGetIndexBufferList();
GrannyMeshCache* GetGrannyMeshCache();
GrannyAnimCache* GetGrannyAnimCache();

// The lookups of the entity render data, under the mesh-resource lock. The pack first; else the
// cache loads the file (meshes with GPU buffers and the given copies).
bool GetGrannyMesh(const char* name, QAR::RCPtr<IMesh>& out, int32_t instanceCount);
bool GetGrannyAnim(const char* name, QAR::RCPtr<IRenderAnim>& out);
// Whether the pack or the cache holds the name, without loading.
bool IsGrannyMeshLoaded(const char* name);
bool IsGrannyAnimLoaded(const char* name);
// Hands both references back to their caches (either may be null).
void ReleaseGrannyResources(QAR::RCPtr<IMesh>& mesh, QAR::RCPtr<IRenderAnim>& anim);
// A file's CPU geometry (CPU copies, one copy); see GrannyMeshCache::LoadGeometry.
bool LoadGrannyGeometry(const char* name, MeshGeometry& out);

// Hands out Granny meshes by name (one copy), for the class walk of the mesh properties.
class GrannyGetMesh final : public IMesh::IGetMesh {
public:
    IMesh* GetMesh(const char* name) override;
};

// Readers over the program's blocks: the record gets the callbacks and the calling thread's entry
// the block. A read that fails is logged and answers 0, so the run-time never sees unread bytes;
// close drops the thread's entry.
void MakeGrannyReader(Granny::FileReader& reader, QAR::IBlock* stream);
// Open readers (thread entries), for tests.
size_t GrannyReaderCount();
// Opens a file through the root file system into a block; null when missing or refused.
QAR::RCPtr<QAR::IBlock> OpenGrannyFile(const char* name);

}  // namespace ZQ
