// The device half of a mesh or animation loaded from a file: the vertices and indices packed on
// the loading thread wait here until one step on the device thread takes ranges of the kind's
// chunked lists and fills them. Nothing is locked off the device thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ZQ/Device/reIndexBufferList.h"
#include "ZQ/Device/reVertexBufferList.h"

namespace ZQ {

class MeshUpload {
public:
    // The statistics name of the vertex range.
    explicit MeshUpload(const char* name) : m_vertexBuffer(name) {}

    // The packed bytes (either part may be empty) of vertices of the stride, and the file they come
    // from (named when the upload fails).
    void Prepare(std::vector<uint8_t> vertices, uint32_t stride, std::vector<uint16_t> indices,
                 const char* file = nullptr);
    // Device thread: takes the ranges and fills them. A refused range or lock logs (as the owner's
    // message, naming the file) and leaves both ranges empty for good: the resource never draws
    // (HasFailed; an entity state then draws its error mesh), and the frames of everything else go
    // on (the renderer's resource-failure flag is not raised for it).
    bool Upload(VertexBufferList* vertexList, IndexBufferList* indexList, const char* owner);
    // Whether packed data of these sizes can be uploaded at all (no list gives a range larger than
    // ChunkBook::kMaxOwnChunkBytes); when not, logs one line naming the file, for its load to fail.
    static bool Fits(const char* owner, const char* file, uint64_t vertexBytes, uint64_t indexBytes);

    bool IsUploaded() const { return m_state.load(std::memory_order_acquire) == kUploaded; }
    bool HasFailed() const { return m_state.load(std::memory_order_acquire) == kFailed; }
    // Whether the failure was the index list refusing its range (the vertices had theirs).
    bool IndicesRefused() const { return m_indicesRefused; }
    // Whether deleting it touches the device.
    bool HoldsDeviceData() const;
    VertexBuffer& GetVertexBuffer() { return m_vertexBuffer; }
    IndexBuffer& GetIndexBuffer() { return m_indexBuffer; }
    const VertexBuffer& GetVertexBuffer() const { return m_vertexBuffer; }
    const IndexBuffer& GetIndexBuffer() const { return m_indexBuffer; }
    // The packed vertex bytes waiting for the upload (empty once it ran).
    const std::vector<uint8_t>& GetPendingVertices() const { return m_vertices; }

private:
    enum : int32_t { kPending = 0, kUploaded = 1, kFailed = 2 };
    bool Fail(const char* owner, const char* what, uint64_t bytes);

    VertexBuffer m_vertexBuffer;
    IndexBuffer m_indexBuffer;
    std::vector<uint8_t> m_vertices;
    std::vector<uint16_t> m_indices;
    uint32_t m_stride = 0;
    std::string m_file;
    bool m_indicesRefused = false;
    std::atomic<int32_t> m_state{kPending};
};

// The device state of a mesh kind: the device it was set up with, the chunked lists its meshes
// take ranges from and its vertex declarations.
struct MeshKindDevice {
    static constexpr int kMaxDeclarations = 2;
    D3D9::IDevice* device = nullptr;
    VertexBufferList* vertices = nullptr;
    IndexBufferList* indices = nullptr;
    D3D9::IVertexDeclaration* declarations[kMaxDeclarations] = {};

    // Keeps the device and lists and makes the missing declarations of the layouts (count at most
    // kMaxDeclarations); one the device refuses is reported as an unsupported video card, or logged
    // with the failure text when one is given, and the rest goes on.
    void Init(D3D9::IDevice* dev, VertexBufferList& v, IndexBufferList& i, const D3D9::VertexElement* const* layouts,
              int count, const char* failure = nullptr);
    // Releases the declarations and forgets device and lists.
    void Shutdown();
};

}  // namespace ZQ
