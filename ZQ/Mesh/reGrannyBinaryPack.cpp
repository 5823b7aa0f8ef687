// The binary mesh pack's four steps, its registries and their lookups.
#include "ZQ/Mesh/reGrannyBinaryPack.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "QAR/crDebug.h"
#include "QAR/crStrID.h"
#include "QAR/crProfile.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsUtil.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Mesh/reGrannyCore.h"
#include "ZQ/Mesh/reGrannyMesh.h"
#include "ZQ/Mesh/reMeshProperties.h"

namespace ZQ {

namespace {

// The pack's files, each its name with ".bin" behind it and an empty folder in front.
std::string PackFile(const char* stem) { return std::string("") + stem + ".bin"; }

using PackData = std::shared_ptr<const std::vector<uint8_t>>;

// Hashes the address of the text, not its characters, so the maps work only as long as equal ids
// share one text pointer.
struct IdHash {
    size_t operator()(const QAR::StrID& id) const { return std::hash<const char*>()(id.c_str()); }
};

// A null data pointer means "not locked"; the steps test it to decide what to read and what to
// unlock. The size is in bytes for index buffers too.
struct LockedBuffer {
    uint8_t* data = nullptr;
    uint32_t bytes = 0;
};

struct PackState {
    std::recursive_mutex lock;  // the registries and the state below
    VertexBuffer vertices{"GrannyBinaryPack"};
    IndexBuffer indices;
    VertexBuffer indexVertices{"GrannyBinaryPack 'index'"};
    LockedBuffer lockedVertices, lockedIndices, lockedIndexVertices;
    // The whole record files, which the meshes and animations below use in place. Members are
    // destroyed in reverse order, so declaring this before the two maps lets their objects go
    // first.
    std::vector<PackData> data;
    std::unordered_map<QAR::StrID, QAR::RCPtr<IMesh>, IdHash> meshes;
    std::unordered_map<QAR::StrID, QAR::RCPtr<IRenderAnim>, IdHash> anims;
};

PackState& State() {
    static PackState state;
    return state;
}

// Changes only the letters A to Z, whatever the locale, so "Tree01.GR2" and "tree01.gr2" give the
// same id. A null name gives the id of the empty string.
QAR::StrID LowerId(const char* name) {
    std::string lower(name ? name : "");
    for (char& c : lower) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return QAR::StrID(std::string_view(lower));
}

// Clears the pointers without unlocking anything. FinishMeshes and Release read them to see which
// buffers need Unlock, so there this comes after the unlocking.
void ForgetLocks(PackState& s) { s.lockedVertices = s.lockedIndices = s.lockedIndexVertices = LockedBuffer(); }

void ReleaseBuffers(PackState& s) {
    ForgetLocks(s);
    s.vertices.Release();
    s.indices.Release();
    s.indexVertices.Release();
}

// Passes the text through so that a failing step can clean up and return in one statement. With
// the locked pointers cleared, a later LoadMeshes finds no vertex memory and does nothing.
const char* FailInit(PackState& s, const char* text) {
    ReleaseBuffers(s);
    return text;
}

bool CreateVertices(RenderDevice& rd, VertexBuffer& out, uint32_t bytes, int line) {
    D3D9::IVertexBuffer* made = nullptr;
    if (!rd.CreateDefaultVertexBuffer(made, bytes, 0, D3D9::Pool::Managed, "reGrannyBinaryPack", line)) return false;
    // The stride of 1 makes the buffer's count equal its size in bytes, which LockVertices relies
    // on when it stores GetCount() as the byte size.
    out.Attach(made, 0, bytes, 1);
    (void)made->Release();  // the handle holds its own reference
    return true;
}

bool LockVertices(VertexBuffer& buffer, LockedBuffer& out) {
    void* p = buffer.Lock(0, buffer.GetCount(), LockMode::NoOverwrite);  // a failure is logged there
    if (!p) return false;
    out = {static_cast<uint8_t*>(p), buffer.GetCount()};
    return true;
}

// Reads the whole file into locked memory of at least its size; plain memory, no device call.
const char* ReadInto(const std::string& name, const LockedBuffer& target) {
    QAR::RCPtr<QAR::IBlock> block;
    // The file calls answer nonzero on failure, so a true condition here is the error case.
    if (QAR::FSOpen(block, name.c_str(), QAR::OpenSharedRead)) return "GrannyBinaryPack: can not open a pack file";
    // The buffer was sized in an earlier step, so the size is checked again: with 1000 bytes
    // locked, a file of 1200 is read only up to 1000, and a shorter file leaves the tail
    // unwritten.
    const uint32_t size = std::min(block->GetSize(), target.bytes);
    if (size && block->Read(0, target.data, size)) return "GrannyBinaryPack: can not read a pack file";
    return nullptr;
}

// Walks the records {u32 n, n bytes} of a pack; a record that claims more than is left ends the walk.
template <class Visit>
void WalkRecords(const std::vector<uint8_t>& bytes, const char* step, Visit visit) {
    size_t at = 0;
    while (at < bytes.size()) {
        // Compares with the bytes left instead of adding to the offset, so a huge n cannot wrap
        // round. The first test ensures that four bytes are left before they are read and
        // subtracted. In a pack of 20 bytes, n = 6 at offset 0 leads to offset 10, where 6 is the
        // largest n accepted. Records visited before a bad one stay registered.
        if (bytes.size() - at < 4 || QAR::LoadLE32(&bytes[at]) > bytes.size() - at - 4) {
            QAR_LOG_ERROR(QAR::Cat::Debug, "GrannyBinaryPack :: %s: a record runs past the end of the pack!", step);
            return;
        }
        const uint32_t n = QAR::LoadLE32(&bytes[at]);
        visit(&bytes[at + 4], n);
        at += size_t(n) + 4;
    }
}

PackData ReadPackData(const char* name) {
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (QAR::FSReadWholeFile(name, *bytes)) return nullptr;
    return bytes;
}

// A repeated name keeps the first mesh.
bool RegisterMesh(PackState& s, const QAR::RCPtr<GrannyMesh>& mesh) {
    // Taken for one mesh at a time, so lookups from other threads can get in between records.
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    return s.meshes.emplace(LowerId(mesh->GetName()), QAR::RCPtr<IMesh>(mesh.Get())).second;
}

void RegisterAnim(PackState& s, const QAR::RCPtr<IRenderAnim>& anim, const char* names) {
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    std::string list(names ? names : "");
    size_t from = 0;
    while (from <= list.size()) {
        // Without a further comma the end of the list is used, which also ends the loop. For "a,b"
        // the items are "a" and "b", and from then becomes 4, past the length of 3. Empty items,
        // as after a trailing comma, are skipped below.
        const size_t comma = std::min(list.find(',', from), list.size());
        const std::string item = list.substr(from, comma - from);
        from = comma + 1;
        if (item.empty()) continue;
        const QAR::StrID id = LowerId(item.c_str());
        // Each name of the list shares the same animation. A name already taken keeps its first
        // animation, and the remaining names are still tried.
        if (!s.anims.emplace(id, anim).second)
            QAR_LOG_ERROR(QAR::Cat::Debug, "packed animation '%s' already loaded!", item.c_str());
    }
}

// The animation names of a record: its source file name.
std::string RecordNames(const uint8_t* data, uint32_t size) {
    // Builds a second, short-lived view of the record only to read the name, which is copied
    // before the view is freed. An empty result makes RegisterAnim register the animation under no
    // name, so nothing here keeps it.
    const Granny::FileInfo* info = Granny::GrannyRebasePointers(Granny::GrannyFileInfoType, data, size, data, true);
    if (!info) return std::string();
    std::string names(info->fromFileName ? info->fromFileName : "");
    Granny::GrannyFreeFileInfo(info);
    return names;
}

}  // namespace

namespace GrannyBinaryPack {

const char* InitMeshes() {
    PackState& s = State();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    const uint32_t vertexBytes = QAR::FSGetSize(PackFile("meshes.vb").c_str());
    // A size of 0 means there is no pack to use, which is not an error: no buffer is made and
    // LoadMeshes later stops at the null vertex pointer.
    if (vertexBytes == 0) return nullptr;
    RenderDevice* rd = RenderDevice::Get();
    if (!rd || !CreateVertices(*rd, s.vertices, vertexBytes, __LINE__))
        return FailInit(s, "GrannyBinaryPack::InitMeshes: fail to create vertex buffer");
    const uint32_t indexBytes = QAR::FSGetSize(PackFile("meshes.ib").c_str());
    // Indices take two bytes each, and an odd last byte is dropped: 3001 bytes make 1500 indices,
    // and the lock below then covers 3000 bytes.
    if (indexBytes / 2 != 0) {
        D3D9::IIndexBuffer* made = nullptr;
        if (!rd->CreateDefaultIndexBuffer(made, indexBytes / 2, 0, D3D9::Pool::Managed, "reGrannyBinaryPack", __LINE__))
            return FailInit(s, "GrannyBinaryPack::InitMeshes: fail to create index buffer");
        s.indices.Attach(made, 0, indexBytes / 2);
        (void)made->Release();  // the handle holds its own reference
    }
    // This file and the index file are optional. Without them their locked pointers stay null, and
    // the later steps pass over them.
    const uint32_t indexVertexBytes = QAR::FSGetSize(PackFile("meshes.ivb").c_str());
    if (indexVertexBytes != 0 && !CreateVertices(*rd, s.indexVertices, indexVertexBytes, __LINE__))
        return FailInit(s, "GrannyBinaryPack::InitMeshes: fail to create vertex 'index' buffer");
    if (!LockVertices(s.vertices, s.lockedVertices))
        return FailInit(s, "GrannyBinaryPack::InitMeshes: fail to lock vertex buffer");
    if (s.indices.GetDeviceBuffer()) {
        void* p = s.indices.Lock(0, s.indices.GetCount(), LockMode::NoOverwrite);  // a failure is logged there
        if (!p) return FailInit(s, "GrannyBinaryPack::InitMeshes: fail to lock index buffer");
        s.lockedIndices = {static_cast<uint8_t*>(p), s.indices.GetCount() * 2};
    }
    if (s.indexVertices.GetDeviceBuffer() && !LockVertices(s.indexVertices, s.lockedIndexVertices))
        return FailInit(s, "GrannyBinaryPack::InitMeshes: fail to lock vertex 'index' buffer");
    return nullptr;
}

const char* LoadMeshes() {
    QAR::ScopedTimer timer("GrannyBinaryPack :: LoadMeshes");
    if (Vars::zq_InstancingMethod.Get() == 0) return "Inplace granny meshes do not support InstancingMethod == 0";
    PackState& s = State();
    LockedBuffer vertices, indices, indexVertices;
    {
        // Held only while the pointers are copied, so the slow file reads do not block lookups.
        // The pointers are good only while the buffers stay locked, so FinishMeshes and Release
        // must not run until this step has returned.
        std::lock_guard<std::recursive_mutex> hold(s.lock);
        vertices = s.lockedVertices;
        indices = s.lockedIndices;
        indexVertices = s.lockedIndexVertices;
    }
    if (!vertices.data) return nullptr;
    // The shared bytes are filled before any record is registered, because each mesh is loaded
    // over them. A failed read therefore returns before any mesh of the pack is registered.
    if (const char* err = ReadInto(PackFile("meshes.vb"), vertices)) return err;
    if (indices.data)
        if (const char* err = ReadInto(PackFile("meshes.ib"), indices)) return err;
    if (indexVertices.data)
        if (const char* err = ReadInto(PackFile("meshes.ivb"), indexVertices)) return err;
    PackData data = ReadPackData(PackFile("meshes.gr2").c_str());
    if (!data) return "GrannyBinaryPack: can not read the mesh records";
    (void)RegisterMeshRecords(data, vertices.data, vertices.bytes, indices.data, indices.bytes);  // counted in the log
    return nullptr;
}

size_t RegisterMeshRecords(PackData data, const uint8_t* vertices, uint32_t vertexBytes, const uint8_t* indices,
                           uint32_t indexBytes) {
    if (!data) return 0;
    PackState& s = State();
    GrannyInplaceRecord record;
    // A null pointer forces the size to 0, so a record never claims bytes that are not there.
    record.vertexBytes = vertices ? vertexBytes : 0;
    record.vertices = vertices;
    record.indexBytes = indices ? indexBytes : 0;
    record.indices = indices;
    // Shares ownership of the whole record file with the loader, since the record's data pointer
    // leads into it.
    record.owner = data;
    size_t registered = 0;
    WalkRecords(*data, "LoadMeshes", [&](const uint8_t* bytes, uint32_t n) {
        QAR::RCPtr<GrannyMesh> mesh(new GrannyMesh());
        // One record structure serves the whole walk; only the data pointer and size change from
        // mesh to mesh.
        record.data = bytes;
        record.size = n;
        if (!mesh->LoadInplace(record)) {
            QAR_LOG_ERROR(QAR::Cat::Debug, "GrannyBinaryPack :: LoadMeshes: mesh inplace load failed!");
            return;
        }
        // Counts new names only: three good records of which two have the same name add 2.
        registered += RegisterMesh(s, mesh) ? 1 : 0;
    });
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    s.data.push_back(std::move(data));
    return registered;
}

const char* LoadAnimations() {
    QAR::ScopedTimer timer("GrannyBinaryPack :: LoadAnimations");
    PackData data = ReadPackData("animations.bin");
    if (!data) return "GrannyBinaryPack: can not read the animation records";
    PackState& s = State();
    const GrannyAnimLoaders& loaders = GetGrannyAnimLoaders();
    // The loader is set by InstallGrannyAnimation; without it no record is walked and the data
    // just read is dropped.
    if (!loaders.loadInplace) return "GrannyBinaryPack: no animation kind to load the records";
    WalkRecords(*data, "LoadAnimations", [&](const uint8_t* bytes, uint32_t n) {
        QAR::RCPtr<IRenderAnim> anim;
        // A record that fails is logged and skipped, and the walk goes on with the next one.
        if (!loaders.loadInplace(bytes, n, anim) || !anim) {
            QAR_LOG_ERROR(QAR::Cat::Debug, "GrannyBinaryPack :: LoadAnimations: animation inplace load failed!");
            return;
        }
        RegisterAnim(s, anim, RecordNames(bytes, n).c_str());
    });
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    // The loader got only a raw pointer, so this entry is what keeps the animations' bytes alive
    // after the function returns. An animation handed out by FindAnim must therefore not be used
    // after Release.
    s.data.push_back(std::move(data));
    return nullptr;
}

void FinishMeshes() {
    PackState& s = State();
    {
        std::lock_guard<std::recursive_mutex> hold(s.lock);
        // The ranges are taken here, on the device thread, while the buffers are still locked.
        for (auto& [id, mesh] : s.meshes)
            if (mesh && mesh->GetType() == MeshKind::Granny)
                static_cast<GrannyMesh*>(mesh.Get())->AttachInplace(s.vertices, s.indices);
        // Unlocked only after the ranges are attached, and only where a lock was taken. Forgetting
        // the pointers afterwards keeps Release from unlocking a second time.
        if (s.lockedVertices.data) s.vertices.Unlock();
        if (s.lockedIndices.data) s.indices.Unlock();
        if (s.lockedIndexVertices.data) s.indexVertices.Unlock();
        ForgetLocks(s);
    }
    // Runs outside the lock, so other threads can use the registries meanwhile. It also runs when
    // there is no pack and the loop above had nothing to attach.
    GrannyGetMesh getMesh;
    ApplyClassMeshProperties(getMesh);
}

bool FindMesh(const char* name, QAR::RCPtr<IMesh>& out) {
    if (!name) return false;
    PackState& s = State();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    auto it = s.meshes.find(LowerId(name));
    if (it == s.meshes.end()) return false;
    // The copy takes its own reference under the lock, so the mesh stays valid for the caller even
    // if the registry is emptied later. When nothing is found, out is left as it was.
    out = it->second;
    return true;
}

bool FindAnim(const char* name, QAR::RCPtr<IRenderAnim>& out) {
    if (!name) return false;
    PackState& s = State();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    auto it = s.anims.find(LowerId(name));
    if (it == s.anims.end()) return false;
    out = it->second;
    return true;
}

void Release() {
    PackState& s = State();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    // The objects go before the data they use in place. Buffers still locked, as when FinishMeshes
    // never ran, are unlocked before they are released.
    s.meshes.clear();
    s.anims.clear();
    s.data.clear();
    if (s.lockedVertices.data) s.vertices.Unlock();
    if (s.lockedIndices.data) s.indices.Unlock();
    if (s.lockedIndexVertices.data) s.indexVertices.Unlock();
    ReleaseBuffers(s);
}

size_t MeshCount() {
    std::lock_guard<std::recursive_mutex> hold(State().lock);
    return State().meshes.size();
}

size_t AnimCount() {
    std::lock_guard<std::recursive_mutex> hold(State().lock);
    // Counts names, not animations: one record registered under two names counts as 2.
    return State().anims.size();
}

}  // namespace GrannyBinaryPack

}  // namespace ZQ
