// The two counted interfaces every mesh and animation kind answers to (IMesh, IRenderAnim), the
// count they share across threads, the caches by file name they live in, and the CPU geometry
// record a mesh file can be read into. The builder, device and logic threads share meshes and
// animations, so the count is atomic; the last reference gone off the device thread hands the
// object to the device thread, which deletes it (and the buffer ranges it holds) at its next set-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "QAR/crBytes.h"
#include "QAR/crRefCounted.h"
#include "QAR/crResCache.h"
#include "QAR/crSync.h"
#include "ZQ/Scene/reMeshGeometry.h"
#include "ZQ/Scene/reRenderObj.h"

namespace ZQ {

class IRenderObj;
class Material;

// An atomic count beside QAR::CRefCounted's plain one; a new object starts at 0.
class CountedResource : public virtual QAR::IRefCounted {
public:
    int32_t AddRef() override { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    // At 0 the object is deleted: at once on the device thread or without a device, else at the
    // device thread's next frame set-up.
    int32_t Release() override;
    int32_t GetRefCount() const override { return m_refCount.load(std::memory_order_acquire); }

protected:
    CountedResource() = default;
    // Whether deleting the object touches the device (buffer ranges, device objects); one that
    // holds nothing of the device is deleted at once on any thread.
    virtual bool HoldsDeviceData() const { return true; }
    CountedResource(const CountedResource&) = delete;
    CountedResource& operator=(const CountedResource&) = delete;

private:
    std::atomic<int32_t> m_refCount{0};
};

namespace MeshKind {
constexpr int32_t Static = 1, Vertex = 2, Skin = 3, Granny = 50;
}

class IMesh : public CountedResource {
public:
    // Hands out meshes by name, for walks that touch every mesh a class names.
    class IGetMesh {
    public:
        virtual ~IGetMesh() = default;
        // The mesh of the name without a reference of the caller's (its holder keeps it), or null.
        virtual IMesh* GetMesh(const char* name) = 0;
    };

    virtual int32_t GetType() const = 0;
    // A new render object of the kind drawing this mesh (SetMesh already called), or null.
    virtual IRenderObj* CreateRenderObj() = 0;
    // Geometry copies baked for instanced drawing.
    virtual int32_t GetInstanceCount() const { return 1; }
    virtual int32_t GetVertexCount() const = 0;
    virtual int32_t GetTriangleCount() const = 0;
    virtual bool HasTangents() const { return false; }
    // Gives materials without a shader the kind's default ones; true when done.
    virtual bool SetupMaterials(Material* /*materials*/, int32_t /*count*/) { return false; }
    virtual bool IsStatic() const = 0;
    virtual bool GetImportantNM() const { return false; }
    virtual void SetImportantNM(bool /*on*/) {}
    // File kinds: reads the mesh from the file's bytes; with geometry the CPU record is filled
    // instead of device buffers.
    virtual bool Load(QAR::ByteReader& /*reader*/, const char* /*name*/, MeshGeometry* /*geometry*/) { return false; }
    // The mesh's device data is in place (a mesh draws only then).
    virtual bool IsUploaded() const { return true; }
    // The device refused the mesh's data: it never draws, and its state draws the error mesh.
    virtual bool HasFailedUpload() const { return false; }
};

class IRenderAnim : public CountedResource {
public:
    virtual int32_t GetType() const = 0;
    virtual bool IsCompatible(const IMesh* mesh) const = 0;
    virtual bool Load(QAR::ByteReader& /*reader*/, const char* /*name*/) { return false; }
    // The device refused the animation's data (a baked vertex animation): nothing plays it.
    virtual bool HasFailedUpload() const { return false; }
};

// The caches by file name (case-sensitive).
class MeshCache : public QAR::ResCache<IMesh> {
public:
    // Reads a mesh file into CPU arrays without device buffers and without caching it; only the
    // kinds that can do so answer true.
    virtual bool LoadGeometry(const char* /*name*/, MeshGeometry& /*out*/) { return false; }
};
using RenderAnimCache = QAR::ResCache<IRenderAnim>;

// The one mesh-resource lock (recursive): it guards the caches and the kinds' entry points.
QAR::CriticalSection& GetMeshResourceLock();

// The bytes of a mesh or animation file through the root file system; false (nothing logged)
// for an empty name, a missing file or a read error.
bool ReadResourceFile(const char* name, std::vector<uint8_t>& bytes);

// Load of every file kind: reads the file, makes the object (make()), hands it the reader and the
// name; the object goes to out only when its Load succeeded.
template <class T, class Make, class LoadFn>
bool LoadResourceFile(const char* name, QAR::RCPtr<T>& out, Make make, LoadFn load) {
    std::vector<uint8_t> bytes;
    if (!ReadResourceFile(name, bytes)) return false;
    QAR::RCPtr<T> object(make());
    if (!object) return false;
    QAR::ByteReader reader(bytes.data(), bytes.size());
    if (!load(*object, reader)) return false;
    out = object;
    return true;
}

// A cache's Load of a file kind: a new Kind read from the file of the name (as a mesh, without
// CPU geometry).
template <class Kind>
bool LoadKindFile(const char* name, QAR::RCPtr<IMesh>& out) {
    return LoadResourceFile<IMesh>(
        name, out, [] { return new Kind(); },
        [&](IMesh& mesh, QAR::ByteReader& reader) { return mesh.Load(reader, name, nullptr); });
}
template <class Kind>
bool LoadKindFile(const char* name, QAR::RCPtr<IRenderAnim>& out) {
    return LoadResourceFile<IRenderAnim>(
        name, out, [] { return new Kind(); },
        [&](IRenderAnim& anim, QAR::ByteReader& reader) { return anim.Load(reader, name); });
}

}  // namespace ZQ
