// Handles on geometry memory: a VertexBuffer or IndexBuffer names a range (byte offset and element
// count) inside a device buffer, holds one device reference to it and remembers the provider that
// handed the range out. Meshes, terrain, particles and the UI lock, fill and bind geometry through
// them; a BufferFill carries one fill of a range for the device thread. Device thread only.
#pragma once

#include <cstdint>

#include "Platform/D3D9/d3dDevice.h"

namespace ZQ {

class VertexBuffer;
class IndexBuffer;

// Providers of ranges take a range back when its handle lets go of it.
class IVBManager {
public:
    virtual void Free(VertexBuffer* handle) = 0;
    virtual ~IVBManager() = default;
};

class IIBManager {
public:
    virtual void Free(IndexBuffer* handle) = 0;
    virtual ~IIBManager() = default;
};

// Lock modes of both handle kinds; they only mean something on a dynamic buffer.
namespace LockMode {
constexpr uint32_t NoOverwrite = 0;
constexpr uint32_t Discard = 1;
}  // namespace LockMode
uint32_t LockFlagsFor(uint32_t mode, bool dynamic);

class VertexBuffer {
public:
    explicit VertexBuffer(const char* name = nullptr) : m_name(name) {}
    // Shares the other handle's range with a reference of its own; the owner is not copied.
    VertexBuffer(const VertexBuffer& other);
    VertexBuffer& operator=(const VertexBuffer&) = delete;
    // Cancels the handle's pending fills, gives the range back to its owner and drops the reference.
    virtual ~VertexBuffer();

    void AttachFrom(const VertexBuffer& other);
    // Releases the previous range first; a null buffer leaves the handle empty.
    void Attach(D3D9::IVertexBuffer* buffer, int32_t offset, uint32_t count, uint32_t stride);
    // Drops the device reference; owner and name stay. An empty handle is left alone.
    void Release();

    // Locks the whole device buffer and gives the address of element `first` of the range; count
    // is the caller's business. Null (logged) when the lock fails or `first` is not in the range.
    virtual void* Lock(uint32_t first, uint32_t count, uint32_t mode);
    void Unlock();
    // Binds the buffer to a stream, at the range's element `first` when useOffset is set (else the
    // draw's base vertex addresses the range); stride 0 means the handle's own.
    void Activate(uint32_t stream, uint32_t first, bool useOffset, uint32_t strideOverride);

    D3D9::IVertexBuffer* GetDeviceBuffer() const { return m_buffer; }
    int32_t GetOffset() const { return m_offset; }
    uint32_t GetCount() const { return m_count; }
    uint32_t GetStride() const { return m_stride; }
    uint64_t GetByteSize() const { return uint64_t(m_count) * m_stride; }
    bool IsDynamic() const { return m_dynamic; }
    const char* GetName() const { return m_name; }
    IVBManager* GetOwner() const { return m_owner; }
    void SetOwner(IVBManager* owner) { m_owner = owner; }
    // Hands the range back to the owner, if any, and clears the owner link.
    void FreeFromOwner();

private:
    IVBManager* m_owner = nullptr;
    D3D9::IVertexBuffer* m_buffer = nullptr;
    int32_t m_offset = -1;
    uint32_t m_count = 0;
    uint32_t m_stride = 0;
    bool m_dynamic = false;
    const char* m_name = nullptr;
};

// A range of 16-bit indices.
class IndexBuffer {
public:
    IndexBuffer() = default;
    IndexBuffer(const IndexBuffer&) = delete;
    IndexBuffer& operator=(const IndexBuffer&) = delete;
    // Cancels the handle's pending fills, then Release.
    virtual ~IndexBuffer();

    // Drops the earlier reference (the owner stays); a null buffer leaves the handle empty.
    void Attach(D3D9::IIndexBuffer* buffer, int32_t start, uint32_t count);
    // Gives the range back to the owner, then drops the device reference.
    void Release();
    // Locks exactly `count` indices from index `first` of the range; null (logged) when the lock
    // fails or the indices are not all in the range.
    void* Lock(uint32_t first, uint32_t count, uint32_t mode);
    void Unlock();
    void Activate();

    D3D9::IIndexBuffer* GetDeviceBuffer() const { return m_buffer; }
    int32_t GetStart() const { return m_start; }
    uint32_t GetCount() const { return m_count; }
    bool IsDynamic() const { return m_dynamic; }
    IIBManager* GetOwner() const { return m_owner; }
    void SetOwner(IIBManager* owner) { m_owner = owner; }

private:
    IIBManager* m_owner = nullptr;
    D3D9::IIndexBuffer* m_buffer = nullptr;
    int32_t m_start = -1;
    uint32_t m_count = 0;
    bool m_dynamic = false;
};

// Attaches the other handle's range to the one process-wide shared index buffer and returns it.
IndexBuffer& AttachSharedIndexBuffer(const IndexBuffer& other);

// One pending fill of a handle's range from element `first`. Exactly one buffer is set. An owned
// source is the global allocator's and is freed when the fill has run or is cancelled.
struct BufferFill {
    VertexBuffer* vertexBuffer = nullptr;
    IndexBuffer* indexBuffer = nullptr;
    uint32_t lockMode = LockMode::NoOverwrite;
    const void* data = nullptr;
    bool ownsData = false;
    uint32_t first = 0;
    uint32_t count = 0;
};

// Who keeps the source of a fill: the caller (valid until the fill has run), the record (it takes
// over a global-allocator block) or the record's own copy.
enum class FillOwnership : uint32_t { Caller = 0, Adopt = 1, Copy = 2 };

// A fill of the handle's range from element 0. False, with nothing taken over, when a copy is
// asked for and its size does not fit the allocator or the memory is not there.
bool MakeVertexBufferFill(BufferFill& out, VertexBuffer* buffer, uint32_t count, const void* data,
                          FillOwnership ownership);
bool MakeIndexBufferFill(BufferFill& out, IndexBuffer* buffer, uint32_t count, const void* data,
                         FillOwnership ownership);
// Runs a fill on the device thread: lock, copy, unlock. A fill that does not lie in the handle's
// range is refused with the lock message and copies nothing. Owned data is freed and both buffer
// pointers cleared whatever happened; the record is always done (true).
bool ExecuteBufferFill(BufferFill& fill);
// Frees the record's owned data without running it.
void DiscardBufferFill(BufferFill& fill);

// The device-thread queues fill these with the cancel of a handle's queued fills; a handle calls
// its hook as it dies. Empty while fills run at once.
struct BufferFillHooks {
    void (*cancelVertex)(VertexBuffer*) = nullptr;
    void (*cancelIndex)(IndexBuffer*) = nullptr;
};
BufferFillHooks& GetBufferFillHooks();

}  // namespace ZQ
